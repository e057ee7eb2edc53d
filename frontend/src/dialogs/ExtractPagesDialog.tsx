// Writes chosen pages of the current document into a new PDF: picked on a
// grid or typed as a page list, which is checked before anything runs.
import { useState } from "react";
import { Check } from "lucide-react";
import { countWord, plural, t } from "../i18n";
import { invoke } from "../shell/native";
import { parsePageList, stemOf } from "../lib/format";
import { useAppStore } from "../stores/app";
import { DialogFrame, SubmitButton } from "./DialogFrame";
import { reorder } from "../stores/pageIdentity";
import { askSavePath, cancelLabelKey, useOnOpened, useToolRun } from "./toolRun";
import { confirmSignedChange } from "./SignedChange";

export function ExtractPagesDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const currentFile = useAppStore((s) => s.currentFile);
  const total = useAppStore((s) => s.pdfInfo?.page_count ?? 0);
  const [mode, setMode] = useState<"pick" | "range">("pick");
  const [picked, setPicked] = useState<Set<number>>(new Set());
  const [range, setRange] = useState("");
  const [success, setSuccess] = useState(false);
  const run = useToolRun();
  useOnOpened(open, () => {
    setPicked(new Set());
    setRange("");
    setSuccess(false);
    run.setError(null);
  });
  const pages = mode === "pick" ? [...picked].sort((a, b) => a - b) : (parsePageList(range, total) ?? []);
  const toggle = (i: number) => {
    const next = new Set(picked);
    if (next.has(i)) next.delete(i);
    else next.add(i);
    setPicked(next);
  };
  const extract = () =>
    run.attempt(async (begin, writing) => {
      if (!currentFile) return;
      if (pages.length === 0) throw t("tools_dialog.extract.min_one_page");
      if (!(await confirmSignedChange(currentFile, "new_document"))) return;
      const name = currentFile ? stemOf(currentFile) : "extracted";
      const outputPath = await askSavePath(t("tools_dialog.extract.save_title"), t("tools_dialog.extract.save_default", { name }));
      if (!outputPath) return;
      await writing(outputPath, reorder(pages));
      setSuccess(false);
      begin();
      await invoke("extract_pages", { path: currentFile, pages, outputPath });
      setSuccess(true);
    });
  const modeButton = (value: "pick" | "range", key: string) => (
    <button type="button" className={`kavro-button flex-1 ${mode === value ? "kavro-primary" : ""}`} aria-pressed={mode === value} onClick={() => setMode(value)}>
      {t(key)}
    </button>
  );
  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={t("tools_dialog.extract.title")}
      busy={run.busy}
      closableWhileBusy
      error={run.error}
      footer={
        <>
          <button type="button" className="kavro-button" disabled={run.busy} onClick={onClose}>{t(cancelLabelKey(success))}</button>
          <SubmitButton busy={run.busy} label={t("tools_dialog.extract.submit")} busyLabel={t("tools_dialog.extract.extracting")} disabled={!currentFile || pages.length === 0} onClick={() => void extract()} />
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <div className="flex gap-2">
          {modeButton("pick", "tools_dialog.extract.mode_pick")}
          {modeButton("range", "tools_dialog.extract.mode_range")}
        </div>
        {mode === "pick" ? (
          <div>
            <div className="mb-2 flex items-center gap-3">
              <span className="flex-1 font-medium">{t("tools_dialog.extract.pages_count", { selected: picked.size, total })}</span>
              <button type="button" className="text-[var(--accent)] underline" onClick={() => setPicked(new Set(Array.from({ length: total }, (_, i) => i)))}>{t("tools_dialog.extract.select_all")}</button>
              <button type="button" className="text-[var(--accent)] underline" onClick={() => setPicked(new Set())}>{t("tools_dialog.extract.select_none")}</button>
            </div>
            <div className="grid grid-cols-8 gap-1" data-testid="extract-grid">
              {Array.from({ length: total }, (_, i) => (
                <button key={i} type="button" aria-pressed={picked.has(i)} className={`kavro-button px-0 ${picked.has(i) ? "kavro-primary" : ""}`} onClick={() => toggle(i)}>
                  {i + 1}
                </button>
              ))}
            </div>
          </div>
        ) : (
          <label className="flex flex-col gap-1">
            <span>{t("tools_dialog.extract.range_label")}</span>
            <input className="kavro-input" value={range} placeholder={t("tools_dialog.extract.range_placeholder")} aria-label={t("tools_dialog.extract.range_label")} onChange={(e) => setRange(e.target.value)} />
            <span className="text-xs text-[var(--muted)]">{t("tools_dialog.extract.range_hint")}</span>
          </label>
        )}
        <div data-testid="extract-summary">
          {pages.length > 0
            ? plural("tools_dialog.extract.summary", pages.length, { unit: countWord("tools_dialog.extract.page", pages.length) })
            : t("tools_dialog.extract.no_pages")}
        </div>
        {success && (
          <div className="flex items-center gap-1 text-green-700" role="status">
            <Check className="h-4 w-4" aria-hidden />
            {t("tools_dialog.extract.success")}
          </div>
        )}
      </div>
    </DialogFrame>
  );
}
