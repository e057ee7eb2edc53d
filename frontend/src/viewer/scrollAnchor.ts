// Where the continuous view stands across a zoom: a document point named by
// its page and its place within the page box, so that the gaps and captions
// between pages, which do not scale, cannot shift it. The point under the
// pointer (wheel zoom) or the reading line of the current page (any other
// zoom) keeps its place on screen.

export interface ScrollAnchor {
  page: number;
  /** Place within the page box from its top, as a share of its height (past 1: the gap below). */
  fraction: number;
  /** Distance of that point from the viewport's top edge, in pixels. */
  y: number;
  /** Horizontal offset and the pointer's place, scaled by the zoom ratio. */
  left: number;
  x: number;
  zoom: number;
}

interface Box {
  page: number;
  top: number;
  height: number;
}

function boxes(viewport: HTMLElement): Box[] {
  return [...viewport.querySelectorAll<HTMLElement>("[data-page-index]")].map((el) => {
    const r = el.getBoundingClientRect();
    return { page: Number(el.dataset.pageIndex), top: r.top, height: r.height };
  });
}

/**
 * The anchor before a zoom: at the pointer when given (element coordinates),
 * else where the viewport's top edge meets the current page, or the page's
 * own top when that is in view.
 */
export function measureAnchor(viewport: HTMLElement, zoom: number, currentPage: number, pointer: { x: number; y: number } | null): ScrollAnchor | null {
  const view = viewport.getBoundingClientRect();
  const all = boxes(viewport);
  if (all.length === 0) return null;
  const base = { left: viewport.scrollLeft, zoom };
  if (pointer) {
    const at = view.top + pointer.y;
    // The page the point lies on, or above whose next page it lies (in the gap).
    let box = all[0];
    for (const b of all) if (b.top <= at) box = b;
    const fraction = box.height > 0 ? (at - box.top) / box.height : 0;
    return { page: box.page, fraction, y: pointer.y, x: pointer.x, ...base };
  }
  const box = all.find((b) => b.page === currentPage) ?? all[0];
  const fraction = box.height > 0 ? Math.max(0, (view.top - box.top) / box.height) : 0;
  return { page: box.page, fraction, y: box.top + fraction * box.height - view.top, x: 0, ...base };
}

/** Scroll offsets that put the anchor back in place in the new layout, or null. */
export function anchoredScroll(viewport: HTMLElement, anchor: ScrollAnchor, zoom: number): { top: number; left: number } | null {
  const box = boxes(viewport).find((b) => b.page === anchor.page);
  if (!box) return null;
  const view = viewport.getBoundingClientRect();
  const pointTop = box.top - view.top + viewport.scrollTop + anchor.fraction * box.height;
  const left = ((anchor.left + anchor.x) * zoom) / anchor.zoom - anchor.x;
  return { top: Math.max(0, pointTop - anchor.y), left: Math.max(0, left) };
}

/** The page with the largest visible height (the earlier on equal heights), or -1. */
export function pageInView(viewport: HTMLElement): number {
  const view = viewport.getBoundingClientRect();
  let best = -1;
  let bestHeight = 0;
  for (const b of boxes(viewport)) {
    const visible = Math.min(b.top + b.height, view.bottom) - Math.max(b.top, view.top);
    if (visible > bestHeight) {
      bestHeight = visible;
      best = b.page;
    }
  }
  return best;
}
