// Renders pages of the current document to PNG files in a chosen folder, one
// command per page, with a progress bar; a failure stops at that page.
import { useState } from "react";
import { plural, t } from "../i18n";
import { invoke, path as paths } from "../shell/native";
import { confirmReplace } from "./ReplaceFiles";
import { stemOf } from "../lib/format";
import { useAppStore } from "../stores/app";
import { DialogFrame, OutputFolder, SubmitButton } from "./DialogFrame";
import { exportImageName, parseExportRange } from "./exportRange";
import { cancelLabelKey, useOnClosed, useToolRun } from "./toolRun";

type PageMode = "current" | "all" | "range";

export function ExportImagesDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const currentFile = useAppStore((s) => s.currentFile);
  const total = useAppStore((s) => s.pdfInfo?.page_count ?? 0);
  const currentPage = useAppStore((s) => s.currentPage);
  const [mode, setMode] = useState<PageMode>("current");
  const [range, setRange] = useState("");
  const [scale, setScale] = useState(2);
  const [folder, setFolder] = useState<string | null>(null);
  const [success, setSuccess] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const run = useToolRun();
  useOnClosed(open, () => {
    setMode("current");
    setRange("");
    setScale(2);
    setFolder(null);
    setSuccess(false);
    setProgress(null);
    run.setError(null);
  });
  const exportPages = () =>
    run.attempt(async (begin, writing) => {
      if (!currentFile || !folder) return;
      const pages =
        mode === "current" ? [currentPage] : mode === "all" ? Array.from({ length: total }, (_, i) => i) : parseExportRange(range, total);
      if (pages.length === 0) throw t("tools_dialog.export.invalid_range");
      const stem = stemOf(currentFile) || "page";
      if (!(await confirmReplace(folder, pages.map((p) => exportImageName(stem, p + 1))))) return;
      setSuccess(false);
      begin();
      setProgress({ done: 0, total: pages.length });
      for (let i = 0; i < pages.length; i++) {
        const outputPath = await paths.join(folder, exportImageName(stem, pages[i] + 1));
        await writing(outputPath);
        await invoke("export_page_image", { path: currentFile, pageIndex: pages[i], scale, outputPath });
        setProgress({ done: i + 1, total: pages.length });
      }
      setSuccess(true);
    });
  const radio = (value: PageMode, label: string) => (
    <label className="flex items-center gap-2">
      <input type="radio" name="export-pages" checked={mode === value} onChange={() => setMode(value)} />
      {label}
    </label>
  );
  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={t("tools_dialog.export.title")}
      busy={run.busy}
      error={run.error}
      footer={
        <>
          <button type="button" className="kavro-button" disabled={run.busy} onClick={onClose}>{t(cancelLabelKey(success))}</button>
          {!success && <SubmitButton busy={run.busy} label={t("tools_dialog.export.submit")} busyLabel={t("tools_dialog.export.exporting")} disabled={!currentFile || !folder} onClick={() => void exportPages()} />}
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <fieldset className="flex flex-col gap-1">
          <legend className="mb-1 font-medium">{t("tools_dialog.common.pages_to_export")}</legend>
          {radio("current", t("tools_dialog.common.current_page", { page: currentPage + 1 }))}
          {radio("all", t("tools_dialog.common.all_pages"))}
          {radio("range", t("tools_dialog.common.custom_range"))}
          {mode === "range" && (
            <input className="kavro-input" value={range} placeholder={t("tools_dialog.common.range_placeholder")} aria-label={t("tools_dialog.export.range_aria")} onChange={(e) => setRange(e.target.value)} />
          )}
        </fieldset>
        <div>
          <div className="mb-1 font-medium">{t("tools_dialog.export.scale_label")}</div>
          <div className="flex gap-2">
            {[1, 2, 3].map((s) => (
              <button key={s} type="button" aria-pressed={scale === s} className={`kavro-button flex-1 ${scale === s ? "kavro-primary" : ""}`} onClick={() => setScale(s)}>
                {s}x
              </button>
            ))}
          </div>
        </div>
        <div>
          <div className="mb-1 font-medium">{t("tools_dialog.common.output_dir")}</div>
          <OutputFolder folder={folder} onChange={setFolder} emptyText={t("tools_dialog.common.no_folder_short")} disabled={run.busy} />
        </div>
        {run.busy && progress && (
          <div className="flex flex-col gap-1" role="status">
            <div className="h-2 rounded bg-[var(--border)]">
              <div className="h-2 rounded bg-[var(--accent)]" style={{ width: `${progress.total ? (progress.done * 100) / progress.total : 0}%` }} />
            </div>
            <span data-testid="export-progress">{plural("tools_dialog.export.progress", progress.total, { done: progress.done, total: progress.total })}</span>
          </div>
        )}
        {success && <div className="text-green-700" role="status">{t("tools_dialog.export.success")}</div>}
      </div>
    </DialogFrame>
  );
}
