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
