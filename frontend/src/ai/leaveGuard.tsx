// Leaving a document whose assistant changes live only in the working copy
// asks first. The host is mounted once; callers await the user's answer.
import { useEffect, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { currentLanguage } from "../i18n";
import { fileNameOf } from "../lib/format";
import { useAppStore } from "../stores/app";
import { peekState, type AiDocumentState } from "./documentState";
import { chatTexts } from "./chatTexts";

type Ask = { file: string; resolve(leave: boolean): void };
let show: ((ask: Ask) => void) | null = null;

function ask(s: AiDocumentState): Promise<boolean> {
  if (!show) return Promise.resolve(true);
  return new Promise((resolve) => show!({ file: fileNameOf(s.originalPath), resolve }));
}

/**
 * True when switching to the document at `target` may go ahead: only leaving
 * the working copy's own document (its copy or its original) for another asks.
 */
export function confirmLeaveAi(target: string): Promise<boolean> {
  const s = peekState(useAppStore.getState().currentFile);
  if (!s?.dirty || target === s.workingPath || target === s.originalPath) return Promise.resolve(true);
  return ask(s);
}

/** True when the tab of `path` may close. */
export function confirmCloseAi(path: string): Promise<boolean> {
  const s = peekState(path);
  if (!s?.dirty) return Promise.resolve(true);
  return ask(s);
}

export function AiLeaveGuardHost() {
  const [ask, setAsk] = useState<Ask | null>(null);
  useEffect(() => {
    show = setAsk;
    return () => {
      show = null;
    };
  }, []);
  const t = chatTexts(currentLanguage());
  const answer = (leave: boolean) => {
    ask?.resolve(leave);
    setAsk(null);
  };
  return (
    <Dialog.Root open={ask !== null} onOpenChange={(open) => !open && answer(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-[80] bg-black/40" />
        {/* Only the buttons (or Escape, to stay) answer: a click beside the dialog is no answer. */}
        <Dialog.Content
          className="fixed left-1/2 top-1/3 z-[81] w-[26rem] -translate-x-1/2 rounded bg-[var(--panel)] p-4 text-sm text-[var(--text)] shadow-xl"
          onPointerDownOutside={(e) => e.preventDefault()}
          onInteractOutside={(e) => e.preventDefault()}
        >
          <Dialog.Title className="mb-2 font-semibold">{t("leave_title")}</Dialog.Title>
          <Dialog.Description>{t("leave_text", { file: ask?.file ?? "" })}</Dialog.Description>
          <div className="mt-4 flex justify-end gap-2">
            <button type="button" autoFocus className="rounded border px-3 py-1" onClick={() => answer(false)}>
              {t("leave_stay")}
            </button>
            <button type="button" className="rounded bg-red-600 px-3 py-1 text-white" onClick={() => answer(true)}>
              {t("leave_go")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
