// The watermark's fonts (the value add_watermark receives, the label shown and
// how the preview draws it), positions, and the preview's text size.

export interface WatermarkFont {
  value: string;
  label: string;
  stack: string;
  bold: boolean;
  italic: boolean;
}

const FAMILIES: [string[], string[], string][] = [
  [["Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"], ["Helvetica", "Helvetica Bold", "Helvetica Italic", "Helvetica Bold Italic"], "Arial, sans-serif"],
  [["Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"], ["Times Roman", "Times Bold", "Times Italic", "Times Bold Italic"], '"Times New Roman", Georgia, serif'],
  [["Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"], ["Courier", "Courier Bold", "Courier Italic", "Courier Bold Italic"], '"Courier New", Courier, monospace'],
  [["Arial", "Arial-Bold", "Arial-Italic", "Arial-BoldItalic"], ["Arial", "Arial Bold", "Arial Italic", "Arial Bold Italic"], "Arial, sans-serif"],
  [["Georgia", "Georgia-Bold", "Georgia-Italic", "Georgia-BoldItalic"], ["Georgia", "Georgia Bold", "Georgia Italic", "Georgia Bold Italic"], "Georgia, serif"],
  [["Verdana", "Verdana-Bold", "Verdana-Italic", "Verdana-BoldItalic"], ["Verdana", "Verdana Bold", "Verdana Italic", "Verdana Bold Italic"], "Verdana, sans-serif"],
  [["Trebuchet", "Trebuchet-Bold", "Trebuchet-Italic", "Trebuchet-BoldItalic"], ["Trebuchet MS", "Trebuchet MS Bold", "Trebuchet MS Italic", "Trebuchet MS Bold Italic"], '"Trebuchet MS", sans-serif'],
  [["Impact"], ["Impact"], "Impact, fantasy"],
];

export const WATERMARK_FONTS: WatermarkFont[] = FAMILIES.flatMap(([values, labels, stack]) =>
  values.map((value, i) => ({ value, label: labels[i], stack, bold: /Bold/.test(value), italic: /Oblique|Italic/.test(value) })),
);

export const WATERMARK_POSITIONS: [string, string][] = [
  ["center", "tools_dialog.watermark.pos_center"],
  ["top-left", "tools_dialog.watermark.pos_top_left"],
  ["top-right", "tools_dialog.watermark.pos_top_right"],
  ["bottom-left", "tools_dialog.watermark.pos_bottom_left"],
  ["bottom-right", "tools_dialog.watermark.pos_bottom_right"],
];

/** The preview's text size in pixels: size × 0.35, held within 10 to 36. */
export function previewTextSize(size: number): number {
  return Math.min(36, Math.max(10, size * 0.35));
}

/**
 * The preview's CSS turn for a watermark rotation. The written page turns the
 * mark counter-clockwise by the degrees, as PDF angles go; CSS turns clockwise,
 * so the preview takes the opposite sign to show what will be written.
 */
export function previewRotate(degrees: number): string {
  return `rotate(${-degrees}deg)`;
}

/** Where the preview places the watermark: 12 % from the nearest edges, or centred. */
export function previewPlacement(position: string): Record<string, string> {
  switch (position) {
    case "top-left":
      return { top: "12%", left: "12%" };
    case "top-right":
      return { top: "12%", right: "12%" };
    case "bottom-left":
      return { bottom: "12%", left: "12%" };
    case "bottom-right":
      return { bottom: "12%", right: "12%" };
    default:
      return { top: "50%", left: "50%", translate: "-50% -50%" };
  }
}
