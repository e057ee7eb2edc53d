// Runs one operation over many PDFs into a chosen folder, following the
// native side's progress events. The passwords live only in this dialog's
// state and are cleared with everything else when it closes.
import { useEffect, useState } from "react";
import { plural, t } from "../i18n";
import { invoke, listen } from "../shell/native";
import { fileNameOf } from "../lib/format";
import { DialogFrame, FileList, OutputFolder, PasswordField, SubmitButton } from "./DialogFrame";
import { failedBatchOutcome, notSmallerInputs, type BatchOutcome } from "./batchOutcome";
import { BATCH_NOTICE_MS, invokeWithNotice } from "./invoke";
import { cancelLabelKey, PDF_FILTER, useOnClosed, useToolRun } from "./toolRun";
import { confirmSignedChange } from "./SignedChange";
import { confirmReplace } from "./ReplaceFiles";
import { batchOutputNames } from "./replaceNames";

export const BATCH_OPERATIONS = ["compress", "watermark", "rotate", "password", "export_images"] as const;
export type BatchOperation = (typeof BATCH_OPERATIONS)[number];
/** The operations that make a new document, which cannot keep an input's signatures. */
const NEW_DOCUMENT_OPERATIONS: readonly BatchOperation[] = ["compress", "password"];

export interface BatchInputs {
  operation: BatchOperation;
  degrees: number;
  userPassword: string;
  ownerPassword: string;
  watermarkText: string;
}

/** The operation's parameters, or null while a required one is missing. */
export function batchParams(i: BatchInputs): Record<string, unknown> | null {
  switch (i.operation) {
    case "rotate":
      return { degrees: i.degrees };
    case "password":
      return i.userPassword === "" ? null : { user_password: i.userPassword, owner_password: i.ownerPassword };
    case "watermark":
      return i.watermarkText.trim() === "" ? null : { text: i.watermarkText };
    case "export_images":
      return { scale: 2 };
    default:
      return {};
  }
}

/** A file's size as the document information gives it; null when it cannot be read. */
async function fileSize(path: string): Promise<number | null> {
  try {
    const info = await invoke<{ file_size?: number }>("open_pdf", { path });
    return typeof info?.file_size === "number" ? info.file_size : null;
  } catch {
    return null;
  }
}

interface BatchProgress {
  current: number;
  total: number;
  file: string;
}

export function BatchDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [files, setFiles] = useState<string[]>([]);
  const [operation, setOperation] = useState<BatchOperation>("compress");
  const [degrees, setDegrees] = useState(90);
  const [userPassword, setUserPassword] = useState("");
  const [ownerPassword, setOwnerPassword] = useState("");
  const [watermarkText, setWatermarkText] = useState("BOZZA");
  const [folder, setFolder] = useState<string | null>(null);
  const [results, setResults] = useState<string[] | null>(null);
  // A batch in which files failed: what was written and what failed, once each.
  const [outcome, setOutcome] = useState<BatchOutcome | null>(null);
  const [progress, setProgress] = useState<BatchProgress | null>(null);
  // Compressed copies that came out no smaller than their input.
  const [notSmaller, setNotSmaller] = useState<string[]>([]);
  const run = useToolRun();
  const k = (key: string, vars?: Record<string, string | number>) => t(`tools_dialog.batch.${key}`, vars);
  const counted = (key: string, n: number, vars?: Record<string, string | number>) => plural(`tools_dialog.batch.${key}`, n, vars);
  useEffect(() => listen<BatchProgress>("batch-progress", setProgress), []);
  useOnClosed(open, () => {
    setFiles([]);
    setOperation("compress");
    setFolder(null);
    setResults(null);
    setOutcome(null);
    setProgress(null);
    setNotSmaller([]);
    setDegrees(90);
    setUserPassword("");
    setOwnerPassword("");
    setWatermarkText("BOZZA");
    run.setError(null);
  });
  const params = batchParams({ operation, degrees, userPassword, ownerPassword, watermarkText });
  const start = () =>
    run.attempt(async (begin) => {
      if (files.length === 0 || !folder || !params) return;
      const change = NEW_DOCUMENT_OPERATIONS.includes(operation) ? "new_document" : operation === "export_images" ? null : "append";
      if (change && !(await confirmSignedChange(files, change))) return;
      const pageCounts =
        operation === "export_images"
          ? await Promise.all(files.map((f) => invoke<{ page_count: number }>("open_pdf", { path: f }).then((i) => i.page_count, () => 0)))
          : [];
      if (!(await confirmReplace(folder, batchOutputNames(files, operation, pageCounts, folder)))) return;
      setResults(null);
      setOutcome(null);
      setNotSmaller([]);
      setProgress({ current: 0, total: files.length, file: "" });
      begin();
      const sayNotSmaller = async (written: string[], failed: BatchOutcome["failed"]) => {
        if (operation === "compress") setNotSmaller(await notSmallerInputs(files, written, failed, fileSize));
      };
      try {
        const answer = await invokeWithNotice<string[]>("batch_process", { files, operation, outputDir: folder, params }, BATCH_NOTICE_MS, () =>
          run.setNotice(k("still_running")),
        );
        const written = Array.isArray(answer) ? answer : [];
        await sayNotSmaller(written, []);
        setResults(written);
      } catch (failure) {
        const told = failedBatchOutcome(failure);
        if (!told) throw failure;
        await sayNotSmaller(told.written, told.failed);
        setOutcome(told);
      }
    });
  const labels: Record<BatchOperation, string> = {
    compress: "op_compress",
    watermark: "op_watermark",
    rotate: "op_rotate",
    password: "op_password",
    export_images: "op_export_images",
  };
  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={k("title")}
      busy={run.busy}
      error={run.error}
      notice={run.notice}
      width={540}
      footer={
        <>
          <button type="button" className="kavro-button" disabled={run.busy} onClick={onClose}>{t(cancelLabelKey(results !== null || outcome !== null))}</button>
          {results === null && outcome === null && (
            <SubmitButton busy={run.busy} label={k("submit")} busyLabel={k("processing")} disabled={files.length === 0 || !folder || !params} onClick={() => void start()} />
          )}
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <FileList files={files} onChange={setFiles} filters={PDF_FILTER} emptyText={k("empty")} emptyHint={k("empty_hint")} disabled={run.busy} />
        <div>
          <div className="mb-1 font-medium">{k("operation")}</div>
          <div className="grid grid-cols-2 gap-2">
            {BATCH_OPERATIONS.map((op) => (
              <button key={op} type="button" aria-pressed={operation === op} className={`kavro-button ${operation === op ? "kavro-primary" : ""}`} onClick={() => setOperation(op)}>
                {k(labels[op])}
              </button>
            ))}
          </div>
        </div>
        {operation === "rotate" && (
          <div role="group" aria-label={k("rotation_degrees")} className="flex items-center gap-2">
            <span>{k("rotation_degrees")}</span>
            {[90, 180, 270].map((d) => (
              <button key={d} type="button" aria-pressed={degrees === d} className={`kavro-button ${degrees === d ? "kavro-primary" : ""}`} onClick={() => setDegrees(d)}>{`${d}°`}</button>
            ))}
          </div>
        )}
        {operation === "password" && (
          <>
            <PasswordField label={k("user_password")} placeholder={k("user_password_hint")} value={userPassword} onChange={setUserPassword} />
            <PasswordField label={k("owner_password")} placeholder={k("owner_password_hint")} value={ownerPassword} onChange={setOwnerPassword} />
          </>
        )}
        {operation === "watermark" && (
          <label className="flex flex-col gap-1">
            <span>{k("watermark_text")}</span>
            <input className="kavro-input" value={watermarkText} placeholder={k("watermark_placeholder")} aria-label={k("watermark_text")} onChange={(e) => setWatermarkText(e.target.value)} />
          </label>
        )}
        <div>
          <div className="mb-1 font-medium">{t("tools_dialog.common.output_dir")}</div>
          <OutputFolder folder={folder} onChange={setFolder} emptyText={t("tools_dialog.common.no_folder_short")} disabled={run.busy} />
        </div>
        {run.busy && progress && progress.total > 0 && (
          <div className="flex flex-col gap-1" role="status">
            <div className="h-2 rounded bg-[var(--border)]">
              <div className="h-2 rounded bg-[var(--accent)]" style={{ width: `${(progress.current / progress.total) * 100}%` }} />
            </div>
            <span data-testid="batch-progress">{counted("progress", progress.total, { done: progress.current, total: progress.total })}</span>
            {progress.file && <span className="truncate text-xs text-[var(--muted)]" data-testid="batch-file">{fileNameOf(progress.file)}</span>}
          </div>
        )}
        {results && (
          <div className="text-green-700" role="status">
            <div>{counted("success", results.length)}</div>
            {folder && <div className="break-all text-xs" data-testid="batch-saved-in">{k("saved_in", { folder })}</div>}
          </div>
        )}
        {notSmaller.length > 0 && (
          <div className="flex flex-col gap-1" role="status" data-testid="batch-not-smaller">
            <div className="font-medium">{counted("not_smaller_title", notSmaller.length)}</div>
            <ul className="flex max-h-32 flex-col gap-1 overflow-auto text-xs" aria-label={counted("not_smaller_title", notSmaller.length)}>
              {notSmaller.map((f) => (
                <li key={f} title={f} className="break-words">{fileNameOf(f)}</li>
              ))}
            </ul>
          </div>
        )}
        {outcome && (
          <div className="flex flex-col gap-1" role="status" data-testid="batch-outcome">
            <div className={outcome.written.length > 0 ? "text-green-700" : "text-red-700"}>
              {counted("partial", outcome.written.length, { done: outcome.written.length, total: files.length })}
            </div>
            {outcome.written.length > 0 && folder && <div className="break-all text-xs text-green-700" data-testid="batch-saved-in">{k("saved_in", { folder })}</div>}
            <div className="font-medium text-red-700">{counted("failed_title", outcome.failed.length)}</div>
            <ul className="flex max-h-40 flex-col gap-1 overflow-auto text-xs text-red-700" aria-label={counted("failed_title", outcome.failed.length)}>
              {outcome.failed.map((f, i) => (
                // An input given twice is listed twice: its place tells the entries apart.
                <li key={`${i}:${f.file}`} title={f.file} className="break-words">
                  <span className="font-medium">{fileNameOf(f.file)}</span>: {f.reason}
                </li>
              ))}
            </ul>
          </div>
        )}
      </div>
    </DialogFrame>
  );
}
