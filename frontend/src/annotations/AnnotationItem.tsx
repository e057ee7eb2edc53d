// One annotation as the page draws it, in overlay units. Each record is drawn
// the way flattening will burn it (same outline, stroke width, line ends,
// arrow head and text baseline), so the saved file shows what the screen did.
// Text and images from the user are rendered as data: text as text nodes,
// images only from PNG, JPEG or WebP data URLs.
import { memo, useEffect, useLayoutEffect, useRef, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { StickyNote, X } from "lucide-react";
import type { Annotation, AnnotationEffects } from "../stores/annotations";
import { useAnnotationStore } from "../stores/annotations";
import { t } from "../i18n";
import { isDeleteKey } from "../frame/keys";
import { arrowHead, lineEnds, safeImageSource, UNITS_PER_POINT } from "./geometry";
import { useFocusHold } from "../stores/editing";

export const FONT_STACKS: Record<string, string> = {
  Helvetica: "Helvetica, Arial, sans-serif",
  Times: "'Times New Roman', Times, serif",
  Courier: "'Courier New', Courier, monospace",
};
export const fontStack = (family?: string) => FONT_STACKS[family ?? ""] ?? FONT_STACKS.Helvetica;

/** Underline and strikethrough: the file's line width (1.25 pt) and heights. */
const MARKUP_WIDTH = 1.25 * UNITS_PER_POINT;
const UNDERLINE_AT = 0.88;

export interface ItemProps {
  record: Annotation;
  W: number;
  H: number;
  selected: boolean;
  /** Overlay units per screen pixel, for hit areas. */
  unit: number;
  onPress: (e: ReactPointerEvent, a: Annotation) => void;
}

const isHex = (c: string | undefined): c is string => !!c && /^#[0-9a-fA-F]{6}/.test(c);

function closedStyle(a: Annotation) {
  const fill = a.fill && a.fill !== "none" && isHex(a.fill) ? a.fill.slice(0, 7) : "none";
  return {
    stroke: a.color,
    strokeWidth: a.strokeWidth ?? 2,
    strokeOpacity: (a.strokeOpacity ?? 1) * a.opacity,
    fill,
    fillOpacity: fill === "none" ? undefined : (a.fillOpacity ?? 1) * a.opacity,
    strokeLinejoin: "miter" as const,
  };
}

/** The outline of a closed shape, drawn with the given paint. */
function closedShape(a: Annotation, W: number, H: number, paint: Record<string, unknown>): ReactNode {
  const X = a.x * W;
  const Y = a.y * H;
  const w = a.width * W;
  const h = a.height * H;
  switch (a.type) {
    case "rectangle":
      return <rect x={X} y={Y} width={w} height={h} {...paint} />;
    case "ellipse":
      return <ellipse cx={X + w / 2} cy={Y + h / 2} rx={Math.max(1, w / 2)} ry={Math.max(1, h / 2)} {...paint} />;
    case "triangle":
      return <polygon points={`${X + w / 2},${Y} ${X + w},${Y + h} ${X},${Y + h}`} {...paint} />;
    case "diamond":
      return <polygon points={`${X + w / 2},${Y} ${X + w},${Y + h / 2} ${X + w / 2},${Y + h} ${X},${Y + h / 2}`} {...paint} />;
    case "polygon": {
      const pts = a.shapePoints ?? [];
      if (pts.length < 2) return null;
      return <polygon points={pts.map((p) => `${p.x * W},${p.y * H}`).join(" ")} {...paint} />;
    }
  }
  return null;
}

/** The drawing of a vector record, without hit areas. */
function vectorShape(a: Annotation, W: number, H: number): ReactNode {
  const X = a.x * W;
  const Y = a.y * H;
  const w = a.width * W;
  const h = a.height * H;
  const sw = a.strokeWidth ?? 2;
  switch (a.type) {
    case "highlight":
      return (a.rects ?? [a]).map((r, i) => (
        <rect key={i} x={r.x * W} y={r.y * H} width={r.width * W} height={r.height * H} fill={a.color} fillOpacity={a.opacity} />
      ));
    case "underline":
    case "strikethrough":
      return (a.rects ?? [a]).map((r, i) => {
        const y = (r.y + r.height * (a.type === "underline" ? UNDERLINE_AT : 0.5)) * H;
        return <line key={i} x1={r.x * W} x2={(r.x + r.width) * W} y1={y} y2={y} stroke={a.color} strokeWidth={MARKUP_WIDTH} strokeOpacity={a.opacity} />;
      });
    case "rectangle":
    case "ellipse":
    case "triangle":
    case "diamond":
    case "polygon":
      return closedShape(a, W, H, closedStyle(a));
    case "freehand": {
      const pts = a.points ?? [];
      if (pts.length < 2) return null;
      return (
        <polyline
          points={pts.map((p) => `${p.x * W},${p.y * H}`).join(" ")}
          fill="none"
          stroke={a.color}
          strokeWidth={sw}
          strokeOpacity={a.opacity}
          strokeLinecap="round"
          strokeLinejoin="round"
        />
      );
    }
    case "line":
    case "arrow": {
      const [s, e] = lineEnds(a);
      const p0 = { x: s.x * W, y: s.y * H };
      const p1 = { x: e.x * W, y: e.y * H };
      const head = a.type === "arrow" ? arrowHead(p0, p1, sw) : [];
      return (
        <>
          <line x1={p0.x} y1={p0.y} x2={p1.x} y2={p1.y} stroke={a.color} strokeWidth={sw} strokeOpacity={a.opacity} />
          {head.length > 0 && <polygon points={head.map((p) => `${p.x},${p.y}`).join(" ")} fill={a.color} fillOpacity={a.opacity} />}
        </>
      );
    }
    case "redact": {
      const size = Math.min(w * 0.15, 12);
      return (
        <>
          <rect x={X} y={Y} width={w} height={h} fill={a.color} fillOpacity={a.opacity} stroke="#dc2626" strokeWidth={1.5} strokeDasharray="4 2" />
          <text x={X + w / 2} y={Y + h / 2} fill="#fff" fontWeight="bold" fontSize={size} textAnchor="middle" dominantBaseline="central" style={{ userSelect: "none" }}>
            {a.label ?? "REDACTED"}
          </text>
        </>
      );
    }
    case "signature": {
      const src = safeImageSource(a.signatureData);
      const tinted = a.color.toLowerCase() !== "#ffffff";
      return (
        <>
          {tinted && <rect x={X} y={Y} width={w} height={h} fill={`${a.color}20`} stroke={a.color} strokeWidth={1} strokeOpacity={0.6} />}
          {src && <image href={src} x={X} y={Y} width={w} height={h} preserveAspectRatio="xMidYMid meet" opacity={a.opacity} />}
        </>
      );
    }
  }
  return null;
}

/** The invisible hit area of a vector record: its own outline, widened. */
function hitShape(a: Annotation, W: number, H: number, unit: number): ReactNode {
  const sw = a.strokeWidth ?? 2;
  const wide = Math.max(12 * unit, sw + 8 * unit);
  const hit = { stroke: "transparent", fill: "none", strokeWidth: wide, pointerEvents: "stroke" as const };
  switch (a.type) {
    case "underline":
    case "strikethrough":
      return (a.rects ?? [a]).map((r, i) => {
        const y = (r.y + r.height * (a.type === "underline" ? UNDERLINE_AT : 0.5)) * H;
        return <line key={i} x1={r.x * W} x2={(r.x + r.width) * W} y1={y} y2={y} {...hit} strokeWidth={12 * unit} />;
      });
    case "freehand":
      return <polyline points={(a.points ?? []).map((p) => `${p.x * W},${p.y * H}`).join(" ")} {...hit} />;
    case "rectangle":
    case "ellipse":
    case "triangle":
    case "diamond":
    case "polygon":
      return closedShape(a, W, H, hit);
    case "line":
    case "arrow": {
      const [s, e] = lineEnds(a);
      return <line x1={s.x * W} y1={s.y * H} x2={e.x * W} y2={e.y * H} {...hit} />;
    }
  }
  return null;
}

/** The filter and extrusion of a record's effects; page only. */
function effectsFilter(id: string, fx: AnnotationEffects | undefined): ReactNode {
  if (!fx || !Object.values(fx).some((e) => e?.enabled)) return null;
  const parts: ReactNode[] = [];
  let last = "SourceGraphic";
  if (fx.blur?.enabled && fx.blur.radius > 0) {
    parts.push(<feGaussianBlur key="b" in={last} stdDeviation={fx.blur.radius} result="fxBlur" />);
    last = "fxBlur";
  }
  if (fx.dropShadow?.enabled) {
    const d = fx.dropShadow;
    parts.push(<feDropShadow key="d" in={last} dx={d.offsetX} dy={d.offsetY} stdDeviation={d.blur / 2} floodColor={d.color} floodOpacity={0.6} result="fxShadow" />);
    last = "fxShadow";
  }
  if (fx.outerGlow?.enabled) {
    const g = fx.outerGlow;
    parts.push(
      <feGaussianBlur key="g1" in="SourceAlpha" stdDeviation={g.blur} result="fxGlowBlur" />,
      <feFlood key="g2" floodColor={g.color} floodOpacity={g.opacity} result="fxGlowColor" />,
      <feComposite key="g3" in="fxGlowColor" in2="fxGlowBlur" operator="in" result="fxGlow" />,
      <feMerge key="g4" result="fxGlowed">
        <feMergeNode in="fxGlow" />
        <feMergeNode in={last} />
      </feMerge>,
    );
    last = "fxGlowed";
  }
  if (fx.bevel?.enabled) {
    const b = fx.bevel;
    parts.push(
      <feGaussianBlur key="v1" in="SourceAlpha" stdDeviation={1} result="fxBevelBlur" />,
      <feDiffuseLighting key="v2" in="fxBevelBlur" surfaceScale={b.height} diffuseConstant={0.8} lightingColor="#ffffff" result="fxLight">
        <feDistantLight azimuth={b.angle} elevation={(0.8 * 180) / Math.PI} />
      </feDiffuseLighting>,
      <feComposite key="v3" in="fxLight" in2="SourceAlpha" operator="in" result="fxBevel" />,
      <feMerge key="v4" result="fxBevelled">
        <feMergeNode in="fxBevel" />
        <feMergeNode in={last} />
      </feMerge>,
    );
    last = "fxBevelled";
  }
  if (parts.length === 0) return null;
  return (
    <filter id={id} x="-50%" y="-50%" width="250%" height="250%" colorInterpolationFilters="sRGB">
      {parts}
    </filter>
  );
}

function extrusion(a: Annotation, drawing: ReactNode): ReactNode {
  const e = a.effects?.extrude3d;
  if (!e?.enabled || e.depth <= 0) return null;
  const rad = (e.angle * Math.PI) / 180;
  const copies: ReactNode[] = [];
  for (let i = e.depth; i >= 1; i--) {
    copies.push(
      <g
        key={i}
        transform={`translate(${Math.cos(rad) * i} ${Math.sin(rad) * i})`}
        opacity={1 - (i / e.depth) * 0.4}
        style={{ filter: "brightness(0.7)" }}
        fill={e.color}
        stroke={e.color}
      >
        {drawing}
      </g>,
    );
  }
  return copies;
}

const HTML_TYPES = new Set(["text", "sticky-note"]);

function AnnotationItemImpl({ record: a, W, H, selected, unit, onPress }: ItemProps) {
  const rotation = a.rotation ?? 0;
  const cx = (a.x + a.width / 2) * W;
  const cy = (a.y + a.height / 2) * H;
  const filterId = `kavro-fx-${a.id.replace(/[^A-Za-z0-9_-]/g, "_")}`;
  const filter = effectsFilter(filterId, a.effects);
  const press = (e: ReactPointerEvent) => onPress(e, a);
  const cursor = a.locked ? "not-allowed" : "grab";
  const label = t(`properties_panel.type_${a.type.replace(/-/g, "_")}`);

  if (HTML_TYPES.has(a.type)) {
    return (
      <div
        className="absolute"
        data-annotation-id={a.id}
        data-annotation-type={a.type}
        style={{
          left: a.x * W,
          top: a.y * H,
          transform: rotation ? `rotate(${rotation}deg)` : undefined,
          transformOrigin: `${(a.width * W) / 2}px ${(a.height * H) / 2}px`,
          filter: filter ? `url(#${filterId})` : undefined,
        }}
      >
        {filter && (
          <svg width={0} height={0} className="absolute">
            {filter}
          </svg>
        )}
        {a.type === "text" ? <TextBox a={a} W={W} H={H} selected={selected} onPress={press} cursor={cursor} /> : <Note a={a} W={W} H={H} onPress={press} />}
      </div>
    );
  }

  const drawing = vectorShape(a, W, H);
  const X = a.x * W;
  const Y = a.y * H;
  // Closed drawings are hit where they are painted; strokes through a wider invisible line.
  const hit = hitShape(a, W, H, unit);
  const boxHit = a.type === "signature" || a.type === "redact" || a.type === "highlight";
  return (
    <svg className="pointer-events-none absolute left-0 top-0 overflow-visible" width={W} height={H} data-annotation-id={a.id} data-annotation-type={a.type}>
      {filter && <defs>{filter}</defs>}
      <g
        transform={rotation ? `rotate(${rotation} ${cx} ${cy})` : undefined}
        filter={filter ? `url(#${filterId})` : undefined}
        onPointerDown={press}
        style={{ cursor }}
        role="button"
        tabIndex={0}
        aria-label={label}
        data-testid="annotation"
        onFocus={() => useAnnotationStore.getState().selectAnnotation(a.id)}
      >
        {extrusion(a, drawing)}
        <g style={{ pointerEvents: "visiblePainted" }}>{drawing}</g>
        {boxHit && <rect x={X} y={Y} width={a.width * W} height={a.height * H} fill="transparent" style={{ pointerEvents: "all" }} />}
        {hit}
      </g>
    </svg>
  );
}

export const AnnotationItem = memo(AnnotationItemImpl);

/** The text box: its first baseline and left edge where flattening puts them. */
function TextBox({ a, W, H, selected, onPress, cursor }: { a: Annotation; W: number; H: number; selected: boolean; onPress: (e: ReactPointerEvent) => void; cursor: string }) {
  const size = (a.fontSize ?? 10) * UNITS_PER_POINT;
  const area = useRef<HTMLTextAreaElement>(null);
  // Typing holds off the timed save, whose reload would close the box.
  const typing = useFocusHold();
  const minW = Math.max(10, size * 0.9);
  const minH = Math.max(12, size * 1.35);
  // Flattening starts 2 pt in from the left and puts the first baseline
  // 0.82 × size + 2 pt below the top; a line box of 1.2 × size puts it about
  // 0.947 × size down, so the text is moved up (or down) by the difference.
  const shift = 2 * UNITS_PER_POINT - 0.127 * size;
  const style = {
    width: Math.max(minW, a.width * W),
    color: a.color,
    opacity: a.opacity,
    fontFamily: fontStack(a.fontFamily),
    fontSize: size,
    fontWeight: a.bold ? 700 : 400,
    fontStyle: a.italic ? "italic" : "normal",
    lineHeight: 1.2,
    padding: `${Math.max(0, shift)}px 0 0 ${2 * UNITS_PER_POINT}px`,
    marginTop: Math.min(0, shift),
    // Lines kept, long ones broken at blanks and long words anywhere, as flattening breaks them.
    whiteSpace: "pre-wrap" as const,
    overflowWrap: "anywhere" as const,
    textDecoration: [a.underline ? "underline" : "", a.strikethrough ? "line-through" : ""].filter(Boolean).join(" ") || undefined,
  };

  // The height follows the text, on the next frame after each change.
  useLayoutEffect(() => {
    if (!selected) return;
    const el = area.current;
    if (!el) return;
    const id = requestAnimationFrame(() => {
      el.style.height = "auto";
      const borders = el.offsetHeight - el.clientHeight;
      const content = Math.max(el.scrollHeight, Math.ceil(size * 1.2) + 2) + borders;
      el.style.height = `${content}px`;
      const h = content / H;
      if (Math.abs(h - a.height) > 0.0005) useAnnotationStore.getState().updateAnnotation(a.id, { height: h });
    });
    return () => cancelAnimationFrame(id);
  }, [selected, a.text, a.fontSize, a.fontFamily, a.bold, a.italic, a.id, a.height, H, size]);

  useEffect(() => {
    if (selected) area.current?.focus({ preventScroll: true });
  }, [selected]);

  if (selected) {
    return (
      <textarea
        ref={area}
        className="block resize-none overflow-hidden border border-dashed border-[hsl(213,94%,62%)] bg-transparent outline-none"
        // Its 1 px border sits outside the text's width, so lines break where the shown box breaks them.
        style={{ ...style, width: style.width + 2, marginLeft: -1, caretColor: a.color }}
        rows={1}
        // Uncontrolled while it has the keys: the store follows the field, never the reverse
        // (WebKitGTK dropped keys typed quickly into the controlled field).
        defaultValue={a.text ?? ""}
        placeholder={t("annotation_layer.write_text")}
        aria-label={t("annotation_layer.text_label")}
        data-testid="text-editor"
        {...typing}
        onChange={(e) => useAnnotationStore.getState().updateAnnotation(a.id, { text: e.target.value })}
        onPointerDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key !== "Backspace" && isDeleteKey(e)) {
            e.preventDefault();
            useAnnotationStore.getState().deleteAnnotation(a.id);
          } else if (e.key === "Escape") {
            e.currentTarget.blur();
          }
        }}
      />
    );
  }
  return (
    <div
      className="select-none"
      style={{ ...style, minHeight: Math.max(minH, a.height * H), cursor }}
      onPointerDown={onPress}
      role="button"
      tabIndex={0}
      aria-label={t("properties_panel.type_text")}
      data-testid="annotation"
      onFocus={() => useAnnotationStore.getState().selectAnnotation(a.id)}
    >
      {a.text || " "}
    </div>
  );
}

/**
 * The shift that keeps a note's card (or button) of the given size inside the
 * page when the record sits near its right or bottom edge: the page frame
 * clips what overflows, and the engine would scroll the frame sideways to
 * show the caret of a card that runs past it.
 */
export function insidePage(a: Pick<Annotation, "x" | "y">, W: number, H: number, width: number, height: number): { left: number; top: number } {
  const shift = (at: number, size: number, room: number) => Math.max(-at, Math.min(0, room - at - size));
  return { left: shift(a.x * W, width, W), top: shift(a.y * H, height, H) };
}

function Note({ a, W, H, onPress }: { a: Annotation; W: number; H: number; onPress: (e: ReactPointerEvent) => void }) {
  const update = (fields: Partial<Annotation>) => useAnnotationStore.getState().updateAnnotation(a.id, fields);
  const typing = useFocusHold();
  if (!a.isOpen) {
    return (
      <button
        type="button"
        className="relative flex h-7 w-7 items-center justify-center rounded shadow"
        style={{ background: a.color, opacity: a.opacity, ...insidePage(a, W, H, 28, 28) }}
        aria-label={t("annotation_layer.open_note")}
        data-testid="annotation"
        onPointerDown={onPress}
        onClick={() => update({ isOpen: true })}
      >
        <StickyNote className="h-4 w-4 text-black/70" aria-hidden />
      </button>
    );
  }
  const width = Math.max(160, a.width * W);
  const height = Math.max(90, a.height * H);
  return (
    <div
      className="relative flex flex-col rounded shadow-lg"
      style={{ background: a.color, opacity: a.opacity, width, height, minWidth: 140, minHeight: 80, ...insidePage(a, W, H, width, height) }}
      data-testid="annotation"
    >
      <div className="flex cursor-grab items-center justify-between px-2 py-1 text-xs font-semibold text-black/80" onPointerDown={onPress}>
        <span>{t("annotation_layer.note_title")}</span>
        <button
          type="button"
          className="rounded px-1 hover:bg-black/10"
          aria-label={t("annotation_layer.close_note")}
          onPointerDown={(e) => e.stopPropagation()}
          onClick={() => update({ isOpen: false })}
        >
          <X className="h-3 w-3" aria-hidden />
        </button>
      </div>
      <textarea
        className="min-h-0 flex-1 resize-none bg-transparent px-2 pb-2 text-xs text-black outline-none placeholder:text-black/50"
        // Uncontrolled, like the text box: WebKitGTK drops keys typed quickly into a controlled field.
        defaultValue={a.text ?? ""}
        placeholder={t("annotation_layer.write_note")}
        aria-label={t("annotation_layer.note_text_label")}
        {...typing}
        onChange={(e) => update({ text: e.target.value })}
        onPointerDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => e.stopPropagation()}
      />
    </div>
  );
}
