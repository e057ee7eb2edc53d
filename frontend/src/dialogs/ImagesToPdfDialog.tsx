// Makes a new PDF with one page per image, in the order shown. It needs no
// open document: the welcome screen mounts one of its own.
import { useState } from "react";
import { t } from "../i18n";
import { invoke } from "../shell/native";
import { CancelButton, DialogFrame, FileList, SubmitButton } from "./DialogFrame";
import { askSavePath, useOnClosed, useSavedResult, useToolRun } from "./toolRun";

const PAPERS: [string, string][] = [["a4", "A4"], ["letter", "Letter"], ["auto", "tools_dialog.images_to_pdf.paper_auto"]];
const MARGINS: [number, string][] = [[0, "margin_none"], [18, "margin_small"], [36, "margin_medium"], [72, "margin_large"]];
// The formats the native side reads (it tells them by their bytes).
const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "bmp", "tiff", "tif", "gif", "webp", "ico", "hdr", "exr", "qoi"];

export function ImagesToPdfDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [images, setImages] = useState<string[]>([]);
  const [paper, setPaper] = useState("a4");
  const [margin, setMargin] = useState(36);
  const run = useToolRun();
  const result = useSavedResult(onClose);
  const k = (key: string) => t(`tools_dialog.images_to_pdf.${key}`);
  useOnClosed(open, () => {
    setImages([]);
    setPaper("a4");
    setMargin(36);
    result.clear();
    run.setError(null);
  });
  const create = () =>
    run.attempt(async (begin, writing) => {
      if (images.length === 0) return;
      // A new run puts the last one's outcome away, as merging does.
      result.clear();
      const outputPath = await askSavePath(k("save_title"), k("save_default"));
      if (!outputPath) return;
      await writing(outputPath);
      begin();
      await invoke("images_to_pdf", { imagePaths: images, outputPath, paperSize: paper, margin });
      result.saved(outputPath);
    });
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
          <SubmitButton busy={run.busy} label={k("submit")} busyLabel={k("creating")} disabled={images.length === 0} onClick={() => void create()} />
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <FileList
          files={images}
          onChange={setImages}
          filters={[{ name: k("image_filter"), extensions: IMAGE_EXTENSIONS }]}
          addLabel={k("add_images")}
          emptyText={k("empty")}
          emptyHint={k("empty_hint")}
          reorder
          disabled={run.busy}
        />
        <div className="flex gap-3">
          <label className="flex flex-1 flex-col gap-1">
            <span>{k("paper_size")}</span>
            <select className="kavro-input" aria-label={k("paper_size")} value={paper} onChange={(e) => setPaper(e.target.value)}>
              {PAPERS.map(([value, label]) => (
                <option key={value} value={value}>{value === "auto" ? t(label) : label}</option>
              ))}
            </select>
          </label>
          <label className="flex flex-1 flex-col gap-1">
            <span>{k("margin")}</span>
            <select className="kavro-input" aria-label={k("margin")} value={margin} onChange={(e) => setMargin(Number(e.target.value))}>
              {MARGINS.map(([value, key]) => (
                <option key={value} value={value}>{k(key)}</option>
              ))}
            </select>
          </label>
        </div>
        {result.shown && (
          <div className="rounded border border-green-600/40 bg-green-600/10 p-3 text-green-700" data-testid="images-success">
            <div>{k("success")}</div>
            <div className="mt-2 flex gap-2">
              <button type="button" className="kavro-button kavro-primary" onClick={() => void result.open()}>{k("open_file")}</button>
              <button type="button" className="kavro-button" onClick={result.hide}>{k("keep_closed")}</button>
            </div>
          </div>
        )}
      </div>
    </DialogFrame>
  );
}
