// Where a menu opened at a point goes so that it stays whole inside the
// window: moved left or up by what would stick out, never past the margin.
import { useLayoutEffect, useState, type RefObject } from "react";

export const MENU_MARGIN = 8;

export interface Placement {
  left: number;
  top: number;
}

/** The menu's top-left corner for a menu of `width` × `height` asked at (`x`, `y`) in a `viewWidth` × `viewHeight` window. */
export function placeInside(x: number, y: number, width: number, height: number, viewWidth: number, viewHeight: number, margin = MENU_MARGIN): Placement {
  return {
    left: Math.max(margin, Math.min(x, viewWidth - width - margin)),
    top: Math.max(margin, Math.min(y, viewHeight - height - margin)),
  };
}

/**
 * The placement of the menu in `ref` asked at (`x`, `y`), measured before the
 * first paint and again whenever `layoutKey` (what changes its size) changes.
 */
export function useInsideWindow(ref: RefObject<HTMLElement | null>, x: number, y: number, layoutKey: unknown = null): Placement {
  const [pos, setPos] = useState<Placement>({ left: x, top: y });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(placeInside(x, y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [ref, x, y, layoutKey]);
  return pos;
}
