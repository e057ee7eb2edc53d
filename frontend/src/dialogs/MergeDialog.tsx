// Merges the chosen PDFs, in the order shown, into a new file; offers to open it.
import { useState } from "react";
import { t } from "../i18n";
import { invoke } from "../shell/native";
import { useAppStore } from "../stores/app";
import { DialogFrame, FileList, SubmitButton } from "./DialogFrame";
import { askSavePath, PDF_FILTER, useOnClosed, useToolRun } from "./toolRun";

export function MergeDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [files, setFiles] = useState<string[]>([]);
  const [output, setOutput] = useState<string | null>(null);
  const [boxShown, setBoxShown] = useState(false);
  const run = useToolRun();
  useOnClosed(open, () => {
    setFiles([]);
    setOutput(null);
    setBoxShown(false);
    run.setError(null);
  });
  const merge = () =>
    run.attempt(async (begin) => {
      const outputPath = await askSavePath(t("tools_dialog.merge.save_title"), "merged.pdf");
      if (!outputPath) return;
      begin();
      await invoke("merge_pdfs", { paths: files, outputPath });
      setOutput(outputPath);
      setBoxShown(true);
    });
  const openResult = async () => {
    if (output) await useAppStore.getState().openFileFromPath(output);
    onClose();
  };
  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={t("tools_dialog.merge.title")}
      busy={run.busy}
      error={run.error}
      footer={
        <>
          <button type="button" className="kavro-button" disabled={run.busy} onClick={onClose}>{t("tools_dialog.common.cancel")}</button>
          <SubmitButton busy={run.busy} label={t("tools_dialog.merge.submit")} busyLabel={t("tools_dialog.merge.merging")} disabled={files.length < 2} onClick={() => void merge()} />
        </>
      }
    >
      <FileList files={files} onChange={setFiles} filters={PDF_FILTER} emptyText={t("tools_dialog.merge.empty")} emptyHint={t("tools_dialog.merge.empty_hint")} reorder disabled={run.busy} />
      {output && boxShown && (
        <div className="mt-3 rounded border border-green-600/40 bg-green-600/10 p-3 text-sm text-green-700" data-testid="merge-success">
          <div>{t("tools_dialog.merge.success")}</div>
          <div className="mt-2 flex gap-2">
            <button type="button" className="kavro-button kavro-primary" onClick={() => void openResult()}>{t("tools_dialog.merge.open_file")}</button>
            <button type="button" className="kavro-button" onClick={() => setBoxShown(false)}>{t("tools_dialog.merge.keep_closed")}</button>
          </div>
        </div>
      )}
    </DialogFrame>
  );
}
