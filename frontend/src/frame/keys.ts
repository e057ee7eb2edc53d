// Key classification for the page-wide shortcuts (annotation clipboard and
// history, settings, the shortcut reference) and the document keys.

export type GlobalAction = "delete" | "copy" | "cut" | "paste" | "undo" | "redo" | "settings" | "shortcuts";

type Key = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

const mod = (e: Key) => e.ctrlKey || e.metaKey;
/**
 * The Latin letter a key press types. The key value decides where it is a
 * letter (a German Ctrl+Y sits on the KeyZ position); the key's position
 * counts only where the layout types no Latin letter there (Cyrillic, Greek).
 */
export function letterOf(e: Pick<Key, "key" | "code">): string | null {
  if (e.key.length === 1 && /[a-z]/i.test(e.key)) return e.key.toLowerCase();
  const m = /^Key([A-Z])$/.exec(e.code);
  return m && e.key.length === 1 ? m[1].toLowerCase() : null;
}
const letter = (e: Key, l: string) => letterOf(e) === l;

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
  if ((mod(e) && (e.key === "/" || e.code === "NumpadDivide")) || e.key === "F1") return "shortcuts";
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
  | "print"
  | "fullscreen";

// Zoom keys by what they type or where they sit, so that every layout reaches
// them: "+" is its own key on Italian, German and Spanish keyboards and needs
// Shift on English and French ones, where "=" shares its key; the keypad's
// plus and minus; "0" is a shifted key on French keyboards.
const isZoomIn = (e: Key) => e.key === "+" || e.key === "=" || e.code === "NumpadAdd";
const isZoomOut = (e: Key) => e.key === "-" || e.code === "NumpadSubtract" || (e.key === "_" && e.code === "Minus");
const isZoomReset = (e: Key) => e.key === "0" || e.code === "Digit0" || e.code === "Numpad0";

export function documentAction(e: Key): DocumentAction | null {
  if (mod(e)) {
    if (e.altKey) return null;
    if (isZoomIn(e)) return "zoomIn";
    if (isZoomOut(e)) return "zoomOut";
    if (isZoomReset(e)) return "zoomReset";
    const l = letterOf(e);
    if (l === "o") return "open";
    if (l === "s") return e.shiftKey ? "saveAs" : "save";
    if (l === "f") return "search";
    if (l === "p") return "print";
    return null;
  }
  if (e.altKey) return null;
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

const OVERLAYS = '[role="menu"],[role="dialog"],[role="alertdialog"],[role="listbox"]';
const FLOATING = '[role="dialog"],[role="alertdialog"],[role="listbox"]';

/**
 * Whether a key press belongs to an open menu or dialog, or to the menu bar
 * that has the focus: it then acts there only, never on the document behind.
 * A menu anywhere, and a dialog that floats above the page (in a portal, or
 * modal), take every key; a panel inside the layout takes only its own.
 */
export function keysBelongToOverlay(e: Pick<KeyboardEvent, "target">): boolean {
  const target = e.target instanceof Element ? e.target : null;
  if (target?.closest(`${OVERLAYS},[role="menubar"]`)) return true;
  if (typeof document === "undefined") return false;
  if (document.querySelector('[role="menu"]')) return true;
  for (const el of document.querySelectorAll(FLOATING)) {
    if (!el.closest("#root") || el.getAttribute("aria-modal") === "true") return true;
  }
  return false;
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
