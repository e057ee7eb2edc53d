// The built page against the real command core, through the loopback test
// bridge: a real PDF is opened, rendered, zoomed, searched and saved with
// annotations.
import { afterAll, beforeAll, expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, realpathSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { decodePng } from "./png";
import { launchBrowser, nextFrames, outputDir, textPdf, settledBox } from "./harness";
import { missingNativeSide, startBridge as start, type Bridge } from "./bridge";

const skipReason = missingNativeSide(["open_pdf", "render_page", "flatten_annotations", "search_pdf", "get_search_rects"]);
const haveBridge = skipReason === null;
if (skipReason) console.warn(`skipped: ${skipReason}`);

let browser: Browser;
const bridges: Bridge[] = [];
let dir: string;

beforeAll(async () => {
  if (!haveBridge) return;
  dir = realpathSync(mkdtempSync(join(tmpdir(), "kavro-e2e-")));
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  for (const b of bridges) b.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function startBridge(pdf: string): Promise<string> {
  const bridge = await start(pdf);
  bridges.push(bridge);
  return bridge.url;
}

test.skipIf(!haveBridge)("a real PDF opens, renders page 1, zooms, paints search highlights, and saves its restored annotations into the file", async () => {
  const pdf = join(dir, "contratto.pdf");
  writeFileSync(pdf, textPdf(["Kavro prova pagina uno", "Seconda pagina"]));
  const sizeBefore = statSync(pdf).size;
  const url = await startBridge(pdf);

  const annotation = {
    id: "ann_1700000000000_1",
    type: "rectangle",
    pageIndex: 0,
    x: 0.1,
    y: 0.1,
    width: 0.5,
    height: 0.2,
    color: "#ff0000",
    opacity: 1,
    createdAt: 1700000000000,
    zIndex: 1,
    strokeWidth: 3,
  };
  const record = { timestamp: Date.now(), fileVersion: 1, annotations: [[annotation.id, annotation]] };
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(
    ([key, value]) => {
      if (!sessionStorage.getItem("seeded")) {
        sessionStorage.setItem("seeded", "1");
        localStorage.setItem(key, value);
      }
    },
    [`kavro-autosave:${pdf}:1`, JSON.stringify(record)] as const,
  );
  await page.goto(url);

  // Page 1 of the real file, rendered at zoom 1 × 1.5.
  const image = page.getByTestId("page-image");
  await image.waitFor({ timeout: 20_000 });
  // 595 × 842 points at scale 1.5, give or take the rounding of a side.
  const [w, h] = await image.evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight]);
  expect(Math.abs(w - 892.5)).toBeLessThanOrEqual(1);
  expect(Math.abs(h - 1263)).toBeLessThanOrEqual(1);
  expect(await page.getByTestId("status-page").textContent()).toBe("Pagina 1 / 2");

  // The autosave of the "crashed" run is offered; restore it.
  const dialog = page.getByTestId("autosave-dialog");
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Ripristina" }).click();

  await page.getByTestId("zoom-in").click();
  await expect.poll(() => image.getAttribute("data-render-zoom"), { timeout: 10_000 }).toBe("1.25");
  expect(Math.abs((await image.evaluate((img: HTMLImageElement) => img.naturalWidth)) - 595 * 1.875)).toBeLessThanOrEqual(1);
  await page.screenshot({ path: join(outputDir, "real-native-zoomed.png") });

  // Search a word of page 1: the hit is listed and its rectangle painted over
  // the word. "prova" starts after "Kavro " (69.4 pt of Helvetica 24) at x 72,
  // on the line whose baseline is 760 pt up the 842 pt page.
  await page.keyboard.press("Control+f");
  await page.getByTestId("search-input").fill("prova");
  await expect.poll(() => page.getByTestId("search-result").allTextContents(), { timeout: 10_000 }).toEqual(["p. 1Kavro prova pagina uno"]);
  expect(await page.getByTestId("search-match").textContent()).toBe("prova");
  const highlight = page.getByTestId("search-highlight");
  await highlight.first().waitFor({ timeout: 10_000 });
  expect(await highlight.count()).toBe(1);
  const pageBox = await settledBox(page.getByTestId("page-box"));
  const box = await settledBox(highlight);
  const zoom = 1.25;
  const at = { left: (box.x - pageBox.x) / zoom, top: (box.y - pageBox.y) / zoom, width: box.width / zoom, height: box.height / zoom };
  expect(Math.abs(at.left - (72 + 69.4))).toBeLessThanOrEqual(4);
  expect(Math.abs(at.width - 60)).toBeLessThanOrEqual(6);
  expect(at.top).toBeGreaterThan(842 - 790);
  expect(at.top + at.height).toBeLessThan(842 - 750);
  await page.screenshot({ path: join(outputDir, "real-native-search.png") });

  await page.getByTestId("save").click();
  await expect.poll(() => statSync(pdf).size, { timeout: 10_000 }).not.toBe(sizeBefore);
  await expect.poll(() => page.evaluate((k) => localStorage.getItem(k), `kavro-autosave:${pdf}:1`)).toBeNull();
  // The reopened file renders again; the rectangle is now in its content.
  await image.waitFor();
  execFileSync("qpdf", ["--check", pdf]);
  const qdf = execFileSync("qpdf", ["--qdf", "--object-streams=disable", pdf, "-"]).toString("latin1");
  expect(qdf).toMatch(/1 0 0 RG/);
  await page.screenshot({ path: join(outputDir, "real-native-saved.png") });
  expect(errors).toEqual([]);
  expect(readFileSync(pdf).subarray(0, 5).toString()).toBe("%PDF-");
});

// ---- Drawing every annotation type, saved by the real native side ----

/** An RGB raster read from a binary PPM (P6, maxval 255). */
interface Raster {
  width: number;
  height: number;
  data: Buffer;
}
function readPpm(bytes: Buffer): Raster {
  const fields: string[] = [];
  let i = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(bytes[i]))) i++;
    if (bytes[i] === 0x23) {
      while (bytes[i] !== 0x0a) i++;
      continue;
    }
    let f = "";
    while (!/\s/.test(String.fromCharCode(bytes[i]))) f += String.fromCharCode(bytes[i++]);
    fields.push(f);
  }
  if (fields[0] !== "P6" || fields[3] !== "255") throw new Error(`not an 8-bit P6 raster: ${fields.join(" ")}`);
  return { width: Number(fields[1]), height: Number(fields[2]), data: bytes.subarray(i + 1) };
}
/** An RGB raster from a PNG file (a screenshot), dropping its alpha. */
function readPng(bytes: Buffer): Raster {
  const png = decodePng(bytes);
  const data = Buffer.alloc(png.width * png.height * 3);
  for (let i = 0, o = 0; i < png.data.length; i += 4, o += 3) png.data.copy(data, o, i, i + 3);
  return { width: png.width, height: png.height, data };
}
/** A page region of a raster: its pixels from fractions of the page shown there. */
interface PageRaster {
  raster: Raster;
  left: number;
  top: number;
  width: number;
  height: number;
}
function pixel(r: PageRaster, fx: number, fy: number): [number, number, number] {
  const x = Math.min(r.raster.width - 1, Math.max(0, Math.round(r.left + fx * r.width)));
  const y = Math.min(r.raster.height - 1, Math.max(0, Math.round(r.top + fy * r.height)));
  const o = (y * r.raster.width + x) * 3;
  return [r.raster.data[o], r.raster.data[o + 1], r.raster.data[o + 2]];
}
const inkOf = (c: [number, number, number]) => 255 - Math.min(...c);
/** The strongest ink within a radius (in points) of a page point. */
function inkNear(r: PageRaster, fx: number, fy: number, radiusPt: number, pageW: number, pageH: number): number {
  let best = 0;
  const steps = 6;
  for (let i = -steps; i <= steps; i++)
    for (let j = -steps; j <= steps; j++) best = Math.max(best, inkOf(pixel(r, fx + (i / steps) * (radiusPt / pageW), fy + (j / steps) * (radiusPt / pageH))));
  return best;
}
function meanColour(r: PageRaster, fx: number, fy: number, pageW: number, pageH: number): number[] {
  const sum = [0, 0, 0];
  let n = 0;
  for (let i = -2; i <= 2; i++)
    for (let j = -2; j <= 2; j++) {
      const c = pixel(r, fx + i / pageW, fy + j / pageH);
      c.forEach((v, k) => (sum[k] += v));
      n++;
    }
  return sum.map((v) => v / n);
}

interface SentRecord {
  type: string;
  page_index: number;
  x: number;
  y: number;
  width: number;
  height: number;
  points: number[][] | null;
  start_point?: number[];
  end_point?: number[];
  font_size: number | null;
}

/** Where each record must show ink, as page fractions, with the search radius in points. */
function inkProbes(r: SentRecord, pageW: number, pageH: number): [number, number, number][] {
  const cx = r.x + r.width / 2;
  const cy = r.y + r.height / 2;
  const mid = (a: number[], b: number[]): [number, number] => [(a[0] + b[0]) / 2, (a[1] + b[1]) / 2];
  switch (r.type) {
    case "highlight":
    case "redact":
      return [[r.x + r.width * 0.2, r.y + r.height * 0.25, 1]];
    case "triangle":
      return [[cx, r.y + r.height * 0.7, 1]];
    case "diamond":
      return [[cx, cy, 1]];
    case "underline":
      return [[cx, r.y + r.height * 0.88, 3]];
    case "strikethrough":
      return [[cx, cy, 3]];
    case "rectangle":
    case "ellipse":
      return [[r.x, cy, 3]];
    case "polygon":
    case "freehand": {
      const p = r.points!;
      return [[...mid(p[0], p[1]), 4]];
    }
    case "line":
      return [[...mid(r.start_point!, r.end_point!), 3]];
    case "arrow":
      return [
        [...mid(r.start_point!, r.end_point!), 3],
        [r.end_point![0], r.end_point![1], 3],
      ];
    case "sticky-note":
      return [[r.x + 0.02, r.y + 0.05, 1]];
    case "signature":
      return [[cx, cy, 6]];
    case "text": {
      // Inside the first letter: 2 pt in, between the baseline and the cap height.
      const s = r.font_size ?? 10;
      return [[r.x + (2 + 0.35 * s) / pageW, r.y + (2 + 0.5 * s) / pageH, 0.3 * s]];
    }
  }
  throw new Error(`no probe for ${r.type}`);
}

const PREFERENCES = {
  state: {
    activeTool: "select",
    activeColor: "#cc2222",
    activeStrokeWidth: 9,
    activeTextFontSize: 36,
    activeTextFontFamily: "Helvetica",
    activeTextBold: false,
    activeTextItalic: false,
  },
  version: 0,
};

/** Triangles and diamonds come from the assistant's tools, not from a gesture: restored from an autosave. */
function seededShapes(pageIndex: number) {
  const base = { pageIndex, color: "#2255cc", opacity: 1, createdAt: 1700000000000, strokeWidth: 3, fill: "#2255cc", fillOpacity: 0.6 };
  return [
    { ...base, id: `ann_1700000000000_${pageIndex}1`, type: "triangle", x: 0.05, y: 0.56, width: 0.15, height: 0.1, zIndex: 1 },
    { ...base, id: `ann_1700000000000_${pageIndex}2`, type: "diamond", x: 0.26, y: 0.56, width: 0.15, height: 0.1, zIndex: 2 },
  ];
}

// Every type drawn on two pages, then saved and rendered by the real core:
// about 40 s on a loaded machine, so it gets more than the common minute.
test.skipIf(!haveBridge)("every annotation type drawn on a rotated and on a cropped page lands in the saved file where the screen showed it", { timeout: 180_000 }, async () => {
  const pdf = join(dir, "disegni.pdf");
  writeFileSync(pdf, textPdf(["", ""], [{ rotate: 90 }, { cropBox: [60, 120, 460, 720] }]));
  const url = await startBridge(pdf);
  const seeded = [...seededShapes(0), ...seededShapes(1)];
  const record = { timestamp: Date.now(), fileVersion: 1, annotations: seeded.map((a) => [a.id, a]) };
  const page = await browser.newPage({ viewport: { width: 1700, height: 1200 } });
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  let payload: SentRecord[] = [];
  page.on("request", (req) => {
    const body = req.postData();
    if (req.url().endsWith("/invoke") && body?.includes('"flatten_annotations"')) payload = (JSON.parse(body) as { args: { annotations: SentRecord[] } }).args.annotations;
  });
  await page.addInitScript(
    (seed: [string, string][]) => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      for (const [k, v] of seed) localStorage.setItem(k, v);
    },
    [
      [`kavro-autosave:${pdf}:1`, JSON.stringify(record)],
      ["kavro-annotation-preferences", JSON.stringify(PREFERENCES)],
    ] as [string, string][],
  );
  await page.goto(url);
  await page.getByTestId("page-image").waitFor({ timeout: 20_000 });
  await page.getByTestId("autosave-dialog").getByRole("button", { name: "Ripristina" }).click();

  const layer = () => page.locator('[data-testid="annotation-layer"]');
  const at = async (fx: number, fy: number) => {
    const b = await settledBox(layer());
    return { x: b.x + fx * b.width, y: b.y + fy * b.height };
  };
  const stroke = async (pts: [number, number][]) => {
    const s = await Promise.all(pts.map(([x, y]) => at(x, y)));
    await page.mouse.move(s[0].x, s[0].y);
    await page.mouse.down();
    for (const q of s.slice(1)) await page.mouse.move(q.x, q.y, { steps: 5 });
    await page.mouse.up();
  };
  const click = async (fx: number, fy: number) => {
    const s = await at(fx, fy);
    await page.mouse.click(s.x, s.y);
  };
  const menu = async (item: string) => {
    await page.getByRole("menuitem", { name: "Annotazioni", exact: true }).click();
    await page.getByRole("menuitem", { name: item, exact: true }).click();
  };
  const TOOL_OF: Record<string, string> = { h: "highlight", n: "sticky-note", t: "text", p: "freehand", a: "arrow", l: "line", s: "signature", r: "redact" };
  // A tool's key, then its button shown pressed: the next stroke is drawn with that tool.
  const tool = async (key: string) => {
    await page.keyboard.press(key);
    await expect.poll(() => page.getByTestId(`tool-${TOOL_OF[key]}`).getAttribute("aria-pressed"), { timeout: 10_000 }).toBe("true");
  };
  const shape = async (id: string) => {
    await page.getByTestId("tool-shapes").click();
    await page.getByTestId(`shape-${id}`).click();
  };

  const screens: PageRaster[] = [];
  for (const pageIndex of [0, 1]) {
    if (pageIndex > 0) {
      await click(0.9, 0.7);
      await page.keyboard.press("PageDown");
      await expect.poll(() => layer().getAttribute("data-layer-page"), { timeout: 10_000 }).toBe(String(pageIndex));
    }
    await tool("h");
    await stroke([[0.05, 0.04], [0.3, 0.1]]);
    await menu("Sottolinea");
    await stroke([[0.05, 0.16], [0.3, 0.21]]);
    await menu("Barrato");
    await stroke([[0.05, 0.24], [0.3, 0.29]]);
    await tool("p");
    await stroke([[0.38, 0.04], [0.48, 0.12], [0.58, 0.04]]);
    await tool("a");
    await stroke([[0.68, 0.04], [0.95, 0.14]]);
    await tool("l");
    await stroke([[0.4, 0.2], [0.6, 0.26]]);
    await shape("rectangle");
    await stroke([[0.05, 0.36], [0.22, 0.5]]);
    await shape("ellipse");
    await stroke([[0.28, 0.36], [0.45, 0.5]]);
    await shape("pentagon");
    await stroke([[0.52, 0.36], [0.7, 0.5]]);
    await page.getByTestId("tool-shapes").click();
    await page.getByTestId("shape-draw-custom").click();
    await click(0.78, 0.36);
    await click(0.95, 0.42);
    await page.waitForTimeout(400);
    // The last point twice in quick succession closes the shape.
    const last = await at(0.84, 0.5);
    await page.mouse.dblclick(last.x, last.y);
    await page.getByTestId("save-shape-prompt").getByRole("button", { name: "Chiudi" }).click();
    await tool("n");
    await click(0.6, 0.56);
    await page.keyboard.press("Escape");
    await tool("t");
    await click(0.5, 0.74);
    await page.getByTestId("text-editor").waitFor();
    await page.keyboard.type("MW");
    await page.keyboard.press("Escape");
    await tool("r");
    await stroke([[0.05, 0.83], [0.3, 0.95]]);
    await tool("s");
    await stroke([[0.4, 0.83], [0.7, 0.95]]);
    // A dense scribble: the middle of the signature is ink.
    const pad = await settledBox(page.getByTestId("signature-pad"));
    await page.mouse.move(pad.x + pad.width * 0.2, pad.y + pad.height * 0.3);
    await page.mouse.down();
    for (let k = 0; k <= 16; k++) await page.mouse.move(pad.x + pad.width * (k % 2 ? 0.8 : 0.2), pad.y + pad.height * (0.3 + k * 0.025), { steps: 6 });
    await page.mouse.up();
    await page.getByTestId("signature-submit").click();
    await page.getByTestId("signature-pad").waitFor({ state: "detached" });
    // Nothing selected: the screen shows the page as it will be printed.
    await click(0.9, 0.7);
    // Shown as printed: no selection chrome, every picture of the layer decoded, then a frame drawn.
    await page.waitForFunction(() => !document.querySelector("[data-testid=handle-move]"), undefined, { timeout: 20_000 });
    await page.evaluate(() =>
      Promise.all(
        [...document.querySelectorAll<SVGImageElement>("[data-testid=annotation-layer] image")].map((i) => {
          const picture = new Image();
          picture.src = i.href.baseVal;
          return picture.decode();
        }),
      ),
    );
    await nextFrames(page);
    const shot = join(dir, `screen-${pageIndex}.png`);
    await page.screenshot({ path: shot });
    await page.screenshot({ path: join(outputDir, `real-native-drawn-${pageIndex}.png`) });
    const box = await settledBox(layer());
    screens.push({ raster: readPng(readFileSync(shot)), left: box.x, top: box.y, width: box.width, height: box.height });
  }

  const sizeBefore = statSync(pdf).size;
  await page.getByTestId("save").click();
  await expect.poll(() => statSync(pdf).size, { timeout: 20_000 }).not.toBe(sizeBefore);
  await page.getByTestId("page-image").waitFor();
  expect(payload.length).toBe(32);
  execFileSync("qpdf", ["--check", pdf]);
  // Both pages keep their turn and their crop box.
  const info = execFileSync("pdfinfo", ["-f", "1", "-l", "2", "-box", pdf], { encoding: "utf8" });
  expect(info).toMatch(/Page\s+1 rot:\s+90/);
  expect(info).toMatch(/Page\s+2 CropBox:\s+60\.00\s+120\.00\s+460\.00\s+720\.00/);

  const shown = [
    { w: 842, h: 595 },
    { w: 400, h: 600 },
  ];
  const failures: string[] = [];
  for (const pageIndex of [0, 1]) {
    const prefix = join(dir, `saved-${pageIndex}`);
    execFileSync("pdftoppm", ["-r", "144", "-cropbox", "-f", String(pageIndex + 1), "-l", String(pageIndex + 1), "-singlefile", pdf, prefix]);
    const raster = readPpm(readFileSync(`${prefix}.ppm`));
    const file: PageRaster = { raster, left: 0, top: 0, width: raster.width, height: raster.height };
    const { w, h } = shown[pageIndex];
    expect(Math.abs(raster.width - w * 2)).toBeLessThanOrEqual(2);
    expect(Math.abs(raster.height - h * 2)).toBeLessThanOrEqual(2);
    const screen = screens[pageIndex];
    const records = payload.filter((r) => r.page_index === pageIndex);
    expect(records.map((r) => r.type).sort()).toEqual(
      ["arrow", "diamond", "ellipse", "freehand", "highlight", "line", "polygon", "polygon", "rectangle", "redact", "signature", "sticky-note", "strikethrough", "text", "triangle", "underline"].sort(),
    );
    for (const r of records) {
      for (const [fx, fy, radius] of inkProbes(r, w, h)) {
        const onScreen = inkNear(screen, fx, fy, radius, w, h);
        const inFile = inkNear(file, fx, fy, radius, w, h);
        if (onScreen < 50 || inFile < 50) failures.push(`page ${pageIndex + 1} ${r.type} at (${fx.toFixed(3)}, ${fy.toFixed(3)}): screen ink ${onScreen}, file ink ${inFile}`);
      }
    }
    // Filled areas have the same colour on screen and in the file.
    for (const r of records.filter((x) => ["highlight", "triangle", "diamond", "redact"].includes(x.type))) {
      const [fx, fy] = inkProbes(r, w, h)[0];
      const a = meanColour(screen, fx, fy, w, h);
      const b = meanColour(file, fx, fy, w, h);
      if (a.some((v, k) => Math.abs(v - b[k]) > 40)) failures.push(`page ${pageIndex + 1} ${r.type}: screen ${a.map(Math.round)} file ${b.map(Math.round)}`);
    }
    // White where nothing was drawn.
    for (const [fx, fy] of [
      [0.34, 0.08],
      [0.5, 0.33],
      [0.9, 0.7],
      [0.35, 0.9],
      [0.8, 0.9],
      [0.2, 0.78],
    ]) {
      const onScreen = inkNear(screen, fx, fy, 2, w, h);
      const inFile = inkNear(file, fx, fy, 2, w, h);
      if (onScreen > 12 || inFile > 12) failures.push(`page ${pageIndex + 1} empty (${fx}, ${fy}): screen ink ${onScreen}, file ink ${inFile}`);
    }
  }
  await page.screenshot({ path: join(outputDir, "real-native-drawn-saved.png") });
  expect(failures).toEqual([]);
  expect(errors).toEqual([]);
});
