// The page-tool dialogs against a native side played by the test: the exact
// arguments each command gets, what the user reads, and that a failure keeps
// the inputs for a retry.
import { expect, test } from "vitest";
import { useBrowser } from "./harness";
import { button, dialogOf, menu, toolDocument } from "./tool-dialogs";

const env = useBrowser();
const openDoc = (path: string, doc: Parameters<typeof toolDocument>[2], clock = false) => toolDocument(env, path, doc, clock);

test("merge: the Tools list opens it, files keep their order without duplicates, and the result opens", async () => {
  const page = await openDoc("/d/a.pdf", { pages: 2 });
  const p = page.page;
  const picks = [["/d/a.pdf", "/d/b.pdf"], ["/d/b.pdf", "/d/c.pdf"]];
  page.shell("dialog", "open", () => picks.shift() ?? null);
  page.shell("dialog", "save", () => "/out/all.pdf");
  page.handle("merge_pdfs", () => "/out/all.pdf");
  await p.getByTestId("tools-button").click();
  await p.getByTestId("tools-menu").getByRole("menuitem", { name: "Merge PDFs" }).click();
  await dialogOf(page).waitFor();
  expect(await button(page, "Merge").isDisabled()).toBe(true);
  await button(page, "Add files").click();
  await expect.poll(() => dialogOf(page).locator("li").count()).toBe(2);
  await button(page, "Add files").click();
  await expect.poll(() => dialogOf(page).locator("li").count()).toBe(3);
  await dialogOf(page).locator("li").nth(2).getByRole("button", { name: "Move up" }).click();
  await page.screenshot("merge-dialog");
  await button(page, "Merge").click();
  await p.getByTestId("merge-success").waitFor();
  const saves = page.calls.filter((c) => c.shell === "dialog" && c.cmd === "save").map((c) => c.args);
  expect(saves).toEqual([{ title: "Save the merged PDF", defaultPath: "merged.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] }]);
  expect(page.callsOf("merge_pdfs")).toEqual([{ paths: ["/d/a.pdf", "/d/c.pdf", "/d/b.pdf"], outputPath: "/out/all.pdf" }]);
  await button(page, "Open the merged PDF").click();
  await expect.poll(() => page.callsOf("open_pdf").map((c) => c.path)).toContain("/out/all.pdf");
  await expect.poll(() => dialogOf(page).count()).toBe(0);
});

test("split: a refused range shows the native message and keeps the inputs; the retry sends exactly them", async () => {
  const page = await openDoc("/d/report.pdf", { pages: 10 });
  let fail = true;
  page.shell("dialog", "open", () => "/out/parts");
  page.handle("split_pdf", () => {
    if (fail) throw { kind: "pdf", code: "pdf", message: "Intervallo non valido: 8-10" };
    return ["/out/parts/report_parte001.pdf"];
  });
  await menu(page, "split");
  await dialogOf(page).getByLabel("By custom ranges").check();
  await dialogOf(page).getByRole("textbox", { name: "Ranges" }).fill("8-10");
  expect(await button(page, "Split").isDisabled()).toBe(true);
  await button(page, "Browse").click();
  await dialogOf(page).getByText("/out/parts").waitFor();
  await button(page, "Split").click();
  await expect.poll(() => dialogOf(page).getByTestId("dialog-error").textContent()).toBe("Intervallo non valido: 8-10");
  expect(await dialogOf(page).getByRole("textbox", { name: "Ranges" }).inputValue()).toBe("8-10");
  fail = false;
  await dialogOf(page).getByRole("textbox", { name: "Ranges" }).fill("1-3, 5");
  await button(page, "Split").click();
  await dialogOf(page).getByText("PDF split successfully into the selected folder.").waitFor();
  expect(await dialogOf(page).getByTestId("dialog-error").count()).toBe(0);
  expect(page.callsOf("split_pdf")).toEqual([
    { path: "/d/report.pdf", outputDir: "/out/parts", mode: "ranges", ranges: "8-10" },
    { path: "/d/report.pdf", outputDir: "/out/parts", mode: "ranges", ranges: "1-3, 5" },
  ]);
  // Every N pages sends its number and no ranges.
  await dialogOf(page).getByLabel("Every N pages").check();
  await dialogOf(page).getByRole("button", { name: "Increase" }).click();
  await dialogOf(page).getByRole("button", { name: "Increase" }).click();
  await button(page, "Split").click();
  await expect.poll(() => page.callsOf("split_pdf").length).toBe(3);
  expect(page.callsOf("split_pdf")[2]).toEqual({ path: "/d/report.pdf", outputDir: "/out/parts", mode: "every-n", everyN: 3 });
});

test("extract: a typed list is checked before anything runs, and the pages go 0-based and ascending", async () => {
  const page = await openDoc("/d/report.pdf", { pages: 10 });
  page.shell("dialog", "save", () => "/out/x.pdf");
  page.handle("extract_pages", () => "/out/x.pdf");
  await menu(page, "extract");
  await button(page, "Page range").click();
  const summary = dialogOf(page).getByTestId("extract-summary");
  for (const bad of ["3-1", "0, 2", "11", "abc"]) {
    await dialogOf(page).getByLabel("Pages", { exact: true }).fill(bad);
    expect(await summary.textContent()).toBe("No pages selected");
    expect(await button(page, "Extract").isDisabled()).toBe(true);
  }
  await dialogOf(page).getByLabel("Pages", { exact: true }).fill("4, 1-2, 2");
  expect(await summary.textContent()).toBe("3 pages to extract");
  await button(page, "Extract").click();
  await dialogOf(page).getByText("Pages extracted and saved.").waitFor();
  expect(page.callsOf("extract_pages")).toEqual([{ path: "/d/report.pdf", pages: [0, 1, 3], outputPath: "/out/x.pdf" }]);
  const save = page.calls.find((c) => c.shell === "dialog" && c.cmd === "save")!.args;
  expect(save.defaultPath).toBe("report_extracted.pdf");
  // Picking: the grid toggles pages; one page reads singular.
  await button(page, "Pick pages").click();
  await dialogOf(page).getByTestId("extract-grid").getByRole("button", { name: "7", exact: true }).click();
  expect(await summary.textContent()).toBe("1 page to extract");
  expect(await dialogOf(page).getByText("Pages (1 of 10)").count()).toBe(1);
});

test("compress: sizes and savings as the user reads them, and an empty result size divides nothing by zero", async () => {
  const page = await openDoc("/d/big.pdf", { pages: 2, size: 2_000_000 });
  page.shell("dialog", "save", () => "/out/small.pdf");
  page.handle("compress_pdf", () => 500_000);
  await menu(page, "compress");
  await dialogOf(page).getByText("Current size: 1.91 MB").waitFor();
  await button(page, "Compress").click();
  await dialogOf(page).getByTestId("compress-result").waitFor();
  expect(await dialogOf(page).getByTestId("compress-before").textContent()).toBe("1.91 MB");
  expect(await dialogOf(page).getByTestId("compress-after").textContent()).toBe("1.43 MB");
  expect(await dialogOf(page).getByTestId("compress-saved").textContent()).toBe("25% (488.3 KB)");
  expect(await button(page, "Compress").count()).toBe(0);
  expect(page.callsOf("compress_pdf")).toEqual([{ path: "/d/big.pdf", outputPath: "/out/small.pdf" }]);
  expect(page.calls.find((c) => c.shell === "dialog" && c.cmd === "save")!.args.defaultPath).toBe("big_compressed.pdf");
  await page.screenshot("compress-result");
  await button(page, "Close").first().click();

  const empty = await openDoc("/d/empty.pdf", { pages: 1, size: 0 });
  empty.shell("dialog", "save", () => "/out/e.pdf");
  empty.handle("compress_pdf", () => 0);
  await menu(empty, "compress");
  await button(empty, "Compress").click();
  // Nothing saved: the dialog says the file could not be made smaller.
  await dialogOf(empty).getByTestId("compress-not-smaller").waitFor();
  expect(await dialogOf(empty).getByTestId("compress-result").count()).toBe(0);
  expect(await dialogOf(empty).textContent()).not.toContain("NaN");
  expect(await dialogOf(empty).getByTestId("compress-not-smaller").textContent()).toBe(
    "The file could not be made smaller: the saved copy is no smaller than the original.",
  );
  await button(empty, "Close").first().click();

  // Onto the open file itself, nothing was written: the dialog says the file stayed as it was.
  const same = await openDoc("/d/same.pdf", { pages: 1, size: 1000 });
  same.shell("dialog", "save", () => "/d/same.pdf");
  same.handle("compress_pdf", () => 0);
  await menu(same, "compress");
  await button(same, "Compress").click();
  await expect.poll(() => dialogOf(same).getByTestId("compress-not-smaller").textContent()).toBe(
    "The file could not be made smaller: the compressed copy would be no smaller, so the file was left as it was.",
  );
});

test("compress: the still-running notice shows only past 120 s, Escape does not close it, and the result follows", async () => {
  const page = await openDoc("/d/big.pdf", { pages: 2, size: 4096 }, true);
  page.shell("dialog", "save", () => "/out/small.pdf");
  let finish: (v: number) => void = () => {};
  page.handle("compress_pdf", () => new Promise<number>((ok) => (finish = ok)));
  await menu(page, "compress");
  await button(page, "Compress").click();
  await expect.poll(() => page.callsOf("compress_pdf").length).toBe(1);
  const notice = dialogOf(page).getByText("Taking longer than expected. Compression is still running");
  await page.page.clock.runFor(119_000);
  expect(await notice.count()).toBe(0);
  await page.page.keyboard.press("Escape");
  expect(await dialogOf(page).count()).toBe(1);
  await page.page.clock.runFor(2_000);
  await notice.waitFor();
  finish(1024);
  await dialogOf(page).getByTestId("compress-result").waitFor();
  expect(await notice.count()).toBe(0);
  expect(await dialogOf(page).getByTestId("compress-saved").textContent()).toBe("25% (1.0 KB)");
});

test("export images: the lenient range, names joined by the path service, and a failure stops at its page", async () => {
  const page = await openDoc("/d/Report.PDF", { pages: 10 });
  page.shell("dialog", "open", () => "/out/img");
  let failAt = 5;
  page.handle("export_page_image", (a) => {
    if (a.pageIndex === failAt - 1) throw { kind: "pdf", code: "pdf", message: "Scrittura file fallita: disco pieno" };
    return a.outputPath;
  });
  await menu(page, "export");
  await dialogOf(page).getByLabel("Custom range").check();
  await dialogOf(page).getByLabel("Pages to export").fill("3-1, 12");
  await button(page, "Browse").click();
  await dialogOf(page).getByText("/out/img").waitFor();
  await button(page, "Export").click();
  await expect.poll(() => dialogOf(page).getByTestId("dialog-error").textContent()).toBe("Invalid range.");
  expect(page.callsOf("export_page_image")).toEqual([]);
  await dialogOf(page).getByLabel("Pages to export").fill("2, x, 5");
  await button(page, "3x").click();
  await button(page, "Export").click();
  // The native text names no file: the page names the picture it was writing.
  await expect.poll(() => dialogOf(page).getByTestId("dialog-error").textContent()).toBe("Could not write Report_p005.png (Scrittura file fallita: disco pieno).");
  expect(page.callsOf("export_page_image")).toEqual([
    { path: "/d/Report.PDF", pageIndex: 1, scale: 3, outputPath: "/out/img/Report_p002.png" },
    { path: "/d/Report.PDF", pageIndex: 4, scale: 3, outputPath: "/out/img/Report_p005.png" },
  ]);
  expect(page.calls.filter((c) => c.shell === "path" && c.cmd === "join").map((c) => c.args.paths)).toEqual([
    ["/out/img", "Report_p002.png"],
    ["/out/img", "Report_p005.png"],
  ]);
  failAt = 0;
  await dialogOf(page).getByLabel("Pages to export").fill("0-2");
  await button(page, "Export").click();
  await dialogOf(page).getByText("Images saved in the chosen folder.").waitFor();
  expect(page.callsOf("export_page_image").slice(2).map((c) => c.pageIndex)).toEqual([0, 1]);
});

test("document properties show placeholders and blanks as a dash", async () => {
  const page = await openDoc("/d/q3/report.pdf", { pages: 12, size: 2048, title: " Quarterly ", author: "  Unknown ", subject: "" });
  await menu(page, "properties");
  await dialogOf(page).waitFor();
  expect(await dialogOf(page).getByTestId("property-value").allTextContents()).toEqual(["report.pdf", "Quarterly", "—", "—", "12", "2.0 KB", "/d/q3/report.pdf"]);
  await page.screenshot("document-properties");
});

test("password: needs a user password, sends both as typed, and keeps them nowhere after closing", async () => {
  const page = await openDoc("/d/report.pdf", { pages: 1 });
  const p = page.page;
  let fail = true;
  page.shell("dialog", "save", () => "/out/locked.pdf");
  page.handle("encrypt_pdf", () => {
    if (fail) throw { kind: "pdf", code: "pdf", message: "Il PDF è già protetto da password" };
    return null;
  });
  await menu(page, "password");
  expect(await button(page, "Protect").isDisabled()).toBe(true);
  await dialogOf(page).getByLabel("Owner password (optional)").fill("0wner-s3cret");
  expect(await button(page, "Protect").isDisabled()).toBe(true);
  await dialogOf(page).getByLabel("User password *").fill("us3r-s3cret");
  await button(page, "Protect").click();
  await expect.poll(() => dialogOf(page).getByTestId("dialog-error").textContent()).toBe("Il PDF è già protetto da password");
  expect(await dialogOf(page).getByLabel("User password *").inputValue()).toBe("us3r-s3cret");
  fail = false;
  await button(page, "Protect").click();
  await dialogOf(page).getByText("Protected PDF saved successfully.").waitFor();
  expect(page.callsOf("encrypt_pdf")[1]).toEqual({ path: "/d/report.pdf", userPassword: "us3r-s3cret", ownerPassword: "0wner-s3cret", outputPath: "/out/locked.pdf" });
  expect(page.calls.find((c) => c.shell === "dialog" && c.cmd === "save")!.args.defaultPath).toBe("report_protected.pdf");
  await button(page, "Close").first().click();
  await menu(page, "password");
  expect(await dialogOf(page).getByLabel("User password *").inputValue()).toBe("");
  expect(await dialogOf(page).getByLabel("Owner password (optional)").inputValue()).toBe("");
  // An empty owner password goes as an empty text.
  await dialogOf(page).getByLabel("User password *").fill("x");
  await button(page, "Protect").click();
  await expect.poll(() => page.callsOf("encrypt_pdf").length).toBe(3);
  expect(page.callsOf("encrypt_pdf")[2].ownerPassword).toBe("");
  const stored = await p.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
  expect(stored).not.toContain("s3cret");
  expect(page.consoleErrors.join("\n")).not.toContain("s3cret");
});

test("print: printers from list_printers, a checked page subset and copies sent exactly, menu and context menu modes", async () => {
  const page = await openDoc("/d/report.pdf", { pages: 10 });
  const p = page.page;
  page.handle("list_printers", () => [
    { name: "Office", driver: "Generic PCL", port: "ipp://office", is_default: false },
    { name: "kavro-test-pdf", driver: "CUPS-PDF", port: "cups-pdf:/", is_default: true },
  ]);
  page.handle("print_pdf", () => null);
  await p.getByTestId("document-toolbar").getByRole("button", { name: "Print", exact: true }).click();
  await dialogOf(page).waitFor();
  const select = dialogOf(page).getByLabel("Choose a printer");
  await expect.poll(() => select.inputValue()).toBe("kavro-test-pdf");
  expect(await select.locator("option").allTextContents()).toEqual(["Office", "kavro-test-pdf (default)"]);
  expect(await dialogOf(page).getByTestId("printer-driver").textContent()).toBe("CUPS-PDF");
  expect(await dialogOf(page).getByLabel("All (10)").isChecked()).toBe(true);
  await dialogOf(page).getByLabel("Pages to print").fill("12");
  expect(await dialogOf(page).getByLabel("Range", { exact: true }).isChecked()).toBe(true);
  await button(page, "Print").click();
  await expect.poll(() => dialogOf(page).getByTestId("dialog-error").textContent()).toBe("Invalid page range. Use e.g. 1-3, 5, 8-10");
  expect(page.callsOf("print_pdf")).toEqual([]);
  await dialogOf(page).getByLabel("Pages to print").fill("2-4");
  await dialogOf(page).getByRole("button", { name: "Increase" }).click();
  await dialogOf(page).getByRole("button", { name: "Increase" }).click();
  expect(await dialogOf(page).getByTestId("print-summary").textContent()).toBe("3 pages × 3 copies9 sheets total");
  await page.screenshot("print-dialog");
  await select.selectOption("Office");
  await button(page, "Print").click();
  await expect.poll(() => dialogOf(page).count()).toBe(0);
  expect(page.callsOf("print_pdf")).toEqual([{ path: "/d/report.pdf", pages: [1, 2, 3], copies: 3, printer: "Office" }]);
  // Reopened from the File menu: every page, one copy, whatever came before.
  await p.keyboard.press("Control+p");
  await dialogOf(page).waitFor();
  expect(await dialogOf(page).getByLabel("All (10)").isChecked()).toBe(true);
  expect(await dialogOf(page).getByTestId("print-copies").textContent()).toBe("1");
  await expect.poll(() => select.inputValue()).toBe("kavro-test-pdf");
  await button(page, "Print").click();
  await expect.poll(() => page.callsOf("print_pdf").length).toBe(2);
  expect(page.callsOf("print_pdf")[1]).toEqual({ path: "/d/report.pdf", pages: null, copies: 1, printer: "kavro-test-pdf" });
  await expect.poll(() => dialogOf(page).count()).toBe(0);
  // From the viewer's context menu it starts on the current page.
  await p.mouse.click(300, 400, { button: "right" });
  await p.getByRole("menu").getByRole("menuitem", { name: "Print page" }).click();
  await dialogOf(page).waitFor();
  expect(await dialogOf(page).getByLabel("Current page (1)").isChecked()).toBe(true);
  await expect.poll(() => select.inputValue()).toBe("kavro-test-pdf");
  await button(page, "Print").click();
  await expect.poll(() => page.callsOf("print_pdf").length).toBe(3);
  expect(page.callsOf("print_pdf")[2]).toEqual({ path: "/d/report.pdf", pages: [0], copies: 1, printer: "kavro-test-pdf" });
});

test("print: without printers only the system dialog works; its failure falls back to opening the file", async () => {
  const page = await openDoc("/d/report.pdf", { pages: 3 });
  page.handle("list_printers", () => {
    throw { kind: "pdf", code: "pdf", message: "CUPS non raggiungibile" };
  });
  let systemAnswer: unknown = false;
  page.handle("show_system_print_dialog", () => {
    if (systemAnswer instanceof Error) throw { kind: "pdf", code: "pdf", message: "nessun dialogo" };
    return systemAnswer;
  });
  page.handle("open_in_system", () => {
    throw { kind: "pdf", code: "pdf", message: "Nessuna applicazione" };
  });
  await menu(page, "print");
  await dialogOf(page).getByText("No printer found").waitFor();
  expect(await dialogOf(page).getByTestId("dialog-error").count()).toBe(0);
  expect(await button(page, "Print").isDisabled()).toBe(true);
  await button(page, "System print dialog").click();
  await expect.poll(() => page.callsOf("show_system_print_dialog").length).toBe(1);
  expect(page.callsOf("show_system_print_dialog")[0]).toEqual({ path: "/d/report.pdf", totalPages: 3 });
  expect(await dialogOf(page).count()).toBe(1);
  systemAnswer = new Error();
  await button(page, "System print dialog").click();
  await expect.poll(() => dialogOf(page).getByTestId("dialog-error").textContent()).toBe("Could not open the system print dialog: Nessuna applicazione");
  expect(page.callsOf("open_in_system")).toEqual([{ path: "/d/report.pdf" }]);
  systemAnswer = true;
  await button(page, "System print dialog").click();
  await expect.poll(() => dialogOf(page).count()).toBe(0);
});

test("a signed document: compressing it warns first; cancelled, nothing runs; confirmed, the command runs", async () => {
  const page = await openDoc("/d/signed.pdf", { pages: 2, size: 2_000_000 });
  const p = page.page;
  page.handle("verify_pdf_signature", (a) => (a.path === "/d/signed.pdf" ? [{ integrity: "intact" }] : []));
  page.shell("dialog", "save", () => "/out/small.pdf");
  page.handle("compress_pdf", () => 500_000);
  await menu(page, "compress");
  await button(page, "Compress").click();
  const warning = p.getByTestId("signed-change-dialog");
  await warning.waitFor();
  expect(await warning.getByTestId("signed-warning").textContent()).toContain("will not be signed");
  await warning.getByRole("button", { name: "Cancel" }).click();
  await expect.poll(() => warning.count()).toBe(0);
  expect(page.callsOf("compress_pdf")).toEqual([]);
  expect(page.calls.filter((c) => c.shell === "dialog" && c.cmd === "save")).toEqual([]);
  await button(page, "Compress").click();
  await warning.getByTestId("signed-change-continue").click();
  await dialogOf(page).getByTestId("compress-result").waitFor();
  expect(page.callsOf("compress_pdf")).toEqual([{ path: "/d/signed.pdf", outputPath: "/out/small.pdf" }]);
});
