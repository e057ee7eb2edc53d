// Dragging a side panel's edge to change its width.
import type { PointerEvent as ReactPointerEvent } from "react";

/**
 * Follows the pointer from a press on a panel's edge: the width changes by the
 * pointer's movement (`direction` -1 when moving left widens the panel),
 * clamped to min..max.
 */
export function startWidthDrag(e: ReactPointerEvent, width: number, direction: 1 | -1, min: number, max: number, set: (w: number) => void): void {
  const startX = e.clientX;
  const move = (ev: PointerEvent) => set(Math.min(max, Math.max(min, width + direction * (ev.clientX - startX))));
  const up = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
}
