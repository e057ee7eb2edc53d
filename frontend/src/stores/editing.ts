// The editors the user is typing in: the text edit of a page's line, a text
// box, a note. A save reloads the document's views, which closes an open
// editor and drops what it holds; work that saves on its own (the timed save)
// waits here until every editor is applied or cancelled.
import { useEffect, useRef } from "react";

let open = 0;
let waiters: (() => void)[] = [];

/** Marks an editor open; the answer closes it (once, whatever calls it again). */
export function holdEditor(): () => void {
  open += 1;
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    open -= 1;
    if (open === 0) {
      const ready = waiters;
      waiters = [];
      ready.forEach((go) => go());
    }
  };
}

export function editorOpen(): boolean {
  return open > 0;
}

/** Resolves once no editor is open (at once when none is). */
export function whenNoEditor(): Promise<void> {
  if (open === 0) return Promise.resolve();
  return new Promise((go) => waiters.push(go));
}

/** Keeps an editor open while `active` is true. */
export function useEditorHold(active: boolean): void {
  useEffect(() => (active ? holdEditor() : undefined), [active]);
}

/** Keeps an editor open while a field has the keys (and until it is gone). */
export function useFocusHold(): { onFocus: () => void; onBlur: () => void } {
  const release = useRef<(() => void) | null>(null);
  const stop = () => {
    release.current?.();
    release.current = null;
  };
  useEffect(() => stop, []);
  return {
    onFocus: () => {
      if (!release.current) release.current = holdEditor();
    },
    onBlur: stop,
  };
}
