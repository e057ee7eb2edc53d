// What the document area shows while no document is open: recent and starred
// files, the PDFs of the home folders, a drop zone and the recommended
// actions that open a file and put the user straight into a tool.
import { useEffect, useState, type DragEvent } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { ChevronRight, Clock, FileText, FolderOpen, LayoutGrid, List, Star } from "lucide-react";
import { currentLanguage, plural, t } from "../i18n";
import { invoke } from "../shell/native";
import { readKey } from "../lib/storage";
import { useAppStore, type RecentFile } from "../stores/app";
import { useAnnotationStore, type Tool } from "../stores/annotations";
import { AVAILABLE_MENU_IDS } from "../frame/menuIds";
import { ImagesToPdfDialog } from "../dialogs/ImagesToPdfDialog";
import { exportText, limitOf, missingPaths, openThenApply, relativeTime, starredOf, visibleRecent } from "./welcomeSteps";

/** A file of a listing; `openable` false: its name is not valid text, so it cannot be opened by path. */
type ListedFile = { name: string; path: string; openable?: boolean };

type Section = "recent" | "starred" | "computer" | "shared-by-you" | "shared-by-others" | "agreements";

const GROUPS: { title?: string; items: [Section, string][] }[] = [
  { items: [["recent", "welcome.recent"], ["starred", "welcome.starred"]] },
  { title: "welcome.file", items: [["computer", "welcome.my_computer"]] },
  { title: "welcome.shared", items: [["shared-by-you", "welcome.shared_by_you"], ["shared-by-others", "welcome.shared_by_others"]] },
  { title: "welcome.sign", items: [["agreements", "welcome.all_agreements"]] },
];

const RECOMMENDED: [string, string, string][] = [
  ["open-comment", "welcome.comment", "welcome.comment_desc"],
  ["open-sign", "welcome.sign_tool", "welcome.sign_tool_desc"],
  ["open-fill", "welcome.fill_sign", "welcome.fill_sign_desc"],
  ["open-edit", "welcome.edit_pdf", "welcome.edit_pdf_desc"],
  ["export", "welcome.export_pdf", "welcome.export_pdf_desc"],
  ["create", "welcome.create_pdf", "welcome.create_pdf_desc"],
];

const EXPORTS: [string, string, string][] = [
  ["export", "welcome.export_images_label", "welcome.export_images_desc"],
  ["convertDocx", "welcome.export_docx_label", "welcome.export_docx_desc"],
  ["convertCsv", "welcome.export_csv_label", "welcome.export_csv_desc"],
  ["convertTxt", "welcome.export_txt_label", "welcome.export_txt_desc"],
];

const FOLDERS: [string, string][] = [
  ["welcome.desktop", "Desktop"],
  ["welcome.documents", "Documents"],
  ["welcome.downloads", "Downloads"],
];

function selectTool(tool: Tool) {
  return () => useAnnotationStore.getState().setActiveTool(tool);
}

function menu(id: string) {
  window.dispatchEvent(new CustomEvent("kavro-menu", { detail: id }));
}

/** Whether a recommended action or export format can run in this build. */
function actionAvailable(id: string): boolean {
  switch (id) {
    case "open-comment":
    case "open-fill":
      // They pick a tool of the annotation layer.
      return AVAILABLE_MENU_IDS.has("annotations");
    case "open-sign":
      return AVAILABLE_MENU_IDS.has("x509Sign");
    case "open-edit":
      return AVAILABLE_MENU_IDS.has("textEdit");
    case "create":
      return AVAILABLE_MENU_IDS.has("imagesToPdf");
    case "export":
      return EXPORTS.some(([format]) => formatAvailable(format));
    default:
      return false;
  }
}

function formatAvailable(format: string): boolean {
  return format === "convertCsv" || format === "convertTxt" || AVAILABLE_MENU_IDS.has(format);
}

function FileRow({ file, missing, starred, onStar, time }: { file: ListedFile; missing?: boolean; starred?: boolean; onStar?(): void; time?: string }) {
  // A name the native side could not read as text is listed, but no path leads to it.
  const unopenable = file.openable === false;
  const open = () => {
    if (!missing && !unopenable) void useAppStore.getState().openFileFromPath(file.path);
  };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-disabled={missing || unopenable || undefined}
      data-testid="recent-row"
      className={`group flex items-center gap-3 rounded px-2 py-1.5 ${missing || unopenable ? "opacity-50" : "cursor-pointer hover:bg-[var(--hover)]"}`}
      onClick={open}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
          e.preventDefault();
          open();
        }
      }}
    >
      <span className="rounded bg-red-600 px-1 text-[9px] font-bold text-white">PDF</span>
      <div className="min-w-0 flex-1">
        <div className="truncate text-sm">{file.name}</div>
        <div className="truncate text-xs text-[var(--muted)]">
          {file.path}
          {missing && <span data-testid="missing-file"> — {t("errors.file_not_found")}</span>}
          {unopenable && <span data-testid="unopenable-file"> — {t("welcome.unopenable_name")}</span>}
        </div>
      </div>
      {onStar && (
        <button
          type="button"
          aria-label={t("welcome.toggle_favorite")}
          aria-pressed={!!starred}
          className={starred ? "text-amber-400" : "invisible group-hover:visible group-focus-within:visible focus:visible"}
          onClick={(e) => {
            e.stopPropagation();
            onStar();
          }}
        >
          <Star className="h-4 w-4" fill={starred ? "currentColor" : "none"} />
        </button>
      )}
      {time && <span className="w-24 text-right text-xs text-[var(--muted)]">{time}</span>}
    </div>
  );
}

function QuickAccess() {
  const [label, setLabel] = useState("welcome.downloads");
  const [files, setFiles] = useState<ListedFile[]>([]);
  const [loading, setLoading] = useState(false);
  const [over, setOver] = useState(false);
  const list = async (labelKey: string, folder: string) => {
    setLabel(labelKey);
    setLoading(true);
    try {
      const home = await invoke<string>("get_home_dir");
      setFiles(await invoke<ListedFile[]>("list_pdf_files", { dirPath: `${home}/${folder}` }));
    } catch {
      setFiles([]);
    } finally {
      setLoading(false);
    }
  };
  useEffect(() => void list("welcome.downloads", "Downloads"), []);
  const onDrop = (e: DragEvent) => {
    setOver(false);
    const file = [...(e.dataTransfer?.files ?? [])][0] as (File & { path?: string }) | undefined;
    // The window-wide drop handler opens the file too: opening the same path twice activates its one tab.
    if (file && file.name.endsWith(".pdf") && file.path) void useAppStore.getState().openFileFromPath(file.path);
  };
  const dir = t(label);
  return (
    <div>
      <div
        data-testid="drop-zone"
        className={`mb-4 flex flex-col items-center gap-1 rounded border-2 border-dashed p-6 text-sm ${over ? "border-[var(--accent)] bg-[var(--hover)]" : "border-[var(--border)]"}`}
        onDragOver={(e) => {
          e.preventDefault();
          setOver(true);
        }}
        onDragLeave={() => setOver(false)}
        onDrop={onDrop}
      >
        <FolderOpen className="h-8 w-8 text-[var(--muted)]" aria-hidden />
        <div>{t("welcome.drag_pdf")}</div>
        <div>
          {t("welcome.or")}{" "}
          <button type="button" className="underline" onClick={() => void useAppStore.getState().openFile()}>
            {t("welcome.browse")}
          </button>
        </div>
      </div>
      <h3 className="mb-1 text-xs font-semibold uppercase text-[var(--muted)]">{t("welcome.quick_access")}</h3>
      <div className="mb-3 flex gap-2">
        {FOLDERS.map(([key, folder]) => (
          <button key={key} type="button" aria-pressed={label === key} className={`kavro-button ${label === key ? "kavro-primary" : ""}`} onClick={() => void list(key, folder)}>
            {t(key)}
          </button>
        ))}
      </div>
      {loading ? (
        <div className="text-sm text-[var(--muted)]">…</div>
      ) : files.length === 0 ? (
        <div className="text-sm text-[var(--muted)]">{t("welcome.no_pdf_in", { dir })}</div>
      ) : (
        <>
          <div className="mb-1 text-sm">
            {t("welcome.pdf_in", { dir })} · {plural("welcome.file_count", files.length)}
          </div>
          {files.map((f) => (
            <FileRow key={f.path} file={f} />
          ))}
        </>
      )}
    </div>
  );
}

export function WelcomeScreen() {
  const app = useAppStore();
  const [section, setSection] = useState<Section>("recent");
  const [view, setView] = useState<"list" | "grid">("list");
  const [limit, setLimit] = useState(() => limitOf(readKey("kavro-recent-limit")));
  const [exportOpen, setExportOpen] = useState(false);
  const [imagesOpen, setImagesOpen] = useState(false);
  const [missing, setMissing] = useState<Set<string>>(new Set());

  useEffect(() => {
    const onChanged = (e: Event) => {
      const d = (e as CustomEvent<{ key?: string; value?: string }>).detail;
      if (d?.key === "kavro-recent-limit") setLimit(limitOf(d.value));
    };
    const onStorage = (e: StorageEvent) => {
      if (e.key === "kavro-recent-limit") setLimit(limitOf(e.newValue));
    };
    window.addEventListener("kavro-settings-changed", onChanged);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener("kavro-settings-changed", onChanged);
      window.removeEventListener("storage", onStorage);
    };
  }, []);

  const recent = visibleRecent(app.recentFiles, limit);
  const starred = starredOf(app.recentFiles, limit, app.favoriteFiles);
  const recentKey = recent.map((r) => r.path).join("\n");
  useEffect(() => {
    let live = true;
    void missingPaths(recent.map((r) => r.path)).then((m) => live && setMissing(m));
    return () => {
      live = false;
    };
  }, [recentKey]); // eslint-disable-line react-hooks/exhaustive-deps

  const run = (id: string) => {
    switch (id) {
      case "open-comment":
        return void openThenApply(selectTool("highlight"));
      case "open-sign":
        // The card promises a signature with a certificate: its dialog, not the drawn-signature tool.
        return void openThenApply(() => menu("x509Sign"));
      case "open-fill":
        return void openThenApply(selectTool("text"));
      case "open-edit":
        return void openThenApply(() => {
          if (!useAppStore.getState().textEditMode) useAppStore.getState().toggleTextEditMode();
        });
      case "export":
        return setExportOpen(true);
      case "create":
        return setImagesOpen(true);
    }
  };
  const chooseExport = (format: string) => {
    setExportOpen(false);
    void openThenApply(() => {
      if (format === "convertTxt") return exportText("txt");
      if (format === "convertCsv") return exportText("csv");
      menu(format);
    });
  };

  const rows = (files: RecentFile[], allStarred = false) =>
    view === "grid" && !allStarred ? (
      <div className="grid grid-cols-4 gap-3">
        {files.map((f) => (
          <button
            key={f.path}
            type="button"
            disabled={missing.has(f.path)}
            className="flex flex-col items-start gap-1 rounded border border-[var(--border)] p-3 text-left hover:bg-[var(--hover)] disabled:opacity-50"
            onClick={() => void app.openFileFromPath(f.path)}
          >
            <span className="rounded bg-red-600 px-1 text-[9px] font-bold text-white">PDF</span>
            <span className="w-full truncate text-sm">{f.name}</span>
            <span className="text-xs text-[var(--muted)]">{relativeTime(f.openedAt, Date.now(), currentLanguage())}</span>
          </button>
        ))}
      </div>
    ) : (
      <div>
        <div className="flex px-2 pb-1 text-xs text-[var(--muted)]">
          <span className="flex-1">{t("welcome.col_name")}</span>
          <span>{t("welcome.col_opened")}</span>
        </div>
        {files.map((f) => (
          <FileRow
            key={f.path}
            file={f}
            missing={missing.has(f.path)}
            starred={allStarred || app.favoriteFiles.includes(f.path)}
            onStar={() => app.toggleFavorite(f.path)}
            time={relativeTime(f.openedAt, Date.now(), currentLanguage())}
          />
        ))}
      </div>
    );

  return (
    <div className="flex h-full min-h-0" data-testid="empty-state">
      <nav className="w-52 shrink-0 overflow-y-auto border-r border-[var(--border)] p-2" aria-label={t("welcome.page_title")}>
        {GROUPS.map((g, gi) => (
          <div key={gi} className="mb-3">
            {g.title && <div className="px-2 pb-1 text-[10px] font-semibold uppercase text-[var(--muted)]">{t(g.title)}</div>}
            {g.items.map(([id, key]) => (
              <button
                key={id}
                type="button"
                aria-current={section === id ? "page" : undefined}
                className={`flex w-full items-center justify-between rounded px-2 py-1 text-left text-sm ${section === id ? "bg-[var(--hover)] font-semibold" : ""}`}
                onClick={() => setSection(id)}
              >
                {t(key)}
                {id === "starred" && starred.length > 0 && <span className="rounded bg-[var(--accent)] px-1.5 text-xs text-white">{starred.length}</span>}
              </button>
            ))}
          </div>
        ))}
      </nav>
      <main className="min-h-0 flex-1 overflow-y-auto p-6">
        <h1 className="sr-only">{t("welcome.page_title")}</h1>
        {section === "recent" && (
          <>
            <div className="mb-6 flex gap-6">
              <div className="flex-1">
                <h2 className="mb-2 text-sm font-semibold">{t("welcome.recommended_tools")}</h2>
                <div className="grid grid-cols-2 gap-2 xl:grid-cols-3">
                  {RECOMMENDED.map(([id, label, desc]) => (
                    <button
                      key={id}
                      type="button"
                      data-testid={`action-${id}`}
                      disabled={!actionAvailable(id)}
                      className="rounded border border-[var(--border)] p-3 text-left transition hover:-translate-y-1 hover:shadow-lg disabled:opacity-50 disabled:hover:translate-y-0"
                      onClick={() => run(id)}
                    >
                      <div className="text-sm font-medium">{t(label)}</div>
                      <div className="text-xs text-[var(--muted)]">{t(desc)}</div>
                    </button>
                  ))}
                </div>
              </div>
              <div className="w-64 rounded border border-[var(--border)] p-4">
                <h2 className="mb-3 text-sm font-semibold">{t("welcome.work_with_pdf")}</h2>
                <button type="button" className="kavro-button kavro-primary w-full" disabled={app.loading} onClick={() => void app.openFile()}>
                  {app.loading ? t("welcome.opening") : t("welcome.open_file")}
                </button>
              </div>
            </div>
            <div className="mb-2 flex items-center gap-2">
              <h2 className="flex-1 text-sm font-semibold">{t("welcome.recent")}</h2>
              <button type="button" aria-label={t("welcome.view_list")} aria-pressed={view === "list"} onClick={() => setView("list")}>
                <List className="h-4 w-4" />
              </button>
              <button type="button" aria-label={t("welcome.view_grid")} aria-pressed={view === "grid"} onClick={() => setView("grid")}>
                <LayoutGrid className="h-4 w-4" />
              </button>
            </div>
            {recent.length === 0 ? (
              <div className="flex items-center gap-2 text-sm text-[var(--muted)]">
                <Clock className="h-5 w-5" aria-hidden /> {t("welcome.no_recent")}
              </div>
            ) : (
              <>
                {rows(recent)}
                <button type="button" className="mt-2 text-xs underline" onClick={app.clearRecentFiles}>
                  {t("welcome.clear_recent")}
                </button>
              </>
            )}
          </>
        )}
        {section === "starred" &&
          (starred.length === 0 ? (
            <div className="text-sm text-[var(--muted)]">
              <Star className="mb-1 h-5 w-5" aria-hidden />
              <div>{t("welcome.no_starred")}</div>
              <div className="text-xs">{t("welcome.no_starred_hint")}</div>
            </div>
          ) : (
            rows(starred, true)
          ))}
        {section === "computer" && <QuickAccess />}
        {(section === "shared-by-you" || section === "shared-by-others" || section === "agreements") && (
          <div className="max-w-md text-sm">
            <h2 className="mb-1 font-semibold">
              {t(section === "agreements" ? "welcome.agreements_title" : section === "shared-by-you" ? "welcome.shared_by_you" : "welcome.shared_by_others")}
            </h2>
            <p className="mb-2 text-[var(--muted)]">
              {t(section === "agreements" ? "welcome.agreements_desc" : section === "shared-by-you" ? "welcome.shared_by_you_desc" : "welcome.shared_by_others_desc")}
            </p>
            <span className="rounded bg-[var(--hover)] px-2 py-0.5 text-xs">{t("welcome.coming_soon")}</span>
          </div>
        )}
      </main>

      <Dialog.Root open={exportOpen} onOpenChange={setExportOpen}>
        <Dialog.Portal>
          <Dialog.Overlay className="kavro-overlay" />
          <Dialog.Content className="kavro-dialog w-[28rem]" data-testid="export-chooser">
            <Dialog.Title className="font-semibold">{t("welcome.export_title")}</Dialog.Title>
            <Dialog.Description className="mb-3 text-xs text-[var(--muted)]">{t("welcome.export_subtitle")}</Dialog.Description>
            {EXPORTS.map(([id, label, desc]) => (
              <button
                key={id}
                type="button"
                disabled={!formatAvailable(id)}
                className="flex w-full items-center gap-3 rounded p-2 text-left hover:bg-[var(--hover)] disabled:opacity-50"
                onClick={() => chooseExport(id)}
              >
                <FileText className="h-5 w-5" aria-hidden />
                <span className="flex-1">
                  <span className="block text-sm">{t(label)}</span>
                  <span className="block text-xs text-[var(--muted)]">{t(desc)}</span>
                </span>
                <ChevronRight className="h-4 w-4" aria-hidden />
              </button>
            ))}
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
      <ImagesToPdfDialog open={imagesOpen} onClose={() => setImagesOpen(false)} />
    </div>
  );
}
