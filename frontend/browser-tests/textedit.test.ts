// In-place text editing against a native side played by the test: blocks are
// placed from PDF points, an edit sends the fitted and normalised text, a
// failure keeps the typed text for a retry, Escape sends nothing, a page
// with unsaved annotations asks first, and a page without text offers OCR.
import { expect, test } from "vitest";
import { FakeNativePage, fakeDocuments, useBrowser } from "./harness";

const env = useBrowser();
const PATH = "/d/lettera.pdf";
const BLOCK = { text: "Kavro prova", x: 72, y: 740, width: 300, height: 30, font_size: 24, color: "#202020", font_name: "Helvetica", bg_color: "#ffffff" };

async function openEditing(storage: Record<string, string> = {}, block: object = BLOCK, editText = "Edit text") {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1280, height: 900 } })), { [PATH]: 2 });
  page.handle("take_pending_file", () => PATH);
  page.handle("get_text_blocks", (args) => (args.pageIndex === 0 ? [block] : []));
  await page.open(env.url(), { "kavro-language": "en", ...storage });
  await page.page.getByTestId("page-image").waitFor();
  if (Object.keys(storage).some((k) => k.startsWith("kavro-autosave:"))) {
    await page.page.getByTestId("autosave-dialog").getByRole("button", { name: "Restore" }).click();
  }
  await page.page.getByTestId("document-toolbar").getByRole("button", { name: editText, exact: true }).click();
  return page;
}

test("a block edits in place: the payload carries the block's box and the typed text made plain; a failure keeps it for a retry", async () => {
  const page = await openEditing();
  const p = page.page;
  const block = p.getByTestId("text-block");
  await block.waitFor();
  // 72 pt from the left, (842 − 770) pt from the top, at zoom 1.
  expect(await block.evaluate((el) => [el.style.left, el.style.top, el.style.width, el.style.height])).toEqual(["72px", "72px", "300px", "30px"]);
  expect(await block.getAttribute("aria-label")).toBe("Text block: Kavro prova");

  // Escape closes the editor without a command.
  await block.dblclick();
  const editor = p.getByTestId("text-editor");
  await expect.poll(() => editor.evaluate((el) => el === document.activeElement)).toBe(true);
  await p.keyboard.press("Escape");
  await editor.waitFor({ state: "detached" });
  expect(page.callsOf("apply_text_edits")).toEqual([]);

  let fail = true;
  page.handle("apply_text_edits", () => {
    if (fail) throw { kind: "pdf", message: "font non incorporabile" };
    return null;
  });
  await block.dblclick();
  await editor.fill("Kavro \u201cnuova\u201d \u2013 riga  ");
  await editor.press("Control+Enter");
  const error = p.getByTestId("text-edit-error");
  await error.waitFor();
  expect(await error.textContent()).toBe("Could not change the text: The PDF could not be processed (font non incorporabile).");
  // The typed text waits in the reopened editor.
  expect(await editor.inputValue()).toBe("Kavro \u201cnuova\u201d \u2013 riga  ");
  const edit = { x: 72, y: 740, width: 300, height: 30, original_text: "Kavro prova", new_text: 'Kavro "nuova" - riga', font_size: 24, color: "#202020" };
  expect(page.callsOf("apply_text_edits")).toEqual([{ path: PATH, pageIndex: 0, edits: [edit], checkCharacters: true }]);
  await page.screenshot("text-edit-failed");

  fail = false;
  const blocksBefore = page.callsOf("get_text_blocks").length;
  const rendersBefore = page.viewRenders().length;
  await editor.press("Control+Enter");
  await expect.poll(() => page.callsOf("apply_text_edits").length).toBe(2);
  expect(page.callsOf("apply_text_edits")[1]).toEqual({ path: PATH, pageIndex: 0, edits: [edit], checkCharacters: true });
  // The new version is read again: the page and its blocks.
  await expect.poll(() => page.callsOf("get_text_blocks").length > blocksBefore).toBe(true);
  await p.getByTestId("text-block").waitFor();
  await expect.poll(() => page.viewRenders().length).toBe(rendersBefore + 1);
  expect(await editor.count()).toBe(0);
  expect(page.consoleErrors.filter((e) => !e.startsWith("Text edit failed"))).toEqual([]);
});

test("a long text shrinks to fit; an unchanged text sends nothing; a page with unsaved annotations asks first", async () => {
  const annotations = { timestamp: 1, fileVersion: 1, annotations: [["a1", { id: "a1", type: "rectangle", pageIndex: 0, x: 0.1, y: 0.5, width: 0.2, height: 0.1, color: "#ff0000", opacity: 1, createdAt: 1, zIndex: 0 }]] };
  const page = await openEditing({ [`kavro-autosave:${PATH}:1`]: JSON.stringify(annotations) });
  const p = page.page;
  page.handle("apply_text_edits", () => null);
  page.handle("flatten_annotations", () => null);
  const block = p.getByTestId("text-block");
  const editor = p.getByTestId("text-editor");

  await block.dblclick();
  await editor.fill("Kavro   prova ");
  await editor.press("Control+Enter");
  await editor.waitFor({ state: "detached" });
  expect(page.callsOf("apply_text_edits")).toEqual([]);

  await block.dblclick();
  await editor.fill("Kavro prova con una riga molto piu lunga di prima");
  await editor.press("Control+Enter");
  const ask = p.getByTestId("save-first-dialog");
  await ask.waitFor();
  await ask.getByRole("button", { name: "Cancel" }).click();
  // Cancelled: nothing sent, the typed text still there.
  expect(await editor.inputValue()).toBe("Kavro prova con una riga molto piu lunga di prima");
  expect(page.callsOf("apply_text_edits")).toEqual([]);
  await editor.press("Control+Enter");
  await ask.getByRole("button", { name: "Save and continue" }).click();
  await expect.poll(() => page.callsOf("apply_text_edits").length).toBe(1);
  expect(page.callsOf("flatten_annotations")).toHaveLength(1);
  const sent = (page.callsOf("apply_text_edits")[0].edits as { font_size: number; new_text: string }[])[0];
  expect(sent.font_size).toBeLessThan(24);
  expect(sent.font_size).toBeGreaterThanOrEqual(5.5);
  expect((sent.font_size * 2) % 1).toBe(0);
  expect(sent.new_text.replace(/\n/g, " ")).toBe("Kavro prova con una riga molto piu lunga di prima");
});

test("a double click opens the line under the pointer of a block that joins a heading and its paragraph", async () => {
  // An 18 pt heading over two 11 pt lines, one block as the merge gives it.
  const line = (text: string, y: number, width: number, height: number, font_size: number, font_name: string) => ({ text, x: 72, y, width, height, font_size, color: "#000000", font_name });
  const section = {
    ...BLOCK,
    text: "Introduzione\nIl progetto nasce per\nrendere semplice la lettura",
    y: 690,
    height: 80,
    font_size: 18,
    font_name: "LiberationSans-Bold",
    lines: [
      line("Introduzione", 752, 110, 18, 18, "LiberationSans-Bold"),
      line("Il progetto nasce per", 722, 120, 12, 11, "LiberationSans"),
      line("rendere semplice la lettura", 694, 150, 12, 11, "LiberationSans"),
    ],
  };
  const page = await openEditing({}, section);
  const p = page.page;
  page.handle("apply_text_edits", () => null);
  const block = p.getByTestId("text-block");
  await block.waitFor();
  // At zoom 1 the block's top is at 842 − 770 = 72 px; the second line
  // (722 … 734 pt) starts 770 − 734 = 36 px below it.
  await block.dblclick({ position: { x: 30, y: 42 } });
  const editor = p.getByTestId("text-editor");
  await expect.poll(() => editor.evaluate((el) => el === document.activeElement)).toBe(true);
  expect(await editor.inputValue()).toBe("Il progetto nasce per");
  await editor.fill("Il progetto nasce oggi per");
  await editor.press("Control+Enter");
  await expect.poll(() => page.callsOf("apply_text_edits").length).toBe(1);
  expect(page.callsOf("apply_text_edits")[0]).toEqual({
    path: PATH,
    pageIndex: 0,
    edits: [{ x: 72, y: 722, width: 120, height: 12, original_text: "Il progetto nasce per", new_text: "Il progetto nasce oggi per", font_size: 11, color: "#000000" }],
    checkCharacters: true,
  });
  // The heading opens alone too, with its own size, once the blocks are read again.
  await editor.waitFor({ state: "detached" });
  await expect.poll(() => page.callsOf("get_text_blocks").length).toBeGreaterThan(1);
  await p.getByTestId("text-block").dblclick({ position: { x: 20, y: 8 } });
  expect(await editor.inputValue()).toBe("Introduzione");
  expect(await editor.evaluate((el) => getComputedStyle(el).fontSize)).toBe("18px");
});

// A character no font on the machine has: the native side, asked to check,
// names it before writing; the page asks in its language, cancelling keeps
// the typed text unsent, going on sends it again without the check.
test.each([
  ["en", "Edit text", "Characters without a font", "No font on this computer has these characters", "Cancel", "Write anyway"],
  ["it", "Modifica testo", "Caratteri senza font", "Nessun font di questo computer contiene questi caratteri", "Annulla", "Scrivi comunque"],
  ["de", "Text bearbeiten", "Zeichen ohne Schrift", "Keine Schrift auf diesem Computer enthält diese Zeichen", "Abbrechen", "Trotzdem schreiben"],
  ["fr", "Modifier le texte", "Caractères sans police", "Aucune police de cet ordinateur ne contient ces caractères", "Annuler", "Écrire quand même"],
  ["es", "Editar texto", "Caracteres sin fuente", "Ninguna fuente de este equipo contiene estos caracteres", "Cancelar", "Escribir de todos modos"],
])("%s: characters without a font are named before the file is written, to go on or cancel", async (lang, editText, title, body, cancel, goOn) => {
  const page = await openEditing({ "kavro-language": lang }, BLOCK, editText);
  const p = page.page;
  page.handle("apply_text_edits", (a) => {
    if (a.checkCharacters) throw { kind: "pdf", code: "missing_characters", message: "Nessun font di questo computer contiene questi caratteri: U+E000, U+0378" };
    return null;
  });
  const block = p.getByTestId("text-block");
  const editor = p.getByTestId("text-editor");
  const typed = "Kavro \ue000 prova \u0378";
  await block.dblclick();
  await editor.fill(typed);
  await editor.press("Control+Enter");
  const ask = p.getByTestId("missing-characters-dialog");
  await ask.waitFor();
  expect(await ask.getByRole("heading").textContent()).toBe(title);
  expect(await ask.textContent()).toContain(body);
  expect(await ask.getByTestId("missing-characters").locator("li").allTextContents()).toEqual(["\u201c\ue000\u201d (U+E000)", "\u201c\u0378\u201d (U+0378)"]);
  if (lang === "de") await page.screenshot("missing-characters-de");
  await ask.getByRole("button", { name: cancel, exact: true }).click();
  await ask.waitFor({ state: "detached" });
  // Cancelled: only the check was sent, and the typed text waits for another try.
  expect(await editor.inputValue()).toBe(typed);
  expect(page.callsOf("apply_text_edits").map((c) => c.checkCharacters)).toEqual([true]);
  expect(await p.getByTestId("text-edit-error").count()).toBe(0);

  await editor.press("Control+Enter");
  await ask.getByRole("button", { name: goOn, exact: true }).click();
  await expect.poll(() => page.callsOf("apply_text_edits").length).toBe(3);
  const calls = page.callsOf("apply_text_edits");
  expect(calls.map((c) => c.checkCharacters)).toEqual([true, true, false]);
  expect(calls[2].edits).toEqual(calls[1].edits);
  await editor.waitFor({ state: "detached" });
  expect(await p.getByTestId("text-edit-error").count()).toBe(0);
});

test("a page without text offers OCR", async () => {
  const page = await openEditing();
  const p = page.page;
  await p.getByTestId("next-page").click();
  const empty = p.getByTestId("text-edit-empty");
  await empty.waitFor();
  expect(await empty.textContent()).toContain("No editable text on this page");
  await p.evaluate(() => window.addEventListener("kavro-menu", (e) => ((window as unknown as { seen: string }).seen = (e as CustomEvent).detail)));
  await empty.getByRole("button", { name: "Run OCR" }).click();
  expect(await p.evaluate(() => (window as unknown as { seen: string }).seen)).toBe("ocr");
});
