// A colour control: a swatch that opens a card (saturation/value square, hue
// bar, hex field, eyedropper, swatches) and a hex text field beside it.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { Pipette } from "lucide-react";

export const SWATCHES = [
  "#000000", "#ffffff", "#ef4444", "#f97316", "#f59e0b", "#eab308", "#84cc16", "#22c55e", "#10b981",
  "#14b8a6", "#06b6d4", "#0ea5e9", "#3b82f6", "#6366f1", "#8b5cf6", "#a855f7", "#d946ef", "#ec4899",
];

const HEX = /^#[0-9a-fA-F]{6}$/;

export function shownColor(value: string | undefined): string {
  return value && HEX.test(value) ? value.toLowerCase() : "#000000";
}

/** A typed colour: "#" and six hex digits, lower-cased; anything else is refused. */
export function acceptColor(text: string): string | null {
  const v = text.trim();
  return HEX.test(v) ? v.toLowerCase() : null;
}

export function hsvToHex(h: number, s: number, v: number): string {
  const c = v * s;
  const hp = (((h % 360) + 360) % 360) / 60;
  const x = c * (1 - Math.abs((hp % 2) - 1));
  const [r1, g1, b1] = hp < 1 ? [c, x, 0] : hp < 2 ? [x, c, 0] : hp < 3 ? [0, c, x] : hp < 4 ? [0, x, c] : hp < 5 ? [x, 0, c] : [c, 0, x];
  const m = v - c;
  const byte = (n: number) => Math.min(255, Math.max(0, Math.round((n + m) * 255))).toString(16).padStart(2, "0");
  return `#${byte(r1)}${byte(g1)}${byte(b1)}`;
}

export function hexToHsv(hex: string): [number, number, number] {
  const n = parseInt(shownColor(hex).slice(1), 16);
  const r = ((n >> 16) & 255) / 255;
  const g = ((n >> 8) & 255) / 255;
  const b = (n & 255) / 255;
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d > 0) h = max === r ? 60 * (((g - b) / d) % 6) : max === g ? 60 * ((b - r) / d + 2) : 60 * ((r - g) / d + 4);
  return [(h + 360) % 360, max === 0 ? 0 : d / max, max];
}

interface EyeDropperCtor {
  new (): { open(): Promise<{ sRGBHex: string }> };
}

export function ColorPicker({ value, onChange, swatchLabel, customLabel }: { value: string | undefined; onChange: (c: string) => void; swatchLabel: string; customLabel: string }) {
  const shown = shownColor(value);
  const [open, setOpen] = useState(false);
  const [text, setText] = useState(shown);
  const [hsv, setHsv] = useState(() => hexToHsv(shown));
  const card = useRef<HTMLDivElement>(null);
  const pending = useRef<string | null>(null);
  const frame = useRef(0);

  useEffect(() => {
    setText(shown);
    setHsv(hexToHsv(shown));
  }, [shown]);

  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      if (!card.current?.parentElement?.contains(e.target as Node)) setOpen(false);
    };
    const esc = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        setOpen(false);
      }
    };
    document.addEventListener("pointerdown", outside);
    document.addEventListener("keydown", esc, true);
    return () => {
      document.removeEventListener("pointerdown", outside);
      document.removeEventListener("keydown", esc, true);
    };
  }, [open]);

  // Drags report at most once per animation frame.
  const report = (c: string) => {
    pending.current = c;
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      if (pending.current) onChange(pending.current);
    });
  };

  const accept = (t: string) => {
    const c = acceptColor(t);
    if (c) onChange(c);
    else setText(shown);
  };

  const drag = (e: ReactPointerEvent<HTMLDivElement>, apply: (fx: number, fy: number) => void) => {
    const el = e.currentTarget;
    el.setPointerCapture(e.pointerId);
    const at = (ev: { clientX: number; clientY: number }) => {
      const r = el.getBoundingClientRect();
      apply(Math.min(1, Math.max(0, (ev.clientX - r.left) / r.width)), Math.min(1, Math.max(0, (ev.clientY - r.top) / r.height)));
    };
    at(e);
    const move = (ev: PointerEvent) => at(ev);
    const up = () => {
      el.removeEventListener("pointermove", move);
      el.removeEventListener("pointerup", up);
    };
    el.addEventListener("pointermove", move);
    el.addEventListener("pointerup", up);
  };
  const setFromHsv = (h: number, s: number, v: number) => {
    setHsv([h, s, v]);
    report(hsvToHex(h, s, v));
  };

  const EyeDropper = (window as unknown as { EyeDropper?: EyeDropperCtor }).EyeDropper;
  return (
    <div className="relative flex items-center gap-2">
      <button
        type="button"
        className="h-6 w-8 rounded border border-[var(--border)]"
        style={{ background: shown }}
        aria-label={swatchLabel}
        aria-expanded={open}
        data-testid="color-swatch"
        onClick={() => setOpen(!open)}
      />
      <input
        className="kavro-input h-6 w-24 font-mono text-xs"
        value={text}
        aria-label={customLabel}
        data-testid="color-text"
        onChange={(e) => setText(e.target.value)}
        onBlur={() => accept(text)}
        onKeyDown={(e) => {
          if (e.key === "Enter") accept(text);
        }}
      />
      {open && (
        <div ref={card} className="kavro-popover absolute right-0 top-8 z-50 w-56 p-2" data-testid="color-card">
          <div
            className="relative h-32 w-full cursor-crosshair rounded"
            style={{ background: `linear-gradient(to top, #000, transparent), linear-gradient(to right, #fff, transparent), ${hsvToHex(hsv[0], 1, 1)}` }}
            onPointerDown={(e) => drag(e, (fx, fy) => setFromHsv(hsv[0], fx, 1 - fy))}
          >
            <div className="pointer-events-none absolute h-3 w-3 -translate-x-1/2 -translate-y-1/2 rounded-full border-2 border-white" style={{ left: `${hsv[1] * 100}%`, top: `${(1 - hsv[2]) * 100}%` }} />
          </div>
          <div
            className="relative mt-2 h-3 w-full cursor-pointer rounded"
            style={{ background: "linear-gradient(to right, #f00, #ff0, #0f0, #0ff, #00f, #f0f, #f00)" }}
            onPointerDown={(e) => drag(e, (fx) => setFromHsv(fx * 360, hsv[1], hsv[2]))}
          >
            <div className="pointer-events-none absolute top-0 h-3 w-1 -translate-x-1/2 rounded bg-white" style={{ left: `${(hsv[0] / 360) * 100}%` }} />
          </div>
          <div className="mt-2 flex items-center gap-2">
            <div className="h-6 w-6 rounded border border-[var(--border)]" style={{ background: shown }} />
            <input
              className="kavro-input h-6 flex-1 font-mono text-xs uppercase"
              defaultValue={shown.slice(1).toUpperCase()}
              key={shown}
              aria-label={customLabel}
              onChange={(e) => {
                e.target.value = e.target.value.replace(/[^0-9a-fA-F]/g, "").slice(0, 6).toUpperCase();
              }}
              onBlur={(e) => accept(`#${e.target.value}`)}
              onKeyDown={(e) => {
                if (e.key === "Enter") accept(`#${e.currentTarget.value}`);
              }}
            />
            {EyeDropper && (
              <button
                type="button"
                className="kavro-tool-button"
                aria-label="Contagocce"
                onClick={() => {
                  new EyeDropper().open().then(
                    (r) => accept(r.sRGBHex),
                    () => {},
                  );
                }}
              >
                <Pipette className="h-4 w-4" />
              </button>
            )}
          </div>
          <div className="mt-2 grid grid-cols-9 gap-1">
            {SWATCHES.map((c) => (
              <button
                key={c}
                type="button"
                aria-label={c}
                className={`h-5 w-5 rounded border ${c === shown ? "border-2 border-[hsl(213,94%,62%)]" : "border-[var(--border)]"}`}
                style={{ background: c }}
                onClick={() => onChange(c)}
              />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
