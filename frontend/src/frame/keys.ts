// Key classification for the page-wide shortcuts (annotation clipboard and
// history, settings, the shortcut reference) and the document keys.

export type GlobalAction = "delete" | "copy" | "cut" | "paste" | "undo" | "redo" | "settings" | "shortcuts";

type Key = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

const mod = (e: Key) => e.ctrlKey || e.metaKey;
const letter = (e: Key, l: string) => e.key.toLowerCase() === l || e.code === `Key${l.toUpperCase()}`;

export function isDeleteKey(e: Key): boolean {
  const k = e.key.toLowerCase();
  return ["delete", "del", "canc", "backspace"].includes(k) || e.code === "Delete" || e.code === "Backspace";
}

/** The clipboard action of a key press, if any. */
export function clipboardAction(e: Key): "copy" | "cut" | "paste" | null {
  if (mod(e) && (letter(e, "c") || e.key === "Insert")) return "copy";
  if (mod(e) && letter(e, "x")) return "cut";
  if (e.shiftKey && !mod(e) && (e.key === "Delete" || e.code === "Delete")) return "cut";
  if (mod(e) && letter(e, "v")) return "paste";
  if (e.shiftKey && !mod(e) && e.key === "Insert") return "paste";
  return null;
}

/** What a key press means outside editable elements, in priority order. */
export function globalAction(e: Key): GlobalAction | null {
  const clip = clipboardAction(e);
  if (isDeleteKey(e)) return "delete";
  if (clip) return clip;
  if (mod(e) && letter(e, "z") && !e.shiftKey) return "undo";
  if (mod(e) && (letter(e, "y") || (letter(e, "z") && e.shiftKey))) return "redo";
  if (mod(e) && e.key === ",") return "settings";
  if ((mod(e) && e.key === "/") || e.key === "F1") return "shortcuts";
  return null;
}

export type DocumentAction =
  | "prev"
  | "next"
  | "first"
  | "last"
  | "zoomIn"
  | "zoomOut"
  | "zoomReset"
  | "open"
  | "saveAs"
  | "save"
  | "search"
  | "fullscreen";

export function documentAction(e: Key): DocumentAction | null {
  if (mod(e)) {
    if (e.key === "=") return "zoomIn";
    if (e.key === "-") return "zoomOut";
    if (e.key === "0") return "zoomReset";
    if (e.key === "o") return "open";
    if (e.shiftKey && e.key.toLowerCase() === "s") return "saveAs";
    if (e.key === "s") return "save";
    if (e.key === "f") return "search";
    return null;
  }
  switch (e.key) {
    case "ArrowLeft":
    case "ArrowUp":
    case "PageUp":
      return "prev";
    case "ArrowRight":
    case "ArrowDown":
    case "PageDown":
      return "next";
    case "Home":
      return "first";
    case "End":
      return "last";
    case "F11":
      return "fullscreen";
  }
  return null;
}

/** Inputs, text areas, selects and content-editable text. */
export function isEditable(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || (el as HTMLElement).isContentEditable;
}

/** Whether the focused text field has a selection of its own. */
export function hasTextSelection(el: Element | null): boolean {
  if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA")) {
    const f = el as HTMLInputElement;
    try {
      return f.selectionStart !== null && f.selectionEnd !== null && f.selectionStart !== f.selectionEnd;
    } catch {
      return false;
    }
  }
  const sel = window.getSelection();
  return !!sel && !sel.isCollapsed;
}

/** Keys that would open the web view's developer tools or page source. */
export function isBlockedKey(e: Key): boolean {
  if (e.key === "F12") return true;
  if (e.ctrlKey && e.shiftKey && ["i", "j", "c", "k"].includes(e.key.toLowerCase())) return true;
  return e.ctrlKey && !e.shiftKey && e.key.toLowerCase() === "u";
}

export const MENU_EVENT = "kavro-menu";
export const fireMenu = (id: string) => window.dispatchEvent(new CustomEvent(MENU_EVENT, { detail: id }));
