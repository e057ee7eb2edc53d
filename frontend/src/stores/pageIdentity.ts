// Which page is which in an open document. A page gets an id the first time
// a mark is drawn on it (or the page is asked for), and keeps it however the
// document's pages change afterwards: a page change whose effect is known
// (pages deleted, moved, turned, added, kept) hands each surviving page's id
// on to its new place and adds its turn. A working copy starts with its
// original's ids, so marks of one are found on the other's pages.
import type { Annotation, Point, Rect } from "./annotations";

export interface PageRef {
  id: string;
  /** Degrees the page turned clockwise since its id was given. */
  turn: number;
}

/**
 * A change of a document's pages: for each page of the new document, the
 * index of the page it was before (null for a page that is new), and the
 * degrees it turned clockwise (0, 90, 180 or 270).
 */
export interface PageChange {
  from: (number | null)[];
  turn?: number[];
}

/** Where a page of one list is in another, and how far it turned on the way. */
export interface PageFound {
  index: number;
  turn: number;
}

const lists = new Map<string, PageRef[]>();
// The page count each list was last told of by a change or a copy.
const told = new Map<string, number>();
let serial = 0;

const newRef = (): PageRef => ({ id: `pg${++serial}`, turn: 0 });
const quarter = (deg: number) => (((Math.round(deg / 90) * 90) % 360) + 360) % 360;

/** The page list of a document, extended so that `index` is in it. */
function listOf(path: string, index = -1): PageRef[] {
  let list = lists.get(path);
  if (!list) lists.set(path, (list = []));
  while (list.length <= index) list.push(newRef());
  return list;
}

/** The id of a document's page. */
export function pageIdOf(path: string, index: number): string {
  return listOf(path, index)[index].id;
}

/** Where a page is in a document now; null when the document no longer has it. */
export function findPage(path: string, id: string): PageFound | null {
  const list = lists.get(path) ?? [];
  const index = list.findIndex((r) => r.id === id);
  return index < 0 ? null : { index, turn: list[index].turn };
}

/**
 * Where each page of `from` is in `to` (by id), with the turn between the
 * two: the page changes of a working copy since it was made from `from`.
 */
export function pagesBetween(from: string, to: string): Map<number, PageFound | null> {
  const out = new Map<number, PageFound | null>();
  const target = lists.get(to) ?? [];
  (lists.get(from) ?? []).forEach((ref, i) => {
    const at = target.findIndex((r) => r.id === ref.id);
    out.set(i, at < 0 ? null : { index: at, turn: quarter(target[at].turn - ref.turn) });
  });
  return out;
}

/** Applies a page change to a document's list; answers where each old page went. */
export function changePageList(path: string, change: PageChange): Map<number, PageFound | null> {
  const old = listOf(path, Math.max(-1, ...change.from.map((f) => f ?? -1)));
  const next = change.from.map((f, i) => {
    const turn = quarter(change.turn?.[i] ?? 0);
    return f === null ? newRef() : { id: old[f].id, turn: quarter(old[f].turn + turn) };
  });
  const moved = new Map<number, PageFound | null>();
  old.forEach((_, i) => moved.set(i, null));
  change.from.forEach((f, i) => {
    if (f !== null && !moved.get(f)) moved.set(f, { index: i, turn: quarter(change.turn?.[i] ?? 0) });
  });
  lists.set(path, next);
  told.set(path, next.length);
  return moved;
}

/** The page count that the last page change or copy of a document told, if any did. */
export function toldPageCount(path: string): number | undefined {
  return told.get(path);
}

/** A copy's pages are its original's: the same ids, the same turns. */
export function copyPageList(from: string, to: string): void {
  const list = listOf(from);
  lists.set(to, list.map((r) => ({ ...r })));
  told.set(to, told.get(from) ?? list.length);
}

/** The document's pages are unknown from now on (the file changed in a way nobody told). */
export function forgetPageList(path: string): void {
  lists.delete(path);
  told.delete(path);
}

/** The change of a document of `count` pages when `deleted` (0-based) go. */
export function deletion(count: number, deleted: number[]): PageChange {
  const gone = new Set(deleted);
  return { from: [...Array(count).keys()].filter((i) => !gone.has(i)) };
}

/** The change when `turned` (0-based) turn by `degrees` clockwise. */
export function rotation(count: number, turned: number[], degrees: number): PageChange {
  const set = new Set(turned);
  return { from: [...Array(count).keys()], turn: [...Array(count).keys()].map((i) => (set.has(i) ? degrees : 0)) };
}

/** The change when the pages are put in `order` (0-based old indexes) or only those are kept. */
export function reorder(order: number[]): PageChange {
  return { from: [...order] };
}

/** The change when a blank page goes in after `after` (-1: before the first). */
export function insertion(count: number, after: number): PageChange {
  const from: (number | null)[] = [...Array(count).keys()];
  from.splice(after + 1, 0, null);
  return { from };
}

// --- A mark turned with its page ---------------------------------------------

/** A point in fractions of the page as shown, after the page turned `deg` clockwise. */
export function turnPoint(p: Point, deg: number): Point {
  switch (quarter(deg)) {
    case 90:
      return { x: 1 - p.y, y: p.x };
    case 180:
      return { x: 1 - p.x, y: 1 - p.y };
    case 270:
      return { x: p.y, y: 1 - p.x };
    default:
      return { ...p };
  }
}

/** A box in fractions of the page as shown, after the page turned: the same area of the page. */
export function turnRect<T extends Rect>(r: T, deg: number): T {
  const a = turnPoint({ x: r.x, y: r.y }, deg);
  const b = turnPoint({ x: r.x + r.width, y: r.y + r.height }, deg);
  return { ...r, x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y) };
}

// Marks that are boxes on the page's text stay upright boxes over the same
// text; marks drawn from points keep their points; the others (text boxes,
// signatures, shapes) keep their size in points and turn with the page.
const AREA_TYPES = new Set(["highlight", "underline", "strikethrough", "redact"]);
const POINT_TYPES = new Set(["freehand", "polygon", "line", "arrow"]);

/**
 * A mark after its page turned `deg` clockwise; `aspect` is the page's
 * width over its height as shown before the turn.
 */
export function turnMark(a: Annotation, deg: number, aspect: number): Annotation {
  const d = quarter(deg);
  if (d === 0) return a;
  const out: Annotation = { ...a };
  if (a.rects) out.rects = a.rects.map((r) => turnRect(r, d));
  if (a.points) out.points = a.points.map((p) => turnPoint(p, d));
  if (a.shapePoints) out.shapePoints = a.shapePoints.map((p) => turnPoint(p, d));
  if (a.startPoint) out.startPoint = turnPoint(a.startPoint, d);
  if (a.endPoint) out.endPoint = turnPoint(a.endPoint, d);
  if (AREA_TYPES.has(a.type) || POINT_TYPES.has(a.type)) return { ...out, ...turnRect({ x: a.x, y: a.y, width: a.width, height: a.height }, d) };
  // The box keeps its size in points: a quarter turn swaps the page's sides.
  const k = d === 180 || !(aspect > 0 && Number.isFinite(aspect)) ? 1 : aspect;
  const width = a.width * k;
  const height = a.height / k;
  const c = turnPoint({ x: a.x + a.width / 2, y: a.y + a.height / 2 }, d);
  out.x = c.x - width / 2;
  out.y = c.y - height / 2;
  out.width = width;
  out.height = height;
  // A note's icon stays upright; what is drawn turns with the page.
  if (a.type !== "sticky-note") out.rotation = (((a.rotation ?? 0) + d) % 360 + 360) % 360;
  return out;
}
