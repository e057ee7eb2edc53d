// The overlay over one rendered page: draws the page's annotations, creates
// new ones with the active tool, and selects, moves, resizes and rotates them.
// Its units are render pixels at zoom 1 (W × H = page points × 1.5); the
// layer is scaled onto the page box, so a record looks the same share of the
// page at every zoom and reaches the file with the same widths.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { newAnnotationId, useAnnotationStore, type Annotation, type Point, type Tool } from "../stores/annotations";
import { useShapeLibrary } from "../stores/shapes";
import { useAppStore } from "../stores/app";
import { t } from "../i18n";
import { AnnotationItem } from "./AnnotationItem";
import {
  angleAt, boundsOf, clampPoint, constrain, HANDLES, lineEnds, mapOntoBox, moveDrag, moveLineEnd, newTextBox, normaliseOutline,
  releaseDrag, releaseFreehand, resizeBox, rotationAfter, type Defaults, type Handle,
} from "./geometry";
import { Preview } from "./Preview";
import { focusPropertiesPanel } from "./PropertiesPanel";
import { isEditable } from "../frame/keys";

const CHROME = "hsl(213, 94%, 62%)";
const OUTER = "rgba(59,130,246,0.3)";
const DOUBLE_CLICK_MS = 320;

export interface LayerProps {
  pageIndex: number;
  /** Overlay size in its units (page points × 1.5). */
  width: number;
  height: number;
  /** CSS pixels of the containing box per overlay unit, before the viewer's own scaling. */
  scale: number;
}

type Drag =
  | { kind: "draw"; tool: Tool; start: Point; cur: Point; shift: boolean }
  | { kind: "freehand"; points: Point[] }
  | null;

type EditDrag =
  | { kind: "move"; id: string; start: Point; initial: Annotation }
  | { kind: "resize"; id: string; handle: Handle; start: Point; initial: Annotation }
  | { kind: "rotate"; id: string; startAngle: number; initial: Annotation; center: Point }
  | { kind: "end"; id: string; which: "start" | "end"; initial: Annotation }
  | { kind: "width"; id: string; startY: number; initial: Annotation };

export function AnnotationLayer({ pageIndex, width: W, height: H, scale }: LayerProps) {
  const annotations = useAnnotationStore((s) => s.annotations);
  const tool = useAnnotationStore((s) => s.activeTool);
  const selectedId = useAnnotationStore((s) => s.selectedId);
  const drawingCustom = useShapeLibrary((s) => s.drawingCustom);
  const zoom = useAppStore((s) => s.zoom);
  const root = useRef<HTMLDivElement>(null);
  // Pointer input is applied in the order given: each handler reads the drag
  // as the previous event left it and the tool as the last key set it, not
  // as the last render saw them (a key and a drag may both come before it).
  const [drag, setDragState] = useState<Drag>(null);
  const dragNow = useRef<Drag>(null);
  const setDrag = useCallback((d: Drag) => {
    dragNow.current = d;
    setDragState(d);
  }, []);
  const [corners, setCornersState] = useState<Point[]>([]);
  const cornersNow = useRef<Point[]>([]);
  const setCorners = useCallback((c: Point[]) => {
    cornersNow.current = c;
    setCornersState(c);
  }, []);
  const [pointer, setPointer] = useState<Point | null>(null);
  const lastCorner = useRef(0);
  const [prompt, setPrompt] = useState<Point[] | null>(null);
  const edit = useRef<EditDrag | null>(null);
  // Overlay units per screen pixel: hit areas and handles keep their screen size.
  const unit = 1.5 / zoom;

  const records = [...annotations.values()]
    .filter((a) => a.pageIndex === pageIndex && a.visible !== false)
    .sort((a, b) => (a.zIndex ?? 0) - (b.zIndex ?? 0));
  const selected = selectedId ? annotations.get(selectedId) : undefined;
  const selectedHere = selected && selected.pageIndex === pageIndex && selected.visible !== false ? selected : undefined;

  const fraction = useCallback((e: { clientX: number; clientY: number }): Point => {
    const r = root.current!.getBoundingClientRect();
    return { x: (e.clientX - r.left) / r.width, y: (e.clientY - r.top) / r.height };
  }, []);

  const defaults = (): Defaults => {
    const s = useAnnotationStore.getState();
    const shapes = useShapeLibrary.getState();
    return {
      color: s.activeColor,
      strokeWidth: s.activeStrokeWidth,
      pageIndex,
      shapeId: shapes.activeShapeId,
      shapeOutline: shapes.getActiveDef()?.points,
    };
  };

  // Escape anywhere drops a custom outline in progress and its prompt.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setCorners([]);
      setPrompt(null);
      setDrag(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  useEffect(() => {
    if (tool !== "polygon" || !drawingCustom) setCorners([]);
  }, [tool, drawingCustom, setCorners]);

  // Move, resize and rotate drags follow the pointer over the whole document;
  // the store is written once per frame and once more on release.
  const pending = useRef<{ id: string; fields: Partial<Annotation> } | null>(null);
  const frame = useRef(0);
  const flush = () => {
    cancelAnimationFrame(frame.current);
    frame.current = 0;
    const p = pending.current;
    pending.current = null;
    if (p) useAnnotationStore.getState().updateAnnotation(p.id, p.fields);
  };
  const schedule = (id: string, fields: Partial<Annotation>) => {
    pending.current = { id, fields };
    if (!frame.current) frame.current = requestAnimationFrame(flush);
  };

  const startEdit = (d: EditDrag) => {
    edit.current = d;
    const onMove = (e: PointerEvent) => {
      const cur = edit.current;
      if (!cur) return;
      const p = fraction(e);
      switch (cur.kind) {
        case "move": {
          const r = moveDrag(cur.initial, p.x - cur.start.x, p.y - cur.start.y, useAppStore.getState().pdfInfo?.page_count ?? 1);
          if (r.kind === "page") {
            pending.current = null;
            useAnnotationStore.getState().updateAnnotation(cur.id, { ...r.fields, pageIndex: r.pageIndex });
            useAppStore.getState().setCurrentPage(r.pageIndex);
            stop();
            return;
          }
          schedule(cur.id, r.fields);
          break;
        }
        case "resize": {
          const box = resizeBox(cur.initial, cur.handle, p.x - cur.start.x, p.y - cur.start.y);
          schedule(cur.id, mapOntoBox(cur.initial, box));
          break;
        }
        case "rotate": {
          const angle = angleAt(cur.center, p, W, H);
          schedule(cur.id, { rotation: rotationAfter(cur.initial.rotation ?? 0, cur.startAngle, angle, e.shiftKey) });
          break;
        }
        case "end":
          pending.current = null;
          useAnnotationStore.getState().updateAnnotation(cur.id, moveLineEnd(cur.initial, cur.which, p));
          break;
        case "width": {
          const w = Math.round((cur.initial.strokeWidth ?? 2) + (cur.startY - e.clientY) / 10);
          schedule(cur.id, { strokeWidth: Math.min(10, Math.max(1, w)) });
          break;
        }
      }
    };
    const stop = () => {
      flush();
      edit.current = null;
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("pointercancel", stop);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", stop);
    window.addEventListener("pointercancel", stop);
  };

  const onRecordPress = useCallback(
    (e: ReactPointerEvent, a: Annotation) => {
      if (e.button !== 0) return;
      e.stopPropagation();
      const store = useAnnotationStore.getState();
      store.selectAnnotation(a.id);
      if (a.type !== "text") root.current?.focus({ preventScroll: true });
      if (a.locked) return;
      e.preventDefault();
      startEdit({ kind: "move", id: a.id, start: fraction(e), initial: a });
    },
    // startEdit reads only refs and stable helpers.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [fraction],
  );

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || e.target !== e.currentTarget) return;
    const p = clampPoint(fraction(e));
    const store = useAnnotationStore.getState();
    const tool = store.activeTool;
    root.current?.focus({ preventScroll: true });
    switch (tool) {
      case "select":
        store.selectAnnotation(null);
        return;
      case "sticky-note": {
        const id = newAnnotationId();
        // A note clicked near the right or bottom edge lies inside the page, on screen and in the file.
        const width = 0.15;
        const height = 0.1;
        store.addAnnotation({ id, type: "sticky-note", pageIndex, x: Math.min(p.x, 1 - width), y: Math.min(p.y, 1 - height), width, height, color: store.activeColor, opacity: 1, text: "", isOpen: true, createdAt: Date.now() });
        store.selectAnnotation(id);
        return;
      }
      case "text": {
        const S = store.activeTextFontSize;
        const id = newAnnotationId();
        store.setActiveTool("select");
        store.addAnnotation({
          id,
          type: "text",
          pageIndex,
          ...newTextBox(p, S, W, H),
          color: store.activeColor,
          opacity: 1,
          text: "",
          fontSize: S,
          fontFamily: store.activeTextFontFamily,
          bold: store.activeTextBold,
          italic: store.activeTextItalic,
          createdAt: Date.now(),
        });
        store.selectAnnotation(id);
        e.preventDefault();
        return;
      }
      case "freehand":
        e.currentTarget.setPointerCapture(e.pointerId);
        setDrag({ kind: "freehand", points: [p] });
        return;
      case "polygon":
        if (useShapeLibrary.getState().drawingCustom) {
          // No mouse events follow, so the press cannot take the focus from the save-shape prompt.
          e.preventDefault();
          addCorner(p);
          return;
        }
        break;
    }
    e.currentTarget.setPointerCapture(e.pointerId);
    setDrag({ kind: "draw", tool, start: p, cur: p, shift: e.shiftKey });
  };

  const addCorner = (p: Point) => {
    const now = performance.now();
    const corners = cornersNow.current;
    if (now - lastCorner.current < DOUBLE_CLICK_MS && corners.length >= 2) {
      finishOutline(corners);
      return;
    }
    lastCorner.current = now;
    setCorners([...corners, p]);
  };

  const finishOutline = (pts: Point[]) => {
    setCorners([]);
    lastCorner.current = 0;
    if (pts.length < 3) return;
    const s = useAnnotationStore.getState();
    const box = boundsOf(pts);
    s.addAnnotation({
      id: newAnnotationId(),
      type: "polygon",
      pageIndex,
      ...box,
      color: s.activeColor,
      opacity: 1,
      strokeWidth: s.activeStrokeWidth,
      shapePoints: pts,
      shapeDefId: "custom",
      createdAt: Date.now(),
    });
    setPrompt(normaliseOutline(pts));
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (edit.current?.kind === "move") return;
    const p = clampPoint(fraction(e));
    if (cornersNow.current.length > 0) setPointer(p);
    const drag = dragNow.current;
    if (!drag) return;
    if (drag.kind === "freehand") setDrag({ kind: "freehand", points: [...drag.points, p] });
    else setDrag({ ...drag, cur: p, shift: e.shiftKey });
  };

  const onPointerUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    const drag = dragNow.current;
    if (!drag) return;
    const p = clampPoint(fraction(e));
    const d = defaults();
    const store = useAnnotationStore.getState();
    setDrag(null);
    if (drag.kind === "freehand") {
      const record = releaseFreehand(drag.points, p, d);
      if (record) store.addAnnotation(record);
      return;
    }
    const end = e.shiftKey ? constrain(drag.tool, drag.start, p, W, H) : p;
    const result = releaseDrag(drag.tool, drag.start, clampPoint(end), d);
    if (!result) return;
    if (result.kind === "signature") store.setPendingSignatureArea({ ...result.area, pageIndex });
    else store.addAnnotation(result.record);
  };

  const cursor = tool === "select" ? "default" : "crosshair";
  return (
    <div
      ref={root}
      className="absolute left-0 top-0 origin-top-left outline-none"
      style={{ width: W, height: H, transform: `scale(${scale})`, cursor, touchAction: "none" }}
      tabIndex={0}
      role="application"
      aria-label={t("annotations_menu.select")}
      data-testid="annotation-layer"
      data-layer-page={pageIndex}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => setDrag(null)}
      onKeyDown={(e) => {
        // Enter on the overlay or a focused record takes the keyboard to the properties panel.
        if (e.key === "Enter" && !isEditable(e.target as Element) && selectedHere && focusPropertiesPanel()) e.preventDefault();
      }}
    >
      {records.map((a) => (
        <AnnotationItem key={a.id} record={a} W={W} H={H} selected={a.id === selectedId} unit={unit} onPress={onRecordPress} />
      ))}
      <svg className="pointer-events-none absolute left-0 top-0 overflow-visible" width={W} height={H}>
        {selectedHere && selectedHere.type !== "sticky-note" && (
          <SelectionChrome a={selectedHere} W={W} H={H} unit={unit} start={(d) => startEdit(d)} fraction={fraction} />
        )}
        <Preview
          tool={drag && drag.kind === "draw" ? drag.tool : tool}
          drag={drag && drag.kind === "draw" ? { start: drag.start, cur: drag.shift ? constrain(drag.tool, drag.start, drag.cur, W, H) : drag.cur } : null}
          stroke={drag && drag.kind === "freehand" ? drag.points : null}
          corners={corners}
          pointer={pointer}
          W={W}
          H={H}
        />
      </svg>
      {prompt && <SaveShapePrompt outline={prompt} unit={unit} onClose={() => setPrompt(null)} />}
    </div>
  );
}

function SelectionChrome({
  a, W, H, unit, start, fraction,
}: {
  a: Annotation;
  W: number;
  H: number;
  unit: number;
  start: (d: EditDrag) => void;
  fraction: (e: { clientX: number; clientY: number }) => Point;
}) {
  const X = a.x * W;
  const Y = a.y * H;
  const w = a.width * W;
  const h = a.height * H;
  const cx = X + w / 2;
  const cy = Y + h / 2;
  const rotation = a.rotation ?? 0;
  const press = (e: ReactPointerEvent, d: EditDrag) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    start(d);
  };
  const handlePos: Record<Handle, [number, number]> = {
    nw: [X, Y], n: [cx, Y], ne: [X + w, Y], e: [X + w, cy], se: [X + w, Y + h], s: [cx, Y + h], sw: [X, Y + h], w: [X, cy],
  };
  const isLine = a.type === "line" || a.type === "arrow";
  const [s0, e0] = lineEnds(a);
  const handleStyle = { fill: "#fff", stroke: CHROME, strokeWidth: 1.5 * unit, pointerEvents: "all" as const };
  return (
    <g transform={rotation ? `rotate(${rotation} ${cx} ${cy})` : undefined} data-testid="selection">
      <rect x={X} y={Y} width={w} height={h} rx={2 * unit} fill="none" stroke={OUTER} strokeWidth={3 * unit} />
      <rect x={X} y={Y} width={w} height={h} rx={2 * unit} fill="none" stroke={CHROME} strokeWidth={unit} />
      {!a.locked && (
        <>
          <g style={{ cursor: "move", pointerEvents: "all" }} onPointerDown={(e) => press(e, { kind: "move", id: a.id, start: fraction(e), initial: a })} data-testid="handle-move">
            <circle cx={cx} cy={cy} r={5 * unit} {...handleStyle} />
            <path d={`M${cx - 3 * unit} ${cy}H${cx + 3 * unit}M${cx} ${cy - 3 * unit}V${cy + 3 * unit}`} stroke={CHROME} strokeWidth={unit} />
          </g>
          <line x1={cx} y1={Y} x2={cx} y2={Y - 20 * unit} stroke={CHROME} strokeWidth={unit} />
          <circle
            cx={cx}
            cy={Y - 24 * unit}
            r={5 * unit}
            {...handleStyle}
            style={{ cursor: "grab" }}
            data-testid="handle-rotate"
            onPointerDown={(e) => {
              const center = { x: a.x + a.width / 2, y: a.y + a.height / 2 };
              press(e, { kind: "rotate", id: a.id, initial: a, center, startAngle: angleAt(center, fraction(e), W, H) });
            }}
          />
          {HANDLES.map((hd) => (
            <circle
              key={hd}
              cx={handlePos[hd][0]}
              cy={handlePos[hd][1]}
              r={(hd.length === 2 ? 4 : 3) * unit}
              {...handleStyle}
              style={{ cursor: `${hd}-resize` }}
              data-testid={`handle-${hd}`}
              onPointerDown={(e) => press(e, { kind: "resize", id: a.id, handle: hd, start: fraction(e), initial: a })}
            />
          ))}
        </>
      )}
      {isLine && !a.locked && (
        <>
          <line x1={s0.x * W} y1={s0.y * H} x2={e0.x * W} y2={e0.y * H} stroke={CHROME} strokeOpacity={0.5} strokeWidth={3 * unit} />
          {(["start", "end"] as const).map((which) => {
            const p = which === "start" ? s0 : e0;
            return (
              <circle key={which} cx={p.x * W} cy={p.y * H} r={5 * unit} {...handleStyle} data-testid={`handle-${which}`} onPointerDown={(e) => press(e, { kind: "end", id: a.id, which, initial: a })} />
            );
          })}
          <circle
            cx={((s0.x + e0.x) / 2) * W}
            cy={((s0.y + e0.y) / 2) * H}
            r={3.5 * unit}
            {...handleStyle}
            style={{ cursor: "ns-resize" }}
            data-testid="handle-width"
            onPointerDown={(e) => press(e, { kind: "width", id: a.id, startY: e.clientY, initial: a })}
          />
        </>
      )}
    </g>
  );
}

function SaveShapePrompt({ outline, unit, onClose }: { outline: Point[]; unit: number; onClose: () => void }) {
  const [name, setName] = useState("");
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const save = () => {
    useShapeLibrary.getState().addCustomShape(name.trim() || t("annotation_layer.custom_shape_default"), outline);
    onClose();
  };
  return (
    <div
      className="kavro-popover absolute left-1/2 top-1/2 z-10 w-72 p-4 text-sm"
      // Shown at screen size over the scaled layer.
      style={{ transform: `translate(-50%, -50%) scale(${unit})`, transformOrigin: "center" }}
      data-testid="save-shape-prompt"
      onPointerDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => e.stopPropagation()}
    >
      <div className="font-semibold">{t("annotation_layer.save_shape_title")}</div>
      <div className="mb-2 text-xs text-[var(--muted)]">{t("annotation_layer.save_shape_desc")}</div>
      <input
        ref={input}
        className="kavro-input mb-3 w-full"
        value={name}
        placeholder={t("annotation_layer.shape_name_placeholder")}
        aria-label={t("annotation_layer.shape_name_label")}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") save();
          else if (e.key === "Escape") onClose();
        }}
      />
      <div className="flex justify-end gap-2">
        <button type="button" className="kavro-button" onClick={onClose}>
          {t("annotation_layer.dismiss")}
        </button>
        <button type="button" className="kavro-button kavro-primary" onClick={save}>
          {t("common.save")}
        </button>
      </div>
    </div>
  );
}
