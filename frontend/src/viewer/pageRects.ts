// The one conversion from the rectangles the native side answers to the
// page's fractions. Search hits and text blocks come in display points: the
// page as it is shown (its /Rotate and visible box applied), origin at the
// bottom-left corner, y up; get_page_dimensions answers the size of that same
// frame. Fractions (origin top left, y down, shares of the shown width and
// height) are what highlights, annotations and redaction boxes are made of,
// and what the viewer scales to its pixels.
import type { Rect } from "../stores/annotations";

/** A rectangle in display points, as get_search_rects answers it. */
export interface PointRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface PageSize {
  width: number;
  height: number;
}

export function pointsToFractions(r: PointRect, page: PageSize): Rect {
  return {
    x: r.left / page.width,
    y: (page.height - r.top) / page.height,
    width: (r.right - r.left) / page.width,
    height: (r.top - r.bottom) / page.height,
  };
}

/**
 * The upright bounds, as fractions, of a box the page shows turned by
 * `degrees` about its centre. The page turns it in its own pixels, which keep
 * the shape of points, so the turn is taken in points; the bounds cover
 * everything the turned box covers.
 */
export function turnedBounds(r: Rect, degrees: number, page: PageSize): Rect {
  const turn = (degrees * Math.PI) / 180;
  const c = Math.abs(Math.cos(turn));
  const s = Math.abs(Math.sin(turn));
  const w = r.width * page.width;
  const h = r.height * page.height;
  const width = (w * c + h * s) / page.width;
  const height = (w * s + h * c) / page.height;
  return { x: r.x + r.width / 2 - width / 2, y: r.y + r.height / 2 - height / 2, width, height };
}
