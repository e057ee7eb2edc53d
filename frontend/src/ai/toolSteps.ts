// Steps the assistant's client tools share: page numbers from the model,
// search rectangles as page fractions, highlights, writes to the working copy
// and the size cap of a result.
import { invoke } from "../shell/native";
import { plural } from "../i18n";
import { useAppStore } from "../stores/app";
import { useAnnotationStore, type NewAnnotation, type Rect } from "../stores/annotations";
import { pointsToFractions, type PageSize, type PointRect } from "../viewer/pageRects";
import { isShown, reopen, workingCopy, type AiDocumentState } from "./documentState";
import { carryThrough } from "../stores/pageChanges";
import type { PageChange } from "../stores/pageIdentity";

export const RESULT_LIMIT = 6000;

function badPages(total: number): Error {
  return new Error(plural("ai.tools_bad_pages", total, { total }));
}

function inRange(value: unknown, total: number): number | null {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isInteger(n) && n >= 1 && n <= total ? n - 1 : null;
}

/**
 * A value or list of 1-based pages of a document of `total` pages as 0-based
 * pages in range; sorted unless told to keep the order.
 */
export function pageList(value: unknown, total: number, keepOrder = false): number[] {
  const values = Array.isArray(value) ? value : [value];
  const kept: number[] = [];
  for (const v of values) {
    const p = inRange(v, total);
    if (p !== null && !kept.includes(p)) kept.push(p);
  }
  if (kept.length === 0) throw badPages(total);
  return keepOrder ? kept : kept.sort((a, b) => a - b);
}

/** One 1-based page of a document of `total` pages as a 0-based page. */
export function onePage(value: unknown, total: number): number {
  const p = typeof value === "number" ? inRange(value, total) : null;
  if (p === null) throw badPages(total);
  return p;
}

export function pageListText(pages: number[]): string {
  return pages.map((p) => p + 1).join(", ");
}

/** The matches of a text on a page, as fractions of the page from its top left. */
export async function searchRectFractions(path: string, pageIndex: number, query: string): Promise<Rect[]> {
  const rects = await invoke<PointRect[]>("get_search_rects", { path, pageIndex, query, mode: "contains" });
  if (!rects.length) return [];
  const size = await invoke<PageSize>("get_page_dimensions", { path, pageIndex });
  return rects.map((r) => pointsToFractions(r, size));
}

/** Whether `next` comes after `prev` in reading order: on a lower line, or further right on the same one. */
export function follows(prev: Rect, next: Rect): boolean {
  const sameLine = Math.abs(next.y - prev.y) < Math.max(prev.height, next.height) / 2;
  return sameLine ? next.x >= prev.x + prev.width / 2 : next.y > prev.y;
}

/**
 * The boxes of the parts of a value split by line breaks: for each place of
 * the first part, the nearest place of each next part that follows it. Only
 * whole chains count: a value part of which is not found gets no box at all.
 */
export function chainRects(places: Rect[][]): Rect[] {
  if (!places.length || places.some((p) => !p.length)) return [];
  const out: Rect[] = [];
  for (const first of places[0]) {
    const chain = [first];
    for (const next of places.slice(1)) {
      const after = next.filter((r) => follows(chain[chain.length - 1], r)).sort((a, b) => a.y - b.y || a.x - b.x);
      if (!after.length) break;
      chain.push(after[0]);
    }
    if (chain.length === places.length) for (const r of chain) if (!out.includes(r)) out.push(r);
  }
  return out;
}

/** The parts of a value between its line breaks, trimmed. */
export function lineParts(value: string): string[] {
  return value.split(/\s*[\r\n]+\s*/).filter((p) => p !== "");
}

/**
 * The boxes of a found value on a page, as page fractions: the value as it
 * reads or, when a line break splits it (the page's search never matches
 * across lines), each of its lines.
 */
export async function valueRectFractions(path: string, pageIndex: number, value: string): Promise<Rect[]> {
  const whole = await searchRectFractions(path, pageIndex, value);
  const parts = lineParts(value);
  if (whole.length || parts.length < 2) return whole;
  const places: Rect[][] = [];
  for (const part of parts) places.push(await searchRectFractions(path, pageIndex, part));
  return chainRects(places);
}

export function boundingBox(rects: Rect[]): Rect {
  const x = Math.min(...rects.map((r) => r.x));
  const y = Math.min(...rects.map((r) => r.y));
  const right = Math.max(...rects.map((r) => r.x + r.width));
  const bottom = Math.max(...rects.map((r) => r.y + r.height));
  return { x, y, width: right - x, height: bottom - y };
}

let idCounter = 0;

/** Ids of marks the assistant adds; clear_highlights finds them by the prefix. */
export function aiAnnotationId(): string {
  return `ai_${Date.now().toString(36)}_${idCounter++}`;
}

/**
 * Adds a mark to the document the tools work on, shown or not: a call's marks
 * never land on the tab the user happens to be looking at.
 */
export function addMark(s: AiDocumentState, a: NewAnnotation): void {
  useAnnotationStore.getState().addAnnotationTo(s.workingPath, a);
}

/** Shows a page of the document, when it is the one shown: another tab's view is left alone. */
export function showPage(s: AiDocumentState, pageIndex: number): void {
  if (isShown(s)) useAppStore.getState().setCurrentPage(pageIndex);
}

/** One highlight over every rectangle of a page; answers how many rectangles it covers. */
export function highlightPage(s: AiDocumentState, pageIndex: number, rects: Rect[], color: string): number {
  if (!rects.length) return 0;
  addMark(s, {
    id: aiAnnotationId(),
    type: "highlight",
    pageIndex,
    ...boundingBox(rects),
    color,
    opacity: 0.35,
    createdAt: Date.now(),
    rects,
  });
  return rects.length;
}

/** Runs `cmd` over the working copy and reopens it; answers the command's answer. */
export async function writeWorkingCopy<T = unknown>(s: AiDocumentState, cmd: string, args: Record<string, unknown>, pages?: PageChange): Promise<T> {
  const copy = await workingCopy(s);
  const answer = await invoke<T>(cmd, { ...args, path: copy, outputPath: copy });
  // The copy's marks follow its pages (a change that turns none needs no page shapes).
  if (pages) carryThrough(copy, pages, new Map());
  await reopen(s);
  return answer;
}

/** The JSON text of a result, cut to the limit with a notice of what was cut. */
export function resultText(value: unknown): string {
  return capText(JSON.stringify(value) ?? "null");
}

export function capText(text: string): string {
  if (text.length <= RESULT_LIMIT) return text;
  const cut = text.length - RESULT_LIMIT;
  return `${text.slice(0, RESULT_LIMIT)}\n…[risultato troncato: altri ${cut} caratteri. Chiedi una porzione più piccola.]`;
}

export const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

export function colourOr(value: unknown, fallback: string): string {
  return typeof value === "string" && HEX_COLOUR.test(value) ? value : fallback;
}

/** A native failure becomes the tool's error with the command's own message. */
export function nativeMessage(err: unknown): Error {
  if (err instanceof Error) return err;
  if (typeof err === "string") return new Error(err);
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return new Error((err as { message: string }).message);
  }
  return new Error(String(err));
}
