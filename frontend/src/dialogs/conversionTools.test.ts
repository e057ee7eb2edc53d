import { expect, test } from "vitest";
import { batchParams, type BatchInputs } from "./BatchDialog";
import { docxName, docxStep } from "./ConvertDocxDialog";
import { ocrPercent } from "./OcrDialog";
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
