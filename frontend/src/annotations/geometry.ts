// The arithmetic of the annotation overlay, kept apart from the drawing so it
// can be checked on its own. Positions are page fractions (origin top left,
// y down); W and H are the overlay's size in its own units, which are render
// pixels at zoom 1 (1.5 per PDF point), so stroke widths and text sizes are
// the same share of the page at every zoom.
import type { Annotation, NewAnnotation, Point, Rect, Tool } from "../stores/annotations";
import { newAnnotationId } from "../stores/annotations";

/** Overlay units per PDF point. */
export const UNITS_PER_POINT = 1.5;
/** The smallest side a resize leaves. */
export const MIN_SIDE = 0.02;

export const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
export const clampPoint = (p: Point): Point => ({ x: clamp01(p.x), y: clamp01(p.y) });

export function boxOf(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

export function boundsOf(points: Point[]): Rect {
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return { x, y, width: Math.max(...xs) - x, height: Math.max(...ys) - y };
}

const SHAPE_TOOLS = new Set<string>(["rectangle", "ellipse", "triangle", "diamond", "polygon"]);

/** The current point of a drag with Shift held: square shapes, lines at multiples of 45 degrees. */
export function constrain(tool: Tool, start: Point, cur: Point, W: number, H: number): Point {
  const dx = (cur.x - start.x) * W;
  const dy = (cur.y - start.y) * H;
  if (SHAPE_TOOLS.has(tool)) {
    const d = Math.min(Math.abs(dx), Math.abs(dy));
    return { x: start.x + (Math.sign(dx) * d) / W, y: start.y + (Math.sign(dy) * d) / H };
  }
  if (tool === "line" || tool === "arrow") {
    const len = Math.hypot(dx, dy);
    const step = Math.PI / 4;
    const angle = Math.round(Math.atan2(dy, dx) / step) * step;
    return { x: start.x + (Math.cos(angle) * len) / W, y: start.y + (Math.sin(angle) * len) / H };
  }
  return cur;
}

export interface Defaults {
  color: string;
  strokeWidth: number;
  pageIndex: number;
  /** The active shape's outline and id, for the polygon tool. */
  shapeId: string;
  shapeOutline?: Point[];
}

export type Release = { kind: "record"; record: NewAnnotation } | { kind: "signature"; area: Rect } | null;

function base(type: Annotation["type"], box: Rect, d: Defaults, opacity = 1): NewAnnotation {
  return { id: newAnnotationId(), type, pageIndex: d.pageIndex, ...box, color: d.color, opacity, createdAt: Date.now() };
}

/** What a drag with a drawing tool creates when the pointer is released. */
export function releaseDrag(tool: Tool, start: Point, end: Point, d: Defaults): Release {
  const box = boxOf(start, end);
  const tiny = box.width < 0.005 && box.height < 0.005;
  switch (tool) {
    case "signature":
      return box.width > 0.02 && box.height > 0.01 ? { kind: "signature", area: box } : null;
    case "redact":
      return box.width > 0.01 && box.height > 0.005 ? { kind: "record", record: { ...base("redact", box, d, 0.4), color: "#000000" } } : null;
    case "polygon": {
      // Without an outline (the rectangle or ellipse chosen as shape) the box itself is the outline.
      if (box.width < 0.005 || box.height < 0.005) return null;
      const outline = d.shapeOutline ?? [
        { x: 0, y: 0 },
        { x: 1, y: 0 },
        { x: 1, y: 1 },
        { x: 0, y: 1 },
      ];
      const shapePoints = outline.map((p) => ({ x: box.x + p.x * box.width, y: box.y + p.y * box.height }));
      return { kind: "record", record: { ...base("polygon", box, d), strokeWidth: d.strokeWidth, shapePoints, shapeDefId: d.shapeId } };
    }
    case "rectangle":
    case "ellipse":
    case "arrow":
    case "line": {
      if (tiny) return null;
      const record: NewAnnotation = { ...base(tool, box, d), strokeWidth: d.strokeWidth };
      if (tool === "arrow" || tool === "line") {
        record.startPoint = { ...start };
        record.endPoint = { ...end };
      }
      return { kind: "record", record };
    }
    case "highlight":
    case "underline":
    case "strikethrough":
      return tiny ? null : { kind: "record", record: { ...base(tool, box, d, 0.35), rects: [{ ...box }] } };
  }
  return null;
}

/** A freehand stroke when the pointer is released, or null for a single point. */
export function releaseFreehand(points: Point[], end: Point, d: Defaults): NewAnnotation | null {
  if (points.length < 2) return null;
  const box = boundsOf([...points, end]);
  return { ...base("freehand", box, d), points: points.map((p) => ({ ...p })), strokeWidth: d.strokeWidth };
}

/** The box of a new text box of size S centred on the pointer, inside the page. */
export function newTextBox(p: Point, S: number, W: number, H: number): Rect {
  const width = Math.min(0.6, Math.max(0.18, (Math.max(120, S * 9.5) * 1.5) / W));
  const height = Math.max(S * 1.5 * 1.15, 12) / H;
  const x = Math.min(Math.max(0, p.x - width / 2), Math.max(0, 1 - width));
  const y = Math.min(Math.max(0, p.y - height / 2), Math.max(0, 1 - height));
  return { x, y, width, height };
}

/** The position lists a record carries, each moved or mapped alike. */
type Lists = Pick<Annotation, "points" | "rects" | "startPoint" | "endPoint" | "shapePoints">;

function mapLists(a: Lists, f: (p: Point) => Point, fr: (r: Rect) => Rect): Lists {
  const out: Lists = {};
  if (a.points) out.points = a.points.map(f);
  if (a.shapePoints) out.shapePoints = a.shapePoints.map(f);
  if (a.startPoint) out.startPoint = f(a.startPoint);
  if (a.endPoint) out.endPoint = f(a.endPoint);
  if (a.rects) out.rects = a.rects.map(fr);
  return out;
}

export function shiftBy(a: Annotation, dx: number, dy: number): Partial<Annotation> {
  return {
    x: a.x + dx,
    y: a.y + dy,
    ...mapLists(a, (p) => ({ x: p.x + dx, y: p.y + dy }), (r) => ({ ...r, x: r.x + dx, y: r.y + dy })),
  };
}

/** Maps every position of a record from its box onto a new box, as a resize does. */
export function mapOntoBox(a: Annotation, box: Rect): Partial<Annotation> {
  if (!(a.width > 0 && a.height > 0)) return { ...box };
  const sx = box.width / a.width;
  const sy = box.height / a.height;
  const f = (p: Point) => ({ x: box.x + (p.x - a.x) * sx, y: box.y + (p.y - a.y) * sy });
  return { ...box, ...mapLists(a, f, (r) => ({ ...f(r), width: r.width * sx, height: r.height * sy })) };
}

export type MoveResult = { kind: "move"; fields: Partial<Annotation> } | { kind: "page"; pageIndex: number; fields: Partial<Annotation> };

/**
 * A move drag by (dx, dy). A box dragged more than 0.1 past the top or bottom
 * edge hops to the neighbouring page when there is one; otherwise it stays on
 * its page: the whole box is kept inside it.
 */
export function moveDrag(a: Annotation, dx: number, dy: number, pageCount: number): MoveResult {
  const y = a.y + dy;
  if (y < -0.1 && a.pageIndex > 0) return { kind: "page", pageIndex: a.pageIndex - 1, fields: shiftBy(a, dx, 0.85 - a.y) };
  if (y > 1.1 && a.pageIndex < pageCount - 1) return { kind: "page", pageIndex: a.pageIndex + 1, fields: shiftBy(a, dx, 0.05 - a.y) };
  const cdx = Math.min(Math.max(dx, -a.x), 1 - a.width - a.x);
  const cdy = Math.min(Math.max(dy, -a.y), 1 - a.height - a.y);
  // A box larger than the page (or already outside it) is not pulled further off.
  return { kind: "move", fields: shiftBy(a, a.width <= 1 ? cdx : 0, a.height <= 1 ? cdy : 0) };
}

export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export const HANDLES: Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

/**
 * The box after a resize drag from a handle. An east or south edge moves
 * with the pointer and stops MIN_SIDE from the opposite edge; a west or north
 * edge takes the pointer's position with the side held at MIN_SIDE once it
 * passes the opposite edge (the box then slides along with the pointer). No
 * edge leaves the page.
 */
export function resizeBox(a: Rect, handle: Handle, dx: number, dy: number): Rect {
  let { x, y, width, height } = a;
  if (handle.includes("e")) width = Math.min(Math.max(MIN_SIDE, a.width + dx), 1 - a.x);
  if (handle.includes("w")) {
    x = Math.min(Math.max(0, a.x + dx), 1 - MIN_SIDE);
    width = Math.max(MIN_SIDE, a.x + a.width - x);
  }
  if (handle.includes("s")) height = Math.min(Math.max(MIN_SIDE, a.height + dy), 1 - a.y);
  if (handle.includes("n")) {
    y = Math.min(Math.max(0, a.y + dy), 1 - MIN_SIDE);
    height = Math.max(MIN_SIDE, a.y + a.height - y);
  }
  return { x, y, width, height };
}

/** Angle in degrees of p about c, measured on the page as shown. */
export function angleAt(c: Point, p: Point, W: number, H: number): number {
  return (Math.atan2((p.y - c.y) * H, (p.x - c.x) * W) * 180) / Math.PI;
}

export function rotationAfter(initial: number, startAngle: number, angle: number, snap: boolean): number {
  let r = initial + (angle - startAngle);
  if (snap) r = Math.round(r / 15) * 15;
  r %= 360;
  if (r < 0) r += 360;
  return r;
}

/** A line end moved to p: the box follows both ends. */
export function moveLineEnd(a: Annotation, end: "start" | "end", p: Point): Partial<Annotation> {
  const q = clampPoint(p);
  const start = end === "start" ? q : (a.startPoint ?? { x: a.x, y: a.y });
  const stop = end === "end" ? q : (a.endPoint ?? { x: a.x + a.width, y: a.y + a.height });
  const box = boxOf(start, stop);
  return { startPoint: start, endPoint: stop, ...box, width: Math.max(0.005, box.width), height: Math.max(0.005, box.height) };
}

export function lineEnds(a: Annotation): [Point, Point] {
  return [a.startPoint ?? { x: a.x, y: a.y }, a.endPoint ?? { x: a.x + a.width, y: a.y + a.height }];
}

/** The arrow head at the end of p0 → p1 (overlay units): its tip one stroke width past the end. */
export function arrowHead(p0: Point, p1: Point, sw: number): Point[] {
  const dx = p1.x - p0.x;
  const dy = p1.y - p0.y;
  const len = Math.hypot(dx, dy);
  if (len < 1e-6) return [];
  const ux = dx / len;
  const uy = dy / len;
  const local = [
    [0, 0],
    [10, 3.5],
    [0, 7],
  ];
  // Local (0..10, 0..7) with its reference (9, 3.5) on the end point.
  return local.map(([lx, ly]) => {
    const along = (lx - 9) * sw;
    const across = (ly - 3.5) * sw;
    return { x: p1.x + ux * along - uy * across, y: p1.y + uy * along + ux * across };
  });
}

/** The outline of a custom shape normalised to its box (0.5 on a side of size 0). */
export function normaliseOutline(corners: Point[]): Point[] {
  const b = boundsOf(corners);
  return corners.map((p) => ({
    x: b.width > 0 ? (p.x - b.x) / b.width : 0.5,
    y: b.height > 0 ? (p.y - b.y) / b.height : 0.5,
  }));
}

/** A data URL of an image the page may show: PNG, JPEG or WebP in Base64, nothing else. */
export function safeImageSource(data: string | undefined): string | null {
  if (!data) return null;
  return /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/=\s]*$/.test(data) ? data : null;
}
