// Turns a drawn, typed or uploaded signature into a signature annotation.
// The dialog shows white ink on its dark pad; drawn and typed signatures are
// exported in dark ink on a transparent background, so they show on paper.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { Loader2, Upload } from "lucide-react";
import { DialogFrame } from "../dialogs/DialogFrame";
import { newAnnotationId, useAnnotationStore, type SignatureArea } from "../stores/annotations";
import { useAppStore } from "../stores/app";
import { dialog, fs, toBase64 } from "../shell/native";
import { describeError } from "../lib/errors";
import { t } from "../i18n";

export const SIGNATURE_FONTS = ["'Dancing Script', cursive", "'Caveat', cursive", "'Great Vibes', cursive", "serif"];
export const PAD_WIDTH = 400;
export const PAD_HEIGHT = 120;
/** The colour drawn and typed signatures are exported in. */
export const INK = "#1b2a4a";
const DEFAULT_AREA = { x: 0.2, y: 0.8, width: 0.3, height: 0.1 };

type Tab = "draw" | "type" | "upload";

/** The canvas's drawing in dark ink, as a PNG data URL; transparent where nothing was drawn. */
export function darkInkPng(source: HTMLCanvasElement): string {
  const out = document.createElement("canvas");
  out.width = source.width;
  out.height = source.height;
  const ctx = out.getContext("2d")!;
  ctx.drawImage(source, 0, 0);
  ctx.globalCompositeOperation = "source-in";
  ctx.fillStyle = INK;
  ctx.fillRect(0, 0, out.width, out.height);
  return out.toDataURL("image/png");
}

/**
 * Waits until the face the typed signature is drawn with has loaded for its
 * letters: a canvas does not wait for a web font, and would draw the
 * fallback face instead.
 */
export async function loadSignatureFont(name: string, font: string): Promise<void> {
  try {
    await document.fonts?.load(`48px ${font}`, name);
  } catch {
    /* the fallback face is drawn */
  }
}

export function typedSignaturePng(name: string, font: string): string | null {
  if (!name.trim()) return null;
  const c = document.createElement("canvas");
  c.width = PAD_WIDTH;
  c.height = PAD_HEIGHT;
  const ctx = c.getContext("2d")!;
  ctx.fillStyle = "#ffffff";
  ctx.font = `48px ${font}`;
  ctx.textBaseline = "middle";
  ctx.fillText(name, 16, 60);
  return darkInkPng(c);
}

/** The media type of an image picked by its file name. */
export function imageMediaType(path: string): string {
  const ext = (path.split(".").pop() ?? "").toLowerCase();
  return ext === "jpg" || ext === "jpeg" ? "image/jpeg" : `image/${ext}`;
}

export function SignatureDialog({ open, onClose, target }: { open: boolean; onClose: () => void; target: SignatureArea | null }) {
  const [tab, setTab] = useState<Tab>("draw");
  const [drawn, setDrawn] = useState(false);
  const [name, setName] = useState("");
  const [font, setFont] = useState(SIGNATURE_FONTS[0]);
  const [image, setImage] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const drawing = useRef(false);

  useEffect(() => {
    if (!open) return;
    setDrawn(false);
    setName("");
    setImage(null);
    setError(null);
  }, [open]);

  const at = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    return [((e.clientX - r.left) / r.width) * PAD_WIDTH, ((e.clientY - r.top) / r.height) * PAD_HEIGHT] as const;
  };
  const down = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    if (e.button !== 0) return;
    const ctx = e.currentTarget.getContext("2d")!;
    ctx.strokeStyle = "#ffffff";
    ctx.lineWidth = 2.5;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    ctx.beginPath();
    ctx.moveTo(...at(e));
    drawing.current = true;
    setDrawn(true);
  };
  const move = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    if (!drawing.current) return;
    const ctx = e.currentTarget.getContext("2d")!;
    ctx.lineTo(...at(e));
    ctx.stroke();
  };
  const end = () => {
    drawing.current = false;
  };

  const upload = async () => {
    setError(null);
    let picked: string | string[] | null;
    try {
      picked = await dialog.open({ multiple: false, filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp"] }] });
    } catch {
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    setLoading(true);
    try {
      const bytes = await fs.readFile(path);
      setImage(`data:${imageMediaType(path)};base64,${toBase64(bytes)}`);
    } catch (err) {
      setError(describeError(err));
    } finally {
      setLoading(false);
    }
  };

  const ready = tab === "draw" ? drawn : tab === "type" ? !!name.trim() : !!image;
  const submit = async () => {
    if (tab === "type") await loadSignatureFont(name, font);
    const data = tab === "draw" ? (canvas.current ? darkInkPng(canvas.current) : null) : tab === "type" ? typedSignaturePng(name, font) : image;
    if (!data) return;
    const page = useAppStore.getState().currentPage;
    const area = target ?? { ...DEFAULT_AREA, pageIndex: page };
    const store = useAnnotationStore.getState();
    store.addAnnotation({
      id: newAnnotationId(),
      type: "signature",
      pageIndex: area.pageIndex,
      x: area.x,
      y: area.y,
      width: area.width,
      height: area.height,
      color: "#ffffff",
      opacity: 1,
      signatureData: data,
      signatureType: tab,
      createdAt: Date.now(),
    });
    store.setActiveTool("select");
    onClose();
  };

  const tabButton = (id: Tab, key: string) => (
    <button
      type="button"
      role="tab"
      aria-selected={tab === id}
      className={`flex-1 rounded px-3 py-1.5 text-sm ${tab === id ? "bg-[var(--accent)] text-white" : "hover:bg-[var(--hover)]"}`}
      data-testid={`signature-tab-${id}`}
      onClick={() => setTab(id)}
    >
      {t(key)}
    </button>
  );

  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={t("tools_dialog.signature.title")}
      error={error}
      width={480}
      footer={
        <>
          <button type="button" className="kavro-button" onClick={onClose}>
            {t("tools_dialog.common.cancel")}
          </button>
          <button type="button" className="kavro-button kavro-primary" disabled={!ready} data-testid="signature-submit" onClick={() => void submit()}>
            {t("tools_dialog.signature.submit")}
          </button>
        </>
      }
    >
      <div className="mb-3 flex gap-1 rounded bg-[var(--bg)] p-1" role="tablist">
        {tabButton("draw", "tools_dialog.signature.tab_draw")}
        {tabButton("type", "tools_dialog.signature.tab_type")}
        {tabButton("upload", "tools_dialog.signature.tab_upload")}
      </div>
      {tab === "draw" && (
        <div>
          <div className="relative overflow-hidden rounded border border-[var(--border)] bg-[#1f2937]">
            <canvas
              // Mounted afresh each time the draw tab shows: a clean pad.
              ref={canvas}
              width={PAD_WIDTH}
              height={PAD_HEIGHT}
              className="block w-full cursor-crosshair"
              style={{ aspectRatio: `${PAD_WIDTH} / ${PAD_HEIGHT}`, touchAction: "none" }}
              data-testid="signature-pad"
              onPointerDown={down}
              onPointerMove={move}
              onPointerUp={end}
              onPointerLeave={end}
            />
            <div className="pointer-events-none absolute inset-x-4 border-t border-dashed border-white/30" style={{ bottom: "30%" }} />
          </div>
          <button
            type="button"
            className="kavro-button mt-2 text-xs"
            onClick={() => {
              canvas.current?.getContext("2d")?.clearRect(0, 0, PAD_WIDTH, PAD_HEIGHT);
              setDrawn(false);
            }}
          >
            {t("tools_dialog.signature.clear")}
          </button>
        </div>
      )}
      {tab === "type" && (
        <div>
          <input
            className="kavro-input mb-3 w-full"
            value={name}
            placeholder={t("tools_dialog.signature.name_placeholder")}
            aria-label={t("tools_dialog.signature.name_aria")}
            data-testid="signature-name"
            onChange={(e) => setName(e.target.value)}
          />
          <div className="grid grid-cols-2 gap-2">
            {SIGNATURE_FONTS.map((f) => (
              <button
                key={f}
                type="button"
                aria-pressed={font === f}
                className="kavro-button truncate py-3 text-2xl"
                data-testid="signature-font"
                style={{ fontFamily: f }}
                onClick={() => setFont(f)}
              >
                {name.trim() ? name : t("tools_dialog.signature.sample")}
              </button>
            ))}
          </div>
        </div>
      )}
      {tab === "upload" && (
        <div>
          {loading ? (
            <div className="flex items-center justify-center gap-2 py-8 text-sm" role="status">
              <Loader2 className="h-5 w-5 animate-spin" aria-hidden />
              {t("common.loading")}
            </div>
          ) : image ? (
            <div className="flex flex-col items-center gap-2">
              <img src={image} alt={t("tools_dialog.signature.image_alt")} className="max-h-32 max-w-full rounded bg-white p-2" data-testid="signature-image" />
              <button type="button" className="kavro-button text-xs" onClick={() => setImage(null)}>
                {t("tools_dialog.signature.change_image")}
              </button>
            </div>
          ) : (
            <button type="button" className="kavro-button flex w-full flex-col items-center gap-2 py-8" data-testid="signature-upload" onClick={() => void upload()}>
              <Upload className="h-6 w-6" aria-hidden />
              {t("tools_dialog.signature.upload_prompt")}
            </button>
          )}
        </div>
      )}
    </DialogFrame>
  );
}
