// Annotations drawn in the real WebKitGTK engine by mouse and keys, saved by
// the real native side and read back by outside readers: the file shows the
// text box's face, the note's colour, the turn given by the rotation handle,
// and not the layer hidden in the sidebar; a note near the right edge opens
// inside the page without sliding the page in its frame (screenshots).
import { afterAll, afterEach, beforeAll, expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { textPdf } from "./harness";
import { decodePng, rgbAt, type RgbaImage } from "./png";
import { Key, WebKitApp, missingWebKit, webkitOutputDir, type Rect } from "./webkit";

const skipReason = missingWebKit();
if (skipReason) console.warn(`skipped: ${skipReason}`);
const run = test.skipIf(skipReason !== null);

let dir: string;
let app: WebKitApp | undefined;

beforeAll(() => {
  dir = realpathSync(mkdtempSync(join(tmpdir(), "kavro-webkit-annot-")));
});
afterEach(async () => {
  await app?.stop();
  app = undefined;
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const notice = () => app!.script<string>("return document.querySelector('[data-testid=status-notice]')?.textContent ?? ''");

/** Opens `pdf` at zoom 50 % in a window whose annotation defaults are `preferences` (read when the page starts). */
async function openWith(pdf: string, preferences: Record<string, unknown>): Promise<WebKitApp> {
  const a = (app = await WebKitApp.start([]));
  await a.waitForElement("[data-testid=empty-state]");
  await a.script("localStorage.setItem('kavro-annotation-preferences', arguments[0])", JSON.stringify({ state: preferences, version: 0 }));
  // Without the assistant's dock and at 50 % the whole width of the page
  // stays in view beside the sidebar and the properties panel.
  await a.script("localStorage.setItem('kavro-default-zoom', '50')");
  await a.script("localStorage.setItem('kavro-app-state', arguments[0])", JSON.stringify({ state: { aiDockOpen: false }, version: 0 }));
  // The reload is asynchronous: wait until the old document is gone before
  // looking for the new one's welcome screen.
  await a.script("window.kavroBeforeReload = true; location.reload()");
  await a.waitFor(async () => !(await a.script<boolean>("return window.kavroBeforeReload === true")), 20_000, "the page to reload");
  await a.waitForElement("[data-testid=empty-state]");
  expect(await a.launchAgain([pdf])).toBe(0);
  await a.waitForElement("[data-testid=page-image]");
  await a.waitFor(async () => (await a.script<number>("return document.querySelector('[data-testid=page-image]').naturalWidth")) > 0);
  return a;
}

/** The viewport point at page fractions of the annotation layer. */
async function pagePoint(a: WebKitApp, fx: number, fy: number): Promise<{ x: number; y: number }> {
  const r = await a.rect(await a.find("[data-testid=annotation-layer]"));
  return { x: r.x + fx * r.width, y: r.y + fy * r.height };
}

async function press(a: WebKitApp, key: string): Promise<void> {
  await a.chord(key);
}

/** Page 1 of the saved file as pdftoppm draws it, at 72 dpi: a pixel per point. */
function savedPage(pdf: string): RgbaImage {
  const prefix = join(dir, `render-${Date.now()}`);
  execFileSync("pdftoppm", ["-r", "72", "-png", "-f", "1", "-l", "1", "-singlefile", pdf, prefix]);
  return decodePng(readFileSync(`${prefix}.png`));
}

const near = (c: number[], want: number[], tol = 40) => c.every((v, i) => Math.abs(v - want[i]) <= tol);

run("a Times bold red text box, a blue note and a bar turned 67° by its handle are saved as shown; a hidden layer is not", { timeout: 120_000 }, async () => {
  const pdf = join(dir, "disegno.pdf");
  writeFileSync(pdf, textPdf([""]));
  const a = await openWith(pdf, {
    activeTool: "select",
    activeColor: "#cc0000",
    activeStrokeWidth: 6,
    activeTextFontSize: 14,
    activeTextFontFamily: "Times",
    activeTextBold: true,
    activeTextItalic: false,
  });
  // Nothing selected, the select tool: a click beside the page, then "v".
  const deselect = async () => {
    const v = await a.rect(await a.find("#pdf-viewport-single"));
    await a.clickAt(v.x + 8, v.y + 8);
    await press(a, "v");
  };

  // The text box: the tool by its key, a click on the page, typed text.
  await a.click(await a.find("#pdf-viewport-single"));
  await press(a, "t");
  let p = await pagePoint(a, 0.3, 0.08);
  await a.clickAt(p.x, p.y);
  const editor = await a.waitForElement("[data-testid=text-editor]");
  await a.sendKeys(editor, "Romano");
  await a.waitFor(async () => (await a.script<string>("return document.querySelector('[data-testid=text-editor]').value")) === "Romano", 5000, "the typed text");
  await deselect();

  // The note, made blue in the properties panel while it is selected.
  await press(a, "n");
  p = await pagePoint(a, 0.1, 0.18);
  await a.clickAt(p.x, p.y);
  const colourField = await a.waitForElement("[data-testid=properties-panel] [data-testid=color-text]");
  await a.click(colourField);
  await a.chord(Key.Control, "a");
  await a.sendKeys(colourField, `#2255cc${Key.Enter}`);
  await a.waitFor(
    async () => (await a.script<string>("return getComputedStyle(document.querySelector('[data-annotation-type=sticky-note] [data-testid=annotation]')).backgroundColor")) === "rgb(34, 85, 204)",
    5000,
    "the blue note",
  );
  await deselect();

  // A bar from the rectangle shape, turned by its rotation handle; then a
  // second rectangle, hidden from the sidebar's layers.
  const bar = { x0: 0.35, y0: 0.33, x1: 0.75, y1: 0.36 };
  const rectangles = () => a.script<number>("return document.querySelectorAll('[data-annotation-type=rectangle]').length");
  await a.click(await a.find("[data-testid=tool-shapes]"));
  await a.click(await a.waitForElement("[data-testid=shape-rectangle]"));
  await a.dragThrough([await pagePoint(a, bar.x0, bar.y0), await pagePoint(a, 0.6, 0.35), await pagePoint(a, bar.x1, bar.y1)]);
  await a.waitFor(async () => (await rectangles()) === 1, 5000, "the bar");
  await a.dragThrough([await pagePoint(a, 0.1, 0.42), await pagePoint(a, 0.2, 0.45), await pagePoint(a, 0.3, 0.48)]);
  await a.waitFor(async () => (await rectangles()) === 2, 5000, "the second rectangle");
  await press(a, "v");
  // A press on the bar's top edge selects it.
  const edge = await pagePoint(a, 0.55, bar.y0);
  await a.clickAt(edge.x, edge.y);
  // Filled, so the file shows the bar's body, not its outline alone.
  await a.click(await a.waitForElement("[data-testid=properties-panel] [data-testid=field-fill]"));
  const handle = await a.waitForElement("[data-testid=handle-rotate]");
  const h = await a.rect(handle);
  const centre = await pagePoint(a, (bar.x0 + bar.x1) / 2, (bar.y0 + bar.y1) / 2);
  const from = { x: h.x + h.width / 2, y: h.y + h.height / 2 };
  // The handle stands straight above the centre; the pointer ends 67° clockwise of it.
  const angle = ((-90 + 67) * Math.PI) / 180;
  const to = { x: centre.x + 150 * Math.cos(angle), y: centre.y + 150 * Math.sin(angle) };
  await a.dragThrough([from, { x: centre.x + 110, y: centre.y - 110 }, to]);
  await a.screenshot("annotations-rotated");
  const rotation = Number(await a.script<string>("return document.querySelector('input[data-testid=field-rotation]')?.value ?? 'NaN'"));
  expect(Math.abs(rotation - 67)).toBeLessThanOrEqual(1);
  await deselect();

  await a.click(await a.find("[data-testid=sidebar-tab-annotations]"));
  await a.waitForElement("[data-testid=layer-row]");
  // Rows go in layer order: the later rectangle is the last one named so.
  const rectangleRows = await a.script<number[]>(
    "return [...document.querySelectorAll('[data-testid=layer-row]')].map((r, i) => (r.textContent.includes('Rettangolo') ? i : -1)).filter((i) => i >= 0)",
  );
  expect(rectangleRows).toHaveLength(2);
  const eyes = await a.findAll("[data-testid=layer-row] button[aria-label='Nascondi']");
  await a.click(eyes[rectangleRows[1]]);
  await a.waitFor(async () => (await rectangles()) === 1, 5000, "the hidden layer gone from the page");
  await a.screenshot("annotations-drawn");

  await deselect();
  await a.chord(Key.Control, "s");
  await a.waitFor(async () => (await notice()) === "Salvato", 20_000, "the saved notice");
  execFileSync("qpdf", ["--check", pdf]);

  // The face: Times bold, as the page showed it.
  const fonts = execFileSync("pdffonts", [pdf], { encoding: "utf8" });
  expect(fonts).toMatch(/^Times-Bold\s+Type 1/m);
  expect(execFileSync("pdftotext", ["-f", "1", "-l", "1", pdf, "-"], { encoding: "utf8" })).toContain("Romano");

  const img = savedPage(pdf);
  const at = (fx: number, fy: number) => rgbAt(img, fx * img.width, fy * img.height);
  // The note: blue, not yellow.
  expect(near(at(0.1 + 0.075, 0.18 + 0.05), [0x22, 0x55, 0xcc], 12)).toBe(true);
  // The bar: turned 67° clockwise about its centre, so ink lies along that
  // direction and none along the bar's upright length.
  const c = { x: ((bar.x0 + bar.x1) / 2) * img.width, y: ((bar.y0 + bar.y1) / 2) * img.height };
  const along = (deg: number, d: number) => rgbAt(img, c.x + d * Math.cos((deg * Math.PI) / 180), c.y + d * Math.sin((deg * Math.PI) / 180));
  // The bar took the colour last chosen in the panel (the note's blue), its fill at 25 %.
  const barFill = [0.75 * 255 + 0.25 * 0x22, 0.75 * 255 + 0.25 * 0x55, 0.75 * 255 + 0.25 * 0xcc];
  expect(near(along(67, 60), barFill, 16), `${along(67, 60)}`).toBe(true);
  expect(near(along(67 + 180, 60), barFill, 16), `${along(67 + 180, 60)}`).toBe(true);
  expect(near(along(0, 60), [255, 255, 255], 12), `${along(0, 60)}`).toBe(true);
  expect(near(along(180, 60), [255, 255, 255], 12)).toBe(true);
  // The hidden rectangle left no ink along its outline.
  expect(near(at(0.2, 0.42), [255, 255, 255], 12)).toBe(true);
  expect(near(at(0.1, 0.45), [255, 255, 255], 12)).toBe(true);
  // The hidden layer is still on the page's list, unsaved, to be shown again.
  expect(await a.script<number>("return document.querySelectorAll('[data-testid=layer-row]').length")).toBe(1);
});

run("a note opened near the right edge lies inside the page; typing in it leaves the page where it was", { timeout: 90_000 }, async () => {
  const pdf = join(dir, "bordo.pdf");
  writeFileSync(pdf, textPdf(["Kavro margine sinistro"]));
  const a = await openWith(pdf, { activeTool: "select", activeColor: "#ffeb3b" });
  const chrome = await a.find("[data-testid=page-box]");
  // The page image's place inside its frame: it never moves there.
  const imageAt = () =>
    a.script<number[]>(
      "const i = document.querySelector('[data-testid=page-image]').getBoundingClientRect(); const b = document.querySelector('[data-testid=page-box]').getBoundingClientRect(); return [i.left - b.left, i.top - b.top]",
    );

  await a.click(await a.find("#pdf-viewport-single"));
  await a.chord("n");
  const p = await pagePoint(a, 0.97, 0.3);
  await a.clickAt(p.x, p.y);
  const field = await a.waitForElement("[data-annotation-type=sticky-note] textarea");
  // The properties panel opens beside the page; once it has settled, the page is where it stays.
  await a.waitFor(
    () => a.script<boolean>("return document.querySelector('[data-testid=properties-panel]')?.getAttribute('aria-hidden') === 'false'"),
    20_000,
    "the properties panel open",
  );
  await a.rect(await a.find("[data-testid=properties-panel]"));
  const before = { box: await a.rect(chrome), image: await imageAt() };
  await a.screenshot("note-edge-before");
  const shotBefore = decodePng(readFileSync(join(webkitOutputDir, "note-edge-before.png")));
  const card = await a.rect(await a.find("[data-annotation-type=sticky-note] [data-testid=annotation]"));
  const inside = (r: Rect, box: Rect) => r.x >= box.x - 1 && r.y >= box.y - 1 && r.x + r.width <= box.x + box.width + 1 && r.y + r.height <= box.y + box.height + 1;
  expect(inside(card, before.box)).toBe(true);
  // A real click into the card's field, then typing.
  const f = await a.rect(field);
  await a.clickAt(f.x + f.width / 2, f.y + f.height / 2);
  await a.sendKeys(field, "Nota a destra");
  await a.waitFor(async () => (await a.script<string>("return document.querySelector('[data-annotation-type=sticky-note] textarea').value")) === "Nota a destra", 5000, "the typed note");
  expect(await a.script<number[]>("const c = document.querySelector('[data-testid=page-box]'); return [c.scrollLeft, c.scrollTop]")).toEqual([0, 0]);
  expect(await imageAt()).toEqual(before.image);
  expect(await a.rect(chrome)).toEqual(before.box);

  // On the screen: the page's left part, its words included, is as it was
  // before; the card's right edge is drawn inside the page.
  await a.screenshot("note-edge-typed");
  const shot = decodePng(readFileSync(join(webkitOutputDir, "note-edge-typed.png")));
  let changed = 0;
  let inked = 0;
  for (let y = before.box.y + 4; y < before.box.y + before.box.height * 0.25; y += 2)
    for (let x = before.box.x + 2; x < before.box.x + before.box.width * 0.6; x += 2) {
      const o = rgbAt(shotBefore, x, y);
      const n = rgbAt(shot, x, y);
      if (o.some((v, i) => Math.abs(v - n[i]) > 24)) changed++;
      if (Math.min(...o) < 128) inked++;
    }
  expect(inked).toBeGreaterThan(20);
  expect(changed).toBe(0);
  const cardNow = await a.rect(await a.find("[data-annotation-type=sticky-note] [data-testid=annotation]"));
  expect(near(rgbAt(shot, cardNow.x + cardNow.width - 4, cardNow.y + cardNow.height - 4), [0xff, 0xeb, 0x3b], 30)).toBe(true);
  expect(cardNow.x + cardNow.width).toBeLessThanOrEqual(before.box.x + before.box.width + 1);

  // Saved, the note is in the file inside the page, with its text.
  await a.chord(Key.Escape);
  await a.click(await a.find("[data-testid=save]"));
  await a.waitFor(async () => (await notice()) === "Salvato", 20_000, "the saved notice");
  execFileSync("qpdf", ["--check", pdf]);
  expect(execFileSync("pdftotext", ["-f", "1", "-l", "1", pdf, "-"], { encoding: "utf8" })).toContain("Nota a destra");
  const img = savedPage(pdf);
  expect(near(rgbAt(img, img.width * 0.97, img.height * 0.3 + 6), [0xff, 0xeb, 0x3b], 12)).toBe(true);
});
