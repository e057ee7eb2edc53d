// The card of shapes beside the shapes button: the built-in shapes, the
// user's custom shapes and drawing a new outline point by point.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { X } from "lucide-react";
import { BUILTIN_SHAPES, useShapeLibrary, type ShapeDef } from "../stores/shapes";
import { useAnnotationStore } from "../stores/annotations";
import { t } from "../i18n";

function ShapeIcon({ def }: { def: ShapeDef }) {
  const s = 28;
  const m = 2;
  const inner = s - 2 * m;
  const common = { fill: "none", stroke: "currentColor", strokeWidth: 1.5 };
  return (
    <svg width={s} height={s} aria-hidden>
      {def.id === "rectangle" ? (
        <rect x={m} y={m} width={inner} height={inner} {...common} />
      ) : def.id === "ellipse" ? (
        <circle cx={s / 2} cy={s / 2} r={inner / 2} {...common} />
      ) : (
        <polygon points={(def.points ?? []).map((p) => `${m + p.x * inner},${m + p.y * inner}`).join(" ")} {...common} />
      )}
    </svg>
  );
}

/**
 * Where the card stands: 8 px right of the button, its top level with the
 * button's, moved up as far as needed to stay in the window.
 */
export function besideButton(button: { top: number; right: number }, cardHeight: number, windowHeight: number): { left: number; top: number } {
  const top = Math.max(8, Math.min(button.top, windowHeight - cardHeight - 8));
  return { left: button.right + 8, top };
}

export function ShapePicker({ anchor, onClose }: { anchor: RefObject<HTMLButtonElement | null>; onClose: () => void }) {
  const card = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const active = useShapeLibrary((s) => s.activeShapeId);
  const custom = useShapeLibrary((s) => s.customShapes);

  useLayoutEffect(() => {
    const follow = () => {
      const b = anchor.current?.getBoundingClientRect();
      if (b) setPlace(besideButton(b, card.current?.offsetHeight ?? 0, window.innerHeight));
    };
    follow();
    window.addEventListener("resize", follow);
    return () => window.removeEventListener("resize", follow);
  }, [anchor, custom.length]);

  useEffect(() => {
    const outside = (e: PointerEvent) => {
      const target = e.target as Node;
      if (!card.current?.contains(target) && !anchor.current?.contains(target)) onClose();
    };
    document.addEventListener("pointerdown", outside);
    return () => document.removeEventListener("pointerdown", outside);
  }, [anchor, onClose]);

  const choose = (id: string) => {
    useShapeLibrary.getState().setActiveShape(id);
    useAnnotationStore.getState().setActiveTool(id === "rectangle" ? "rectangle" : id === "ellipse" ? "ellipse" : "polygon");
    onClose();
  };
  const name = (d: ShapeDef) => (d.nameKey ? t(d.nameKey) : (d.name ?? d.id));
  const grid = (list: readonly ShapeDef[], deletable: boolean) => (
    <div className="grid grid-cols-5 gap-1">
      {list.map((d) => (
        <div key={d.id} className="group relative">
          <button
            type="button"
            title={name(d)}
            aria-label={name(d)}
            aria-pressed={active === d.id}
            className={`kavro-tool-button h-9 w-9 ${active === d.id ? "kavro-active" : ""}`}
            data-testid={`shape-${d.id}`}
            onClick={() => choose(d.id)}
          >
            <ShapeIcon def={d} />
          </button>
          {deletable && (
            <button
              type="button"
              aria-label={t("viewer.shapes_delete_custom")}
              className="absolute -right-1 -top-1 hidden h-4 w-4 items-center justify-center rounded-full bg-red-600 text-white group-focus-within:flex group-hover:flex"
              onClick={() => useShapeLibrary.getState().deleteCustomShape(d.id)}
            >
              <X className="h-3 w-3" aria-hidden />
            </button>
          )}
        </div>
      ))}
    </div>
  );

  return (
    <div
      ref={card}
      className="kavro-popover fixed z-40 w-56 p-2 text-xs"
      style={place ?? { visibility: "hidden" }}
      data-testid="shape-picker"
    >
      <div className="mb-1 font-semibold text-[var(--muted)]">{t("viewer.shapes_builtin")}</div>
      {grid(BUILTIN_SHAPES, false)}
      {custom.length > 0 && (
        <>
          <div className="my-2 h-px bg-[var(--border)]" />
          <div className="mb-1 font-semibold text-[var(--muted)]">{t("viewer.shapes_custom")}</div>
          {grid(custom, true)}
        </>
      )}
      <div className="my-2 h-px bg-[var(--border)]" />
      <button
        type="button"
        className="kavro-button w-full"
        data-testid="shape-draw-custom"
        onClick={() => {
          useShapeLibrary.getState().setActiveShape("custom", true);
          useAnnotationStore.getState().setActiveTool("polygon");
          onClose();
        }}
      >
        {t("viewer.shapes_draw_custom")}
      </button>
    </div>
  );
}
