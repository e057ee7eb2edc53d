// Where the visible signature goes: a page and a box drawn on its preview,
// as fractions of the page as shown (top-left origin). The native side turns
// them into the page's own coordinates, rotated pages included.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { Loader2 } from "lucide-react";
import { invoke } from "../shell/native";
import { pngSource, type RenderedPage } from "../viewer/render";
import { t } from "../i18n";
import { NumberField } from "../dialogs/DialogFrame";

export interface SignatureBox {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Bottom right of the first page: 55..95 % of the width, 85..97 % of the height. */
export const DEFAULT_SIGNATURE_BOX: SignatureBox = { page: 0, x: 0.55, y: 0.85, width: 0.4, height: 0.12 };
const PREVIEW_SCALE = 0.4;
const MIN_BOX = { width: 0.02, height: 0.01 };

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

export function SignatureBoxPicker(p: { path: string; pageCount: number; box: SignatureBox; onChange: (b: SignatureBox) => void; disabled?: boolean }) {
  const [preview, setPreview] = useState<string | null>(null);
  const [draft, setDraft] = useState<SignatureBox | null>(null);
  const start = useRef<{ x: number; y: number } | null>(null);
  const area = useRef<HTMLDivElement>(null);
  const seq = useRef(0);

  useEffect(() => {
    const n = ++seq.current;
    setPreview(null);
    invoke<RenderedPage>("render_page", { path: p.path, pageIndex: p.box.page, options: { scale: PREVIEW_SCALE } }).then(
      (r) => n === seq.current && setPreview(pngSource(r)),
      () => undefined,
    );
  }, [p.path, p.box.page]);

  const at = (e: ReactPointerEvent) => {
    const b = area.current!.getBoundingClientRect();
    return { x: clamp01((e.clientX - b.left) / b.width), y: clamp01((e.clientY - b.top) / b.height) };
  };
  const boxFrom = (a: { x: number; y: number }, b: { x: number; y: number }): SignatureBox => ({
    page: p.box.page,
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.abs(a.x - b.x),
    height: Math.abs(a.y - b.y),
  });
  const shown = draft ?? p.box;

  return (
    <div className="flex flex-col gap-1" data-testid="signature-box-picker">
      <div className="flex items-center justify-between gap-2">
        <span>{t("tools_dialog.x509.box_label")}</span>
        <span className="flex items-center gap-1 text-xs">
          {t("tools_dialog.x509.box_page")}
          <NumberField
            value={p.box.page + 1}
            min={1}
            max={Math.max(1, p.pageCount)}
            onChange={(v) => p.onChange({ ...p.box, page: v - 1 })}
          />
        </span>
      </div>
      <div
        ref={area}
        className={`relative mx-auto w-48 select-none border border-[var(--border)] bg-white ${p.disabled ? "pointer-events-none opacity-60" : "cursor-crosshair"}`}
        data-testid="signature-box-area"
        onPointerDown={(e) => {
          e.preventDefault();
          e.currentTarget.setPointerCapture(e.pointerId);
          start.current = at(e);
        }}
        onPointerMove={(e) => start.current && setDraft(boxFrom(start.current, at(e)))}
        onPointerUp={(e) => {
          const s = start.current;
          start.current = null;
          setDraft(null);
          if (!s) return;
          const b = boxFrom(s, at(e));
          if (b.width > MIN_BOX.width && b.height > MIN_BOX.height) p.onChange(b);
        }}
      >
        {preview ? (
          <img src={preview} alt="" className="block w-full" draggable={false} data-testid="signature-box-preview" />
        ) : (
          <div className="flex aspect-[3/4] items-center justify-center">
            <Loader2 className="h-5 w-5 animate-spin text-neutral-400" aria-hidden />
          </div>
        )}
        <div
          className="pointer-events-none absolute border-2 border-blue-600 bg-blue-500/20"
          data-testid="signature-box"
          style={{ left: `${shown.x * 100}%`, top: `${shown.y * 100}%`, width: `${shown.width * 100}%`, height: `${shown.height * 100}%` }}
        />
      </div>
    </div>
  );
}
