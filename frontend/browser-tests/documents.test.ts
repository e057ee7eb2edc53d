// The built page against a native side played by the test.
import { expect, test } from "vitest";
import { FakeNativePage, PAGE_COLOURS, fakeDocuments, renderAnswer, solidPng, useBrowser } from "./harness";

const env = useBrowser();

async function openPage(docs: Record<string, number>, pending: string | null, storage: Record<string, string> = {}) {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1280, height: 800 } })), docs);
  page.handle("take_pending_file", () => pending);
  await page.open(env.url(), storage);
  return page;
}

test("open-file events and file drops open tabs; the same path never gets a second tab", async () => {
  const page = await openPage({ "/d/uno.pdf": 2, "/d/due.pdf": 4, "/d/tre.pdf": 1 }, "/d/uno.pdf");
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  await page.emit("open-file", "/d/due.pdf");
  await page.emit("shell://file-drop", { paths: ["/d/note.txt", "/d/tre.pdf"] });
  await expect.poll(() => p.getByTestId("tab").count()).toBe(3);
  await page.emit("open-file", "/d/uno.pdf");
  await expect.poll(() => p.getByTestId("tab").nth(0).getAttribute("aria-selected")).toBe("true");
  expect(await p.getByTestId("tab").count()).toBe(3);
  expect(await p.getByTestId("status-page").textContent()).toBe("Pagina 1 / 2");

  // The "×" of an inactive tab closes it and leaves the active one active.
  await p.getByTestId("tab").nth(2).hover();
  await p.getByTestId("tab-close").nth(2).click();
  await expect.poll(() => p.getByTestId("tab").count()).toBe(2);
  expect(await p.getByTestId("tab").nth(0).getAttribute("aria-selected")).toBe("true");

  await p.getByTestId("tab").nth(1).click();
  await expect.poll(() => p.getByTestId("status-page").textContent()).toBe("Pagina 1 / 4");
  await page.screenshot("tabs");
  expect(page.consoleErrors).toEqual([]);
});

test("Enter on an inactive tab's close button closes that tab without activating it", async () => {
  const page = await openPage({ "/d/uno.pdf": 2, "/d/due.pdf": 4 }, "/d/uno.pdf");
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  await page.emit("open-file", "/d/due.pdf");
  await expect.poll(() => p.getByTestId("tab").count()).toBe(2);
  await p.getByTestId("tab").nth(0).click();
  await expect.poll(() => p.getByTestId("status-page").textContent()).toBe("Pagina 1 / 2");
  await p.getByTestId("tab").nth(1).focus();
  await p.keyboard.press("Tab");
  expect(await p.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("tab-close");
  await p.keyboard.press("Enter");
  await expect.poll(() => p.getByTestId("tab").count()).toBe(1);
  expect(await p.getByTestId("status-page").textContent()).toBe("Pagina 1 / 2");
  expect(page.consoleErrors).toEqual([]);
});

test("quick zoom changes give one render after the pause, at the last zoom; the old image is scaled meanwhile", async () => {
  const page = await openPage({ "/d/z.pdf": 1 }, "/d/z.pdf");
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  expect(page.viewRenders()).toHaveLength(1);
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  page.handle("render_page", async (args) => {
    await held;
    return renderAnswer(args);
  });
  // Two zoom steps in one go (1 → 1.25 → 1.5), well inside the pause.
  await p.evaluate(() => {
    for (let i = 0; i < 2; i++) window.dispatchEvent(new KeyboardEvent("keydown", { key: "=", ctrlKey: true, bubbles: true }));
  });
  await expect.poll(() => page.viewRenders().length).toBe(2);
  // While the new render runs, the first image stays, scaled by 1.5.
  expect(await p.getByTestId("page-image").getAttribute("data-render-zoom")).toBe("1");
  expect(await p.getByTestId("page-image").evaluate((img) => img.parentElement!.style.transform)).toBe("scale(1.5)");
  release();
  await expect.poll(() => p.getByTestId("page-image").getAttribute("data-render-zoom")).toBe("1.5");
  expect(page.viewRenders().map((a) => (a.options as { scale: number }).scale)).toEqual([1.5, 2.25]);
  expect(await p.getByTestId("status-zoom").textContent()).toBe("150%");
});

test("a late answer for the previous page is dropped", async () => {
  const page = await openPage({ "/d/late.pdf": 3 }, "/d/late.pdf");
  const p = page.page;
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  page.handle("render_page", async (args) => {
    if (args.pageIndex === 0) await held;
    return renderAnswer(args);
  });
  // Page 1's render is held; page 2's answers at once.
  await p.getByTestId("page-loading").waitFor();
  await p.getByTestId("next-page").click();
  await p.getByTestId("page-image").waitFor();
  const page2 = await p.getByTestId("page-image").getAttribute("src");
  release();
  await expect.poll(() => page.viewRenders().length).toBe(2);
  await p.waitForTimeout(200);
  expect(await p.getByTestId("page-image").getAttribute("src")).toBe(page2);
  expect(page2).toContain(solidPng(4, 4, PAGE_COLOURS[1]).slice(0, 20)); // PNG header at least
  expect(await p.getByTestId("page-caption").textContent()).toBe("2 / 3");
});

test("after a crash the autosaved annotations are offered, restored and burnt into the file on save", async () => {
  const annotation = {
    id: "ann_1700000000000_1",
    type: "rectangle",
    pageIndex: 0,
    x: 0.1,
    y: 0.1,
    width: 0.2,
    height: 0.1,
    color: "#ff0000",
    opacity: 0.8,
    createdAt: 1700000000000,
    zIndex: 1,
    strokeWidth: 3,
  };
  const record = { timestamp: 1700000000000, fileVersion: 1, annotations: [[annotation.id, annotation]] };
  // No clean-exit marker: the last run ended without unloading.
  const page = await openPage({ "/d/crash.pdf": 1 }, "/d/crash.pdf", {
    "kavro-autosave:/d/crash.pdf:1": JSON.stringify(record),
  });
  const p = page.page;
  page.handle("flatten_annotations", () => null);
  const dialog = p.getByTestId("autosave-dialog");
  await dialog.waitFor();
  expect(await dialog.textContent()).toContain("Ripristina annotazioni automatiche");
  await page.screenshot("autosave-restore");
  await dialog.getByRole("button", { name: "Ripristina" }).click();

  // Closing the tab now asks first; cancelling keeps everything.
  await p.getByTestId("tab").hover();
  await p.getByTestId("tab-close").click();
  await p.getByTestId("unsaved-dialog").waitFor();
  await p.getByTestId("unsaved-dialog").getByRole("button", { name: "Annulla" }).click();
  expect(await p.getByTestId("tab").count()).toBe(1);

  await p.getByTestId("save").click();
  await expect.poll(() => page.callsOf("flatten_annotations").length).toBe(1);
  const [call] = page.callsOf("flatten_annotations");
  expect(call).toEqual({
    path: "/d/crash.pdf",
    annotations: [
      {
        type: "rectangle",
        page_index: 0,
        x: 0.1,
        y: 0.1,
        width: 0.2,
        height: 0.1,
        color: "#ff0000",
        opacity: 0.8,
        stroke_width: 2,
        text: null,
        font_size: null,
        font_family: null,
        bold: null,
        italic: null,
        signature_data: null,
        points: null,
        fill: null,
        fill_opacity: null,
        stroke_opacity: null,
      },
    ],
    checkCharacters: true,
  });
  // Saved: the file is reopened, the record gone, and closing asks nothing.
  await expect.poll(() => page.callsOf("open_pdf").length).toBe(2);
  expect(await p.evaluate(() => localStorage.getItem("kavro-autosave:/d/crash.pdf:1"))).toBeNull();
  await p.getByTestId("tab").hover();
  await p.getByTestId("tab-close").click();
  await p.getByTestId("empty-state").waitFor();
});

test("a close from the window manager asks about unsaved annotations; without any it lets the window close", async () => {
  const annotation = { id: "ann_1_1", type: "highlight", pageIndex: 0, x: 0.1, y: 0.1, width: 0.2, height: 0.05, color: "#FFEB3B", opacity: 0.4, createdAt: 1, zIndex: 1 };
  const page = await openPage({ "/d/w.pdf": 1 }, "/d/w.pdf", {
    "kavro-autosave:/d/w.pdf:1": JSON.stringify({ timestamp: 1, fileVersion: 1, annotations: [[annotation.id, annotation]] }),
  });
  const p = page.page;
  page.shell("window", "close", () => null);
  await p.getByTestId("autosave-dialog").getByRole("button", { name: "Ripristina" }).click();
  expect(await page.emit("shell://close-requested", null)).toBe(true);
  const dialog = p.getByTestId("unsaved-dialog");
  await dialog.waitFor();
  await page.screenshot("unsaved-close");
  await dialog.getByRole("button", { name: "Scarta" }).click();
  await expect.poll(() => page.calls.filter((c) => c.shell === "window" && c.cmd === "close").length).toBe(1);
  expect(await p.evaluate(() => localStorage.getItem("kavro-last-exit-clean"))).toBe("true");
  expect(await p.evaluate(() => localStorage.getItem("kavro-autosave:/d/w.pdf:1"))).toBeNull();
  // Nothing unsaved any more: the page lets the window close by itself.
  expect(await page.emit("shell://close-requested", null)).toBe(false);
});

test("after a clean exit an earlier run's record is still offered, whatever version wrote it; discarding it removes it", async () => {
  // Saved at version 1, drawn again at version 2 and never saved: the record
  // is not in the file, so it is offered until the user discards it.
  const record = { timestamp: 1, fileVersion: 2, annotations: [["ann_1_1", { id: "ann_1_1", type: "rectangle", pageIndex: 0, x: 0.1, y: 0.1, width: 0.2, height: 0.2, color: "#f00", opacity: 1, createdAt: 1, zIndex: 1 }]] };
  const page = await openPage({ "/d/clean.pdf": 1 }, "/d/clean.pdf", {
    "kavro-last-exit-clean": "true",
    "kavro-autosave:/d/clean.pdf:2": JSON.stringify(record),
  });
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  const dialog = p.getByTestId("autosave-dialog");
  await dialog.waitFor();
  expect(await p.evaluate(() => localStorage.getItem("kavro-autosave:/d/clean.pdf:2"))).not.toBeNull();
  await dialog.getByRole("button", { name: "Scarta" }).click();
  await expect.poll(() => p.evaluate(() => localStorage.getItem("kavro-autosave:/d/clean.pdf:2"))).toBeNull();
  expect(await p.evaluate(() => localStorage.getItem("kavro-last-exit-clean"))).toBe("false");
});

test.each([
  ["en", ["File", "Edit", "View", "Tools", "Annotations", "Help"], "Page 1 / 1"],
  ["de", ["Datei", "Bearbeiten", "Ansicht", "Werkzeuge", "Anmerkungen", "Hilfe"], "Seite 1 / 1"],
  ["fr", ["Fichier", "Édition", "Affichage", "Outils", "Annotations", "Aide"], "Page 1 / 1"],
  ["es", ["Archivo", "Editar", "Ver", "Herramientas", "Anotaciones", "Ayuda"], "Página 1 / 1"],
  ["xx", ["File", "Edit", "View", "Tools", "Annotations", "Help"], "Page 1 / 1"],
])("the stored language %s picks the interface texts", async (lang, menus, status) => {
  const page = await openPage({ "/d/l.pdf": 1 }, "/d/l.pdf", { "kavro-language": lang });
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  const triggers = await p.locator("[role=menubar] > button").allTextContents();
  expect(triggers).toEqual(menus);
  expect(await p.getByTestId("status-page").textContent()).toBe(status);
  if (lang === "de") await page.screenshot("language-de");
});

test("a failed open shows the error toast and keeps the open document", async () => {
  const page = await openPage({ "/d/ok.pdf": 1 }, "/d/ok.pdf");
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  await page.emit("open-file", "/d/missing.pdf");
  const toast = p.getByTestId("error-toast");
  await toast.waitFor();
  expect(await toast.textContent()).toContain("Il file non esiste più in quel percorso.");
  expect(await p.getByTestId("tab").count()).toBe(1);
});

test("the continuous view of a 500-page document renders only the pages near the view", async () => {
  const page = await openPage({ "/d/long.pdf": 500 }, "/d/long.pdf");
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  await p.getByTestId("view-mode").click();
  await p.locator("#page-0 img").waitFor();
  await p.waitForTimeout(300);
  const first = page.viewRenders().slice(1).map((a) => a.pageIndex as number);
  expect(first.length).toBeGreaterThan(0);
  expect(Math.max(...first)).toBeLessThan(4);
  expect(await p.locator("[data-page-index]").count()).toBe(500);

  // Scrolling far down renders the pages that come into view, and only those.
  await p.locator("#pdf-viewport-scroll").evaluate((el) => (el.scrollTop = document.getElementById("page-250")!.offsetTop));
  await expect.poll(() => page.viewRenders().some((a) => a.pageIndex === 250)).toBe(true);
  await p.waitForTimeout(300);
  const all = page.viewRenders().slice(1).map((a) => a.pageIndex as number);
  expect(all.filter((i) => i > 4 && (i < 245 || i > 256))).toEqual([]);
  expect(new Set(all).size).toBe(all.length);
  await expect.poll(() => p.getByTestId("status-page").textContent()).toMatch(/^Pagina 25\d \/ 500$/);
  await page.screenshot("scroll-view");
});

test.each([
  ["true", 2],
  ["false", 0],
])("with session restore %s a restart brings back %i tabs, without opening anything again", async (restore, tabsAfter) => {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1280, height: 800 } })), {
    "/d/a.pdf": 3,
    "/d/b.pdf": 5,
  });
  let pending: string | null = "/d/a.pdf";
  page.handle("take_pending_file", () => {
    const p = pending;
    pending = null;
    return p;
  });
  await page.open(env.url(), { "kavro-restore-session": restore });
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  await page.emit("open-file", "/d/b.pdf");
  await expect.poll(() => p.getByTestId("tab").count()).toBe(2);
  await p.getByTestId("next-page").click();
  await p.getByTestId("zoom-in").click();
  await expect.poll(() => p.getByTestId("status-page").textContent()).toBe("Pagina 2 / 5");

  await p.reload();
  await (tabsAfter ? p.getByTestId("page-image") : p.getByTestId("empty-state")).waitFor();
  expect(await p.getByTestId("tab").count()).toBe(tabsAfter);
  expect(page.callsOf("open_pdf")).toHaveLength(2);
  if (tabsAfter) {
    expect(await p.getByTestId("status-page").textContent()).toBe("Pagina 2 / 5");
    expect(await p.getByTestId("status-zoom").textContent()).toBe("125%");
  }
});

test("document keys, the page and zoom fields, and the shortcut reference", async () => {
  const page = await openPage({ "/d/k.pdf": 12 }, "/d/k.pdf");
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  const status = () => p.getByTestId("status-page").textContent();
  await p.keyboard.press("End");
  await expect.poll(status).toBe("Pagina 12 / 12");
  await p.keyboard.press("ArrowRight");
  await p.keyboard.press("PageUp");
  await expect.poll(status).toBe("Pagina 11 / 12");
  await p.keyboard.press("Home");
  await expect.poll(status).toBe("Pagina 1 / 12");
  await p.keyboard.press("Control+=");
  await expect.poll(() => p.getByTestId("status-zoom").textContent()).toBe("125%");
  await p.keyboard.press("Control+0");
  await expect.poll(() => p.getByTestId("status-zoom").textContent()).toBe("100%");

  // The page field: out of range changes nothing, in range jumps, Escape cancels.
  for (const [typed, key, want] of [
    ["0", "Enter", "Pagina 1 / 12"],
    ["13", "Enter", "Pagina 1 / 12"],
    ["7", "Enter", "Pagina 7 / 12"],
    ["3", "Escape", "Pagina 7 / 12"],
  ] as const) {
    await p.getByTestId("page-number").click();
    await p.getByTestId("page-number-input").fill(typed);
    await p.getByTestId("page-number-input").press(key);
    await expect.poll(status).toBe(want);
  }
  // The zoom field takes 10..400.
  await p.getByTestId("zoom-value").click();
  await p.getByTestId("zoom-value-input").fill("401");
  await p.getByTestId("zoom-value-input").press("Enter");
  await p.getByTestId("zoom-value").click();
  await p.getByTestId("zoom-value-input").fill("250");
  await p.getByTestId("zoom-value-input").press("Enter");
  await expect.poll(() => p.getByTestId("status-zoom").textContent()).toBe("250%");

  await p.keyboard.press("Control+/");
  await p.getByRole("dialog", { name: "Scorciatoie da tastiera" }).waitFor();
  await page.screenshot("shortcuts");
  await p.keyboard.press("Control+/");
  await expect.poll(() => p.getByRole("dialog").count()).toBe(0);
});

test("deep links reach the sign-in callback once each, and share errors show their toast", async () => {
  const page = await openPage({}, null);
  const p = page.page;
  page.handle("handle_callback", () => ({ access_token: "x", refresh_token: "y", expires_in: 1 }));
  await p.getByTestId("empty-state").waitFor();
  await page.emit("deep-link", JSON.stringify(["kavro://auth/callback?code=1&state=2", "kavro://auth/callback?code=1&state=2"]));
  await page.emit("deep-link", "https://example.invalid/not-ours");
  await expect.poll(() => page.callsOf("handle_callback")).toEqual([{ url: "kavro://auth/callback?code=1&state=2" }]);
  await p.evaluate(() => window.dispatchEvent(new CustomEvent("kavro-share-error", { detail: "Link scaduto" })));
  const toast = p.getByTestId("share-toast");
  await toast.waitFor();
  expect(await toast.textContent()).toContain("Impossibile aprire il link condivisoLink scaduto");
  await toast.getByRole("button", { name: "Chiudi" }).click();
  await expect.poll(() => toast.count()).toBe(0);
});

test("the page's context menu zooms, rotates the page in place and reports a failed text copy", async () => {
  const page = await openPage({ "/d/c.pdf": 2 }, "/d/c.pdf");
  const p = page.page;
  page.handle("rotate_page", (args) => args.outputPath);
  page.handle("extract_page_text", () => {
    throw { kind: "pdf", code: "pdf", message: "nessun testo" };
  });
  await p.getByTestId("page-image").waitFor();
  const menu = () => p.getByRole("menu");
  // A right-click on the page where it stands (a scroll would close the menu).
  const rightClick = () => p.mouse.click(80, 200, { button: "right" });
  await rightClick();
  await menu().waitFor();
  await page.screenshot("context-menu");
  await p.getByTestId("ctx-zoom-in").click();
  await expect.poll(() => p.getByTestId("status-zoom").textContent()).toBe("125%");

  await rightClick();
  await menu().getByRole("menuitem", { name: "Livello di zoom…" }).click();
  await menu().getByRole("spinbutton").fill("10");
  await menu().getByRole("button", { name: "Applica" }).click();
  await expect.poll(() => p.getByTestId("status-zoom").textContent()).toBe("25%");

  await rightClick();
  await menu().getByRole("menuitem", { name: "Ruota pagina" }).click();
  await expect.poll(() => page.callsOf("rotate_page")).toEqual([{ path: "/d/c.pdf", pageIndex: 0, degrees: 90, outputPath: "/d/c.pdf" }]);
  await expect.poll(() => page.callsOf("open_pdf").length).toBe(2);

  // The reopened document draws its page again: right-click once it is there.
  await expect.poll(async () => {
    if ((await menu().count()) === 0) await rightClick();
    return menu().count();
  }, { timeout: 10_000 }).toBe(1);
  await menu().getByRole("menuitem", { name: "Copia testo della pagina" }).click();
  await expect.poll(() => p.getByTestId("error-toast").textContent()).toContain(
    "Impossibile copiare il testo della pagina: Non è stato possibile elaborare il PDF (nessun testo).",
  );
});
