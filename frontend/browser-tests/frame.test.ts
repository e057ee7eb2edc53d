// The frame's controls and prompts as a user meets them: controls whose
// feature is not there yet are disabled, the continuous view keeps its place
// under Ctrl+wheel, and the close prompt names what a discard loses.
import { expect, test } from "vitest";
import { FakeNativePage, fakeDocuments, steadyValue, useBrowser } from "./harness";

const env = useBrowser();

async function openPage(docs: Record<string, number>, pending: string | null, storage: Record<string, string> = {}) {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1280, height: 800 } })), docs);
  page.handle("take_pending_file", () => pending);
  await page.open(env.url(), storage);
  return page;
}

const rectangle = (id: string) => ({ id, type: "rectangle", pageIndex: 0, x: 0.1, y: 0.1, width: 0.2, height: 0.1, color: "#ff0000", opacity: 1, createdAt: 1, zIndex: 1 });

test("controls whose feature is not there yet are disabled, and their shortcut is not shown", async () => {
  const page = await openPage({ "/d/c.pdf": 2 }, "/d/c.pdf");
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  const disabledItems = async (menu: string) => {
    await p.getByRole("menuitem", { name: menu, exact: true }).click();
    const items = p.locator("[role=menu] [role=menuitem]");
    await items.first().waitFor();
    const out: Record<string, boolean> = {};
    for (const item of await items.all()) out[(await item.textContent())!.replace(/Ctrl.*$/, "").trim()] = (await item.getAttribute("data-disabled")) !== null;
    await p.keyboard.press("Escape");
    return out;
  };
  // The annotation layer is there: every Annotations item acts.
  const annotations = await disabledItems("Annotazioni");
  expect(Object.keys(annotations).length).toBeGreaterThanOrEqual(12);
  expect(Object.entries(annotations).filter(([, off]) => off)).toEqual([]);
  const tools = await disabledItems("Strumenti");
  expect(tools["Oscura"]).toBe(false);
  expect(tools["Firma"]).toBe(false);
  expect(tools["Modifica testo PDF"]).toBe(false);
  expect(tools["Ruota tutte le pagine"]).toBe(false);
  const view = await disabledItems("Visualizza");
  expect([view["Barra laterale a sinistra"], view["Barra laterale a destra"]]).toEqual([false, false]);
  expect(view["Ingrandisci"]).toBe(false);
  // Undo, copy, delete and the rest act on annotations; the PDF's text is edited in place.
  const edit = await disabledItems("Modifica");
  expect(Object.entries(edit).filter(([, off]) => off).map(([k]) => k)).toEqual([]);
  // Printing is there: "Ctrl+P" next to it and in the reference.
  await p.getByRole("menuitem", { name: "File", exact: true }).click();
  expect(await p.locator("[role=menu]").textContent()).toContain("Ctrl+P");
  await p.keyboard.press("Escape");
  expect(await p.getByTestId("document-toolbar").getByRole("button", { name: "Modifica testo", exact: true }).isDisabled()).toBe(false);
  await p.mouse.click(120, 300, { button: "right" });
  expect(await p.getByRole("menu").getByRole("menuitem", { name: "Modifica testo", exact: true }).isDisabled()).toBe(false);
  await p.keyboard.press("Escape");
  await p.keyboard.press("Control+/");
  const reference = p.getByRole("dialog");
  await reference.waitFor();
  expect(await reference.textContent()).toContain("Stampa");
  expect(await reference.textContent()).toContain("Annulla");
  expect(await reference.textContent()).toContain("Ingrandisci");
});

test("Ctrl+wheel in the continuous view keeps the point under the pointer, and the page field shows the page in view", async () => {
  const page = await openPage({ "/d/long.pdf": 400 }, "/d/long.pdf");
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  await p.getByTestId("view-mode").click();
  await p.locator("#page-0 img").waitFor();
  await p.getByTestId("page-number").click();
  await p.getByTestId("page-number-input").fill("250");
  await p.keyboard.press("Enter");
  await expect.poll(() => p.getByTestId("status-page").textContent()).toBe("Pagina 250 / 400");
  // The smooth scroll to the page has ended once its top stays at the viewport's top.
  const topOf250 = () =>
    p.evaluate(() => document.getElementById("page-249")!.getBoundingClientRect().top - document.getElementById("pdf-viewport-scroll")!.getBoundingClientRect().top);
  await expect.poll(async () => Math.abs(await topOf250()) < 4, { timeout: 10_000 }).toBe(true);
  await steadyValue(p, topOf250);
  // The document point under the pointer: page and place within it.
  const under = (x: number, y: number) =>
    p.evaluate(([px, py]) => {
      const box = document.elementFromPoint(px, py)?.closest<HTMLElement>("[data-page-index]");
      if (!box) return null;
      const r = box.getBoundingClientRect();
      return { page: Number(box.dataset.pageIndex), at: (py - r.top) / r.height };
    }, [x, y] as const);
  const x = 300;
  const y = 500;
  const before = await under(x, y);
  expect(before?.page).toBe(249);
  // Each notch zooms in once the page has taken the one before it.
  const zoom = () => p.getByTestId("status-zoom").textContent();
  for (let i = 0; i < 4; i++) {
    const was = await zoom();
    await p.mouse.move(x, y);
    await p.keyboard.down("Control");
    await p.mouse.wheel(0, -120);
    await p.keyboard.up("Control");
    await expect.poll(zoom).not.toBe(was);
  }
  // The view keeps the point in place on the frame after the zoom: read it once it stays put.
  const after = await steadyValue(p, () => under(x, y));
  expect(after?.page).toBe(before!.page);
  expect(Math.abs(after!.at - before!.at)).toBeLessThan(0.02);
  const inView = await p.evaluate(() => {
    const v = document.getElementById("pdf-viewport-scroll")!.getBoundingClientRect();
    let best = -1;
    let most = 0;
    for (const box of document.querySelectorAll<HTMLElement>("[data-page-index]")) {
      const r = box.getBoundingClientRect();
      const seen = Math.min(r.bottom, v.bottom) - Math.max(r.top, v.top);
      if (seen > most) [best, most] = [Number(box.dataset.pageIndex), seen];
    }
    return best;
  });
  expect(await p.getByTestId("status-page").textContent()).toBe(`Pagina ${inView + 1} / 400`);
  await page.screenshot("continuous-wheel-zoom");
});

test("the close prompt names the document and what a discard loses; Save on a background tab keeps the active tab", async () => {
  const record = { timestamp: 1, fileVersion: 1, annotations: [["a1", rectangle("a1")], ["a2", rectangle("a2")]] };
  const page = await openPage({ "/d/bozza.pdf": 1, "/d/altro.pdf": 1 }, "/d/bozza.pdf", {
    "kavro-autosave:/d/bozza.pdf:1": JSON.stringify(record),
  });
  const p = page.page;
  page.handle("flatten_annotations", () => null);
  const restore = p.getByTestId("autosave-dialog");
  await restore.waitFor();
  await restore.getByRole("button", { name: "Ripristina" }).click();
  await page.emit("open-file", "/d/altro.pdf");
  await expect.poll(() => p.getByTestId("tab").count()).toBe(2);
  // Drawn annotations are kept as a draft, and the status bar says no more than that.
  await expect.poll(() => p.getByTestId("status-notice").textContent(), { timeout: 5000 }).not.toBe("Salvato");
  await p.getByTestId("tab").nth(0).hover();
  await p.getByTestId("tab-close").nth(0).click();
  const prompt = p.getByTestId("unsaved-dialog");
  await prompt.waitFor();
  expect(await p.getByTestId("unsaved-summary").textContent()).toBe(
    "bozza.pdf: 2 annotazioni non ancora scritte nel file. Scarta le perde per sempre.",
  );
  await page.screenshot("unsaved-prompt");
  await prompt.getByRole("button", { name: "Salva" }).click();
  await expect.poll(() => p.getByTestId("tab").count()).toBe(1);
  expect(page.callsOf("flatten_annotations").map((c) => c.path)).toEqual(["/d/bozza.pdf"]);
  expect(await p.getByTestId("tab").textContent()).toContain("altro.pdf");
  expect(await p.getByTestId("tab").getAttribute("aria-selected")).toBe("true");
  // The background save opened nothing: the document it saved is closed.
  expect(page.callsOf("open_pdf").map((c) => c.path)).toEqual(["/d/bozza.pdf", "/d/altro.pdf"]);
  expect(await p.evaluate(() => localStorage.getItem("kavro-autosave:/d/bozza.pdf:1"))).toBeNull();
});
