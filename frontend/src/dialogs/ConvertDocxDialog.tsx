// Converts the current document into a Word file. The converter reports no
// progress, so the steps shown follow the clock only.
import { useEffect, useState } from "react";
import { CheckCircle2 } from "lucide-react";
import { t } from "../i18n";
import { invoke } from "../shell/native";
import { fileNameOf } from "../lib/format";
import { useAppStore } from "../stores/app";
import { DialogFrame, SubmitButton } from "./DialogFrame";
import { askSavePath, cancelLabelKey, useOnClosed, useToolRun } from "./toolRun";

/** The step text key and the bar's percentage after `secs` seconds. */
export function docxStep(secs: number): { step: string; percent: number } {
  const step = secs < 3 ? "step_open" : secs < 8 ? "step_layout" : secs < 15 ? "step_format" : "step_generate";
  const percent = secs < 3 ? Math.min(95, secs * 10) : Math.min(95, 30 + Math.min(65, (secs - 3) * 3));
  return { step, percent };
}

/** The file name without ".pdf", followed by ".docx". */
export function docxName(path: string): string {
  return `${fileNameOf(path).replace(/\.pdf$/i, "")}.docx`;
}

export function ConvertDocxDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const currentFile = useAppStore((s) => s.currentFile);
  const [success, setSuccess] = useState(false);
  const [secs, setSecs] = useState(0);
  const run = useToolRun();
  const k = (key: string, vars?: Record<string, string | number>) => t(`tools_dialog.convert_docx.${key}`, vars);
  useOnClosed(open, () => {
    setSuccess(false);
    run.setError(null);
  });
  useEffect(() => {
    if (!run.busy) return;
    setSecs(0);
    const timer = setInterval(() => setSecs((s) => s + 1), 1000);
    return () => clearInterval(timer);
  }, [run.busy]);
  const convert = () =>
    run.attempt(async (begin, writing) => {
      if (!currentFile) return;
      setSuccess(false);
      const outputPath = await askSavePath(k("save_title"), docxName(currentFile), [{ name: "Word DOCX", extensions: ["docx"] }]);
      if (!outputPath) return;
      await writing(outputPath);
      begin();
      await invoke("pdf_to_docx", { path: currentFile, outputPath });
      setSuccess(true);
    });
  const { step, percent } = docxStep(secs);
  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={k("title")}
      busy={run.busy}
      error={run.error}
      footer={
        <>
          <button type="button" className="kavro-button" disabled={run.busy} onClick={onClose}>{t(cancelLabelKey(success))}</button>
          {!success && <SubmitButton busy={run.busy} label={k("submit")} busyLabel={k("converting")} disabled={!currentFile} onClick={() => void convert()} />}
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <div className="font-medium">{currentFile ? fileNameOf(currentFile) : "—"}</div>
        <div className="text-[var(--muted)]">{k("will_convert")}</div>
        {run.busy && (
          <div className="flex flex-col gap-1" role="status" aria-live="polite">
            <span data-testid="docx-step">{k(step)}</span>
            <div className="h-2 rounded bg-[var(--border)]">
              <div className="h-2 rounded bg-[var(--accent)] transition-[width] duration-1000" data-testid="docx-bar" style={{ width: `${percent}%` }} />
            </div>
            <span className="text-xs text-[var(--muted)]" data-testid="docx-elapsed">{k("elapsed", { secs })}</span>
          </div>
        )}
        {success && (
          <div className="flex gap-2 rounded border border-green-600/40 bg-green-600/10 p-3 text-green-700">
            <CheckCircle2 className="h-4 w-4 shrink-0" aria-hidden />
            <div>
              <div className="font-medium">{k("success_title")}</div>
              <div>{k("success_desc")}</div>
            </div>
          </div>
        )}
      </div>
    </DialogFrame>
  );
}
