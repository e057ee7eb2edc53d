// Recompresses the current document into a new file and shows what it saved.
import { useState } from "react";
import { ArrowRight, Loader2 } from "lucide-react";
import { t } from "../i18n";
import { fileNameOf, formatSize, stemOf } from "../lib/format";
import { useAppStore } from "../stores/app";
import { DialogFrame, SubmitButton } from "./DialogFrame";
import { COMPRESS_NOTICE_MS, invokeWithNotice } from "./invoke";
import { askSavePath, cancelLabelKey, useOnClosed, useToolRun } from "./toolRun";
import { confirmSignedChange } from "./SignedChange";

/**
 * Sizes before and after, and the share saved as a whole percentage. An empty
 * document (before 0) saved nothing rather than a division by zero; an answer
 * above the size it came from is held to it.
 */
export function compressionSummary(before: number, savedAnswer: number) {
  const saved = Math.max(0, Math.min(before, savedAnswer));
  const percent = before > 0 ? Math.round((saved * 100) / before) : 0;
  return { before, after: before - saved, saved, percent };
}

export function CompressDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const currentFile = useAppStore((s) => s.currentFile);
  const size = useAppStore((s) => s.pdfInfo?.file_size ?? 0);
  const [result, setResult] = useState<ReturnType<typeof compressionSummary> | null>(null);
  // Compressed onto the open file: a copy no smaller leaves the file as it was.
  const [inPlace, setInPlace] = useState(false);
  const run = useToolRun();
  useOnClosed(open, () => {
    setResult(null);
    run.setError(null);
  });
  const compress = () =>
    run.attempt(async (begin, writing) => {
      if (!currentFile) return;
      if (!(await confirmSignedChange(currentFile, "new_document"))) return;
      setResult(null);
      const name = stemOf(currentFile) || "document";
      const outputPath = await askSavePath(t("tools_dialog.compress.save_title"), t("tools_dialog.compress.save_default", { name }));
      if (!outputPath) return;
      await writing(outputPath, "same");
      const before = size;
      begin();
      const saved = await invokeWithNotice<number>("compress_pdf", { path: currentFile, outputPath }, COMPRESS_NOTICE_MS, () =>
        run.setNotice(t("tools_dialog.compress.still_running")),
      );
      setInPlace(outputPath === currentFile);
      setResult(compressionSummary(before, Number(saved) || 0));
    });
  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={t("tools_dialog.compress.title")}
      busy={run.busy}
      error={run.error}
      notice={run.notice}
      footer={
        <>
          <button type="button" className="kavro-button" disabled={run.busy} onClick={onClose}>{t(cancelLabelKey(result !== null))}</button>
          {!result && <SubmitButton busy={run.busy} label={t("tools_dialog.compress.submit")} busyLabel={t("tools_dialog.compress.compressing")} disabled={!currentFile} onClick={() => void compress()} />}
        </>
      }
    >
      <div className="flex flex-col gap-2 text-sm">
        <div className="font-medium">{currentFile ? fileNameOf(currentFile) : "—"}</div>
        <div>{t("tools_dialog.compress.current_size", { size: formatSize(size) })}</div>
        {run.busy && (
          <div className="flex flex-col items-center gap-2 py-4" role="status" aria-live="polite">
            <Loader2 className="h-8 w-8 animate-spin" aria-hidden />
            {t("tools_dialog.compress.compressing")}
          </div>
        )}
        {/* The command answers 0 when its copy came out no smaller: that copy's size is not the one the panel would show. */}
        {result && result.saved === 0 && (
          <div className="mt-2 rounded bg-[var(--bg)] p-3" role="status" data-testid="compress-not-smaller">
            {t(inPlace ? "tools_dialog.compress.not_smaller_kept" : "tools_dialog.compress.not_smaller")}
          </div>
        )}
        {result && result.saved > 0 && (
          <div className="mt-2 flex items-center justify-around rounded bg-[var(--bg)] p-3" data-testid="compress-result">
            <div className="text-center">
              <div className="text-xs text-[var(--muted)]">{t("tools_dialog.compress.original_size")}</div>
              <div data-testid="compress-before">{formatSize(result.before)}</div>
            </div>
            <ArrowRight className="h-4 w-4" aria-hidden />
            <div className="text-center">
              <div className="text-xs text-[var(--muted)]">{t("tools_dialog.compress.compressed_size")}</div>
              <div data-testid="compress-after">{formatSize(result.after)}</div>
            </div>
            <div className="text-center">
              <div className="text-xs text-[var(--muted)]">{t("tools_dialog.compress.savings")}</div>
              <div data-testid="compress-saved">{`${result.percent}% (${formatSize(result.saved)})`}</div>
            </div>
          </div>
        )}
      </div>
    </DialogFrame>
  );
}
