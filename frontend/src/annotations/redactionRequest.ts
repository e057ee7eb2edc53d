// The apply_redactions request from the redaction boxes on the pages, shared
// by the toolbar and the assistant. The file must lose what the screen shows
// covered: a hidden box covers nothing and is left out, and a turned box is
// sent as its upright bounds, which cover all of it (the command takes
// upright areas only).
import { shownOnPage, type Annotation } from "../stores/annotations";
import { turnedBounds, type PageSize } from "../viewer/pageRects";

/** One area of apply_redactions: fractions of the page as shown, origin top left. */
export interface RedactionArea {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
  color: string;
  label: string | null;
}

/** A picture the command could not edit, so it was blacked out whole. */
export interface ReplacedImage {
  /** 1-based page. */
  page: number;
  /** The name the page draws it by ("Fm0/Im1" inside a form). */
  image: string;
}

/** The answer of apply_redactions: null, or the pictures it could not edit. */
export type RedactionAnswer = { replaced_images?: ReplacedImage[] } | null;

/** The pictures an answer reports as blacked out whole (none for null). */
export function replacedImages(answer: RedactionAnswer | undefined): ReplacedImage[] {
  return Array.isArray(answer?.replaced_images) ? answer.replaced_images : [];
}

export interface RedactionRequest {
  /** The boxes sent, in the order of `areas`. */
  boxes: Annotation[];
  areas: RedactionArea[];
}

/** The redaction boxes among `annotations` that are on the page. */
export function shownRedactions(annotations: Iterable<Annotation>): Annotation[] {
  return [...annotations].filter((a) => a.type === "redact" && shownOnPage(a));
}

function turnOf(a: Annotation): number | null {
  const r = a.rotation;
  return r !== undefined && Number.isFinite(r) && r % 360 !== 0 ? r : null;
}

/**
 * The request for the shown redaction boxes. `pageSize` answers a page's
 * shown size in points; it is asked only for pages with a turned box.
 */
export async function redactionRequest(
  annotations: Iterable<Annotation>,
  pageSize: (pageIndex: number) => Promise<PageSize>,
): Promise<RedactionRequest> {
  const boxes = shownRedactions(annotations);
  const sizes = new Map<number, Promise<PageSize>>();
  const sizeOf = (page: number) => {
    if (!sizes.has(page)) sizes.set(page, pageSize(page));
    return sizes.get(page)!;
  };
  const areas: RedactionArea[] = [];
  for (const a of boxes) {
    const turn = turnOf(a);
    const r = turn === null ? a : turnedBounds(a, turn, await sizeOf(a.pageIndex));
    areas.push({ page: a.pageIndex, x: r.x, y: r.y, width: r.width, height: r.height, color: a.color, label: a.label ?? null });
  }
  return { boxes, areas };
}
