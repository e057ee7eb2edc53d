// What every tool dialog does around its command: clear the error line,
// ask for the output (a cancelled or failed file dialog ends silently, before
// busy is set), run busy, and show a failure as its text so the inputs stay
// for a retry.
import { useCallback, useEffect, useRef, useState } from "react";
import { dialog, type DialogFilter, type OpenDialogOptions } from "../shell/native";
import { dialogErrorText } from "../lib/errors";
import { useAppStore } from "../stores/app";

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
   * the file dialogs), and `writing` with each file it is about to write, so
   * that a failure that names no file is told with the one being written; a
   * failure before or after becomes the error line.
   */
  attempt(
    task: (begin: () => void, writing: (file: string) => void) => Promise<void>,
    errorText?: (failure: unknown, file: string | null) => string,
  ): Promise<void>;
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
    task: (begin: () => void, writing: (file: string) => void) => Promise<void>,
    errorText: (f: unknown, file: string | null) => string = dialogErrorText,
  ) => {
    setError(null);
    setNotice(null);
    let file: string | null = null;
    try {
      await task(() => setBusy(true), (f) => (file = f));
    } catch (failure) {
      if (mounted.current) setError(errorText(failure, file));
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
