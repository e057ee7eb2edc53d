// The first page on screen comes before what the window does not need to
// show it: the page thumbnails, the closed tool dialogs and the assistant's
// panel mount once a document's first page has been painted, so that the
// window's first render and paint hold only the frame and the page. When the
// window starts without a document (or its document does not open) they
// mount after the first frame; the user's first press, key or menu request
// mounts them at once, so nothing the user asks for is missed.
import { useSyncExternalStore } from "react";
import { MENU_EVENT } from "./keys";

let shown = false;
const listeners = new Set<() => void>();

/** The first page (or the window without one) is on screen: what waited mounts now. */
export function firstPageShown(): void {
  if (shown) return;
  shown = true;
  listeners.forEach((l) => l());
}

export function isFirstPageShown(): boolean {
  return shown;
}

/** Calls `listener` when the first page is shown; answers the unsubscription. */
export function subscribeFirstPageShown(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** True once the first page is on screen; the component re-renders then. */
export function useFirstPageShown(): boolean {
  return useSyncExternalStore(subscribeFirstPageShown, isFirstPageShown);
}

/** Marks the first page shown after the frame being prepared is painted. */
export function firstPageShownAfterFrame(): void {
  if (shown) return;
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(firstPageShown, 0));
  else setTimeout(firstPageShown, 0);
}

/**
 * Listens for the user's first act. A menu request that comes while its
 * dialogs are not mounted yet is held back and sent again once they are.
 */
export function installFirstActListeners(target: Window = window): void {
  const act = () => firstPageShown();
  target.addEventListener("pointerdown", act, { capture: true, once: true });
  target.addEventListener("keydown", act, { capture: true, once: true });
  const onMenu = (e: Event) => {
    target.removeEventListener(MENU_EVENT, onMenu, { capture: true });
    if (shown) return;
    e.stopImmediatePropagation();
    firstPageShown();
    const detail = (e as CustomEvent<unknown>).detail;
    // The listeners of the dialogs just mounted are in place after this task.
    setTimeout(() => target.dispatchEvent(new CustomEvent(MENU_EVENT, { detail })), 0);
  };
  target.addEventListener(MENU_EVENT, onMenu, { capture: true });
}
