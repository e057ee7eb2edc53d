// The annotation layers of the active document: filter by type, grouped by
// page, with visibility, lock, colour and delete per row, and reordering by
// dragging a row's handle.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { Eye, EyeOff, GripVertical, Lock, Trash2, Unlock } from "lucide-react";
import { useAnnotationStore, type Annotation } from "../stores/annotations";
import { useAppStore } from "../stores/app";
import { t } from "../i18n";
import { dropPosition, layerLabel, moveTo, shownLayers, typeCounts } from "./layers";

const ROW_SHIFT_PX = 40;
const typeName = (type: string) => t(`properties_panel.type_${type.replace(/-/g, "_")}`);

interface Drag {
  id: string;
  from: number;
  startY: number;
  centres: number[];
  dy: number;
  drop: number | null;
}

export function AnnotationsTab() {
  const annotations = useAnnotationStore((s) => s.annotations);
  const selectedId = useAnnotationStore((s) => s.selectedId);
  const [filter, setFilter] = useState<string | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const dragging = useRef(false);
  const list = useRef<HTMLDivElement>(null);
  const types = typeCounts(annotations);
  const activeFilter = filter !== null && types.some(([k]) => k === filter) ? filter : null;
  const groups = shownLayers(annotations, activeFilter);
  const shown = groups.flatMap((g) => g.records);

  const choose = (a: Annotation) => {
    if (dragging.current) return;
    useAppStore.getState().setCurrentPage(a.pageIndex);
    useAnnotationStore.getState().selectAnnotation(a.id);
  };

  const startDrag = (e: ReactPointerEvent, a: Annotation, from: number) => {
    e.preventDefault();
    e.stopPropagation();
    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
    useAnnotationStore.getState().selectAnnotation(a.id);
    const rows = [...(list.current?.querySelectorAll<HTMLElement>("[data-layer-row]") ?? [])];
    const centres = rows.map((r) => {
      const b = r.getBoundingClientRect();
      return b.top + b.height / 2;
    });
    dragging.current = true;
    setDrag({ id: a.id, from, startY: e.clientY, centres, dy: 0, drop: null });
  };
  const moveDrag = (e: ReactPointerEvent) => {
    if (!drag) return;
    setDrag({ ...drag, dy: e.clientY - drag.startY, drop: dropPosition(drag.centres, e.clientY) });
  };
  const endDrag = () => {
    const d = drag;
    setDrag(null);
    // The click that ends the drag is not a choice of the row.
    setTimeout(() => (dragging.current = false), 0);
    if (!d) return;
    const moved = moveTo(shown, d.from, d.drop);
    if (!moved) return;
    const store = useAnnotationStore.getState();
    moved.forEach((a, i) => store.reorderAnnotation(a.id, i));
  };

  // Rows between the old and the new place slide out of the way.
  const shift = (i: number) => {
    if (!drag || drag.drop === null || i === drag.from) return 0;
    if (drag.drop > drag.from && i > drag.from && i < drag.drop) return -ROW_SHIFT_PX;
    if (drag.drop < drag.from && i >= drag.drop && i < drag.from) return ROW_SHIFT_PX;
    return 0;
  };

  let index = -1;
  return (
    <div className="flex h-full flex-col" data-testid="annotations-tab">
      <label className="flex items-center gap-2 border-b border-[var(--border)] px-2 py-1.5 text-xs">
        <span>{t("annotations_tab.filter_label")}</span>
        <select className="kavro-input h-6 min-w-0 flex-1 text-xs" value={activeFilter ?? ""} data-testid="layer-filter" onChange={(e) => setFilter(e.target.value || null)}>
          <option value="">
            {t("annotations_tab.all_layers")} ({annotations.size})
          </option>
          {types.map(([type, n]) => (
            <option key={type} value={type}>
              {typeName(type)} ({n})
            </option>
          ))}
        </select>
      </label>
      {shown.length === 0 ? (
        <div className="p-4 text-center text-sm text-[var(--muted)]" data-testid="no-layers">
          {t("annotations_tab.no_layers")}
        </div>
      ) : (
        <div ref={list} className="min-h-0 flex-1 overflow-y-auto py-1 text-xs">
          {groups.map((g) => (
            <div key={g.page}>
              <div className="px-2 pb-0.5 pt-2 font-semibold text-[var(--muted)]" data-testid="layer-group">
                {t("status_bar.page")} {g.page + 1}
              </div>
              {g.records.map((a) => {
                index += 1;
                const i = index;
                const isDragged = drag?.id === a.id;
                const hidden = a.visible === false;
                return (
                  <div
                    key={a.id}
                    role="button"
                    tabIndex={0}
                    data-layer-row={i}
                    data-testid="layer-row"
                    aria-selected={a.id === selectedId}
                    className={`flex h-8 items-center gap-1 px-1 ${a.id === selectedId ? "bg-[var(--hover)]" : "hover:bg-[var(--hover)]"} ${isDragged ? "relative z-10 shadow" : "transition-transform"}`}
                    style={{ opacity: hidden ? 0.4 : 1, transform: `translateY(${isDragged ? drag.dy : shift(i)}px)` }}
                    onClick={() => choose(a)}
                    onKeyDown={(e) => {
                      if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
                        e.preventDefault();
                        choose(a);
                      }
                    }}
                  >
                    <span
                      className="cursor-grab touch-none text-[var(--muted)]"
                      data-testid="layer-handle"
                      onPointerDown={(e) => startDrag(e, a, i)}
                      onPointerMove={moveDrag}
                      onPointerUp={endDrag}
                      onClick={(e) => e.stopPropagation()}
                    >
                      <GripVertical className="h-3.5 w-3.5" />
                    </span>
                    <RowButton label={t(hidden ? "annotations_tab.show_layer" : "annotations_tab.hide_layer")} onClick={() => useAnnotationStore.getState().updateAnnotation(a.id, { visible: hidden })}>
                      {hidden ? <EyeOff className="h-3.5 w-3.5" /> : <Eye className="h-3.5 w-3.5" />}
                    </RowButton>
                    <RowButton label={t(a.locked ? "annotations_tab.unlock_layer" : "annotations_tab.lock_layer")} onClick={() => useAnnotationStore.getState().updateAnnotation(a.id, { locked: !a.locked })}>
                      {a.locked ? <Lock className="h-3.5 w-3.5" /> : <Unlock className="h-3.5 w-3.5" />}
                    </RowButton>
                    <input
                      type="color"
                      className="h-4 w-4 shrink-0 cursor-pointer border-0 bg-transparent p-0"
                      title={t("annotations_tab.change_color")}
                      aria-label={t("annotations_tab.change_color")}
                      value={/^#[0-9a-f]{6}$/i.test(a.color) ? a.color : "#000000"}
                      onClick={(e) => e.stopPropagation()}
                      onChange={(e) => useAnnotationStore.getState().updateAnnotation(a.id, { color: e.target.value })}
                    />
                    <span className="min-w-0 flex-1 truncate" data-testid="layer-label">
                      {layerLabel(a, typeName(a.type))}
                    </span>
                    <RowButton label={t("annotations_tab.delete_layer")} onClick={() => useAnnotationStore.getState().deleteAnnotation(a.id)}>
                      <Trash2 className="h-3.5 w-3.5" />
                    </RowButton>
                  </div>
                );
              })}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function RowButton(p: { label: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      className="kavro-tool-button h-6 w-6"
      aria-label={p.label}
      title={p.label}
      onClick={(e) => {
        e.stopPropagation();
        p.onClick();
      }}
    >
      {p.children}
    </button>
  );
}
