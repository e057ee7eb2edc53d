// The built page against the real command core, through the loopback test
// bridge: a real PDF is opened, rendered, zoomed, searched and saved with
// annotations.
import { afterAll, beforeAll, expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, realpathSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { launchBrowser, outputDir, textPdf } from "./harness";
import { missingNativeSide, startBridge as start, type Bridge } from "./bridge";

const skipReason = missingNativeSide(["open_pdf", "render_page", "flatten_annotations", "search_pdf", "get_search_rects"]);
const haveBridge = skipReason === null;
if (skipReason) console.warn(`skipped: ${skipReason}`);

let browser: Browser;
let bridge: Bridge | undefined;
let dir: string;

beforeAll(async () => {
  if (!haveBridge) return;
  dir = realpathSync(mkdtempSync(join(tmpdir(), "kavro-e2e-")));
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  bridge?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

async function startBridge(pdf: string): Promise<string> {
  bridge = await start(pdf);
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
  const record = { timestamp: 1700000000000, fileVersion: 1, annotations: [[annotation.id, annotation]] };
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
  const pageBox = (await page.getByTestId("page-box").boundingBox())!;
  const box = (await highlight.boundingBox())!;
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
