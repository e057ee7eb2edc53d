import { expect, test } from "vitest";
import { batchParams, type BatchInputs } from "./BatchDialog";
import { docxName, docxStep } from "./ConvertDocxDialog";
import { ocrPercent } from "./OcrDialog";
import { reloadLanguage, t } from "../i18n";
import { nativeText } from "../lib/nativeTexts";
import { previewTextSize, WATERMARK_FONTS } from "./watermarkOptions";

test.each([
  [0, "step_open", 0],
  [2, "step_open", 20],
  [3, "step_layout", 30],
  [7, "step_layout", 42],
  [8, "step_format", 45],
  [15, "step_generate", 66],
  [25, "step_generate", 95],
  [100, "step_generate", 95],
])("the Word conversion after %i s shows %s at %i %%", (secs, step, percent) => {
  expect(docxStep(secs)).toEqual({ step, percent });
});

test("the Word file is named after the document", () => {
  expect(docxName("/d/Report.PDF")).toBe("Report.docx");
  expect(docxName("/d/notes.final.pdf")).toBe("notes.final.docx");
});

const inputs = (over: Partial<BatchInputs>): BatchInputs => ({ operation: "compress", degrees: 90, userPassword: "", ownerPassword: "", watermarkText: "BOZZA", ...over });
test.each([
  [inputs({}), {}],
  [inputs({ operation: "rotate", degrees: 270 }), { degrees: 270 }],
  [inputs({ operation: "password", userPassword: "u", ownerPassword: "" }), { user_password: "u", owner_password: "" }],
  [inputs({ operation: "password" }), null],
  [inputs({ operation: "watermark", watermarkText: "  " }), null],
  [inputs({ operation: "watermark", watermarkText: " DRAFT " }), { text: " DRAFT " }],
  [inputs({ operation: "export_images" }), { scale: 2 }],
])("batch parameters %#", (given, params) => {
  expect(batchParams(given)).toEqual(params);
});

test("the preview text size is held within 10 to 36 px", () => {
  expect(previewTextSize(12)).toBe(10);
  expect(previewTextSize(48)).toBeCloseTo(16.8);
  expect(previewTextSize(120)).toBe(36);
});

test("watermark fonts: every family in order, bold and italic preview styles", () => {
  expect(WATERMARK_FONTS.length).toBe(29);
  expect(WATERMARK_FONTS[0]).toEqual({ value: "Helvetica", label: "Helvetica", stack: "Arial, sans-serif", bold: false, italic: false });
  expect(WATERMARK_FONTS.find((f) => f.value === "Times-BoldItalic")).toMatchObject({ label: "Times Bold Italic", bold: true, italic: true });
  expect(WATERMARK_FONTS.find((f) => f.value === "Trebuchet")!.label).toBe("Trebuchet MS");
});

test("OCR percentage is 0 while the total is unknown", () => {
  expect(ocrPercent({ current_page: 1, total_pages: 3, status: "" })).toBe(33);
  expect(ocrPercent({ current_page: 2, total_pages: 0, status: "" })).toBe(0);
});

// The header counts the pages done (they finish out of order); the status
// under it names the page just done.
test.each([
  ["it", "12 di 20 pagine riconosciute", "Pagina 18 di 20 riconosciuta"],
  ["en", "12 of 20 pages recognised", "Page 18 of 20 recognised"],
  ["de", "12 von 20 Seiten erkannt", "Seite 18 von 20 erkannt"],
  ["fr", "12 sur 20 pages reconnues", "Page 18 sur 20 reconnue"],
  ["es", "12 de 20 páginas reconocidas", "Página 18 de 20 reconocida"],
])("OCR progress in %s: the pages done, then the page just done", (lang, header, status) => {
  localStorage.setItem("kavro-language", lang);
  reloadLanguage();
  try {
    expect(t("tools_dialog.ocr.page_progress", { current: 12, total: 20 })).toBe(header);
    expect(nativeText("Pagina 18 di 20 riconosciuta")).toBe(status);
  } finally {
    localStorage.clear();
    reloadLanguage();
  }
});
