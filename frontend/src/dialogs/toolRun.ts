// What every tool dialog does around its command: clear the error line,
// ask for the output (a cancelled or failed file dialog ends silently, before
// busy is set), run busy, and show a failure as its text so the inputs stay
// for a retry. An output that is an open document asks first when that
// document has unsaved marks, and the document is shown again from its new
// file as soon as the work is done: the window never shows pages the file no
// longer has.
import { useCallback, useEffect, useRef, useState } from "react";
import { dialog, type DialogFilter, type OpenDialogOptions } from "../shell/native";
import { dialogErrorText } from "../lib/errors";
import { useAppStore } from "../stores/app";
import type { PageChange } from "../stores/pageIdentity";
import { saveAnnotationsFirst } from "./SaveAnnotationsFirst";

export const PDF_FILTER: DialogFilter[] = [{ name: "PDF", extensions: ["pdf"] }];

/** The save dialog's path, or null when the user cancelled or it failed. */
export async function askSavePath(title: string, defaultPath: string, filters: DialogFilter[] = PDF_FILTER): Promise<string | null> {
  try {
    return await dialog.save({ title, defaultPath, filters });
  } catch {
    return null;
  }
}

/** One path from the file-open dialog, or null. */
export async function askOpenPath(options: OpenDialogOptions): Promise<string | null> {
  try {
    const chosen = await dialog.open({ ...options, multiple: false });
    return (Array.isArray(chosen) ? chosen[0] : chosen) ?? null;
  } catch {
    return null;
  }
}

export interface ToolRun {
  busy: boolean;
  error: string | null;
  notice: string | null;
  setError(text: string | null): void;
  setNotice(text: string | null): void;
  /**
   * Runs one attempt. The task calls `begin` once its inputs are settled (after
   * the file dialogs), and awaits `writing` with each file it is about to
   * write, so that a failure that names no file is told with the one being
   * written; a failure before or after becomes the error line. `pages` says
   * what the output's pages are when it is the dialog's own document (see
   * reloadDocument); `writing` ends the attempt silently when the user keeps
   * that document's unsaved marks rather than save them first.
   */
  attempt(task: (begin: () => void, writing: Writing) => Promise<void>, errorText?: (failure: unknown, file: string | null) => string): Promise<void>;
}

export type Writing = (file: string, pages?: PageChange | "same") => Promise<void>;

/** The user kept an open document's unsaved marks: the work does not run. */
class MarksKept extends Error {}

/** Whether a file is one of the open documents. */
function openDocument(file: string): boolean {
  return useAppStore.getState().openTabs.some((tab) => tab.path === file);
}

export function useToolRun(): ToolRun {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const attempt = useCallback(async (
    task: (begin: () => void, writing: Writing) => Promise<void>,
    errorText: (f: unknown, file: string | null) => string = dialogErrorText,
  ) => {
    setError(null);
    setNotice(null);
    let file: string | null = null;
    const overOpen = new Map<string, PageChange | "same" | undefined>();
    const writing: Writing = async (f, pages) => {
      file = f;
      if (!openDocument(f)) return;
      if (!(await saveAnnotationsFirst(f))) throw new MarksKept();
      // The pages told are those of the document the dialog works on; another
      // open document written over is replaced by pages nobody can match.
      overOpen.set(f, f === useAppStore.getState().currentFile ? pages : undefined);
    };
    try {
      await task(() => setBusy(true), writing);
      for (const [path, pages] of overOpen) {
        if (openDocument(path)) await useAppStore.getState().reloadDocument(path, pages);
      }
    } catch (failure) {
      if (mounted.current && !(failure instanceof MarksKept)) setError(errorText(failure, file));
    } finally {
      if (mounted.current) {
        setBusy(false);
        setNotice(null);
      }
    }
  }, []);
  return { busy, error, notice, setError, setNotice, attempt };
}

/** Runs `effect` each time `open` turns from true to false. */
export function useOnClosed(open: boolean, effect: () => void): void {
  const was = useRef(open);
  const latest = useRef(effect);
  latest.current = effect;
  useEffect(() => {
    if (was.current && !open) latest.current();
    was.current = open;
  }, [open]);
}

/** Runs `effect` each time `open` turns true. */
export function useOnOpened(open: boolean, effect: () => void): void {
  const latest = useRef(effect);
  latest.current = effect;
  useEffect(() => {
    if (open) latest.current();
  }, [open]);
}

/** The cancel button, which reads close once the dialog's work is done. */
export function cancelLabelKey(done: boolean): string {
  return done ? "tools_dialog.common.close" : "tools_dialog.common.cancel";
}

/** A file a dialog wrote, with the box that offers to open it. */
export interface SavedResult {
  /** The box is shown: a file was written and the box not put away. */
  shown: boolean;
  saved(path: string): void;
  hide(): void;
  clear(): void;
  /** Opens the written file, then closes the dialog. */
  open(): Promise<void>;
}

export function useSavedResult(onClose: () => void): SavedResult {
  const [output, setOutput] = useState<string | null>(null);
  const [boxShown, setBoxShown] = useState(false);
  return {
    shown: output !== null && boxShown,
    saved(path) {
      setOutput(path);
      setBoxShown(true);
    },
    hide: () => setBoxShown(false),
    clear() {
      setOutput(null);
      setBoxShown(false);
    },
    async open() {
      if (output) await useAppStore.getState().openFileFromPath(output);
      onClose();
    },
  };
}
