// Adds a searchable text layer to the current document, into a new file or
// over the document itself. The engine is checked on every opening; without
// it the controls stay disabled.
import { useEffect, useState } from "react";
import { AlertTriangle, CheckCircle2, Loader2 } from "lucide-react";
import { countWord, plural, t } from "../i18n";
import { invoke, listen } from "../shell/native";
import { fileNameOf, stemOf } from "../lib/format";
import { nativeText } from "../lib/nativeTexts";
import { useAppStore } from "../stores/app";
import { CancelButton, DialogFrame, SubmitButton } from "./DialogFrame";
import { invokeWithNotice, OCR_NOTICE_MS } from "./invoke";
import { confirmSignedChange } from "./SignedChange";
import { askSavePath, useOnClosed, useOnOpened, useToolRun } from "./toolRun";

export const OCR_LANGUAGES: [string, string][] = [
  ["ita", "Italiano"], ["eng", "English"], ["deu", "Deutsch"], ["fra", "Français"], ["spa", "Español"], ["por", "Português"],
  ["nld", "Nederlands"], ["pol", "Polski"], ["ron", "Română"], ["ita+eng", "Italiano + English"], ["deu+eng", "Deutsch + English"],
  ["fra+eng", "Français + English"],
];

interface OcrProgress {
  current_page: number;
  total_pages: number;
  status: string;
}
interface OcrResult {
  pages_processed: number;
  output_path: string;
}

/** The share done as a whole percentage; 0 while the total is unknown. */
export function ocrPercent(p: OcrProgress): number {
  return p.total_pages > 0 ? Math.round((p.current_page * 100) / p.total_pages) : 0;
}

export function OcrDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const currentFile = useAppStore((s) => s.currentFile);
  const pageCount = useAppStore((s) => s.pdfInfo?.page_count ?? 0);
  const [language, setLanguage] = useState("ita");
  const [inPlace, setInPlace] = useState(false);
  const [engine, setEngine] = useState<"checking" | "present" | "missing">("checking");
  const [progress, setProgress] = useState<OcrProgress | null>(null);
  const [result, setResult] = useState<OcrResult | null>(null);
  const run = useToolRun();
  const k = (key: string, vars?: Record<string, string | number>) => t(`tools_dialog.ocr.${key}`, vars);
  useEffect(() => listen<OcrProgress>("ocr-progress", setProgress), []);
  useOnOpened(open, () => {
    setEngine("checking");
    invoke("ocr_check_tesseract").then(
      () => setEngine("present"),
      () => setEngine("missing"),
    );
  });
  useOnClosed(open, () => {
    setResult(null);
    setProgress(null);
    run.setError(null);
  });
  const missing = engine === "missing";
  const start = () =>
    run.attempt(async (begin, writing) => {
      if (!currentFile) return;
      setResult(null);
      setProgress(null);
      // The text layer is appended as a revision: a signed file that needs
      // repair, or a certification that forbids it, asks first.
      if (!(await confirmSignedChange(currentFile, "append"))) return;
      const outputPath = inPlace ? currentFile : await askSavePath(k("save_title"), k("save_default", { name: stemOf(currentFile) || "document" }));
      if (!outputPath) return;
      await writing(outputPath, "same");
      begin();
      const answer = await invokeWithNotice<OcrResult>("ocr_pdf", { path: currentFile, outputPath, language }, OCR_NOTICE_MS, () => run.setNotice(k("still_running")));
      setResult(answer);
    });
  const openResult = async () => {
    if (result) await useAppStore.getState().openFileFromPath(result.output_path);
    onClose();
  };
  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={k("title")}
      busy={run.busy}
      error={run.error}
      notice={run.notice}
      footer={
        result ? (
          <>
            <button type="button" className="kavro-button" onClick={onClose}>{t("tools_dialog.common.close")}</button>
            <button type="button" className="kavro-button kavro-primary" onClick={() => void openResult()}>{k("open_result")}</button>
          </>
        ) : (
          <>
            <CancelButton busy={run.busy} onClick={onClose} />
            <SubmitButton busy={run.busy} label={k("submit")} busyLabel={k("processing")} disabled={!currentFile || engine !== "present"} onClick={() => void start()} />
          </>
        )
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        {missing && (
          <div className="flex gap-2 rounded border border-red-500/40 bg-red-500/10 p-3 text-red-600" data-testid="ocr-engine-missing">
            <AlertTriangle className="h-4 w-4 shrink-0" aria-hidden />
            <div>
              <div className="font-medium">{k("engine_missing_title")}</div>
              <div>{k("engine_missing_desc")}</div>
            </div>
          </div>
        )}
        {result ? (
          <div className="flex gap-2 rounded border border-green-600/40 bg-green-600/10 p-3 text-green-700" data-testid="ocr-result">
            <CheckCircle2 className="h-4 w-4 shrink-0" aria-hidden />
            <div>
              <div className="font-medium">{k("completed")}</div>
              <div>{countWord("tools_dialog.ocr.completed_desc", result.pages_processed, { count: result.pages_processed })}</div>
            </div>
          </div>
        ) : run.busy ? (
          progress ? (
            <div className="flex flex-col gap-1" role="status" aria-live="polite">
              <div className="flex items-center gap-2">
                <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
                <span data-testid="ocr-page">{plural("tools_dialog.ocr.page_progress", progress.total_pages, { current: progress.current_page, total: progress.total_pages })}</span>
                <span className="ml-auto tabular-nums" data-testid="ocr-percent">{`${ocrPercent(progress)}%`}</span>
              </div>
              <span className="text-xs text-[var(--muted)]" data-testid="ocr-status">{nativeText(progress.status)}</span>
              <div className="h-2 rounded bg-[var(--border)]">
                <div className="h-2 rounded bg-[var(--accent)]" style={{ width: `${ocrPercent(progress)}%` }} />
              </div>
            </div>
          ) : (
            <div className="flex flex-col items-center gap-2 py-4" role="status" aria-live="polite">
              <Loader2 className="h-8 w-8 animate-spin" aria-hidden />
              {k("starting")}
            </div>
          )
        ) : (
          <>
            <div>
              <span className="font-medium">{currentFile ? fileNameOf(currentFile) : "—"}</span>
              <span className="text-[var(--muted)]">{` · ${pageCount} ${countWord("tools_dialog.ocr.page", pageCount)}`}</span>
            </div>
            <label className="flex flex-col gap-1">
              <span>{k("doc_language")}</span>
              <select className="kavro-input" aria-label={k("doc_language")} value={language} disabled={missing} onChange={(e) => setLanguage(e.target.value)}>
                {OCR_LANGUAGES.map(([value, label]) => (
                  <option key={value} value={value}>{label}</option>
                ))}
              </select>
            </label>
            <label className="flex items-center gap-2">
              <input type="checkbox" checked={inPlace} disabled={missing} onChange={(e) => setInPlace(e.target.checked)} />
              {k("replace_original")}
            </label>
          </>
        )}
      </div>
    </DialogFrame>
  );
}
