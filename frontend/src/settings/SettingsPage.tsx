// The settings view: one key of local storage per setting, written at once
// (and once when the view opens, so every setting is stored with its value);
// the parts of the page each setting governs read the key when they need it.
import { useEffect, useState, type ReactNode } from "react";
import { ArrowLeft } from "lucide-react";
import { plural, t } from "../i18n";
import { pageConfig } from "../lib/pageConfig";
import { readKey, removeKey, writeKey } from "../lib/storage";
import { useAppStore } from "../stores/app";
import { useAnnotationStore, PREFERENCES_KEY } from "../stores/annotations";
import {
  CUSTOM_ACCENT_DEFAULT,
  RESET_KEYS,
  accentTriplet,
  applyAccent,
  applyFontSize,
  applyIconSize,
  applyReducedMotion,
  systemPrefersReducedMotion,
} from "./appearance";

export const SECTIONS = ["aspetto", "editor", "salvataggio", "generale"] as const;
type Section = (typeof SECTIONS)[number];
const SECTION_TITLES: Record<Section, string> = {
  aspetto: "settings.appearance",
  editor: "settings.editor",
  salvataggio: "settings.saving",
  generale: "settings.general",
};

const on = (key: string) => readKey(key) !== "false";
const onlyTrue = (key: string) => readKey(key) === "true";

/** A setting held in state, read from its key at mount and written on every change (and once at mount). */
function useStored(key: string, initial: () => string, after?: (value: string) => void): [string, (v: string) => void] {
  const [value, setValue] = useState(initial);
  useEffect(() => {
    writeKey(key, value);
    after?.(value);
  }, [key, value]); // eslint-disable-line react-hooks/exhaustive-deps
  return [value, setValue];
}

function fireChanged(key: string, value: string) {
  window.dispatchEvent(new CustomEvent("kavro-settings-changed", { detail: { key, value } }));
}

function Row({ title, desc, toggle, children }: { title: string; desc?: string; toggle?: [boolean, (v: boolean) => void]; children?: ReactNode }) {
  return (
    <div className="border-b border-[var(--border)] py-3">
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium">{title}</div>
          {desc && <div className="text-xs text-[var(--muted)]">{desc}</div>}
        </div>
        {toggle && (
          <button
            type="button"
            role="switch"
            aria-checked={toggle[0]}
            aria-label={title}
            onClick={() => toggle[1](!toggle[0])}
            className={`h-5 w-9 rounded-full p-0.5 transition ${toggle[0] ? "bg-[var(--accent)]" : "bg-[var(--border)]"}`}
          >
            <span className={`block h-4 w-4 rounded-full bg-white transition ${toggle[0] ? "translate-x-4" : ""}`} />
          </button>
        )}
      </div>
      {children && <div className="mt-2">{children}</div>}
    </div>
  );
}

function Choice({ selected, onClick, children }: { selected: boolean; onClick(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onClick}
      className={`mr-2 rounded border px-3 py-1 text-sm ${selected ? "border-[var(--accent)] bg-[var(--hover)]" : "border-[var(--border)]"}`}
    >
      {children}
    </button>
  );
}

/** A list of choices; a stored value that is not among them is shown as it is. */
function Select({ label, value, options, onChange }: { label: string; value: string; options: { value: string; label: string }[]; onChange(v: string): void }) {
  const known = options.some((o) => o.value === value);
  return (
    <select
      aria-label={label}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      className="rounded border border-[var(--border)] bg-[var(--panel)] px-2 py-1 text-sm"
    >
      {!known && <option value={value}>{value}</option>}
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

function Info({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex justify-between py-1 text-sm">
      <span className="text-[var(--muted)]">{label}</span>
      <span>{value}</span>
    </div>
  );
}

export function SettingsPage() {
  const app = useAppStore();
  const [section, setSection] = useState<Section>("aspetto");
  const [confirmReset, setConfirmReset] = useState(false);

  const [accent, setAccent] = useStored("kavro-accent", () => readKey("kavro-accent") ?? pageConfig.defaultAccentColor);
  const [custom, setCustom] = useState(() => readKey("kavro-accent-custom") ?? CUSTOM_ACCENT_DEFAULT);
  useEffect(() => {
    if (accent === "custom") writeKey("kavro-accent-custom", custom);
    const triplet = accentTriplet(accent, custom);
    if (triplet) applyAccent(triplet);
  }, [accent, custom]);
  const [fontSize, setFontSize] = useStored("kavro-font-size", () => readKey("kavro-font-size") ?? pageConfig.defaultFontSize, applyFontSize);
  const [iconSize, setIconSize] = useStored("kavro-icon-size", () => readKey("kavro-icon-size") ?? pageConfig.defaultIconSize, applyIconSize);
  const [zoom, setZoom] = useStored("kavro-default-zoom", () => readKey("kavro-default-zoom") ?? "100");
  const [grid, setGrid] = useStored("kavro-show-grid", () => String(on("kavro-show-grid")));
  const [align, setAlign] = useStored(
    "kavro-pdf-page-alignment",
    () => (readKey("kavro-pdf-page-alignment") === "center" ? "center" : "left"),
    (v) => fireChanged("kavro-pdf-page-alignment", v),
  );
  // Stored and shown; nothing else on the page reads these two yet.
  const [snap, setSnap] = useStored("kavro-snap-grid", () => String(onlyTrue("kavro-snap-grid")));
  const [confirmOverwrite, setConfirmOverwrite] = useStored("kavro-confirm-overwrite", () => String(on("kavro-confirm-overwrite")));
  const [autoSave, setAutoSave] = useStored("kavro-auto-save", () => String(onlyTrue("kavro-auto-save")), (v) => fireChanged("kavro-auto-save", v));
  const [interval, setInterval_] = useStored(
    "kavro-auto-save-interval",
    () => readKey("kavro-auto-save-interval") ?? "5",
    (v) => fireChanged("kavro-auto-save-interval", v),
  );
  const [autosaveAnnotations, setAutosaveAnnotations] = useStored("kavro-auto-save-annotations", () => String(on("kavro-auto-save-annotations")));
  const [backup, setBackup] = useStored("kavro-auto-backup", () => String(onlyTrue("kavro-auto-backup")));
  const [recent, setRecent] = useStored(
    "kavro-recent-limit",
    () => readKey("kavro-recent-limit") ?? "10",
    (v) => fireChanged("kavro-recent-limit", v),
  );
  const [language, setLanguage] = useStored("kavro-language", () => readKey("kavro-language") ?? "it");
  const [updates, setUpdates] = useStored("kavro-check-updates", () => String(on("kavro-check-updates")));
  const [restore, setRestore] = useStored("kavro-restore-session", () => String(onlyTrue("kavro-restore-session")));
  const [motion, setMotion] = useStored(
    "kavro-reduced-motion",
    () => readKey("kavro-reduced-motion") ?? String(systemPrefersReducedMotion()),
    (v) => applyReducedMotion(v === "true"),
  );

  const switchOf = (value: string, set: (v: string) => void): [boolean, (v: boolean) => void] => [value === "true", (v) => set(String(v))];

  const resetAnnotationTools = () => {
    removeKey(PREFERENCES_KEY);
    const a = useAnnotationStore.getState();
    a.setActiveTool("select");
    a.setActiveColor("#FFEB3B");
    a.setActiveStrokeWidth(2);
    a.setActiveTextFontSize(10);
    a.setActiveTextFontFamily("Helvetica");
    a.setActiveTextBold(false);
    a.setActiveTextItalic(false);
  };

  const rows: Record<Section, ReactNode> = {
    aspetto: (
      <>
        <Row title={t("settings.theme")} desc={t("settings.theme_desc")}>
          <Choice selected={app.theme === "dark"} onClick={() => app.theme !== "dark" && app.toggleTheme()}>
            {t("settings.dark")}
          </Choice>
          <Choice selected={app.theme === "light"} onClick={() => app.theme !== "light" && app.toggleTheme()}>
            {t("settings.light")}
          </Choice>
        </Row>
        <Row title={t("settings.accent_color")} desc={t("settings.accent_color_desc")}>
          <div className="flex flex-wrap items-center gap-2">
            {pageConfig.accentColors.map((c) => (
              <button
                key={c.value}
                type="button"
                aria-label={t(c.labelKey)}
                aria-pressed={accent === c.value}
                onClick={() => setAccent(c.value)}
                className={`h-6 w-6 rounded-full ${accent === c.value ? "ring-2 ring-offset-2 ring-[var(--text)]" : ""}`}
                style={{ background: `hsl(${c.hsl})` }}
              />
            ))}
            <label className="ml-2 flex items-center gap-1 text-sm">
              {t("settings.custom")}
              <input
                type="color"
                value={custom}
                onChange={(e) => {
                  setCustom(e.target.value);
                  setAccent("custom");
                }}
              />
            </label>
          </div>
        </Row>
        <Row title={t("settings.ui_size")} desc={t("settings.ui_size_desc")}>
          {pageConfig.fontSizes.map((o) => (
            <Choice key={o.value} selected={fontSize === o.value} onClick={() => setFontSize(o.value)}>
              {t(o.labelKey)}
            </Choice>
          ))}
        </Row>
        <Row title={t("settings.icon_size")} desc={t("settings.icon_size_desc")}>
          {pageConfig.iconSizes.map((o) => (
            <Choice key={o.value} selected={iconSize === o.value} onClick={() => setIconSize(o.value)}>
              {t(o.labelKey)}
            </Choice>
          ))}
        </Row>
      </>
    ),
    editor: (
      <>
        <Row title={t("settings.default_view")} desc={t("settings.default_view_desc")}>
          <Choice selected={app.viewMode === "single"} onClick={() => app.setViewMode("single")}>
            {t("settings.single_page")}
          </Choice>
          <Choice selected={app.viewMode === "scroll"} onClick={() => app.setViewMode("scroll")}>
            {t("settings.continuous_scroll")}
          </Choice>
        </Row>
        <Row title={t("settings.sidebar_position")} desc={t("settings.sidebar_position_desc")}>
          <Choice selected={app.sidebarPosition === "left"} onClick={() => app.setSidebarPosition("left")}>
            {t("settings.left")}
          </Choice>
          <Choice selected={app.sidebarPosition === "right"} onClick={() => app.setSidebarPosition("right")}>
            {t("settings.right")}
          </Choice>
        </Row>
        <Row title={t("settings.default_zoom")} desc={t("settings.default_zoom_desc")}>
          <input
            type="range"
            min={25}
            max={300}
            step={25}
            value={Number(zoom) || 100}
            aria-label={t("settings.default_zoom")}
            onChange={(e) => setZoom(e.target.value)}
          />{" "}
          <span className="text-sm">{zoom}%</span>
        </Row>
        <Row title={t("settings.grid")} desc={t("settings.grid_desc")} toggle={switchOf(grid, setGrid)} />
        <Row title={t("settings.pdf_page_alignment")} desc={t("settings.pdf_page_alignment_desc")}>
          <Choice selected={align === "left"} onClick={() => setAlign("left")}>
            {t("settings.left")}
          </Choice>
          <Choice selected={align === "center"} onClick={() => setAlign("center")}>
            {t("settings.center")}
          </Choice>
        </Row>
        <Row title={t("settings.snap")} desc={t("settings.snap_desc")} toggle={switchOf(snap, setSnap)} />
      </>
    ),
    salvataggio: (
      <>
        <Row title={t("settings.auto_save")} desc={t("settings.auto_save_desc")} toggle={switchOf(autoSave, setAutoSave)}>
          {autoSave === "true" && (
            <label className="text-sm">
              {t("settings.interval")}{" "}
              <Select
                label={t("settings.interval")}
                value={interval}
                onChange={setInterval_}
                options={pageConfig.autoSaveIntervals.map((n) => ({ value: String(n), label: plural("settings.minutes_count", n) }))}
              />
            </label>
          )}
        </Row>
        <Row
          title={t("settings.auto_save_annotations")}
          desc={t("settings.auto_save_annotations_desc")}
          toggle={switchOf(autosaveAnnotations, setAutosaveAnnotations)}
        />
        <Row title={t("settings.auto_backup")} desc={t("settings.auto_backup_desc")} toggle={switchOf(backup, setBackup)} />
        <Row title={t("settings.confirm_overwrite")} desc={t("settings.confirm_overwrite_desc")} toggle={switchOf(confirmOverwrite, setConfirmOverwrite)} />
      </>
    ),
    generale: (
      <>
        <Row title={t("settings.recent_files")} desc={t("settings.recent_files_desc")}>
          <label className="text-sm">
            {t("settings.max")}{" "}
            <Select
              label={t("settings.recent_files")}
              value={recent}
              onChange={setRecent}
              options={pageConfig.recentFilesLimits.map((n) => ({ value: String(n), label: `${n} ${t("settings.files")}` }))}
            />
          </label>
        </Row>
        <Row title={t("settings.language")} desc={t("settings.language_desc")}>
          <Select label={t("settings.language")} value={language} onChange={setLanguage} options={pageConfig.languages} />
        </Row>
        <Row title={t("settings.updates")} desc={t("settings.updates_desc")} toggle={switchOf(updates, setUpdates)} />
        <Row title={t("settings.check_updates_now")} desc={t("settings.check_updates_now_desc")}>
          <button type="button" className="kavro-button" onClick={() => window.dispatchEvent(new CustomEvent("kavro-check-updates-now"))}>
            {t("settings.check_updates_now")}
          </button>
        </Row>
        <Row title={t("settings.restore_session")} desc={t("settings.restore_session_desc")} toggle={switchOf(restore, setRestore)} />
        <Row title={t("settings.reduced_motion")} desc={t("settings.reduced_motion_desc")} toggle={switchOf(motion, setMotion)} />
        <Row title={t("settings.annotation_prefs")} desc={t("settings.annotation_prefs_desc")}>
          <button type="button" className="kavro-button" onClick={resetAnnotationTools}>
            {t("settings.reset_annotation_prefs")}
          </button>
        </Row>
        <Row title={t("settings.about")} desc={t("settings.about_desc")}>
          <Info label={t("settings.app_name")} value={pageConfig.name} />
          <Info label={t("settings.developer")} value={pageConfig.developer} />
          <Info label={t("settings.version")} value={`${pageConfig.version} (${pageConfig.versionLabel})`} />
          <Info label={t("settings.build")} value={pageConfig.buildDate} />
          <Info label={t("settings.platform")} value={navigator.platform} />
          <Info label={t("settings.website")} value={pageConfig.website} />
        </Row>
        <Row title={t("settings.reset")} desc={t("settings.reset_desc")}>
          <button type="button" className="kavro-button" onClick={() => setConfirmReset(!confirmReset)}>
            {t("settings.reset_button")}
          </button>
          {confirmReset && (
            <div className="mt-2 rounded border border-red-500 bg-red-500/10 p-3 text-sm" role="alert">
              <p className="mb-2">{t("settings.reset_confirm")}</p>
              <button
                type="button"
                className="mr-2 rounded bg-red-600 px-3 py-1 text-white"
                onClick={() => {
                  RESET_KEYS.forEach(removeKey);
                  location.reload();
                }}
              >
                {t("settings.reset_button")}
              </button>
              <button type="button" className="kavro-button" onClick={() => setConfirmReset(false)}>
                {t("common.cancel")}
              </button>
            </div>
          )}
        </Row>
      </>
    ),
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="settings-page">
      <header className="flex items-center gap-3 border-b border-[var(--border)] px-4 py-2">
        <button type="button" className="kavro-button" onClick={() => app.setCurrentView("editor")}>
          <ArrowLeft className="mr-1 inline h-4 w-4" />
          {t("settings.back")}
        </button>
        <h1 className="text-base font-semibold">{t("settings.title")}</h1>
      </header>
      <div className="flex min-h-0 flex-1">
        <nav className="w-48 shrink-0 border-r border-[var(--border)] p-2" aria-label={t("settings.title")}>
          {SECTIONS.map((s) => (
            <button
              key={s}
              type="button"
              aria-current={section === s ? "page" : undefined}
              onClick={() => setSection(s)}
              className={`block w-full rounded px-2 py-1 text-left text-sm ${section === s ? "bg-[var(--hover)] font-semibold" : ""}`}
            >
              {t(SECTION_TITLES[s])}
            </button>
          ))}
        </nav>
        <section className="min-h-0 flex-1 overflow-y-auto px-6">{rows[section]}</section>
      </div>
    </div>
  );
}

