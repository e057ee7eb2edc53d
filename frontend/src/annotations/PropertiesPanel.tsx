// The panel at the right edge that edits the selected annotation: style by
// type, rotation, position and size, and the on-page effects. Every control
// writes the record at once; some also set the default for new records.
import { useState, type ReactNode } from "react";
import { Lock, Unlock } from "lucide-react";
import { useAnnotationStore, type Annotation, type AnnotationEffects, type AnnotationType } from "../stores/annotations";
import { useAppStore } from "../stores/app";
import { t } from "../i18n";
import { NumberField } from "../dialogs/DialogFrame";
import { ColorPicker } from "./ColorPicker";
import { mapOntoBox } from "./geometry";
import { startWidthDrag } from "./widthDrag";

const BORDER_TYPES = new Set<AnnotationType>(["rectangle", "ellipse", "triangle", "diamond", "polygon", "arrow", "line"]);
const FILL_TYPES = new Set<AnnotationType>(["rectangle", "ellipse", "triangle", "diamond", "polygon"]);
const MARKUP_TYPES = new Set<AnnotationType>(["highlight", "underline", "strikethrough"]);

export const EFFECT_DEFAULTS: Required<AnnotationEffects> = {
  dropShadow: { enabled: false, offsetX: 3, offsetY: 3, blur: 4, color: "#000000" },
  outerGlow: { enabled: false, blur: 6, color: "#3b82f6", opacity: 0.5 },
  bevel: { enabled: false, height: 3, angle: 135 },
  blur: { enabled: false, radius: 2 },
  extrude3d: { enabled: false, depth: 5, angle: 135, color: "#666666" },
};

export const typeNameKey = (type: string) => `properties_panel.type_${type.replace(/-/g, "_")}`;

export function typeName(type: string): string {
  const key = typeNameKey(type);
  const text = t(key);
  return text === key ? type : text;
}

/** Puts the keyboard focus on the panel's first control. */
export function focusPropertiesPanel(): boolean {
  const first = document.querySelector<HTMLElement>(
    ['button', 'input', 'select'].map((tag) => `[data-testid="properties-sections"] ${tag}`).join(", "),
  );
  first?.focus();
  return !!first;
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="border-b border-[var(--border)] px-4 py-3" aria-label={title}>
      <h3 className="mb-2 text-xs font-semibold uppercase tracking-wide text-[var(--muted)]">{title}</h3>
      <div className="flex flex-col gap-2">{children}</div>
    </section>
  );
}

function Row({ label, children, testId }: { label: string; children: ReactNode; testId?: string }) {
  return (
    <div className="flex items-center justify-between gap-3 text-sm" data-testid={testId} role="group" aria-label={label}>
      <span className="shrink-0 text-[var(--muted)]">{label}</span>
      {children}
    </div>
  );
}

function Slider({ label, value, min, max, unit, onChange, testId }: { label: string; value: number; min: number; max: number; unit: string; onChange: (v: number) => void; testId?: string }) {
  return (
    <Row label={label}>
      <div className="flex items-center gap-2">
        <input type="range" className="w-32" min={min} max={max} step={1} value={value} aria-label={label} data-testid={testId} onChange={(e) => onChange(Number(e.target.value))} />
        <span className="w-12 text-right text-xs tabular-nums">
          {Math.round(value)}
          {unit}
        </span>
      </div>
    </Row>
  );
}

function Switch({ label, on, onChange, testId }: { label: string; on: boolean; onChange: (on: boolean) => void; testId?: string }) {
  return (
    <Row label={label}>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        data-testid={testId}
        className={`h-5 w-9 rounded-full p-0.5 transition-colors ${on ? "bg-[var(--accent)]" : "bg-[var(--border)]"}`}
        onClick={() => onChange(!on)}
      >
        <span className={`block h-4 w-4 rounded-full bg-white transition-transform ${on ? "translate-x-4" : ""}`} />
      </button>
    </Row>
  );
}

function Toggle({ label, on, onChange }: { label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <button type="button" aria-pressed={on} aria-label={label} className={`kavro-button px-2 text-xs ${on ? "kavro-active" : ""}`} onClick={() => onChange(!on)}>
      {label}
    </button>
  );
}

const pct = (v: number | undefined, dflt = 1) => Math.round((v ?? dflt) * 100);
const oneDecimal = (frac: number) => Math.round(frac * 1000) / 10;

export function PropertiesPanel() {
  const selectedId = useAnnotationStore((s) => s.selectedId);
  const a = useAnnotationStore((s) => (s.selectedId ? s.annotations.get(s.selectedId) : undefined));
  const locked = useAppStore((s) => s.viewportLocked);
  const [width, setWidth] = useState(400);
  const open = !!a || locked;

  return (
    <aside
      className="relative shrink-0 overflow-hidden border-l border-[var(--border)] bg-[var(--panel)] transition-[width] duration-200"
      style={{ width: open ? width : 0, borderLeftWidth: open ? 1 : 0 }}
      aria-hidden={!open}
      inert={!open}
      data-testid="properties-panel"
      data-selected={selectedId ?? ""}
    >
      <div className="absolute left-0 top-0 h-full w-1 cursor-ew-resize" onPointerDown={(e) => startWidthDrag(e, width, -1, 400, 600, setWidth)} aria-hidden />
      <div className="h-full overflow-y-auto" style={{ width }}>
        <header className="flex items-center justify-between border-b border-[var(--border)] px-4 py-2">
          <h2 className="text-sm font-semibold" data-testid="properties-title">
            {a ? typeName(a.type) : t("properties_panel.no_selection")}
          </h2>
          <button
            type="button"
            className="kavro-tool-button"
            aria-label={t(locked ? "properties_panel.unlock_viewport" : "properties_panel.lock_viewport")}
            title={t(locked ? "properties_panel.unlock_viewport" : "properties_panel.lock_viewport")}
            onClick={() => useAppStore.getState().toggleViewportLocked()}
          >
            {locked ? <Lock className="h-4 w-4" /> : <Unlock className="h-4 w-4" />}
          </button>
        </header>
        {a ? (
          <Sections a={a} />
        ) : (
          <div className="p-4 text-sm">
            <div className="font-medium">{t("properties_panel.empty_title")}</div>
            <div className="mt-1 text-[var(--muted)]">{t("properties_panel.empty_hint")}</div>
            {locked && <div className="mt-3 rounded bg-amber-500/15 p-2 text-amber-600">{t("properties_panel.viewport_locked")}</div>}
          </div>
        )}
      </div>
    </aside>
  );
}

function Sections({ a }: { a: Annotation }) {
  const store = useAnnotationStore.getState();
  const update = (fields: Partial<Annotation>) => useAnnotationStore.getState().updateAnnotation(a.id, fields);
  const colour = (setDefault = true) => (
    <Row label={t("properties_panel.field_color")} testId="field-color">
      <ColorPicker
        value={a.color}
        swatchLabel={t("properties_panel.swatches")}
        customLabel={t("properties_panel.custom")}
        onChange={(c) => {
          update({ color: c });
          if (setDefault) store.setActiveColor(c);
        }}
      />
    </Row>
  );
  const widthSlider = () => (
    <Slider
      label={t("properties_panel.field_width")}
      value={a.strokeWidth ?? 2}
      min={1}
      max={10}
      unit=""
      testId="field-stroke-width"
      onChange={(v) => {
        update({ strokeWidth: v });
        store.setActiveStrokeWidth(v);
      }}
    />
  );
  const opacity = (field: "opacity" | "strokeOpacity" | "fillOpacity", testId: string) => (
    <Slider label={t("properties_panel.field_opacity")} value={pct(a[field])} min={0} max={100} unit="%" testId={testId} onChange={(v) => update({ [field]: v / 100 })} />
  );
  const fillOn = !!a.fill && a.fill !== "none";

  const setBox = (box: Partial<Pick<Annotation, "x" | "y" | "width" | "height">>) => {
    const next = { x: a.x, y: a.y, width: a.width, height: a.height, ...box };
    update(mapOntoBox(a, next));
  };
  const position = (key: "x" | "y" | "width" | "height", label: string) => (
    <Row label={label} testId={`field-${key}`}>
      <NumberField
        value={oneDecimal(a[key])}
        step={0.5}
        min={key === "width" || key === "height" ? 0.1 : undefined}
        unit="%"
        onChange={(v) => setBox({ [key]: key === "width" || key === "height" ? Math.max(0.001, v / 100) : v / 100 })}
      />
    </Row>
  );

  return (
    <div data-testid="properties-sections">
      {BORDER_TYPES.has(a.type) && (
        <Section title={t("properties_panel.section_border")}>
          {colour()}
          {widthSlider()}
          {opacity("strokeOpacity", "field-stroke-opacity")}
        </Section>
      )}
      {FILL_TYPES.has(a.type) && (
        <Section title={t("properties_panel.section_fill")}>
          <Switch
            label={t("properties_panel.field_active")}
            on={fillOn}
            testId="field-fill"
            onChange={(on) => update(on ? { fill: a.color, fillOpacity: 0.25 } : { fill: "none", fillOpacity: undefined })}
          />
          {fillOn && (
            <>
              <Row label={t("properties_panel.field_color")} testId="field-fill-color">
                <ColorPicker
                  value={/^#[0-9a-fA-F]{6}/.test(a.fill ?? "") ? a.fill!.slice(0, 7) : a.color}
                  swatchLabel={t("properties_panel.swatches")}
                  customLabel={t("properties_panel.custom")}
                  onChange={(c) => update({ fill: c })}
                />
              </Row>
              {opacity("fillOpacity", "field-fill-opacity")}
            </>
          )}
        </Section>
      )}
      {a.type === "freehand" && (
        <Section title={t("properties_panel.section_stroke")}>
          {colour()}
          {widthSlider()}
          {opacity("opacity", "field-opacity")}
        </Section>
      )}
      {a.type === "text" && (
        <Section title={t("properties_panel.section_text")}>
          {colour()}
          <Row label={t("properties_panel.field_font")}>
            <select
              className="kavro-input h-7 text-sm"
              aria-label={t("properties_panel.field_font")}
              value={a.fontFamily ?? "Helvetica"}
              data-testid="field-font"
              onChange={(e) => {
                const f = e.target.value as "Helvetica" | "Times" | "Courier";
                update({ fontFamily: f });
                store.setActiveTextFontFamily(f);
              }}
            >
              <option value="Helvetica">Helvetica</option>
              <option value="Times">Times</option>
              <option value="Courier">Courier</option>
            </select>
          </Row>
          <Row label={t("properties_panel.field_size")} testId="field-font-size">
            <NumberField
              value={a.fontSize ?? 10}
              min={4}
              max={96}
              step={0.5}
              unit="pt"
              onChange={(v) => {
                update({ fontSize: v });
                store.setActiveTextFontSize(v);
              }}
            />
          </Row>
          <Row label={t("properties_panel.field_style")}>
            <div className="flex gap-1">
              <Toggle label={t("properties_panel.style_bold")} on={!!a.bold} onChange={(b) => { update({ bold: b }); store.setActiveTextBold(b); }} />
              <Toggle label={t("properties_panel.style_italic")} on={!!a.italic} onChange={(i) => { update({ italic: i }); store.setActiveTextItalic(i); }} />
              <Toggle label={t("properties_panel.style_underline")} on={!!a.underline} onChange={(u) => update({ underline: u })} />
              <Toggle label={t("properties_panel.style_strikethrough")} on={!!a.strikethrough} onChange={(s) => update({ strikethrough: s })} />
            </div>
          </Row>
          {opacity("opacity", "field-opacity")}
        </Section>
      )}
      {(MARKUP_TYPES.has(a.type) || a.type === "sticky-note" || a.type === "signature") && (
        <Section title={t("properties_panel.section_style")}>
          {colour()}
          {a.type !== "sticky-note" && opacity("opacity", "field-opacity")}
        </Section>
      )}
      {a.type === "redact" && (
        <Section title={t("properties_panel.section_redact")}>
          {colour()}
          <Row label={t("properties_panel.field_label")}>
            <input
              className="kavro-input h-7 w-44 text-sm"
              value={a.label ?? ""}
              placeholder={t("properties_panel.field_label_placeholder")}
              aria-label={t("properties_panel.field_label")}
              data-testid="field-label"
              onChange={(e) => update({ label: e.target.value === "" ? undefined : e.target.value })}
            />
          </Row>
        </Section>
      )}
      <Section title={t("properties_panel.section_transform")}>
        <Slider label={t("properties_panel.field_rotation")} value={a.rotation ?? 0} min={0} max={360} unit="°" testId="field-rotation" onChange={(v) => update({ rotation: v })} />
      </Section>
      <Section title={t("properties_panel.section_position")}>
        {position("x", t("properties_panel.field_x"))}
        {position("y", t("properties_panel.field_y"))}
        {position("width", t("properties_panel.field_width_pos"))}
        {position("height", t("properties_panel.field_height"))}
      </Section>
      <Effects a={a} update={update} />
    </div>
  );
}

function Effects({ a, update }: { a: Annotation; update: (f: Partial<Annotation>) => void }) {
  const fx = a.effects ?? {};
  function edit<K extends keyof AnnotationEffects>(key: K, change: Partial<NonNullable<AnnotationEffects[K]>>) {
    const current = { ...EFFECT_DEFAULTS[key], ...(fx[key] ?? {}) };
    update({ effects: { ...fx, [key]: { ...current, ...change } } });
  }
  const on = (key: keyof AnnotationEffects) => !!fx[key]?.enabled;
  const v = <K extends keyof AnnotationEffects>(key: K) => ({ ...EFFECT_DEFAULTS[key], ...(fx[key] ?? {}) }) as Required<AnnotationEffects>[K];
  const colour = (key: "dropShadow" | "outerGlow" | "extrude3d") => (
    <Row label={t("properties_panel.field_color")}>
      <ColorPicker value={v(key).color} swatchLabel={t("properties_panel.swatches")} customLabel={t("properties_panel.custom")} onChange={(c) => edit(key, { color: c })} />
    </Row>
  );
  return (
    <Section title={t("properties_panel.section_effects")}>
      <Switch label={t("properties_panel.fx_drop_shadow")} on={on("dropShadow")} testId="fx-dropShadow" onChange={(e) => edit("dropShadow", { enabled: e })} />
      {on("dropShadow") && (
        <>
          <Row label={t("properties_panel.field_offset_x")}>
            <NumberField value={v("dropShadow").offsetX} min={-20} max={20} unit="px" onChange={(n) => edit("dropShadow", { offsetX: n })} />
          </Row>
          <Row label={t("properties_panel.field_offset_y")}>
            <NumberField value={v("dropShadow").offsetY} min={-20} max={20} unit="px" onChange={(n) => edit("dropShadow", { offsetY: n })} />
          </Row>
          <Slider label={t("properties_panel.field_blur")} value={v("dropShadow").blur} min={0} max={20} unit="px" onChange={(n) => edit("dropShadow", { blur: n })} />
          {colour("dropShadow")}
        </>
      )}
      <Switch label={t("properties_panel.fx_outer_glow")} on={on("outerGlow")} testId="fx-outerGlow" onChange={(e) => edit("outerGlow", { enabled: e })} />
      {on("outerGlow") && (
        <>
          <Slider label={t("properties_panel.field_blur")} value={v("outerGlow").blur} min={1} max={30} unit="px" onChange={(n) => edit("outerGlow", { blur: n })} />
          <Slider label={t("properties_panel.field_opacity")} value={pct(v("outerGlow").opacity)} min={0} max={100} unit="%" onChange={(n) => edit("outerGlow", { opacity: n / 100 })} />
          {colour("outerGlow")}
        </>
      )}
      <Switch label={t("properties_panel.fx_bevel")} on={on("bevel")} testId="fx-bevel" onChange={(e) => edit("bevel", { enabled: e })} />
      {on("bevel") && (
        <>
          <Row label={t("properties_panel.field_height_fx")}>
            <NumberField value={v("bevel").height} min={1} max={10} unit="px" onChange={(n) => edit("bevel", { height: n })} />
          </Row>
          <Slider label={t("properties_panel.field_angle")} value={v("bevel").angle} min={0} max={360} unit="°" onChange={(n) => edit("bevel", { angle: n })} />
        </>
      )}
      <Switch label={t("properties_panel.fx_blur")} on={on("blur")} testId="fx-blur" onChange={(e) => edit("blur", { enabled: e })} />
      {on("blur") && (
        <Row label={t("properties_panel.field_radius")}>
          <NumberField value={v("blur").radius} min={0} max={20} unit="px" onChange={(n) => edit("blur", { radius: n })} />
        </Row>
      )}
      <Switch label={t("properties_panel.fx_extrude")} on={on("extrude3d")} testId="fx-extrude3d" onChange={(e) => edit("extrude3d", { enabled: e })} />
      {on("extrude3d") && (
        <>
          <Row label={t("properties_panel.field_depth")}>
            <NumberField value={v("extrude3d").depth} min={1} max={20} unit="px" onChange={(n) => edit("extrude3d", { depth: n })} />
          </Row>
          <Slider label={t("properties_panel.field_angle")} value={v("extrude3d").angle} min={0} max={360} unit="°" onChange={(n) => edit("extrude3d", { angle: n })} />
          {colour("extrude3d")}
        </>
      )}
    </Section>
  );
}
