// The sidebar against a native side played by the test: thumbnails render
// lazily and never before the page in view, pages scrolled away are never
// rendered; the bookmark tree navigates; page actions ask about unsaved
// annotations; the annotation layers list selects, hides and reorders.
import { expect, test } from "vitest";
import { FakeNativePage, fakeDocuments, nextFrames, renderAnswer, useBrowser, settledBox } from "./harness";

const env = useBrowser();
const PATH = "/d/lungo.pdf";
const THUMB = 0.5;

const thumbRenders = (page: FakeNativePage) =>
  page.callsOf("render_page").filter((a) => (a.options as { scale: number }).scale === THUMB).map((a) => a.pageIndex as number);

async function openPage(pages: number, storage: Record<string, string> = {}, setup?: (p: FakeNativePage) => void) {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1280, height: 800 } })), { [PATH]: pages });
  page.handle("take_pending_file", () => PATH);
  setup?.(page);
  await page.open(env.url(), storage);
  return page;
}

const record = (id: string, pageIndex: number, zIndex: number, extra: Record<string, unknown> = {}) => ({
  id, type: "rectangle", pageIndex, x: 0.1, y: 0.1, width: 0.2, height: 0.1, color: "#ff0000", opacity: 1, createdAt: 1, zIndex, ...extra,
});

async function restoreAnnotations(page: FakeNativePage) {
  const dialog = page.page.getByTestId("autosave-dialog");
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Ripristina" }).click();
}

test("thumbnails (the first 50) wait for the page in view, render only what the panel shows, and skip pages scrolled away", async () => {
  let releaseView!: () => void;
  const viewHeld = new Promise<void>((r) => (releaseView = r));
  let releaseThumb!: () => void;
  const thumbHeld = new Promise<void>((r) => (releaseThumb = r));
  const page = await openPage(120, {}, (p) =>
    p.handle("render_page", async (args) => {
      const scale = (args.options as { scale: number }).scale;
      if (scale === 1.5) await viewHeld;
      else if (scale === THUMB && args.pageIndex === 0) await thumbHeld;
      return renderAnswer(args);
    }),
  );
  const p = page.page;
  await p.getByTestId("thumbnails").waitFor();
  expect(await p.getByTestId("thumbnail").count()).toBe(50);
  // The page the user looks at goes first: no thumbnail while it renders.
  await p.waitForTimeout(300);
  expect(thumbRenders(page)).toEqual([]);
  releaseView();
  await p.getByTestId("page-image").waitFor();
  await expect.poll(() => thumbRenders(page)).toEqual([0]);

  // While page 1's thumbnail is held, the panel scrolls to the end: the pages
  // that were waiting near the top are never rendered, those in view are.
  await p.getByTestId("thumbnails").evaluate((el) => (el.scrollTop = el.scrollHeight));
  // The panel sees the scroll on the frames that follow it.
  await nextFrames(p);
  releaseThumb();
  await expect.poll(() => thumbRenders(page).includes(49)).toBe(true);
  const rendered = thumbRenders(page);
  expect(rendered.filter((i) => i > 0 && i < 40)).toEqual([]);
  expect(Math.max(...rendered)).toBe(49);
  expect(rendered.length).toBeLessThanOrEqual(6);
  expect(new Set(rendered).size).toBe(rendered.length);
  await expect.poll(() => p.getByTestId("thumbnail-image").count()).toBe(rendered.length);

  // A click makes the page current and the view follows.
  await p.getByTestId("thumbnail").nth(48).click();
  await expect.poll(() => p.getByTestId("page-caption").textContent()).toBe("49 / 120");
  expect(await p.getByTestId("thumbnail").nth(48).getAttribute("aria-current")).toBe("true");
  await page.screenshot("sidebar-thumbnails");
  // The page list lists the same first 50.
  await p.getByTestId("sidebar-tab-pages").click();
  await expect.poll(() => p.getByTestId("page-row").count()).toBe(50);
  expect(page.consoleErrors).toEqual([]);
});

test("a failed thumbnail stops the sequence; rotate left reloads, delete of the only page shows the native reason", async () => {
  let failing = true;
  const page = await openPage(3, {}, (p) =>
    p.handle("render_page", (args) => {
      if (failing && (args.options as { scale: number }).scale === THUMB && args.pageIndex === 1) throw { kind: "pdf", message: "rotta" };
      return renderAnswer(args);
    }),
  );
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  await expect.poll(() => thumbRenders(page)).toEqual([0, 1]);
  await p.waitForTimeout(200);
  expect(thumbRenders(page)).toEqual([0, 1]);
  expect(await p.getByTestId("thumbnail-image").count()).toBe(1);

  page.handle("rotate_page", () => null);
  failing = false;
  await p.getByTestId("thumbnail").nth(2).click({ button: "right" });
  await p.getByTestId("page-context-menu").getByRole("menuitem", { name: "Ruota a sinistra" }).click();
  await expect.poll(() => page.callsOf("rotate_page")).toEqual([{ path: PATH, pageIndex: 2, degrees: 270, outputPath: PATH }]);
  await expect.poll(() => page.callsOf("open_pdf").length).toBe(2);
  // The reopened version renders its thumbnails again.
  // The reopened version renders the thumbnails in view again, page 3 included.
  await expect.poll(() => thumbRenders(page).includes(2)).toBe(true);

  page.handle("delete_page", () => {
    throw { kind: "pdf", code: "last_page", message: "last page" };
  });
  await p.getByTestId("thumbnail").nth(0).click({ button: "right" });
  await p.getByRole("menuitem", { name: "Elimina pagina" }).click();
  const error = p.getByTestId("sidebar-error");
  await error.waitFor();
  expect(await error.textContent()).toBe("Impossibile eliminare la pagina: Non puoi eliminare l'unica pagina di un documento.");
  expect(page.callsOf("open_pdf")).toHaveLength(2);
  await error.waitFor({ state: "detached", timeout: 5000 });
});

test("a page action with unsaved annotations asks first: cancel changes nothing, save burns them in before the page moves", async () => {
  const annotations = { timestamp: 1, fileVersion: 1, annotations: [["a1", record("a1", 1, 0)]] };
  const page = await openPage(3, { [`kavro-autosave:${PATH}:1`]: JSON.stringify(annotations) });
  const p = page.page;
  await restoreAnnotations(page);
  const order: string[] = [];
  page.handle("flatten_annotations", () => void order.push("flatten"));
  page.handle("delete_page", () => void order.push("delete"));
  await p.getByTestId("sidebar-tab-pages").click();
  const row = p.getByTestId("page-row").nth(0);
  await row.hover();
  await row.getByRole("button", { name: "Elimina pagina" }).click();
  const ask = p.getByTestId("save-first-dialog");
  await ask.waitFor();
  await ask.getByRole("button", { name: "Annulla" }).click();
  await p.waitForTimeout(100);
  expect(order).toEqual([]);

  await row.hover();
  await row.getByRole("button", { name: "Elimina pagina" }).click();
  await ask.getByRole("button", { name: "Salva e continua" }).click();
  await expect.poll(() => order).toEqual(["flatten", "delete"]);
  expect(page.callsOf("delete_page")).toEqual([{ path: PATH, pageIndex: 0, outputPath: PATH }]);
  // The page list deletes in place: the tab stays.
  await expect.poll(() => page.callsOf("open_pdf").length).toBe(3);
  expect(await p.getByTestId("tab").count()).toBe(1);
});

test("the bookmark tree opens two levels, navigates by its titles and ignores entries without a page", async () => {
  const page = await openPage(12, {}, (p) =>
    p.handle("get_bookmarks", () => [
      { title: "Capitolo 1", page_index: 0, level: 0, children: [
        { title: "Sezione 1.1", page_index: 4, level: 1, children: [{ title: "Paragrafo profondo", page_index: 9, level: 2, children: [{ title: "Nota interna", page_index: 10, level: 3, children: [] }] }] },
      ] },
      { title: "Senza pagina", page_index: null, level: 0, children: [] },
    ]),
  );
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  await p.getByTestId("sidebar-tab-bookmarks").click();
  const titles = p.getByTestId("bookmark-title");
  await expect.poll(() => titles.allTextContents()).toEqual(["Capitolo 1", "Sezione 1.1", "Paragrafo profondo", "Senza pagina"]);
  // Numbers are 1-based; an entry without a page has none.
  expect(await p.getByTestId("bookmark-row").allTextContents()).toEqual(["Capitolo 11", "Sezione 1.15", "Paragrafo profondo10", "Senza pagina"]);
  await titles.nth(1).click();
  await expect.poll(() => p.getByTestId("page-caption").textContent()).toBe("5 / 12");
  await titles.nth(3).click();
  await p.waitForTimeout(100);
  expect(await p.getByTestId("page-caption").textContent()).toBe("5 / 12");
  // The third level opens on demand.
  await p.getByTestId("bookmark-row").nth(2).getByRole("button", { name: "Espandi" }).click();
  await titles.filter({ hasText: "Nota interna" }).click();
  await expect.poll(() => p.getByTestId("page-caption").textContent()).toBe("11 / 12");
  expect(page.callsOf("get_bookmarks")).toEqual([{ path: PATH }]);
  await page.screenshot("sidebar-bookmarks");
});

test("the annotation layers list groups by page, selects, hides, deletes and reorders by dragging", async () => {
  const annotations = {
    timestamp: 1,
    fileVersion: 1,
    annotations: [
      ["r1", record("r1", 0, 0)],
      ["r2", record("r2", 0, 1)],
      ["n1", record("n1", 2, 0, { type: "sticky-note", text: "Da rivedere" })],
      ["r3", record("r3", 0, 2)],
    ],
  };
  const page = await openPage(3, { [`kavro-autosave:${PATH}:1`]: JSON.stringify(annotations) });
  const p = page.page;
  await restoreAnnotations(page);
  await p.getByTestId("sidebar-tab-annotations").click();
  const labels = p.getByTestId("layer-label");
  await expect.poll(() => labels.count()).toBe(4);
  expect(await p.getByTestId("layer-group").allTextContents()).toEqual(["Pagina 1", "Pagina 3"]);
  const ids = () => p.getByTestId("layer-row").evaluateAll((rows) => rows.map((r) => r.getAttribute("data-layer-row")));
  expect(await labels.allTextContents()).toEqual(["Rettangolo", "Rettangolo", "Rettangolo", "Nota: Da rivedere"]);
  expect(await ids()).toEqual(["0", "1", "2", "3"]);

  // Filtering by type.
  await p.getByTestId("layer-filter").selectOption("sticky-note");
  expect(await labels.allTextContents()).toEqual(["Nota: Da rivedere"]);
  // A click goes to the record's page and selects it.
  await p.getByTestId("layer-row").first().click();
  await expect.poll(() => p.getByTestId("page-caption").textContent()).toBe("3 / 3");
  expect(await p.getByTestId("layer-row").first().getAttribute("aria-selected")).toBe("true");
  await p.getByTestId("layer-filter").selectOption("");

  // Hide dims the row to 40 %.
  const first = p.getByTestId("layer-row").first();
  await first.getByRole("button", { name: "Nascondi" }).click();
  expect(await first.evaluate((el) => el.style.opacity)).toBe("0.4");

  // Drag the first rectangle below the third: every shown record is renumbered.
  const handle = p.getByTestId("layer-handle").first();
  const target = await settledBox(p.getByTestId("layer-row").nth(2));
  const from = await settledBox(handle);
  await p.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await p.mouse.down();
  await p.mouse.move(from.x + from.width / 2, target.y + target.height * 0.8, { steps: 6 });
  await p.mouse.up();
  await expect.poll(() => p.getByTestId("layer-row").evaluateAll((rows) => rows.map((r) => r.querySelector("[data-testid=layer-label]")!.textContent + (r as HTMLElement).style.opacity))).toEqual([
    "Rettangolo1",
    "Rettangolo1",
    "Rettangolo0.4",
    "Nota: Da rivedere1",
  ]);

  // A drop onto its own place changes nothing.
  const before = await p.getByTestId("layer-row").evaluateAll((rows) => rows.map((r) => (r as HTMLElement).style.opacity));
  const own = await settledBox(p.getByTestId("layer-handle").nth(1));
  await p.mouse.move(own.x + 4, own.y + 4);
  await p.mouse.down();
  await p.mouse.move(own.x + 4, own.y + 6, { steps: 2 });
  await p.mouse.up();
  expect(await p.getByTestId("layer-row").evaluateAll((rows) => rows.map((r) => (r as HTMLElement).style.opacity))).toEqual(before);

  // Delete.
  await p.getByTestId("layer-row").last().getByRole("button", { name: "Elimina" }).click();
  await expect.poll(() => labels.count()).toBe(3);
  expect(await p.getByTestId("layer-group").allTextContents()).toEqual(["Pagina 1"]);
  await page.screenshot("sidebar-annotations");
  expect(page.consoleErrors).toEqual([]);
});

test("a thumbnail dropped on the upper half of another goes before it; insert and extract from the page menu", async () => {
  const page = await openPage(3);
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  page.handle("reorder_pages", () => null);
  page.handle("insert_blank_page", () => null);
  page.handle("extract_pages", () => null);
  page.shell("dialog", "save", () => "/d/estratto.pdf");
  const thumbs = p.getByTestId("thumbnail");
  // Page 2 dropped on the upper half of page 1 goes before it.
  await thumbs.nth(1).dragTo(thumbs.nth(0), { sourcePosition: { x: 40, y: 20 }, targetPosition: { x: 40, y: 30 } });
  await expect.poll(() => page.callsOf("reorder_pages")).toEqual([{ path: PATH, newOrder: [1, 0, 2], outputPath: PATH }]);
  await expect.poll(() => page.callsOf("open_pdf").length).toBe(2);

  await thumbs.nth(1).click({ button: "right" });
  await p.getByRole("menuitem", { name: "Inserisci una pagina vuota dopo" }).click();
  await expect.poll(() => page.callsOf("insert_blank_page")).toEqual([{ path: PATH, afterIndex: 1, outputPath: PATH }]);
  await expect.poll(() => page.callsOf("open_pdf").length).toBe(3);

  await thumbs.nth(2).click({ button: "right" });
  await p.getByRole("menuitem", { name: "Estrai questa pagina…" }).click();
  await expect.poll(() => page.callsOf("extract_pages")).toEqual([{ path: PATH, pages: [2], outputPath: "/d/estratto.pdf" }]);
  const asked = page.calls.find((c) => c.shell === "dialog" && c.cmd === "save")!;
  expect(asked.args.defaultPath).toBe("lungo_pagina_3.pdf");
  // The document itself did not change: no reopen.
  await p.waitForTimeout(150);
  expect(page.callsOf("open_pdf")).toHaveLength(3);
  expect(page.consoleErrors).toEqual([]);
});

test("the page menu opened at the window's bottom-right corner stays whole inside the window, one line per entry", async () => {
  const page = await openPage(3);
  const p = page.page;
  const thumb = p.getByTestId("thumbnail").nth(1);
  await thumb.waitFor();
  const view = p.viewportSize()!;
  // As low and as far right on the thumbnail as the window shows it (the
  // lowest point where the thumbnail itself is under the pointer).
  const { x, y } = await thumb.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const px = Math.min(r.right, window.innerWidth) - 4;
    for (let py = Math.min(r.bottom, window.innerHeight) - 1; py > r.top; py--) {
      if (el.contains(document.elementFromPoint(px, py))) return { x: px, y: py };
    }
    return { x: px, y: r.top + 1 };
  });
  expect(y).toBeGreaterThan(view.height - 200);
  await p.mouse.click(x, y, { button: "right" });
  const menu = p.getByTestId("page-context-menu");
  await menu.waitFor();
  const m = (await menu.boundingBox())!;
  expect(m.x).toBeGreaterThanOrEqual(0);
  expect(m.y).toBeGreaterThanOrEqual(0);
  expect(m.x + m.width).toBeLessThanOrEqual(view.width);
  expect(m.y + m.height).toBeLessThanOrEqual(view.height);
  const heights = await menu.getByRole("menuitem").evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height));
  expect(new Set(heights).size).toBe(1);
  page.handle("delete_page", () => null);
  await menu.getByRole("menuitem", { name: "Elimina pagina" }).click();
  await expect.poll(() => page.callsOf("delete_page").length).toBe(1);
});
