// Zoom arithmetic shared by the toolbar, the menus, the context menu and
// wheel zoom. Zoom 1 shows one PDF point per CSS pixel; pages are rendered
// at 1.5 times their displayed size.

export const zoomSteps = [0.25, 0.33, 0.5, 0.67, 0.75, 0.9, 1, 1.25, 1.5, 1.75, 2, 2.5, 3] as const;
export const ZOOM_MIN = 0.25;
export const ZOOM_MAX = 3;
export const RENDER_FACTOR = 1.5;
export const ZOOM_DEBOUNCE_MS = 150;
/** Page size assumed before a page's first render (A4 in points). */
export const DEFAULT_PAGE_SIZE = { width: 595, height: 842 };

export const clampZoom = (z: number) => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, z));

/** The first step above the zoom, or the zoom itself when there is none. */
export function nextZoomStep(zoom: number): number {
  return zoomSteps.find((s) => s > zoom) ?? zoom;
}

/** The last step below the zoom, or the zoom itself when there is none. */
export function prevZoomStep(zoom: number): number {
  const below = zoomSteps.filter((s) => s < zoom);
  return below.length ? below[below.length - 1] : zoom;
}

/** The View menu's plain steps of 0.25. */
export const menuZoomIn = (zoom: number) => Math.min(ZOOM_MAX, Math.round((zoom + 0.25) * 1000) / 1000);
export const menuZoomOut = (zoom: number) => Math.max(ZOOM_MIN, Math.round((zoom - 0.25) * 1000) / 1000);

/** Zoom that fits an A4-wide page into the window beside the side panels. */
export function fitWidthZoom(windowWidth: number): number {
  const usable = Math.max(400, windowWidth - 256);
  return clampZoom(Math.round((usable / 595) * 100) / 100);
}

/** New zoom after a summed Ctrl+wheel delta, or null when nothing changes. */
export function wheelZoom(zoom: number, deltaSum: number): number | null {
  if (Math.abs(deltaSum) < 0.01) return null;
  const next = clampZoom(zoom * Math.exp(-deltaSum * 0.0018));
  if (Math.abs(next - zoom) <= 0.0005) return null;
  return Math.round(next * 1000) / 1000;
}

/** Scroll offset that keeps the document point under the pointer in place. */
export function anchoredOffset(oldOffset: number, pointer: number, oldZoom: number, newZoom: number): number {
  return ((oldOffset + pointer) * newZoom) / oldZoom - pointer;
}

/** Logical page size in points from a render at a given zoom. */
export function logicalSize(render: { width: number; height: number }, zoom: number) {
  return { width: render.width / RENDER_FACTOR / zoom, height: render.height / RENDER_FACTOR / zoom };
}
