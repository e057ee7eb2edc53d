// Ctrl+wheel zoom around the pointer and middle-button panning, shared by
// both views. Wheel deltas are summed and applied at most once per frame.
import { useEffect, useState, type RefObject } from "react";
import { useAppStore } from "../stores/app";
import { anchoredOffset, wheelZoom } from "./zoom";

/**
 * `onZoomAt`, when given, is told the pointer (in the element's coordinates)
 * just before a wheel zoom is stored, and the view keeps that point in place
 * itself; without it the offsets are scaled, which holds for one page.
 */
export function useViewportGestures(ref: RefObject<HTMLElement | null>, onZoomAt?: (pointer: { x: number; y: number }) => void): void {
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let pending = 0;
    let pointer = { x: 0, y: 0 };
    let lastWheel = 0;
    let frame = 0;

    const tick = () => {
      frame = 0;
      const { zoom, setZoom } = useAppStore.getState();
      const next = wheelZoom(zoom, pending);
      pending = 0;
      if (next !== null && onZoomAt) {
        onZoomAt(pointer);
        setZoom(next);
      } else if (next !== null) {
        const left = el.scrollLeft;
        const top = el.scrollTop;
        setZoom(next);
        requestAnimationFrame(() => {
          el.scrollLeft = anchoredOffset(left, pointer.x, zoom, next);
          el.scrollTop = anchoredOffset(top, pointer.y, zoom, next);
        });
      }
      if (performance.now() - lastWheel < 48) frame = requestAnimationFrame(tick);
    };

    const onWheel = (e: WheelEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      if (Math.abs(e.deltaY) < Math.abs(e.deltaX)) return;
      if (useAppStore.getState().viewportLocked) return;
      e.preventDefault();
      pending += e.deltaY;
      const box = el.getBoundingClientRect();
      pointer = { x: e.clientX - box.left, y: e.clientY - box.top };
      lastWheel = performance.now();
      if (!frame) frame = requestAnimationFrame(tick);
    };

    let pan: { x: number; y: number; left: number; top: number } | null = null;
    const onDown = (e: PointerEvent) => {
      if (e.button !== 1 || useAppStore.getState().viewportLocked) return;
      e.preventDefault();
      pan = { x: e.clientX, y: e.clientY, left: el.scrollLeft, top: el.scrollTop };
      el.style.cursor = "grabbing";
    };
    const onMove = (e: PointerEvent) => {
      if (!pan) return;
      el.scrollLeft = pan.left - (e.clientX - pan.x);
      el.scrollTop = pan.top - (e.clientY - pan.y);
    };
    const onUp = () => {
      if (!pan) return;
      pan = null;
      el.style.cursor = "";
    };

    el.addEventListener("wheel", onWheel, { passive: false });
    el.addEventListener("pointerdown", onDown);
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener("pointerdown", onDown);
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
    };
  }, [ref, onZoomAt]);
}

/** "center" centres pages; anything else aligns them left. Follows changes. */
export function usePageAlignment(): "center" | "left" {
  const read = () => (localStorage.getItem("kavro-pdf-page-alignment") === "center" ? "center" : "left");
  const [value, setValue] = useStateSafe(read);
  useEffect(() => {
    const onStorage = () => setValue(read());
    const onSetting = (e: Event) => {
      if ((e as CustomEvent<{ key?: string }>).detail?.key === "kavro-pdf-page-alignment") setValue(read());
    };
    window.addEventListener("storage", onStorage);
    window.addEventListener("kavro-settings-changed", onSetting);
    return () => {
      window.removeEventListener("storage", onStorage);
      window.removeEventListener("kavro-settings-changed", onSetting);
    };
  }, [setValue]);
  return value;
}

function useStateSafe<T>(init: () => T) {
  return useState<T>(() => {
    try {
      return init();
    } catch {
      return "left" as T;
    }
  });
}

/** The dotted backdrop is drawn unless the setting says "false". */
export function showGrid(): boolean {
  try {
    return localStorage.getItem("kavro-show-grid") !== "false";
  } catch {
    return true;
  }
}
