// Merges the chosen PDFs, in the order shown, into a new file; offers to open it.
import { useState } from "react";
import { t } from "../i18n";
import { invoke } from "../shell/native";
import { CancelButton, DialogFrame, FileList, SubmitButton } from "./DialogFrame";
import { askSavePath, PDF_FILTER, useOnClosed, useSavedResult, useToolRun } from "./toolRun";
import { confirmSignedChange } from "./SignedChange";

export function MergeDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [files, setFiles] = useState<string[]>([]);
  const run = useToolRun();
  const result = useSavedResult(onClose);
  useOnClosed(open, () => {
    setFiles([]);
    result.clear();
    run.setError(null);
  });
  const merge = () =>
    run.attempt(async (begin, writing) => {
      if (!(await confirmSignedChange(files, "new_document"))) return;
      // A new run puts the last one's outcome away, so a failure never sits beside an old success.
      result.clear();
      const outputPath = await askSavePath(t("tools_dialog.merge.save_title"), "merged.pdf");
      if (!outputPath) return;
      await writing(outputPath);
      begin();
      await invoke("merge_pdfs", { paths: files, outputPath });
      result.saved(outputPath);
    });
  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={t("tools_dialog.merge.title")}
      busy={run.busy}
      error={run.error}
      footer={
        <>
          <CancelButton busy={run.busy} onClick={onClose} />
          <SubmitButton busy={run.busy} label={t("tools_dialog.merge.submit")} busyLabel={t("tools_dialog.merge.merging")} disabled={files.length < 2} onClick={() => void merge()} />
        </>
      }
    >
      <FileList files={files} onChange={setFiles} filters={PDF_FILTER} emptyText={t("tools_dialog.merge.empty")} emptyHint={t("tools_dialog.merge.empty_hint")} reorder disabled={run.busy} />
      {result.shown && (
        <div className="mt-3 rounded border border-green-600/40 bg-green-600/10 p-3 text-sm text-green-700" data-testid="merge-success">
          <div>{t("tools_dialog.merge.success")}</div>
          <div className="mt-2 flex gap-2">
            <button type="button" className="kavro-button kavro-primary" onClick={() => void result.open()}>{t("tools_dialog.merge.open_file")}</button>
            <button type="button" className="kavro-button" onClick={result.hide}>{t("tools_dialog.merge.keep_closed")}</button>
          </div>
        </div>
      )}
    </DialogFrame>
  );
}
