// Splits the current document into files in a chosen folder: one per page,
// every N pages, or by ranges the command reads.
import { useState } from "react";
import { t } from "../i18n";
import { invoke } from "../shell/native";
import { fileNameOf } from "../lib/format";
import { useAppStore } from "../stores/app";
import { DialogFrame, NumberField, OutputFolder, SubmitButton } from "./DialogFrame";
import { cancelLabelKey, useOnClosed, useToolRun } from "./toolRun";
import { confirmSignedChange } from "./SignedChange";
import { confirmReplace } from "./ReplaceFiles";
import { outputStem, splitPartCount, splitPartName } from "./replaceNames";

type SplitMode = "individual" | "every-n" | "ranges";
const MODES: [SplitMode, string][] = [
  ["individual", "tools_dialog.split.mode_individual"],
  ["every-n", "tools_dialog.split.mode_every_n"],
  ["ranges", "tools_dialog.split.mode_ranges"],
];

/** A page number as the command reads it: an optional "+", digits, at most 2^32 − 1; 0 counts as page 1. */
function rangePage(text: string): number | null {
  if (!/^\+?\d+$/.test(text)) return null;
  const n = Number(text.replace(/^\+/, ""));
  return n <= 4294967295 ? Math.max(n, 1) : null;
}

/**
 * Whether every item of a ranges text gives the command a group of pages. The
 * command ignores an item that selects nothing (a reversed range, a page past
 * the end, a word) and, when nothing is left, splits page by page: the dialog
 * refuses such a text instead. What the command reads stays as it reads it.
 */
export function splitRangesValid(text: string, total: number): boolean {
  const items = text
    .split(",")
    .map((item) => item.trim())
    .filter((item) => item !== "");
  return (
    items.length > 0 &&
    items.every((item) => {
      const dash = item.indexOf("-");
      if (dash < 0) {
        const page = rangePage(item);
        return page !== null && page <= total;
      }
      const start = rangePage(item.slice(0, dash).trim()) ?? 1;
      const end = rangePage(item.slice(dash + 1).trim()) ?? 1;
      return start <= total && start <= end;
    })
  );
}

export function SplitDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const currentFile = useAppStore((s) => s.currentFile);
  const total = useAppStore((s) => s.pdfInfo?.page_count ?? Infinity);
  const [mode, setMode] = useState<SplitMode>("individual");
  const [everyN, setEveryN] = useState(1);
  const [ranges, setRanges] = useState("");
  const [folder, setFolder] = useState<string | null>(null);
  const [success, setSuccess] = useState(false);
  const run = useToolRun();
  useOnClosed(open, () => {
    setMode("individual");
    setEveryN(1);
    setRanges("");
    setFolder(null);
    setSuccess(false);
    run.setError(null);
  });
  const split = () =>
    run.attempt(async (begin) => {
      if (!currentFile || !folder) return;
      if (!(await confirmSignedChange(currentFile, "new_document"))) return;
      setSuccess(false);
      if (mode === "ranges" && !splitRangesValid(ranges, total)) throw t("tools_dialog.split.invalid_ranges");
      const pages = Number.isFinite(total) ? total : (await invoke<{ page_count: number }>("open_pdf", { path: currentFile })).page_count;
      const stem = outputStem(currentFile);
      const parts = Array.from({ length: splitPartCount(mode, pages, everyN, ranges) }, (_, k) => splitPartName(stem, k + 1));
      if (!(await confirmReplace(folder, parts))) return;
      begin();
      await invoke("split_pdf", {
        path: currentFile,
        outputDir: folder,
        mode,
        everyN: mode === "every-n" ? everyN : undefined,
        ranges: mode === "ranges" ? ranges : undefined,
      });
      setSuccess(true);
    });
  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={t("tools_dialog.split.title")}
      busy={run.busy}
      error={run.error}
      footer={
        <>
          <button type="button" className="kavro-button" disabled={run.busy} onClick={onClose}>{t(cancelLabelKey(success))}</button>
          <SubmitButton busy={run.busy} label={t("tools_dialog.split.submit")} busyLabel={t("tools_dialog.split.splitting")} disabled={!currentFile || !folder} onClick={() => void split()} />
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <div>
          <span className="text-[var(--muted)]">{t("tools_dialog.common.file")}: </span>
          <span>{currentFile ? fileNameOf(currentFile) : "—"}</span>
        </div>
        <fieldset className="flex flex-col gap-1">
          <legend className="mb-1 font-medium">{t("tools_dialog.split.mode_label")}</legend>
          {MODES.map(([value, key]) => (
            <label key={value} className="flex items-center gap-2">
              <input type="radio" name="split-mode" checked={mode === value} onChange={() => setMode(value)} />
              {t(key)}
            </label>
          ))}
        </fieldset>
        {mode === "every-n" && (
          <div className="flex items-center gap-2">
            <span>{t("tools_dialog.split.pages_per_file")}</span>
            <NumberField value={everyN} min={1} onChange={(v) => setEveryN(Math.max(1, v))} />
          </div>
        )}
        {mode === "ranges" && (
          <label className="flex flex-col gap-1">
            <span>{t("tools_dialog.split.ranges_label")}</span>
            <input className="kavro-input" value={ranges} placeholder={t("common.page_range_placeholder")} aria-label={t("tools_dialog.split.ranges_label")} onChange={(e) => setRanges(e.target.value)} />
          </label>
        )}
        <div>
          <div className="mb-1 font-medium">{t("tools_dialog.common.output_dir")}</div>
          <OutputFolder folder={folder} onChange={setFolder} emptyText={t("tools_dialog.common.no_folder")} disabled={run.busy} />
        </div>
        {success && <div className="text-green-700" role="status">{t("tools_dialog.split.success")}</div>}
      </div>
    </DialogFrame>
  );
}
