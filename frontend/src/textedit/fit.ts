// Text of an in-place edit: normalised as typed, wrapped with the page's own
// text measurement and fitted into the block by choosing a font size.

/** One line of a block, or the part of a line in one font and size. */
export interface TextLine {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  font_size: number;
  color: string;
  font_name: string;
  /** Clockwise turn of the line's run on the page as shown (0, 90, 180, 270); absent for 0. */
  rotation?: number;
}

export interface TextBlock extends TextLine {
  bg_color: string;
  /** The block's lines, split where the font or size changes (get_text_blocks). */
  lines?: TextLine[];
}

/** The box, in points, that new text is fitted into. */
export interface Room {
  width: number;
  height: number;
}

/** The clockwise turn of a line's run, as one of 0, 90, 180 and 270. */
export function lineTurn(line: Pick<TextLine, "rotation">): 0 | 90 | 180 | 270 {
  const r = ((Math.round((line.rotation ?? 0) / 90) % 4) + 4) % 4;
  return ([0, 90, 180, 270] as const)[r];
}

/**
 * A line's box along its own run: `length` in the run's direction,
 * `thickness` across it, and `reach`, how far the block goes on from the
 * line's start in that direction (boxes in page points, y upwards).
 */
export function alongRun(line: TextLine, block: TextLine): { length: number; thickness: number; reach: number } {
  switch (lineTurn(line)) {
    case 90: // runs down the page
      return { length: line.height, thickness: line.width, reach: line.y + line.height - block.y };
    case 180: // runs right to left
      return { length: line.width, thickness: line.height, reach: line.x + line.width - block.x };
    case 270: // runs up the page
      return { length: line.height, thickness: line.width, reach: block.y + block.height - line.y };
    default:
      return { length: line.width, thickness: line.height, reach: block.x + block.width - line.x };
  }
}

/**
 * What a double click at (x, y) (page points, y upwards) opens: the line, or
 * the run of one font and size, under the point (the nearest one of the
 * block when none holds it), so an edit re-sets nothing else; the whole
 * block when the native side gave no lines. `room` is the box the new text
 * is fitted into, along the line's own run (turned pages give lines that run
 * down, up or leftwards): up to the block's far edge, one line of the line's size.
 */
export function editTarget(block: TextBlock, x?: number, y?: number): { target: TextBlock; room: Room } {
  const lines = block.lines ?? [];
  if (lines.length === 0) {
    const a = alongRun(block, block);
    return { target: block, room: { width: a.length, height: a.thickness } };
  }
  let best = lines[0];
  if (x !== undefined && y !== undefined) {
    let bestD = Infinity;
    for (const l of lines) {
      const dx = x < l.x ? l.x - x : x > l.x + l.width ? x - l.x - l.width : 0;
      const dy = y < l.y ? l.y - y : y > l.y + l.height ? y - l.y - l.height : 0;
      const d = Math.hypot(dx, dy);
      if (d < bestD) {
        best = l;
        bestD = d;
      }
    }
  }
  const a = alongRun(best, block);
  return {
    target: { ...best, bg_color: block.bg_color },
    // One line of its own size fits: its glyphs' box is lower than a line.
    room: { width: Math.max(a.length, a.reach), height: Math.max(a.thickness, best.font_size * 1.2) },
  };
}

export const MIN_FONT_SIZE = 5.5;
const FIT_STEP = 0.5;
const FIT_SLACK = 0.5;

/** Straight quotes and dashes, plain spaces, single blanks, no trailing blanks. */
export function normalizeEditText(text: string): string {
  return text
    .replace(/\r\n/g, "\n")
    .replace(/[\u00a0\u2007\u202f]/g, " ")
    .replace(/[\u2018\u2019]/g, "'")
    .replace(/[\u201c\u201d]/g, '"')
    .replace(/[\u2013\u2014]/g, "-")
    .split("\n")
    .map((line) => line.replace(/[ \t]{2,}/g, " ").replace(/[ \t]+$/, ""))
    .join("\n");
}

export interface FontFace {
  family: string;
  weight: "400" | "700";
  style: "normal" | "italic";
}

/** The display and measuring font for a PDF font name. */
export function fontFor(fontName: string): FontFace {
  const name = (fontName || "Helvetica").toLowerCase();
  const family = name.includes("helvetica")
    ? "Helvetica, Arial, sans-serif"
    : name.includes("times")
      ? '"Times New Roman", Times, serif'
      : name.includes("courier")
        ? '"Courier New", Courier, monospace'
        : "Arial, sans-serif";
  return {
    family,
    weight: name.includes("bold") ? "700" : "400",
    style: name.includes("italic") || name.includes("oblique") ? "italic" : "normal",
  };
}

export type Measure = ((text: string) => number) | null;

let canvas: HTMLCanvasElement | null = null;
/** A measurer on the page's one hidden canvas, or null where there is none. */
export function canvasMeasure(size: number, fontName: string): Measure {
  if (typeof document === "undefined") return null;
  canvas ??= document.createElement("canvas");
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  const f = fontFor(fontName);
  ctx.font = `${f.style} ${f.weight} ${size}px ${f.family}`;
  return (s) => ctx.measureText(s).width;
}

export interface Wrapped {
  lines: string[];
  width: number;
  height: number;
}

/** Breaks lines at blanks only, so that no line is wider than `width` where it can be. */
export function wrapText(text: string, width: number, size: number, measure: Measure): Wrapped {
  const input = text.replace(/\r\n/g, "\n").split("\n");
  const lineHeight = Math.max(size * 1.2, 1);
  const limit = Math.max(width, 1);
  if (!measure) {
    const longest = Math.max(0, ...input.map((l) => l.length));
    return { lines: input, width: Math.min(limit, longest * size * 0.55), height: Math.max(1, input.length) * lineHeight };
  }
  const lines: string[] = [];
  let widest = 0;
  const emit = (line: string) => {
    const l = line.replace(/\s+$/, "");
    lines.push(l);
    widest = Math.max(widest, measure(l));
  };
  for (const line of input) {
    if (line.trim() === "") {
      lines.push("");
      continue;
    }
    let current = "";
    for (const piece of line.match(/\s+|\S+/g) ?? []) {
      const blank = /^\s+$/.test(piece);
      if (current !== "" && !blank && measure(current + piece) > limit) {
        emit(current);
        current = piece.replace(/^\s+/, "");
      } else {
        current += piece;
      }
    }
    emit(current);
  }
  return { lines, width: widest, height: Math.max(1, lines.length) * lineHeight };
}

/** The largest size, from the block's own down in steps of 0.5, whose wrapped text fits. */
export function fitFontSize(text: string, block: Pick<TextBlock, "width" | "height" | "font_size" | "font_name">, measureAt: (size: number) => Measure): number {
  const start = Math.max(MIN_FONT_SIZE, block.font_size);
  if (text.trim() === "") return start;
  const bw = Math.max(4, block.width);
  const bh = Math.max(4, block.height);
  for (let size = start; size >= MIN_FONT_SIZE; size -= FIT_STEP) {
    const w = wrapText(text, bw, size, measureAt(size));
    if (w.width <= bw + FIT_SLACK && w.height <= bh + FIT_SLACK) return size;
  }
  return MIN_FONT_SIZE;
}

/**
 * The edit to send for `typed` over `block`, or null when nothing changed.
 * The text is fitted into `room` (the block's own box by default).
 */
export function editPayload(
  block: TextBlock,
  typed: string,
  measureAt: (size: number) => Measure = (s) => canvasMeasure(s, block.font_name),
  room: Room = { width: alongRun(block, block).length, height: alongRun(block, block).thickness },
) {
  const text = normalizeEditText(typed);
  if (text.trim() === block.text.trim()) return null;
  const size = fitFontSize(text, { ...block, ...room }, measureAt);
  const wrapped = wrapText(text, Math.max(4, room.width), size, measureAt(size));
  return {
    x: block.x,
    y: block.y,
    width: block.width,
    height: block.height,
    original_text: block.text,
    new_text: wrapped.lines.join("\n"),
    font_size: size,
    color: block.color || "#000000",
  };
}

/** The word (run of non-blank characters) or line round the caret, as [start, end). */
export function selectWord(text: string, caret: number): [number, number] {
  let s = caret;
  let e = caret;
  while (s > 0 && !/\s/.test(text[s - 1])) s--;
  while (e < text.length && !/\s/.test(text[e])) e++;
  return [s, e];
}
export function selectLine(text: string, caret: number): [number, number] {
  const s = text.lastIndexOf("\n", caret - 1) + 1;
  const e = text.indexOf("\n", caret);
  return [s, e < 0 ? text.length : e];
}
