// The tool dialogs against the real command core, through the loopback test
// bridge: each output is judged by outside readers (qpdf, pdfinfo, pdftotext,
// pdfimages). Only the system's file dialogs are played by the test.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import type { Page, Route } from "playwright-core";
import { solidPng, textPdf } from "./harness";
import { missingNativeSide, useBridgeWorld } from "./bridge";

const world = useBridgeWorld(["merge_pdfs", "split_pdf", "compress_pdf", "add_watermark"], "kavro-tools-e2e-");
// Conversion commands land separately; their run waits for them.
const noImages = world.skipReason ?? missingNativeSide(["images_to_pdf"]);
if (!world.skipReason && noImages) console.warn(`images to PDF skipped: ${noImages}`);
const noBatch = world.skipReason ?? missingNativeSide(["batch_process"]);
const noCompare = world.skipReason ?? missingNativeSide(["compare_pdfs"]);
const noPrinter =
  world.skipReason ??
  missingNativeSide(["list_printers", "print_pdf"]) ??
  (process.env.KAVRO_TEST_PRINTER && process.env.KAVRO_TEST_PRINT_OUT ? null : "no test print scheduler (scripts/test starts one when run as root)");
if (!world.skipReason && noPrinter) console.warn(`printing skipped: ${noPrinter}`);

const run = (tool: string, ...args: string[]) => execFileSync(tool, args, { encoding: "utf8" });
const pagesOf = (pdf: string) => Number(/^Pages:\s+(\d+)/m.exec(run("pdfinfo", pdf))![1]);
const textOf = (pdf: string) => run("pdftotext", "-layout", pdf, "-");
const qpdfCheck = (pdf: string) => {
  expect(run("qpdf", "--check", pdf)).toContain("No syntax or stream encoding errors found");
};

let document = "";
let bridgeUrl: Promise<string> | null = null;
/** One bridge for the file, on a three-page document. */
function bridge(): Promise<string> {
  if (!bridgeUrl) {
    document = join(world.dir(), "report.pdf");
    writeFileSync(document, textPdf(["Kavro alpha page", "Kavro beta page", "Kavro gamma page"]));
    bridgeUrl = world.start(document).then((w) => w.bridge.url);
  }
  return bridgeUrl;
}

/** A page on the real native side whose file dialogs answer from the lists given. */
async function openReal(answers: { save?: string[]; open?: unknown[] }, file?: string): Promise<Page> {
  const url = await bridge();
  const page = await world.browser().newPage({ viewport: { width: 1280, height: 860 } });
  await page.addInitScript(() => localStorage.setItem("kavro-language", "en"));
  await page.route("**/invoke", async (route: Route) => {
    const body = JSON.parse(route.request().postData() ?? "{}") as { shell?: string; cmd?: string };
    if (body.shell === "dialog" && (body.cmd === "save" || body.cmd === "open")) {
      const value = (body.cmd === "save" ? answers.save : answers.open)?.shift() ?? null;
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, value }) });
    }
    // The bridge hands its start file to the first page only; every page here opens it.
    if (!body.shell && body.cmd === "take_pending_file") {
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, value: file ?? document }) });
    }
    return route.continue();
  });
  await page.goto(url);
  await page.getByTestId("page-image").waitFor({ timeout: 20_000 });
  return page;
}

const menu = (page: Page, id: string) => page.evaluate((d) => window.dispatchEvent(new CustomEvent("kavro-menu", { detail: d })), id);
const button = (page: Page, name: string) => page.getByRole("dialog").getByRole("button", { name, exact: true });

test.skipIf(world.skipReason !== null)("merge writes the pages of both files in the order shown", async () => {
  await bridge();
  const other = join(world.dir(), "annex.pdf");
  writeFileSync(other, textPdf(["Annex first page"]));
  const output = join(world.dir(), "merged.pdf");
  const page = await openReal({ open: [[other, document]], save: [output] });
  await menu(page, "merge");
  await button(page, "Add files").click();
  await expect.poll(() => page.getByRole("dialog").locator("li").count()).toBe(2);
  await button(page, "Merge").click();
  await page.getByTestId("merge-success").waitFor({ timeout: 20_000 });
  qpdfCheck(output);
  expect(pagesOf(output)).toBe(4);
  const text = textOf(output);
  expect(text.indexOf("Annex first page")).toBeLessThan(text.indexOf("Kavro alpha page"));
  expect(text).toContain("Kavro gamma page");
});

test.skipIf(world.skipReason !== null)("a merge that fails after one that succeeded shows only the failure", async () => {
  await bridge();
  const other = join(world.dir(), "annex-again.pdf");
  writeFileSync(other, textPdf(["Annex again"]));
  const output = join(world.dir(), "merged-first.pdf");
  const nowhere = join(world.dir(), "no-such-folder", "inner", "merged.pdf");
  const page = await openReal({ open: [[other, document]], save: [output, nowhere] });
  await menu(page, "merge");
  await button(page, "Add files").click();
  await expect.poll(() => page.getByRole("dialog").locator("li").count()).toBe(2);
  await button(page, "Merge").click();
  await page.getByTestId("merge-success").waitFor({ timeout: 20_000 });
  await button(page, "Merge").click();
  await page.getByTestId("dialog-error").waitFor({ timeout: 20_000 });
  expect(await page.getByTestId("merge-success").count()).toBe(0);
  expect(existsSync(nowhere)).toBe(false);
  await page.close();
});

test.skipIf(world.skipReason !== null)("split refuses ranges that select no page before it runs", async () => {
  await bridge();
  const folder = join(world.dir(), "refused-parts");
  mkdirSync(folder);
  const page = await openReal({ open: [folder] });
  await menu(page, "split");
  const dialog = page.getByRole("dialog");
  await dialog.getByLabel("By custom ranges").check();
  await button(page, "Browse").click();
  await dialog.getByText(folder).waitFor();
  // The document has three pages.
  for (const ranges of ["2-1", "abc", "5-2", "1, 4"]) {
    await dialog.getByRole("textbox", { name: "Ranges" }).fill(ranges);
    await button(page, "Split").click();
    await expect.poll(() => page.getByTestId("dialog-error").textContent()).toBe("Invalid ranges: use page numbers of this document, e.g. 1-3, 5, 7-10.");
    expect(readdirSync(folder)).toEqual([]);
  }
  expect(await dialog.getByText("PDF split successfully into the selected folder.").count()).toBe(0);
  await page.close();
});

test.skipIf(world.skipReason !== null)("split by ranges writes one file per range into the folder", async () => {
  await bridge();
  const folder = join(world.dir(), "parts");
  mkdirSync(folder);
  const page = await openReal({ open: [folder] });
  await menu(page, "split");
  await page.getByRole("dialog").getByLabel("By custom ranges").check();
  await page.getByRole("dialog").getByRole("textbox", { name: "Ranges" }).fill("1-2, 3");
  await button(page, "Browse").click();
  await page.getByRole("dialog").getByText(folder).waitFor();
  await button(page, "Split").click();
  await page.getByRole("dialog").getByText("PDF split successfully into the selected folder.").waitFor({ timeout: 20_000 });
  const parts = readdirSync(folder).sort();
  expect(parts).toEqual(["report_parte001.pdf", "report_parte002.pdf"]);
  for (const p of parts) qpdfCheck(join(folder, p));
  expect(parts.map((p) => pagesOf(join(folder, p)))).toEqual([2, 1]);
  expect(textOf(join(folder, parts[1]))).toContain("Kavro gamma page");
});

test.skipIf(world.skipReason !== null)("compress writes a readable copy and shows what it saved", async () => {
  await bridge();
  // A long uncompressed line packs well.
  const wordy = join(world.dir(), "wordy.pdf");
  writeFileSync(wordy, textPdf(["Kavro beta page ".repeat(400), "Second"]));
  const output = join(world.dir(), "wordy_compressed.pdf");
  const page = await openReal({ save: [output] }, wordy);
  await menu(page, "compress");
  await button(page, "Compress").click();
  await page.getByTestId("compress-result").waitFor({ timeout: 30_000 });
  qpdfCheck(output);
  expect(pagesOf(output)).toBe(2);
  expect(textOf(output)).toContain("Kavro beta page");
  const saved = statSync(wordy).size - statSync(output).size;
  expect(saved).toBeGreaterThan(0);
  const percent = Math.round((saved * 100) / statSync(wordy).size);
  expect(await page.getByTestId("compress-saved").textContent()).toMatch(new RegExp(`^${percent}% \\(`));
  await page.close();
});

test.skipIf(world.skipReason !== null)("compress says so when the file could not be made smaller", async () => {
  await bridge();
  const output = join(world.dir(), "report_compressed.pdf");
  const page = await openReal({ save: [output] });
  await menu(page, "compress");
  await button(page, "Compress").click();
  await page.getByTestId("compress-not-smaller").waitFor({ timeout: 30_000 });
  // Small streams stay as they are: the copy is no smaller.
  expect(statSync(output).size).toBeGreaterThanOrEqual(statSync(document).size);
  qpdfCheck(output);
  expect(pagesOf(output)).toBe(3);
  expect(textOf(output)).toContain("Kavro beta page");
  expect(await page.getByTestId("compress-not-smaller").textContent()).toBe("The file could not be made smaller: the saved copy is no smaller than the original.");
  expect(await page.getByTestId("compress-result").count()).toBe(0);
  await page.close();
});

test.skipIf(world.skipReason !== null)("compressed onto the open file, a copy no smaller leaves the file as it was", async () => {
  await bridge();
  const before = readFileSync(document);
  const mtime = statSync(document).mtimeMs;
  const page = await openReal({ save: [document] });
  await menu(page, "compress");
  await button(page, "Compress").click();
  await page.getByTestId("compress-not-smaller").waitFor({ timeout: 30_000 });
  expect(await page.getByTestId("compress-not-smaller").textContent()).toBe(
    "The file could not be made smaller: the compressed copy would be no smaller, so the file was left as it was.",
  );
  expect(readFileSync(document).equals(before)).toBe(true);
  expect(statSync(document).mtimeMs).toBe(mtime);
  qpdfCheck(document);
  await page.close();
});

test.skipIf(world.skipReason !== null)("watermark stamps its text on every page", async () => {
  await bridge();
  const output = join(world.dir(), "report_watermark.pdf");
  const page = await openReal({ save: [output] });
  await menu(page, "watermark");
  await page.getByRole("dialog").getByLabel("Watermark text").fill("RISERVATO");
  // Level, so the text readers find it as one word.
  await page.getByRole("dialog").getByLabel("Rotation").fill("0");
  await button(page, "Apply watermark").click();
  await page.getByRole("dialog").getByText("Watermark applied and PDF saved.").waitFor({ timeout: 20_000 });
  qpdfCheck(output);
  expect(pagesOf(output)).toBe(3);
  for (let p = 1; p <= 3; p++) {
    const text = run("pdftotext", "-f", String(p), "-l", String(p), output, "-");
    expect(text).toContain("RISERVATO");
  }
  expect(textOf(output)).toContain("Kavro alpha page");
});

/** The page rendered back by pdftoppm as a grey map (PGM), one byte per pixel. */
function renderGrey(pdf: string, dpi: number): { width: number; height: number; grey: Buffer } {
  const out = execFileSync("pdftoppm", ["-gray", "-r", String(dpi), "-f", "1", "-l", "1", pdf], { maxBuffer: 64 << 20 });
  const header = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(out.subarray(0, 64).toString("latin1"))!;
  return { width: Number(header[1]), height: Number(header[2]), grey: out.subarray(header[0].length) };
}

/** The angle of the ink's long axis in degrees, screen-wise: positive falls to the right, negative rises. */
function inkAngle({ width, height, grey }: ReturnType<typeof renderGrey>): number {
  let n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      if (grey[y * width + x] > 128) continue;
      n++, (sx += x), (sy += y), (sxx += x * x), (syy += y * y), (sxy += x * y);
    }
  const mx = sx / n, my = sy / n;
  const cxx = sxx / n - mx * mx, cyy = syy / n - my * my, cxy = sxy / n - mx * my;
  return (0.5 * Math.atan2(2 * cxy, cxx - cyy) * 180) / Math.PI;
}

test.skipIf(world.skipReason !== null)("the watermark preview turns the text the way the written page does", async () => {
  await bridge();
  const blank = join(world.dir(), "blank.pdf");
  writeFileSync(blank, textPdf([""]));
  // The default turn and one the other way.
  for (const rotation of [-45, 30]) {
    const output = join(world.dir(), `turned${rotation}.pdf`);
    const page = await openReal({ save: [output] }, blank);
    await menu(page, "watermark");
    const dialog = page.getByRole("dialog");
    await dialog.getByLabel("Watermark text").fill("RISERVATO KAVRO");
    await dialog.getByLabel("Rotation").fill(String(rotation));
    await dialog.getByLabel("Opacity").fill("100");
    await dialog.getByRole("button", { name: "#000000" }).click();
    // The preview's direction as the engine laid it out: from the first letter's centre to the last one's.
    const shown = await dialog.getByTestId("watermark-preview-text").evaluate((el) => {
      const centre = (i: number) => {
        const r = el.ownerDocument.createRange();
        r.setStart(el.firstChild!, i);
        r.setEnd(el.firstChild!, i + 1);
        const b = r.getBoundingClientRect();
        return [b.x + b.width / 2, b.y + b.height / 2];
      };
      const [x0, y0] = centre(0);
      const [x1, y1] = centre(el.textContent!.length - 1);
      return (Math.atan2(y1 - y0, x1 - x0) * 180) / Math.PI;
    });
    await button(page, "Apply watermark").click();
    await dialog.getByText("Watermark applied and PDF saved.").waitFor({ timeout: 20_000 });
    qpdfCheck(output);
    const written = inkAngle(renderGrey(output, 36));
    expect(Math.abs(written + rotation)).toBeLessThan(4);
    expect(Math.abs(shown - written)).toBeLessThan(4);
    await page.close();
  }
});

test.skipIf(noCompare !== null)("compare tells each document's page count and that only the first ten were compared", async () => {
  await bridge();
  const long = join(world.dir(), "long.pdf");
  writeFileSync(long, textPdf(Array.from({ length: 12 }, (_, i) => `Long page ${i + 1}`)));
  const page = await openReal({ open: [document] }, long);
  await menu(page, "compare");
  await button(page, "Choose the modified PDF").click();
  await button(page, "Compare").click();
  await page.getByTestId("compare-summary").waitFor({ timeout: 60_000 });
  expect(await page.getByTestId("compare-summary").textContent()).toMatch(/ over 10 pages$/);
  expect(await page.getByTestId("compare-pages").textContent()).toBe(
    `Original PDF: ${pagesOf(long)} pages · Modified PDF: ${pagesOf(document)} pagesOnly the first 10 pages were compared.`,
  );
  await page.close();
}, 90_000);

test.skipIf(noImages !== null)("images to PDF makes one page per image, in the order shown", async () => {
  await bridge();
  const red = join(world.dir(), "red.png");
  const blue = join(world.dir(), "blue.png");
  writeFileSync(red, Buffer.from(solidPng(40, 20, [255, 0, 0]), "base64"));
  writeFileSync(blue, Buffer.from(solidPng(20, 40, [0, 0, 255]), "base64"));
  const output = join(world.dir(), "images.pdf");
  const page = await openReal({ open: [[red, blue]], save: [output] });
  await menu(page, "imagesToPdf");
  await button(page, "Add images").click();
  await expect.poll(() => page.getByRole("dialog").locator("li").count()).toBe(2);
  await page.getByRole("dialog").getByLabel("Paper size").selectOption("auto");
  await page.getByRole("dialog").getByLabel("Margin").selectOption("0");
  await button(page, "Create PDF").click();
  await page.getByTestId("images-success").waitFor({ timeout: 20_000 });
  qpdfCheck(output);
  expect(pagesOf(output)).toBe(2);
  const images = run("pdfimages", "-list", output).trim().split("\n").slice(2).map((l) => l.trim().split(/\s+/));
  expect(images.map((cols) => [cols[0], cols[3], cols[4]])).toEqual([["1", "40", "20"], ["2", "20", "40"]]);
});

test.skipIf(noImages !== null)("images to PDF: a run that fails after one that succeeded shows only the failure", async () => {
  await bridge();
  const red = join(world.dir(), "red-again.png");
  writeFileSync(red, Buffer.from(solidPng(10, 10, [255, 0, 0]), "base64"));
  const nowhere = join(world.dir(), "no-such-folder", "inner", "images.pdf");
  const page = await openReal({ open: [[red]], save: [join(world.dir(), "images-first.pdf"), nowhere] });
  await menu(page, "imagesToPdf");
  await button(page, "Add images").click();
  await button(page, "Create PDF").click();
  await page.getByTestId("images-success").waitFor({ timeout: 20_000 });
  await button(page, "Create PDF").click();
  await page.getByTestId("dialog-error").waitFor({ timeout: 20_000 });
  expect(await page.getByTestId("images-success").count()).toBe(0);
  expect(existsSync(nowhere)).toBe(false);
  await page.close();
});

test.skipIf(noBatch !== null)("batch rotates every chosen file into the folder", async () => {
  await bridge();
  const a = join(world.dir(), "batch-a.pdf");
  const b = join(world.dir(), "batch-b.pdf");
  writeFileSync(a, textPdf(["Batch one", "Batch two"]));
  writeFileSync(b, textPdf(["Batch three"]));
  const folder = join(world.dir(), "batch-out");
  mkdirSync(folder);
  const page = await openReal({ open: [[a, b], folder] });
  await menu(page, "batch");
  await button(page, "Add files").click();
  await expect.poll(() => page.getByRole("dialog").locator("li").count()).toBe(2);
  await button(page, "Rotate").click();
  await button(page, "180°").click();
  await button(page, "Browse").click();
  await page.getByRole("dialog").getByText(folder).waitFor();
  await button(page, "Start").click();
  await page.getByRole("dialog").getByText("Processing complete: 2 files processed successfully.").waitFor({ timeout: 30_000 });
  const outputs = readdirSync(folder).sort();
  expect(outputs.length).toBe(2);
  const rotations = outputs.map((f) => {
    qpdfCheck(join(folder, f));
    return [...run("pdfinfo", "-f", "1", "-l", "9", join(folder, f)).matchAll(/^Page\s+\d+ rot:\s+(\d+)/gm)].map((m) => Number(m[1]));
  });
  expect(rotations).toEqual([[180, 180], [180]]);
  expect(textOf(join(folder, outputs[0]))).toContain("Batch one");
});

test.skipIf(noBatch !== null)("a batch in which one file fails tells what was written and names the failed file once", async () => {
  await bridge();
  const good = join(world.dir(), "batch-good.pdf");
  const junk = join(world.dir(), "batch-junk.pdf");
  writeFileSync(good, textPdf(["Batch good"]));
  writeFileSync(junk, "not a pdf at all");
  const folder = join(world.dir(), "batch-partial");
  mkdirSync(folder);
  const page = await openReal({ open: [[good, junk], folder] });
  await menu(page, "batch");
  await button(page, "Add files").click();
  await expect.poll(() => page.getByRole("dialog").locator("li").count()).toBe(2);
  await button(page, "Browse").click();
  await page.getByRole("dialog").getByText(folder).waitFor();
  await button(page, "Start").click();
  const outcome = page.getByRole("dialog").getByTestId("batch-outcome");
  await outcome.waitFor({ timeout: 30_000 });
  expect(await outcome.getByText("1 of 2 files processed.").count()).toBe(1);
  expect(await outcome.getByTestId("batch-saved-in").textContent()).toBe(`Saved in ${folder}`);
  const failed = await outcome.getByRole("list").locator("li").allTextContents();
  expect(failed.length).toBe(1);
  expect(failed[0].startsWith("batch-junk.pdf: ")).toBe(true);
  expect(failed[0].split("batch-junk.pdf").length - 1).toBe(1);
  expect(readdirSync(folder)).toEqual(["batch-good_compresso.pdf"]);
  qpdfCheck(join(folder, "batch-good_compresso.pdf"));
  expect(textOf(join(folder, "batch-good_compresso.pdf"))).toContain("Batch good");
});

/** The PDF the test printer wrote for a job of `stem`, once it is whole. */
async function printedFile(stem: string): Promise<string> {
  const out = process.env.KAVRO_TEST_PRINT_OUT!;
  for (let i = 0; i < 600; i++) {
    for (const name of existsSync(out) ? readdirSync(out) : []) {
      const path = join(out, name);
      if (!name.includes(stem)) continue;
      try {
        if (pagesOf(path) > 0) return path;
      } catch {
        // Still being written.
      }
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`nothing printed for ${stem}`);
}

test.skipIf(noPrinter !== null)("print sends the chosen pages and copies to the test printer", async () => {
  await bridge();
  const stem = `kp${randomBytes(6).toString("hex")}`;
  const pdf = join(world.dir(), `${stem}.pdf`);
  writeFileSync(pdf, textPdf(["Kavro page 1", "Kavro page 2", "Kavro page 3"]));
  const page = await openReal({}, pdf);
  await menu(page, "print");
  const dialog = page.getByRole("dialog");
  const select = dialog.getByLabel("Choose a printer");
  await expect.poll(() => select.locator("option").count(), { timeout: 20_000 }).toBeGreaterThan(0);
  await select.selectOption(process.env.KAVRO_TEST_PRINTER!);
  await dialog.getByLabel("Pages to print").fill("2-3");
  await dialog.getByRole("button", { name: "Increase" }).click();
  expect(await dialog.getByTestId("print-summary").textContent()).toBe("2 pages × 2 copies4 sheets total");
  await button(page, "Print").click();
  await expect.poll(() => dialog.count(), { timeout: 30_000 }).toBe(0);
  const printed = await printedFile(stem);
  qpdfCheck(printed);
  expect(pagesOf(printed)).toBe(4);
  const text = textOf(printed);
  expect(text).toContain("Kavro page 2");
  expect(text).toContain("Kavro page 3");
  expect(text).not.toContain("Kavro page 1");
}, 180_000);
