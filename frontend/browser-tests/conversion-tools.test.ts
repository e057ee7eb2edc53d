// The conversion and analysis dialogs against a native side played by the
// test: exact arguments, progress events, time limits on a fake clock, and
// the failure texts.
import { expect, test } from "vitest";
import { FakeNativePage, solidPng, useBrowser } from "./harness";
import { button, dialogOf, menu, toolDocument } from "./tool-dialogs";

const env = useBrowser();
const openDoc = (path: string, pages = 3, clock = false) => toolDocument(env, path, { pages }, clock);
const savesOf = (page: FakeNativePage) => page.calls.filter((c) => c.shell === "dialog" && c.cmd === "save").map((c) => c.args);

const diff = (page: number, pct: number) => ({ page, image_a: solidPng(4, 4, [255, 255, 255]), image_b: solidPng(4, 4, [0, 0, 0]), diff_image: solidPng(4, 4, [255, 0, 0]), diff_percentage: pct });

test("compare: progress texts while it runs, then every entry, differences counted above 0 %", async () => {
  const page = await openDoc("/d/v1.pdf");
  page.shell("dialog", "open", () => "/d/v2.pdf");
  let finish: (v: unknown) => void = () => {};
  page.handle("compare_pdfs", () => new Promise((ok) => (finish = ok)));
  await menu(page, "compare");
  expect(await dialogOf(page).textContent()).toContain("v1.pdf");
  expect(await button(page, "Compare").isDisabled()).toBe(true);
  await dialogOf(page).getByRole("button", { name: "Choose the modified PDF" }).click();
  await dialogOf(page).getByText("v2.pdf").waitFor();
  await button(page, "Compare").click();
  await expect.poll(() => page.callsOf("compare_pdfs")).toEqual([{ pathA: "/d/v1.pdf", pathB: "/d/v2.pdf" }]);
  const status = dialogOf(page).getByTestId("compare-status");
  expect(await status.textContent()).toBe("Comparing…");
  await page.emit("compare-progress", { current: 1, total: 3, remaining_secs: 4, phase: "Apertura PDF A…" });
  // The native side's Italian phase, in the page's language.
  await expect.poll(() => status.textContent()).toBe("Opening PDF A…");
  expect(await dialogOf(page).getByTestId("compare-remaining").textContent()).toBe("~4s remaining");
  await page.emit("compare-progress", { current: 2, total: 3, remaining_secs: 0 });
  await expect.poll(() => status.textContent()).toBe("Comparing page 2 of 3…");
  expect(await dialogOf(page).getByTestId("compare-remaining").textContent()).toBe("Almost done…");
  finish({ total_pages_a: 3, total_pages_b: 3, diffs: [diff(0, 12.34), diff(1, 0), diff(2, 100)] });
  await dialogOf(page).getByTestId("compare-summary").waitFor();
  expect(await dialogOf(page).getByTestId("compare-summary").textContent()).toBe("2 differences over 3 pages");
  expect(await dialogOf(page).getByTestId("compare-percent").textContent()).toBe("12.3% different");
  expect(await dialogOf(page).getByRole("img").evaluateAll((imgs) => imgs.map((i) => (i as HTMLImageElement).alt))).toEqual([
    "Page of the original PDF", "Differences between the two pages", "Page of the modified PDF",
  ]);
  await page.screenshot("compare-result");
  expect(await dialogOf(page).getByRole("button", { name: "Previous difference" }).isDisabled()).toBe(true);
  await dialogOf(page).getByRole("button", { name: "Next difference" }).click();
  expect(await dialogOf(page).getByTestId("compare-nav").textContent()).toBe("Page 2 / 3");
  expect(await dialogOf(page).getByTestId("compare-percent").textContent()).toBe("0.0% different");
  await dialogOf(page).getByRole("button", { name: "Next difference" }).click();
  expect(await dialogOf(page).getByRole("button", { name: "Next difference" }).isDisabled()).toBe(true);
  await button(page, "New comparison").click();
  expect(await dialogOf(page).textContent()).toContain("v2.pdf");
  expect(await button(page, "Compare").isDisabled()).toBe(false);
});

test("compare: past 120 s it reports the time limit and a late answer changes nothing", async () => {
  const page = await openDoc("/d/v1.pdf", 3, true);
  page.shell("dialog", "open", () => "/d/v2.pdf");
  let finish: (v: unknown) => void = () => {};
  page.handle("compare_pdfs", () => new Promise((ok) => (finish = ok)));
  await menu(page, "compare");
  await dialogOf(page).getByRole("button", { name: "Choose the modified PDF" }).click();
  await dialogOf(page).getByText("v2.pdf").waitFor();
  await button(page, "Compare").click();
  await expect.poll(() => page.callsOf("compare_pdfs").length).toBe(1);
  await page.page.clock.runFor(119_000);
  expect(await dialogOf(page).getByTestId("dialog-error").count()).toBe(0);
  await page.page.clock.runFor(2_000);
  await expect.poll(() => dialogOf(page).getByTestId("dialog-error").textContent()).toBe("Operation timed out after 120s");
  finish({ total_pages_a: 1, total_pages_b: 1, diffs: [diff(0, 5)] });
  await page.page.clock.runFor(1_000);
  expect(await dialogOf(page).getByTestId("compare-summary").count()).toBe(0);
  expect(await button(page, "Compare").isDisabled()).toBe(false);
});

test("watermark: text and image send what the user set; blanks keep it disabled; a read failure keeps the image", async () => {
  const page = await openDoc("/d/report.pdf");
  page.shell("dialog", "save", () => "/out/wm.pdf");
  const png = solidPng(2, 2, [0, 0, 255]);
  let readFails = false;
  page.shell("dialog", "open", () => "/img/logo.png");
  page.shell("fs", "read_file", () => {
    if (readFails) throw { kind: "io", code: "io", message: "Permesso negato" };
    return png;
  });
  page.handle("add_watermark", () => null);
  await menu(page, "watermark");
  const d = dialogOf(page);
  await d.getByLabel("Watermark text").fill("   ");
  expect(await button(page, "Apply watermark").isDisabled()).toBe(true);
  await d.getByLabel("Watermark text").fill("RISERVATO");
  await d.getByLabel("Font").selectOption("Times-BoldItalic");
  await d.getByLabel("Size").fill("120");
  expect(await d.getByTestId("watermark-preview-text").evaluate((e) => getComputedStyle(e).fontSize)).toBe("36px");
  await d.getByLabel("Size").fill("12");
  expect(await d.getByTestId("watermark-preview-text").evaluate((e) => getComputedStyle(e).fontSize)).toBe("10px");
  await d.getByLabel("Size").fill("60");
  await d.getByLabel("Rotation").fill("30");
  await d.getByLabel("Opacity").fill("50");
  await d.getByLabel("Position").selectOption("top-right");
  await d.getByRole("button", { name: "#ff0000" }).click();
  await page.screenshot("watermark-text");
  await button(page, "Apply watermark").click();
  await d.getByText("Watermark applied and PDF saved.").waitFor();
  expect(page.callsOf("add_watermark")[0]).toEqual({
    path: "/d/report.pdf", outputPath: "/out/wm.pdf", watermarkText: "RISERVATO", watermarkImage: null, fontSize: 60, opacity: 0.5,
    rotation: 30, color: "#ff0000", position: "top-right", fontFamily: "Times-BoldItalic", scale: null,
    checkCharacters: true,
  });
  expect(savesOf(page)[0].defaultPath).toBe("report_watermark.pdf");
  await button(page, "Close").first().click();
  // The settings stay; the image kind sends Helvetica, its own rotation and scale, and the text side's colour and size.
  await menu(page, "watermark");
  expect(await d.getByLabel("Watermark text").inputValue()).toBe("RISERVATO");
  await d.getByRole("tab", { name: "Image" }).click();
  expect(await button(page, "Apply watermark").isDisabled()).toBe(true);
  await button(page, "Click to select an image (PNG, JPG)").click();
  await button(page, "logo.png").waitFor();
  readFails = true;
  await button(page, "logo.png").click();
  await expect.poll(() => d.getByTestId("dialog-error").textContent()).toBe("Could not read the image: Permesso negato");
  expect(await button(page, "logo.png").count()).toBe(1);
  await d.getByLabel("Scale").fill("150");
  await d.getByLabel("Rotation").fill("-120");
  await button(page, "Apply watermark").click();
  await expect.poll(() => page.callsOf("add_watermark").length).toBe(2);
  expect(page.callsOf("add_watermark")[1]).toEqual({
    path: "/d/report.pdf", outputPath: "/out/wm.pdf", watermarkText: null, watermarkImage: png, fontSize: 60, opacity: 0.5,
    rotation: -120, color: "#ff0000", position: "top-right", fontFamily: "Helvetica", scale: 1.5,
    checkCharacters: true,
  });
});

test("watermark: a picture that cannot be read is named as the user chose it, in the page's words", async () => {
  const page = await openDoc("/d/report.pdf");
  page.shell("dialog", "save", () => "/out/wm.pdf");
  page.shell("dialog", "open", () => "/img/logo.hdr");
  page.shell("fs", "read_file", () => solidPng(2, 2, [0, 0, 255]));
  page.handle("add_watermark", () => {
    throw { kind: "pdf", code: "invalid_picture", message: "Immagine non valida: immagine HDR troncata: mancano delle righe" };
  });
  await menu(page, "watermark");
  const d = dialogOf(page);
  await d.getByRole("tab", { name: "Image" }).click();
  await button(page, "Click to select an image (PNG, JPG)").click();
  await button(page, "logo.hdr").waitFor();
  await button(page, "Apply watermark").click();
  await expect
    .poll(() => d.getByTestId("dialog-error").textContent())
    .toBe("logo.hdr cannot be read as a picture: it is damaged, incomplete or in a format Kavro does not read.");
  expect(await d.getByText("Watermark applied and PDF saved.").count()).toBe(0);
});

test("watermark: characters no font has are named before writing; cancelling writes nothing, going on writes them", async () => {
  const page = await openDoc("/d/report.pdf");
  page.shell("dialog", "save", () => "/out/wm.pdf");
  page.handle("add_watermark", (a) => {
    if (a.checkCharacters) throw { kind: "pdf", code: "missing_characters", message: "Nessun font di questo computer contiene questi caratteri: U+E000" };
    return null;
  });
  await menu(page, "watermark");
  const d = dialogOf(page);
  await d.getByLabel("Watermark text").fill("BOZZA \ue000");
  const ask = page.page.getByTestId("missing-characters-dialog");
  await button(page, "Apply watermark").click();
  await ask.waitFor();
  expect(await ask.getByTestId("missing-characters").textContent()).toBe("\u201c\ue000\u201d (U+E000)");
  await ask.getByRole("button", { name: "Cancel", exact: true }).click();
  await ask.waitFor({ state: "detached" });
  expect(page.callsOf("add_watermark").map((c) => c.checkCharacters)).toEqual([true]);
  expect(await d.getByText("Watermark applied and PDF saved.").count()).toBe(0);
  expect(await d.getByTestId("dialog-error").count()).toBe(0);

  await button(page, "Apply watermark").click();
  await ask.getByRole("button", { name: "Write anyway", exact: true }).click();
  await d.getByText("Watermark applied and PDF saved.").waitFor();
  const calls = page.callsOf("add_watermark");
  expect(calls.map((c) => c.checkCharacters)).toEqual([true, true, false]);
  expect(calls[2]).toEqual({ ...calls[1], checkCharacters: false });
});

test("images to PDF: from the welcome screen without a document, in the order shown, and the result opens", async () => {
  const page = new FakeNativePage(await env.browser().newPage({ viewport: { width: 1280, height: 860 } }));
  page.handle("take_pending_file", () => null);
  page.handle("get_home_dir", () => "/home/u");
  page.handle("list_pdf_files", () => []);
  page.handle("open_pdf", () => ({ page_count: 2, title: null, author: null, subject: null, file_size: 10 }));
  page.handle("render_page", () => ({ data: solidPng(10, 10, [255, 255, 255]), width: 10, height: 10, page_index: 0 }));
  page.shell("dialog", "open", () => ["/img/a.png", "/img/b.jpg", "/img/a.png"]);
  page.shell("dialog", "save", () => "/out/album.pdf");
  let fail = true;
  page.handle("images_to_pdf", () => {
    if (fail) throw { kind: "pdf", code: "no_image_selected", message: "Nessuna immagine selezionata" };
    return null;
  });
  await page.open(env.url(), { "kavro-language": "en" });
  await page.page.getByTestId("empty-state").waitFor();
  await page.page.getByRole("button", { name: /Create PDF/ }).first().click();
  const d = dialogOf(page);
  await d.waitFor();
  expect(await button(page, "Create PDF").isDisabled()).toBe(true);
  await button(page, "Add images").click();
  await expect.poll(() => d.locator("li").count()).toBe(2);
  expect(page.calls.find((c) => c.shell === "dialog" && c.cmd === "open")!.args.filters).toEqual([{ name: "Images", extensions: ["png", "jpg", "jpeg", "bmp", "tiff", "tif", "gif", "webp", "ico", "hdr", "exr", "qoi"] }]);
  await d.locator("li").nth(1).getByRole("button", { name: "Move up" }).click();
  await d.getByLabel("Paper size").selectOption("auto");
  await d.getByLabel("Margin").selectOption("72");
  await button(page, "Create PDF").click();
  await expect.poll(() => d.getByTestId("dialog-error").textContent()).toBe("Nessuna immagine selezionata");
  expect(await d.locator("li").count()).toBe(2);
  fail = false;
  await button(page, "Create PDF").click();
  await d.getByTestId("images-success").waitFor();
  expect(page.callsOf("images_to_pdf")[1]).toEqual({ imagePaths: ["/img/b.jpg", "/img/a.png"], outputPath: "/out/album.pdf", paperSize: "auto", margin: 72 });
  expect(savesOf(page)[0].defaultPath).toBe("images.pdf");
  await button(page, "Open the PDF").click();
  await expect.poll(() => page.callsOf("open_pdf").map((c) => c.path)).toEqual(["/out/album.pdf"]);
});

test("batch: start needs what the operation needs; progress events feed the bar; the notice shows past 600 s", async () => {
  const page = await openDoc("/d/report.pdf", 3, true);
  const picks: unknown[] = [["/in/a.pdf", "/in/b.pdf"], "/out/batch"];
  page.shell("dialog", "open", () => picks.shift() ?? null);
  let finish: (v: unknown) => void = () => {};
  page.handle("batch_process", () => new Promise((ok) => (finish = ok)));
  await menu(page, "batch");
  const d = dialogOf(page);
  await button(page, "Add files").click();
  await expect.poll(() => d.locator("li").count()).toBe(2);
  await button(page, "Browse").click();
  await d.getByText("/out/batch").waitFor();
  expect(await button(page, "Start").isDisabled()).toBe(false);
  await button(page, "Watermark").click();
  await d.getByLabel("Watermark text").fill("  ");
  expect(await button(page, "Start").isDisabled()).toBe(true);
  await button(page, "Protect with password").click();
  expect(await button(page, "Start").isDisabled()).toBe(true);
  await d.getByLabel("User password *").fill("batch-s3cret");
  expect(await button(page, "Start").isDisabled()).toBe(false);
  await button(page, "Rotate").click();
  await button(page, "270°").click();
  await button(page, "Start").click();
  await expect.poll(() => page.callsOf("batch_process")).toEqual([{ files: ["/in/a.pdf", "/in/b.pdf"], operation: "rotate", outputDir: "/out/batch", params: { degrees: 270 } }]);
  expect(await d.getByTestId("batch-progress").textContent()).toBe("0 / 2 files processed");
  await page.emit("batch-progress", { current: 1, total: 2, file: "/in/a.pdf" });
  await expect.poll(() => d.getByTestId("batch-progress").textContent()).toBe("1 / 2 files processed");
  expect(await d.getByTestId("batch-file").textContent()).toBe("a.pdf");
  const notice = d.getByText("Taking longer than expected. The operation is still running");
  await page.page.clock.runFor(599_000);
  expect(await notice.count()).toBe(0);
  await page.page.clock.runFor(2_000);
  await notice.waitFor();
  finish(["/out/batch/a.pdf", "/out/batch/b.pdf"]);
  await d.getByText("Processing complete: 2 files processed successfully.").waitFor();
  expect(await notice.count()).toBe(0);
  // Closing clears everything, the password included.
  await button(page, "Close").first().click();
  await menu(page, "batch");
  expect(await d.locator("li").count()).toBe(0);
  await button(page, "Protect with password").click();
  expect(await d.getByLabel("User password *").inputValue()).toBe("");
  const stored = await page.page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  expect(stored).not.toContain("s3cret");
  // Compress sends an empty object.
  picks.push(["/in/c.pdf"], "/out/b2");
  await button(page, "Compress").click();
  await button(page, "Add files").click();
  await button(page, "Browse").click();
  await d.getByText("/out/b2").waitFor();
  page.handle("batch_process", () => ["/out/b2/c.pdf"]);
  await button(page, "Start").click();
  await expect.poll(() => page.callsOf("batch_process").length).toBe(2);
  expect(page.callsOf("batch_process")[1]).toEqual({ files: ["/in/c.pdf"], operation: "compress", outputDir: "/out/b2", params: {} });
});

test("batch: when some files fail, the dialog says how many succeeded, where they are, and names each failed file once", async () => {
  const page = await openDoc("/d/report.pdf", 3, true);
  const picks: unknown[] = [["/in/a.pdf", "/in/b.pdf", "/in/c.pdf"], "/out/batch"];
  page.shell("dialog", "open", () => picks.shift() ?? null);
  page.handle("batch_process", () => {
    throw {
      kind: "pdf",
      code: "pdf",
      message: "Elaborazione non riuscita per 2 file su 3: /in/b.pdf, /in/c.pdf",
      written: ["/out/batch/a_compresso.pdf"],
      failed: [
        { file: "/in/b.pdf", error: { kind: "file_not_found", code: "file_not_found", message: "/in/b.pdf" } },
        { file: "/in/c.pdf", error: { kind: "pdf", code: "pdf", message: "Failed to load document (PDFium: Incorrect format)" } },
      ],
    };
  });
  await menu(page, "batch");
  const d = dialogOf(page);
  await button(page, "Add files").click();
  await expect.poll(() => d.locator("li").count()).toBe(3);
  await button(page, "Browse").click();
  await d.getByText("/out/batch").waitFor();
  await button(page, "Start").click();
  const outcome = d.getByTestId("batch-outcome");
  await outcome.waitFor();
  expect(await outcome.getByText("1 of 3 files processed.").count()).toBe(1);
  expect(await d.getByTestId("batch-saved-in").textContent()).toBe("Saved in /out/batch");
  const failed = outcome.getByRole("list");
  expect(await failed.locator("li").allTextContents()).toEqual([
    "b.pdf: The file no longer exists at that path.",
    "c.pdf: The PDF could not be processed (Failed to load document (PDFium: Incorrect format)).",
  ]);
  // Each path once, and no repeated raw error line.
  const text = (await d.textContent()) ?? "";
  expect(text.split("b.pdf").length - 1).toBe(2); // the input list and the failed list
  expect(text).not.toContain("Elaborazione non riuscita");
  expect(await button(page, "Start").count()).toBe(0);
});

test("OCR: a missing engine disables it; in place writes over the document with no save dialog; progress and result", async () => {
  const page = await openDoc("/d/scan.pdf", 3);
  let engine = false;
  page.handle("ocr_check_tesseract", () => {
    if (!engine) throw { kind: "pdf", code: "pdf", message: "Tesseract non trovato" };
    return "tesseract 5.3.0";
  });
  let finish: (v: unknown) => void = () => {};
  page.handle("ocr_pdf", () => new Promise((ok) => (finish = ok)));
  await menu(page, "ocr");
  const d = dialogOf(page);
  await d.getByTestId("ocr-engine-missing").waitFor();
  expect(await button(page, "Start OCR").isDisabled()).toBe(true);
  expect(await d.getByLabel("Document language").isDisabled()).toBe(true);
  expect(await d.getByTestId("dialog-error").count()).toBe(0);
  await button(page, "Cancel").click();
  engine = true;
  await menu(page, "ocr");
  await expect.poll(() => button(page, "Start OCR").isDisabled()).toBe(false);
  expect(await d.getByTestId("ocr-engine-missing").count()).toBe(0);
  await d.getByLabel("Document language").selectOption("deu+eng");
  await d.getByLabel("Replace original file").check();
  await button(page, "Start OCR").click();
  await expect.poll(() => page.callsOf("ocr_pdf")).toEqual([{ path: "/d/scan.pdf", outputPath: "/d/scan.pdf", language: "deu+eng" }]);
  expect(savesOf(page)).toEqual([]);
  await d.getByText("Starting OCR…").waitFor();
  await page.emit("ocr-progress", { current_page: 1, total_pages: 3, status: "Riconoscimento pagina 1" });
  // The header counts the pages done; the status names the page just done.
  await expect.poll(() => d.getByTestId("ocr-page").textContent()).toBe("1 of 3 pages recognised");
  expect(await d.getByTestId("ocr-percent").textContent()).toBe("33%");
  expect(await d.getByTestId("ocr-status").textContent()).toBe("Riconoscimento pagina 1");
  finish({ pages_processed: 3, output_path: "/d/scan.pdf" });
  await d.getByTestId("ocr-result").waitFor();
  expect(await d.getByTestId("ocr-result").textContent()).toContain("Text recognised on 3 pages.");
  await button(page, "Open result").click();
  // The dialog closes once the result is open: a menu request before that
  // finds it still open, and the close that follows would put it away.
  await d.waitFor({ state: "detached" });
  // Opened at the start, read again as soon as the OCR wrote over it (the
  // window never shows pages the file no longer has), and opened as the result.
  await expect.poll(() => page.callsOf("open_pdf").filter((c) => c.path === "/d/scan.pdf").length).toBe(3);
  // Not in place: the save dialog proposes the name, and a failure keeps the choices.
  page.shell("dialog", "save", () => "/out/scan_ocr.pdf");
  page.handle("ocr_pdf", () => {
    throw { kind: "pdf", code: "ocr_failed", message: "OCR fallito: lingua mancante" };
  });
  await menu(page, "ocr");
  await expect.poll(() => button(page, "Start OCR").isDisabled()).toBe(false);
  await d.getByLabel("Replace original file").uncheck();
  await button(page, "Start OCR").click();
  await expect.poll(() => d.getByTestId("dialog-error").textContent()).toBe("OCR fallito: lingua mancante");
  expect(savesOf(page)[0].defaultPath).toBe("scan_ocr.pdf");
  expect(page.callsOf("ocr_pdf")[1]).toEqual({ path: "/d/scan.pdf", outputPath: "/out/scan_ocr.pdf", language: "deu+eng" });
  expect(await d.getByLabel("Document language").inputValue()).toBe("deu+eng");
});

test("Word: the steps follow the clock, the bar stops at 95 %, and the native message shows whole after the page's own words", async () => {
  const page = await openDoc("/d/Report.PDF", 3, true);
  page.shell("dialog", "save", () => "/out/Report.docx");
  let finish: (v: unknown) => void = () => {};
  let fail = true;
  page.handle("pdf_to_docx", () => {
    if (fail) throw { kind: "pdf", code: "pdf", message: "Impossibile scrivere il file. Chiudi il documento se è aperto in Word e riprova." };
    return new Promise((ok) => (finish = ok));
  });
  await menu(page, "convertDocx");
  const d = dialogOf(page);
  await button(page, "Convert").click();
  await expect.poll(() => d.getByTestId("dialog-error").textContent()).toBe(
    "Could not write Report.docx (Impossibile scrivere il file. Chiudi il documento se è aperto in Word e riprova).",
  );
  expect(savesOf(page)[0]).toEqual({ title: "Save the Word document", defaultPath: "Report.docx", filters: [{ name: "Word DOCX", extensions: ["docx"] }] });
  fail = false;
  await button(page, "Convert").click();
  await d.getByTestId("docx-step").waitFor();
  expect(await d.getByTestId("docx-step").textContent()).toBe("Opening the PDF");
  await page.page.clock.runFor(25_000);
  await expect.poll(() => d.getByTestId("docx-elapsed").textContent()).toBe("25s elapsed");
  expect(await d.getByTestId("docx-step").textContent()).toBe("Writing the Word file");
  expect(await d.getByTestId("docx-bar").evaluate((e) => (e as HTMLElement).style.width)).toBe("95%");
  await page.screenshot("convert-docx");
  finish(null);
  await d.getByText("Conversion complete!").waitFor();
  expect(page.callsOf("pdf_to_docx")[1]).toEqual({ path: "/d/Report.PDF", outputPath: "/out/Report.docx" });
});

test("batch: a signed file among the inputs warns before compress or password, not before rotate", async () => {
  const page = await openDoc("/d/report.pdf", 3);
  const inputs = ["/in/plain.pdf", "/in/signed.pdf"];
  const picks: unknown[] = [inputs, "/out/batch", inputs, "/out/batch"];
  page.shell("dialog", "open", () => picks.shift() ?? null);
  page.handle("verify_pdf_signature", (a) => (a.path === "/in/signed.pdf" ? [{ integrity: "intact" }] : []));
  page.handle("batch_process", () => ["/out/batch/plain.pdf", "/out/batch/signed.pdf"]);
  const d = dialogOf(page);
  const choose = async () => {
    await menu(page, "batch");
    await button(page, "Add files").click();
    await expect.poll(() => d.locator("li").count()).toBe(2);
    await button(page, "Browse").click();
    await d.getByText("/out/batch").waitFor();
  };
  const warning = page.page.getByTestId("signed-change-dialog");
  await choose();
  // Compress: cancelled, nothing runs.
  await button(page, "Start").click();
  await warning.waitFor();
  expect(await warning.getByTestId("signed-warning").textContent()).toContain("will not be signed");
  // It names the signed files, and only them.
  expect(await warning.getByTestId("signed-files").locator("li").allTextContents()).toEqual(["signed.pdf"]);
  await warning.getByRole("button", { name: "Cancel" }).click();
  await expect.poll(() => warning.count()).toBe(0);
  expect(page.callsOf("batch_process")).toEqual([]);
  // Password: confirmed, the batch runs.
  await button(page, "Protect with password").click();
  await d.getByLabel("User password *").fill("s3cret");
  await button(page, "Start").click();
  await warning.waitFor();
  await warning.getByTestId("signed-change-continue").click();
  await expect.poll(() => page.callsOf("batch_process").length).toBe(1);
  expect(page.callsOf("batch_process")[0]).toMatchObject({ files: inputs, operation: "password" });
  // Rotate keeps the signatures: it runs without a warning.
  await d.getByText("Processing complete: 2 files processed successfully.").waitFor();
  await button(page, "Close").first().click();
  await choose();
  await button(page, "Rotate").click();
  await button(page, "Start").click();
  await expect.poll(() => page.callsOf("batch_process").length).toBe(2);
  expect(page.callsOf("batch_process")[1]).toMatchObject({ files: inputs, operation: "rotate" });
  expect(await warning.count()).toBe(0);
});

test("batch and image export list the files they would replace and ask first; cancel writes nothing; the setting off asks nothing", async () => {
  const page = await openDoc("/d/report.pdf", 3);
  const picks: unknown[] = [["/in/a.pdf", "/in/b.pdf"], "/out/batch"];
  page.shell("dialog", "open", () => picks.shift() ?? "/out/img");
  page.handle("batch_process", () => ["/out/batch/a", "/out/batch/b"]);
  page.handle("export_page_image", () => null);
  // What the folders already hold: an image of a's second page, and report's first page image.
  page.handle("find_existing_files", (a) => {
    const held: Record<string, string[]> = { "/out/batch/a": ["a_p002.png"], "/out/img": ["report_p001.png", "report_p003.png"] };
    return (a.names as string[]).filter((n) => held[a.dirPath as string]?.includes(n));
  });
  const ask = page.page.getByTestId("replace-files-dialog");
  const listed = () => page.page.getByTestId("replace-files-list").locator("li").allTextContents();

  await menu(page, "batch");
  await button(page, "Add files").click();
  await button(page, "Browse").click();
  await dialogOf(page).getByText("/out/batch").waitFor();
  await button(page, "Convert to images").click();
  await button(page, "Start").click();
  await ask.waitFor();
  expect(await listed()).toEqual(["a/a_p002.png"]);
  expect(await ask.textContent()).toContain("1 file in the chosen folder would be replaced:");
  await page.page.getByTestId("replace-files-cancel").click();
  await ask.waitFor({ state: "detached" });
  expect(page.callsOf("batch_process")).toEqual([]);
  await button(page, "Start").click();
  await page.page.getByTestId("replace-files-confirm").click();
  await expect.poll(() => page.callsOf("batch_process").length).toBe(1);
  // Escape is refused while the batch runs: close once its answer is shown.
  await dialogOf(page).getByTestId("batch-saved-in").waitFor();
  await page.page.keyboard.press("Escape");
  await dialogOf(page).waitFor({ state: "detached" });

  await menu(page, "export");
  await dialogOf(page).getByLabel("All pages").check();
  await button(page, "Browse").click();
  await dialogOf(page).getByText("/out/img").waitFor();
  await button(page, "Export").click();
  await ask.waitFor();
  expect(await listed()).toEqual(["report_p001.png", "report_p003.png"]);
  await page.page.getByTestId("replace-files-cancel").click();
  await ask.waitFor({ state: "detached" });
  expect(page.callsOf("export_page_image")).toEqual([]);
  // With "Ask before a file is replaced" off, the export writes at once.
  await page.page.evaluate(() => localStorage.setItem("kavro-confirm-overwrite", "false"));
  await button(page, "Export").click();
  await expect.poll(() => page.callsOf("export_page_image").length).toBe(3);
  expect(await ask.count()).toBe(0);
});
