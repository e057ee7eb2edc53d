// Stamps a text or an image on every page of the current document into a new
// file, with a preview of where and how it lands. All settings stay between
// openings.
import { useState } from "react";
import { ImageIcon, Loader2 } from "lucide-react";
import { t } from "../i18n";
import { fs, toBase64 } from "../shell/native";
import { dialogErrorText } from "../lib/errors";
import { knownFailure } from "../lib/failures";
import { fileNameOf, stemOf } from "../lib/format";
import { useAppStore } from "../stores/app";
import { DialogFrame, SubmitButton } from "./DialogFrame";
import { askOpenPath, askSavePath, cancelLabelKey, useOnClosed, useToolRun } from "./toolRun";
import { previewPlacement, previewRotate, previewTextSize, WATERMARK_FONTS, WATERMARK_POSITIONS } from "./watermarkOptions";
import { confirmSignedChange } from "./SignedChange";
import { declinedByUser, invokeWritingText } from "./MissingCharacters";

const SWATCHES = ["#888888", "#000000", "#ff0000", "#0055cc", "#008800", "#ff8800"];

function Slider(p: { label: string; value: number; min: number; max: number; shown: string; onChange: (v: number) => void }) {
  return (
    <label className="flex flex-col gap-1">
      <span className="flex justify-between"><span>{p.label}</span><span className="tabular-nums">{p.shown}</span></span>
      <input type="range" min={p.min} max={p.max} value={p.value} aria-label={p.label} onChange={(e) => p.onChange(Number(e.target.value))} />
    </label>
  );
}

export function WatermarkDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const currentFile = useAppStore((s) => s.currentFile);
  const [kind, setKind] = useState<"text" | "image">("text");
  const [text, setText] = useState("BOZZA");
  const [font, setFont] = useState("Helvetica");
  const [size, setSize] = useState(48);
  const [textRotation, setTextRotation] = useState(-45);
  const [color, setColor] = useState("#888888");
  const [image, setImage] = useState<{ data: string; name: string } | null>(null);
  const [imageScale, setImageScale] = useState(50);
  const [imageRotation, setImageRotation] = useState(0);
  const [opacity, setOpacity] = useState(30);
  const [position, setPosition] = useState("center");
  const [success, setSuccess] = useState(false);
  const run = useToolRun();
  const k = (key: string, vars?: Record<string, string | number>) => t(`tools_dialog.watermark.${key}`, vars);
  useOnClosed(open, () => {
    setSuccess(false);
    run.setError(null);
  });
  const chosenFont = WATERMARK_FONTS.find((f) => f.value === font) ?? WATERMARK_FONTS[0];
  const hasContent = kind === "text" ? text.trim() !== "" : image !== null;

  const pickImage = async () => {
    const path = await askOpenPath({ title: k("pick_image_title"), filters: [{ name: k("image_filter"), extensions: ["png", "jpg", "jpeg"] }] });
    if (!path) return;
    try {
      const bytes = await fs.readFile(path);
      setImage({ data: toBase64(bytes), name: fileNameOf(path) || k("image_default_name") });
      run.setError(null);
    } catch (failure) {
      run.setError(k("image_read_error", { error: dialogErrorText(failure) }));
    }
  };
  const apply = () =>
    run.attempt(async (begin, writing) => {
      if (!currentFile || !hasContent) return;
      if (!(await confirmSignedChange(currentFile, "append"))) return;
      const name = stemOf(currentFile) || "document";
      const outputPath = await askSavePath(k("save_title"), k("save_default", { name }));
      if (!outputPath) return;
      await writing(outputPath, "same");
      setSuccess(false);
      begin();
      const isText = kind === "text";
      try {
        await invokeWritingText("add_watermark", {
          path: currentFile,
          outputPath,
          watermarkText: isText ? text : null,
          watermarkImage: isText ? null : image!.data,
          fontSize: size,
          opacity: opacity / 100,
          rotation: isText ? textRotation : imageRotation,
          color,
          position,
          fontFamily: isText ? font : "Helvetica",
          scale: isText ? null : imageScale / 100,
        });
      } catch (failure) {
        // Cancelled at the question about characters without a font: nothing was written.
        if (declinedByUser(failure)) return;
        throw failure;
      }
      setSuccess(true);
    }, pictureNamed);
  // A picture that cannot be read is named as the user chose it.
  const pictureNamed = (failure: unknown, file: string | null) =>
    dialogErrorText(failure, knownFailure(failure)?.kind === "invalid_picture" && image ? image.name : file);

  const mime = image && /\.jpe?g$/i.test(image.name) ? "image/jpeg" : "image/png";
  const tab = (value: "text" | "image", key: string) => (
    <button type="button" role="tab" aria-selected={kind === value} className={`kavro-button flex-1 ${kind === value ? "kavro-primary" : ""}`} onClick={() => setKind(value)}>{k(key)}</button>
  );
  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={k("title")}
      busy={run.busy}
      error={run.error}
      width={560}
      footer={
        <>
          <button type="button" className="kavro-button" disabled={run.busy} onClick={onClose}>{t(cancelLabelKey(success))}</button>
          {!success && <SubmitButton busy={run.busy} label={k("submit")} busyLabel={k("applying_btn")} disabled={!currentFile || !hasContent} onClick={() => void apply()} />}
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <div className="flex gap-2" role="tablist">
          {tab("text", "tab_text")}
          {tab("image", "tab_image")}
        </div>
        {kind === "text" ? (
          <>
            <label className="flex flex-col gap-1">
              <span>{k("text_label")}</span>
              <input className="kavro-input" value={text} placeholder={k("text_placeholder")} aria-label={k("text_label")} onChange={(e) => setText(e.target.value)} />
            </label>
            <label className="flex flex-col gap-1">
              <span>{k("font")}</span>
              <select
                className="kavro-input"
                aria-label={k("font")}
                value={font}
                style={{ fontFamily: chosenFont.stack, fontWeight: chosenFont.bold ? 700 : 400, fontStyle: chosenFont.italic ? "italic" : "normal" }}
                onChange={(e) => setFont(e.target.value)}
              >
                {WATERMARK_FONTS.map((f) => (
                  <option key={f.value} value={f.value}>{f.label}</option>
                ))}
              </select>
            </label>
            <Slider label={k("size")} value={size} min={12} max={120} shown={`${size}px`} onChange={setSize} />
            <Slider label={k("rotation")} value={textRotation} min={-90} max={90} shown={`${textRotation}°`} onChange={setTextRotation} />
            <div className="flex flex-col gap-1">
              <span>{k("color")}</span>
              <div className="flex items-center gap-1" role="group" aria-label={t("properties_panel.swatches")}>
                {SWATCHES.map((c) => (
                  <button key={c} type="button" aria-label={c} aria-pressed={color === c} className="h-6 w-6 rounded border border-[var(--border)]" style={{ background: c }} onClick={() => setColor(c)} />
                ))}
                <input type="color" className="ml-2 h-6 w-10" aria-label={t("properties_panel.custom")} value={color} onChange={(e) => setColor(e.target.value)} />
              </div>
            </div>
          </>
        ) : (
          <>
            <button type="button" className="kavro-button flex w-full items-center justify-center gap-2 py-4" onClick={() => void pickImage()}>
              <ImageIcon className="h-4 w-4" aria-hidden />
              {image ? image.name : k("pick_image")}
            </button>
            <Slider label={k("scale")} value={imageScale} min={10} max={200} shown={`${imageScale}%`} onChange={setImageScale} />
            <Slider label={k("rotation")} value={imageRotation} min={-180} max={180} shown={`${imageRotation}°`} onChange={setImageRotation} />
          </>
        )}
        <Slider label={k("opacity")} value={opacity} min={10} max={100} shown={`${opacity}%`} onChange={setOpacity} />
        <label className="flex flex-col gap-1">
          <span>{k("position")}</span>
          <select className="kavro-input" aria-label={k("position")} value={position} onChange={(e) => setPosition(e.target.value)}>
            {WATERMARK_POSITIONS.map(([value, key]) => (
              <option key={value} value={value}>{t(key)}</option>
            ))}
          </select>
        </label>
        <div>
          <div className="mb-1 font-medium">{k("preview")}</div>
          <div className="relative mx-auto h-48 w-36 overflow-hidden rounded border border-[var(--border)] bg-white" data-testid="watermark-preview">
            <div className="flex flex-col gap-2 p-3">
              {Array.from({ length: 8 }, (_, i) => (
                <div key={i} className="h-1.5 rounded bg-gray-200" style={{ width: `${60 + ((i * 13) % 40)}%` }} />
              ))}
            </div>
            <div className="absolute" style={previewPlacement(position)}>
              {kind === "text" ? (
                <span
                  data-testid="watermark-preview-text"
                  style={{
                    display: "inline-block",
                    whiteSpace: "nowrap",
                    color,
                    opacity: opacity / 100,
                    transform: previewRotate(textRotation),
                    fontSize: `${previewTextSize(size)}px`,
                    fontFamily: chosenFont.stack,
                    fontWeight: chosenFont.bold ? 700 : 400,
                    fontStyle: chosenFont.italic ? "italic" : "normal",
                    letterSpacing: "0.05em",
                  }}
                >
                  {text}
                </span>
              ) : (
                image && (
                  <img
                    src={`data:${mime};base64,${image.data}`}
                    alt={k("preview_alt")}
                    style={{ maxWidth: "6rem", maxHeight: "5rem", opacity: opacity / 100, transform: `${previewRotate(imageRotation)} scale(${imageScale / 100})` }}
                  />
                )
              )}
            </div>
          </div>
        </div>
        {run.busy && (
          <div className="flex items-center gap-2" role="status" aria-live="polite"><Loader2 className="h-4 w-4 animate-spin" aria-hidden />{k("applying")}</div>
        )}
        {success && <div className="text-green-700" role="status">{k("success")}</div>}
      </div>
    </DialogFrame>
  );
}
