// Compares two PDFs page by page (at most the first ten) and shows each page
// of both with the image of their differences. The comparison is abandoned
// after its time limit; its progress events feed the status line.
import { useEffect, useState } from "react";
import { ChevronLeft, ChevronRight, FolderOpen } from "lucide-react";
import { countWord, plural, t } from "../i18n";
import { listen } from "../shell/native";
import { dialogErrorText } from "../lib/errors";
import { fileNameOf } from "../lib/format";
import { nativeText } from "../lib/nativeTexts";
import { useAppStore } from "../stores/app";
import { CancelButton, DialogFrame, SubmitButton } from "./DialogFrame";
import { CommandTimeoutError, COMPARE_TIMEOUT_MS, invokeWithTimeout } from "./invoke";
import { askOpenPath, PDF_FILTER, useOnClosed, useOnOpened, useToolRun } from "./toolRun";

export interface PageDiff {
  page: number;
  image_a: string;
  image_b: string;
  diff_image: string;
  diff_percentage: number;
}
export interface CompareResult {
  total_pages_a: number;
  total_pages_b: number;
  diffs: PageDiff[];
}
export interface CompareProgress {
  current: number;
  total: number;
  remaining_secs: number;
  phase?: string | null;
}

export function compareErrorText(failure: unknown): string {
  if (failure instanceof CommandTimeoutError) return t("tools_dialog.compare.timeout", { secs: failure.timeoutMs / 1000 });
  return dialogErrorText(failure);
}

export function CompareDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const currentFile = useAppStore((s) => s.currentFile);
  const [fileA, setFileA] = useState<string | null>(null);
  const [fileB, setFileB] = useState<string | null>(null);
  const [result, setResult] = useState<CompareResult | null>(null);
  const [progress, setProgress] = useState<CompareProgress | null>(null);
  const [shown, setShown] = useState(0);
  const run = useToolRun();
  const k = (key: string, vars?: Record<string, string | number>) => t(`tools_dialog.compare.${key}`, vars);
  useEffect(() => listen<CompareProgress>("compare-progress", setProgress), []);
  useOnOpened(open, () => setFileA(currentFile));
  useOnClosed(open, () => {
    setResult(null);
    setFileB(null);
    setShown(0);
    run.setError(null);
  });
  const pick = async (set: (p: string) => void) => {
    const chosen = await askOpenPath({ title: k("pick_title"), filters: PDF_FILTER });
    if (chosen) set(chosen);
  };
  const compare = () =>
    run.attempt(async (begin) => {
      if (!fileA || !fileB) return;
      setResult(null);
      setProgress(null);
      setShown(0);
      begin();
      const answer = await invokeWithTimeout<CompareResult>("compare_pdfs", { pathA: fileA, pathB: fileB }, COMPARE_TIMEOUT_MS);
      setResult(answer);
    }, compareErrorText);
  const again = () => {
    setResult(null);
    setShown(0);
    run.setError(null);
  };

  const fileRow = (label: string, value: string | null, pickLabel: string, set: (p: string) => void) => (
    <div className="flex items-center gap-2">
      <div className="min-w-0 flex-1">
        <div className="text-xs text-[var(--muted)]">{label}</div>
        <div className="truncate" title={value ?? undefined}>{value ? fileNameOf(value) : t("tools_dialog.common.no_file_selected")}</div>
      </div>
      <button type="button" className="kavro-tool-button" aria-label={pickLabel} disabled={run.busy} onClick={() => void pick(set)}>
        <FolderOpen className="h-4 w-4" />
      </button>
    </div>
  );

  if (result) {
    const diffs = result.diffs;
    const found = diffs.filter((d) => d.diff_percentage > 0).length;
    const entry = diffs[shown];
    const page = entry ? entry.page + 1 : 0;
    const img = (data: string, alt: string, label: string) => (
      <figure className="flex min-w-0 flex-1 flex-col items-center gap-1">
        <figcaption className="text-xs font-medium">{label}</figcaption>
        <img className="max-h-[50vh] w-full border border-[var(--border)] object-contain" src={`data:image/png;base64,${data}`} alt={alt} />
      </figure>
    );
    return (
      <DialogFrame
        open={open}
        onClose={onClose}
        title={k("title")}
        width={1000}
        footer={
          <>
            <button type="button" className="kavro-button" onClick={onClose}>{t("tools_dialog.common.close")}</button>
            <button type="button" className="kavro-button kavro-primary" onClick={again}>{k("new_compare")}</button>
          </>
        }
      >
        <div className="flex flex-col gap-3 text-sm">
          <div className="flex items-center justify-between">
            <span data-testid="compare-summary">
              {k("summary", { found, foundUnit: countWord("tools_dialog.compare.diff", found), total: diffs.length, pageUnit: countWord("tools_dialog.compare.page", diffs.length) })}
            </span>
            {entry && <span data-testid="compare-percent">{k("percent_diff", { percent: entry.diff_percentage.toFixed(1) })}</span>}
          </div>
          <div className="text-xs text-[var(--muted)]" data-testid="compare-pages">
            {[
              [k("file_a"), result.total_pages_a],
              [k("file_b"), result.total_pages_b],
            ]
              .map(([label, n]) => `${label}: ${n} ${countWord("tools_dialog.compare.page", Number(n))}`)
              .join(" · ")}
            {/* The command compares only the first pages; the summary counts those. */}
            {Math.max(result.total_pages_a, result.total_pages_b) > diffs.length && <div>{plural("tools_dialog.compare.first_compared", diffs.length)}</div>}
          </div>
          {diffs.length > 1 && (
            <div className="flex items-center justify-center gap-2">
              <button type="button" className="kavro-tool-button" aria-label={k("prev_diff")} disabled={shown === 0} onClick={() => setShown(shown - 1)}><ChevronLeft className="h-4 w-4" /></button>
              <span data-testid="compare-nav">{k("page_nav", { current: shown + 1, total: diffs.length })}</span>
              <button type="button" className="kavro-tool-button" aria-label={k("next_diff")} disabled={shown === diffs.length - 1} onClick={() => setShown(shown + 1)}><ChevronRight className="h-4 w-4" /></button>
            </div>
          )}
          {entry && (
            <div className="flex gap-2">
              {img(entry.image_a, k("alt_original", { page }), k("label_original"))}
              {img(entry.diff_image, k("alt_diff", { page }), k("label_diff"))}
              {img(entry.image_b, k("alt_modified", { page }), k("label_modified"))}
            </div>
          )}
        </div>
      </DialogFrame>
    );
  }

  const status = progress?.phase ? nativeText(progress.phase) : progress ? k("comparing_page", { current: progress.current, total: progress.total }) : k("comparing");
  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={k("title")}
      busy={run.busy}
      error={run.error}
      footer={
        <>
          <CancelButton busy={run.busy} onClick={onClose} />
          <SubmitButton busy={run.busy} label={k("submit")} busyLabel={k("comparing_btn")} disabled={!fileA || !fileB} onClick={() => void compare()} />
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        {fileRow(k("file_a"), fileA, k("pick_a"), setFileA)}
        {fileRow(k("file_b"), fileB, k("pick_b"), setFileB)}
        {run.busy && (
          <div className="flex flex-col gap-1" role="status" aria-live="polite">
            <span data-testid="compare-status">{status}</span>
            {progress && (
              <>
                <div className="h-2 rounded bg-[var(--border)]">
                  <div className="h-2 rounded bg-[var(--accent)]" style={{ width: `${progress.total > 0 ? (progress.current / progress.total) * 100 : 0}%` }} />
                </div>
                <span className="text-xs text-[var(--muted)]" data-testid="compare-remaining">
                  {progress.remaining_secs > 0 ? k("remaining", { secs: progress.remaining_secs }) : k("almost_done")}
                </span>
              </>
            )}
          </div>
        )}
      </div>
    </DialogFrame>
  );
}
