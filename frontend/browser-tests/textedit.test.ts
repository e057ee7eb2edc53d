// In-place text editing against a native side played by the test: blocks are
// placed from PDF points, an edit sends the fitted and normalised text, a
// failure keeps the typed text for a retry, Escape sends nothing, a page
// with unsaved annotations asks first, and a page without text offers OCR.
import { expect, test } from "vitest";
import { FakeNativePage, fakeDocuments, useBrowser } from "./harness";

const env = useBrowser();
const PATH = "/d/lettera.pdf";
const BLOCK = { text: "Kavro prova", x: 72, y: 740, width: 300, height: 30, font_size: 24, color: "#202020", font_name: "Helvetica", bg_color: "#ffffff" };

async function openEditing(storage: Record<string, string> = {}) {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1280, height: 900 } })), { [PATH]: 2 });
  page.handle("take_pending_file", () => PATH);
  page.handle("get_text_blocks", (args) => (args.pageIndex === 0 ? [BLOCK] : []));
  await page.open(env.url(), { "kavro-language": "en", ...storage });
  await page.page.getByTestId("page-image").waitFor();
  if (Object.keys(storage).some((k) => k.startsWith("kavro-autosave:"))) {
    await page.page.getByTestId("autosave-dialog").getByRole("button", { name: "Restore" }).click();
  }
  await page.page.getByTestId("document-toolbar").getByRole("button", { name: "Edit text", exact: true }).click();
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
  expect(page.callsOf("apply_text_edits")).toEqual([{ path: PATH, pageIndex: 0, edits: [edit] }]);
  await page.screenshot("text-edit-failed");

  fail = false;
  const blocksBefore = page.callsOf("get_text_blocks").length;
  const rendersBefore = page.viewRenders().length;
  await editor.press("Control+Enter");
  await expect.poll(() => page.callsOf("apply_text_edits").length).toBe(2);
  expect(page.callsOf("apply_text_edits")[1]).toEqual({ path: PATH, pageIndex: 0, edits: [edit] });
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
