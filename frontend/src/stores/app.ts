// AppState: the open documents as tabs, the active document's position, the
// view flags every part of the page reads, and the document flows (open,
// close, save, Save As). No document stays open on the native side between
// commands: an open document is a path, its PdfInfo, page, zoom and a version
// counter that every in-place change raises so views render it again.
import { create } from "zustand";
import { dialog, invoke, appWindow } from "../shell/native";
import { describeError, titledError, withoutFinalStop } from "../lib/errors";
import { plural, t } from "../i18n";
import { fileNameOf } from "../lib/format";
import { readKey, readNumber, readSnapshot, writeKey, writeSnapshot } from "../lib/storage";
import { annotationsOf, shownOnPage, useAnnotationStore, type Annotation, type AnnotationMap } from "./annotations";
import { forgetPageList, toldPageCount, type PageChange } from "./pageIdentity";
import { clearAutosaves, dropRunDrafts, identityOf, writeAutosave } from "./autosave";
import { confirmSignedChange, SignedChangeDeclined } from "../dialogs/SignedChange";
import { declinedByUser, invokeWritingText } from "../dialogs/MissingCharacters";
import { markOpenAnswered, markOpenAsked } from "../viewer/openTiming";
import { dropEarlyRender, renderEarly } from "../viewer/render";

export interface PdfInfo {
  page_count: number;
  title: string | null;
  author: string | null;
  subject: string | null;
  file_size: number;
  /** The file's modification time in milliseconds; with the size, its identity for annotation drafts. */
  modified?: number;
}

export interface OpenTab {
  path: string;
  name: string;
  pdfInfo: PdfInfo;
  currentPage: number;
  zoom: number;
  fileVersion: number;
}

export interface RecentFile {
  path: string;
  name: string;
  openedAt: number;
}

export interface UserInfo {
  id: string;
  email: string;
  first_name?: string | null;
  last_name?: string | null;
  tenant?: string | null;
}

export interface SearchResult {
  page_index: number;
  snippet: string;
  match_start: number;
  match_len: number;
}

export interface BookmarkNode {
  title: string;
  page_index: number | null;
  level: number;
  children: BookmarkNode[];
}

export type Theme = "dark" | "light";
export type View = "editor" | "settings" | "ai";
export type ViewMode = "single" | "scroll";
export type SearchMode = "contains" | "whole-word" | "regex";

export const APP_STATE_KEY = "kavro-app-state";

interface Data {
  openTabs: OpenTab[];
  activeTabIndex: number;
  currentFile: string | null;
  fileVersion: number;
  pdfInfo: PdfInfo | null;
  currentPage: number;
  zoom: number;
  theme: Theme;
  user: UserInfo | null;
  recentFiles: RecentFile[];
  favoriteFiles: string[];
  loading: boolean;
  error: string | null;
  /** A notice that stays after a save whose backup copy failed. */
  notice: string | null;
  /** A short word in the status bar (a save, a copy), cleared after 2 s. */
  statusNotice: string | null;
  currentView: View;
  sidebarTab: string;
  sidebarPosition: "left" | "right";
  aiDockOpen: boolean;
  viewMode: ViewMode;
  viewportLocked: boolean;
  searchOpen: boolean;
  searchQuery: string;
  searchMode: SearchMode;
  searchResults: SearchResult[];
  searchResultIndex: number;
  bookmarks: BookmarkNode[];
  textEditMode: boolean;
  printDialogOpen: boolean;
  printDialogMode: "all" | "current";
}

export interface AppState extends Data {
  openFile(): Promise<void>;
  openFileFromPath(path: string): Promise<void>;
  closeFile(): void;
  setActiveTab(index: number): void;
  closeTab(index: number): void;
  setCurrentPage(page: number): void;
  setZoom(zoom: number): void;
  bumpFileVersion(): void;
  toggleTheme(): void;
  toggleFullscreen(): Promise<void>;
  setUser(user: UserInfo | null): void;
  setError(error: string | null): void;
  clearError(): void;
  setNotice(notice: string | null): void;
  showStatus(text: string): void;
  setCurrentView(view: View): void;
  setSidebarTab(tab: string): void;
  setSidebarPosition(p: "left" | "right"): void;
  toggleSidebarPosition(): void;
  setAiDockOpen(open: boolean): void;
  toggleAiDock(): void;
  setViewMode(mode: ViewMode): void;
  toggleViewportLocked(): void;
  toggleSearch(): void;
  setSearchQuery(q: string): void;
  setSearchMode(m: SearchMode): void;
  setSearchResults(r: SearchResult[]): void;
  setSearchResultIndex(i: number): void;
  setBookmarks(b: BookmarkNode[]): void;
  toggleTextEditMode(): void;
  openPrintDialog(mode?: "all" | "current"): void;
  closePrintDialog(): void;
  clearRecentFiles(): void;
  toggleFavorite(path: string): void;
  /** Saves the active document; answers false when the save failed. */
  saveFile(): Promise<boolean>;
  /**
   * Burns one open document's annotations into its file without making it
   * the active tab (the close prompt of a background tab); answers false when
   * the save failed.
   */
  saveAnnotationsOf(path: string): Promise<boolean>;
  saveFileAs(): Promise<void>;
  /**
   * Shows an open document again after its file was written by other work:
   * its page count, identity and views are read anew. Its marks follow the
   * pages as `pages` says ("same": the pages did not change; absent: nobody
   * knows, so no mark stays where a page number may now be another page);
   * marks whose page is gone are taken out, and a notice says how many.
   */
  reloadDocument(path: string, pages?: PageChange | "same"): Promise<void>;
}

function readFavorites(): string[] {
  try {
    const list = JSON.parse(readKey("kavro-favorites") ?? "[]") as unknown;
    return Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

function defaults(): Data {
  return {
    openTabs: [],
    activeTabIndex: -1,
    currentFile: null,
    fileVersion: 0,
    pdfInfo: null,
    currentPage: 0,
    zoom: 1,
    theme: "dark",
    user: null,
    recentFiles: [],
    favoriteFiles: readFavorites(),
    loading: false,
    error: null,
    notice: null,
    statusNotice: null,
    currentView: "editor",
    sidebarTab: "thumbnails",
    sidebarPosition: "right",
    aiDockOpen: true,
    viewMode: "single",
    viewportLocked: false,
    searchOpen: false,
    searchQuery: "",
    searchMode: "contains",
    searchResults: [],
    searchResultIndex: 0,
    bookmarks: [],
    textEditMode: false,
    printDialogOpen: false,
    printDialogMode: "all",
  };
}

const PERSISTED_ALWAYS = ["recentFiles", "user", "theme", "sidebarPosition", "aiDockOpen", "viewMode"] as const;
const PERSISTED_SESSION = ["openTabs", "activeTabIndex", "currentFile", "pdfInfo", "currentPage", "zoom", "fileVersion"] as const;
const PERSISTABLE = new Set<string>([...PERSISTED_ALWAYS, ...PERSISTED_SESSION]);

function storedState(): Partial<Data> {
  const state = readSnapshot(APP_STATE_KEY);
  if (!state) return {};
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(state)) if (PERSISTABLE.has(k)) out[k] = v;
  return out as Partial<Data>;
}

const PDF_FILTER = [{ name: "PDF", extensions: ["pdf"] }];

/** The flatten payload record of one annotation. */
export function flattenRecord(a: Annotation): Record<string, unknown> {
  const rec: Record<string, unknown> = {
    type: a.type,
    page_index: a.pageIndex,
    x: a.x,
    y: a.y,
    width: a.width,
    height: a.height,
    color: a.color,
    // What the page shows is what the file gets: opacity always goes out.
    opacity: a.opacity ?? 1,
    stroke_width: a.strokeWidth !== undefined ? strokeWidthInPoints(a.strokeWidth) : null,
    text: a.text ?? null,
    font_size: a.fontSize ?? null,
    font_family: a.fontFamily ?? null,
    bold: a.bold ?? null,
    italic: a.italic ?? null,
    signature_data: a.signatureData ?? null,
    points: pointsOf(a),
    fill: a.fill ?? null,
    // The page draws a shape's border and fill at their own opacity times the
    // record's; flattening takes either alone, so they go out multiplied.
    fill_opacity: a.fillOpacity !== undefined ? a.fillOpacity * (a.opacity ?? 1) : null,
    stroke_opacity: a.strokeOpacity !== undefined ? a.strokeOpacity * (a.opacity ?? 1) : null,
  };
  if ((a.type === "line" || a.type === "arrow") && a.startPoint && a.endPoint) {
    rec.start_point = [a.startPoint.x, a.startPoint.y];
    rec.end_point = [a.endPoint.x, a.endPoint.y];
  }
  // The page shows the record turned about its centre; so does the file.
  if (a.rotation && Number.isFinite(a.rotation) && a.rotation % 360 !== 0) rec.rotation = a.rotation;
  return rec;
}

/** Stroke widths are drawn in render pixels (1.5 per point at zoom 1). */
export function strokeWidthInPoints(px: number): number {
  return Math.round((px / 1.5) * 1000) / 1000;
}

function pointsOf(a: Annotation): [number, number][] | null {
  // Polygons send their outline so the file shows the shape that was drawn.
  const list = a.type === "polygon" ? a.shapePoints : a.points;
  return list ? list.map((p) => [p.x, p.y]) : null;
}

/**
 * Sends the annotation store's annotations to flatten_annotations; answers
 * the map that was sent, or null when nothing was.
 */
export async function burnAnnotations(path: string, outputPath?: string): Promise<AnnotationMap | null> {
  const store = useAnnotationStore.getState();
  if (store.currentPath !== null && store.currentPath !== path) {
    console.warn(`burnAnnotations: annotation store holds ${store.currentPath}, not ${path}; nothing sent`);
    return null;
  }
  return flattenMap(path, store.annotations, outputPath);
}

async function flattenMap(path: string, map: AnnotationMap, outputPath?: string): Promise<AnnotationMap | null> {
  // A hidden layer stays in the store, unsaved, for when it is shown again.
  const sent: AnnotationMap = new Map([...map].filter(([, a]) => shownOnPage(a)));
  if (sent.size === 0) return null;
  // Burnt in layer order (a stable sort keeps the store's order among equals),
  // so a layer moved back on the page lands beneath the others in the file.
  const annotations = [...sent.values()].sort((a, b) => (a.zIndex ?? 0) - (b.zIndex ?? 0)).map(flattenRecord);
  // Redaction boxes make the file be written whole: a signed one warns first;
  // others are appended, unless the file can only be written whole.
  const change = [...sent.values()].some((a) => a.type === "redact") ? "rewrite" : "append";
  if (!(await confirmSignedChange(path, change))) throw new SignedChangeDeclined();
  await invokeWritingText("flatten_annotations", { path, annotations, outputPath });
  return sent;
}

/** Writes the record of a document's in-memory annotations now, at its tab's version. */
function autosaveUnsaved(path: string): void {
  const map = annotationsOf(path);
  const tab = useAppStore.getState().openTabs.find((x) => x.path === path);
  if (!tab || readKey("kavro-auto-save-annotations") === "false") return;
  // Every annotation deleted: an earlier record of this run would bring them back.
  if (map.size === 0) return dropRunDrafts(path);
  if (!writeAutosave(path, tab.fileVersion, map, identityOf(tab.pdfInfo))) console.error("Auto-save failed:", "local storage refused the record");
}

/**
 * Hands the annotation store to another document. The switch cancels the
 * outgoing document's pending autosave, so its record is written here.
 */
function switchAnnotations(path: string | null): void {
  const outgoing = useAnnotationStore.getState().currentPath;
  if (outgoing !== null && outgoing !== path) autosaveUnsaved(outgoing);
  useAnnotationStore.getState().setActiveFile(path);
}

function tabFromState(s: Data): Partial<Data> {
  const tab = s.openTabs[s.activeTabIndex];
  if (!tab) return {};
  return {
    currentFile: tab.path,
    pdfInfo: tab.pdfInfo,
    currentPage: tab.currentPage,
    zoom: tab.zoom,
    fileVersion: tab.fileVersion,
  };
}

export const useAppStore = create<AppState>()((set, get) => {
  const patchActiveTab = (fields: Partial<OpenTab>) => {
    const s = get();
    if (s.activeTabIndex < 0 || !s.openTabs[s.activeTabIndex]) return s.openTabs;
    return s.openTabs.map((tab, i) => (i === s.activeTabIndex ? { ...tab, ...fields } : tab));
  };
  const noSearch = { searchQuery: "", searchResults: [], searchResultIndex: 0 };

  return {
    ...defaults(),
    ...storedState(),

    async openFile() {
      let chosen: string | string[] | null;
      try {
        chosen = await dialog.open({ multiple: false, filters: PDF_FILTER });
      } catch (err) {
        console.error("Open dialog failed:", err);
        return;
      }
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (path) await get().openFileFromPath(path);
    },

    async openFileFromPath(path) {
      markOpenAsked(path);
      // A new tab shows page 1 at the default zoom: its render starts now.
      const defaultZoom = readNumber("kavro-default-zoom", 100) / 100;
      if (get().openTabs.some((tab) => tab.path === path)) dropEarlyRender();
      else renderEarly(path, 0, defaultZoom);
      set({ loading: true, error: null });
      try {
        const info = await invoke<PdfInfo>("open_pdf", { path });
        markOpenAnswered(path);
        const s = get();
        const name = fileNameOf(path);
        const limit = readNumber("kavro-recent-limit", 10);
        const recentFiles = [
          { path, name, openedAt: Date.now() },
          ...s.recentFiles.filter((r) => r.path !== path),
        ].slice(0, Math.max(0, limit));
        const existing = s.openTabs.findIndex((tab) => tab.path === path);
        if (existing >= 0) {
          const old = s.openTabs[existing];
          keepMarksOnTheirPages(path, old.pdfInfo, info);
          const tab = { ...old, pdfInfo: info, fileVersion: old.fileVersion + 1, currentPage: pageWithin(old.currentPage, info) };
          const openTabs = s.openTabs.map((x, i) => (i === existing ? tab : x));
          const switching = existing !== s.activeTabIndex;
          set({
            openTabs,
            activeTabIndex: existing,
            currentFile: path,
            pdfInfo: info,
            currentPage: tab.currentPage,
            zoom: tab.zoom,
            fileVersion: tab.fileVersion,
            recentFiles,
            loading: false,
            ...(switching ? noSearch : {}),
          });
        } else {
          const tab: OpenTab = {
            path,
            name,
            pdfInfo: info,
            currentPage: 0,
            zoom: defaultZoom,
            fileVersion: 1,
          };
          const openTabs = [...s.openTabs, tab];
          set({
            openTabs,
            activeTabIndex: openTabs.length - 1,
            currentFile: path,
            pdfInfo: info,
            currentPage: 0,
            zoom: tab.zoom,
            fileVersion: 1,
            recentFiles,
            loading: false,
            ...noSearch,
          });
        }
        switchAnnotations(path);
      } catch (err) {
        // No tab is made: the user reads why the file did not open.
        dropEarlyRender();
        set({ loading: false, error: `${t("errors.open_failed", { name: fileNameOf(path) || path })}: ${describeError(err)}` });
      }
    },

    closeFile() {
      const s = get();
      if (s.openTabs.length > 0 && s.activeTabIndex >= 0) get().closeTab(s.activeTabIndex);
      else set({ currentFile: null, pdfInfo: null, currentPage: 0 });
      set({ error: null, searchOpen: false, searchQuery: "", searchResults: [], bookmarks: [] });
    },

    setActiveTab(index) {
      const s = get();
      const tab = s.openTabs[index];
      if (!tab) return;
      set({
        activeTabIndex: index,
        currentFile: tab.path,
        pdfInfo: tab.pdfInfo,
        currentPage: tab.currentPage,
        zoom: tab.zoom,
        fileVersion: tab.fileVersion,
        ...noSearch,
      });
      switchAnnotations(tab.path);
    },

    closeTab(index) {
      const s = get();
      if (!s.openTabs[index]) return;
      const openTabs = s.openTabs.filter((_, i) => i !== index);
      if (openTabs.length === 0) {
        set({
          openTabs: [],
          activeTabIndex: -1,
          currentFile: null,
          pdfInfo: null,
          currentPage: 0,
          zoom: 1,
          fileVersion: 0,
          ...noSearch,
        });
        switchAnnotations(null);
        return;
      }
      let active = s.activeTabIndex;
      if (index < active) active -= 1;
      else if (index === active) active = Math.min(active, openTabs.length - 1);
      const next = { ...s, openTabs, activeTabIndex: active };
      set({ openTabs, activeTabIndex: active, ...tabFromState(next), ...noSearch });
      switchAnnotations(openTabs[active].path);
    },

    setCurrentPage(page) {
      set({ currentPage: page, openTabs: patchActiveTab({ currentPage: page }) });
    },
    setZoom(zoom) {
      set({ zoom, openTabs: patchActiveTab({ zoom }) });
    },
    bumpFileVersion() {
      const v = get().fileVersion + 1;
      const path = get().currentFile;
      set({ fileVersion: v, openTabs: patchActiveTab({ fileVersion: v }) });
      // The file changed in place: its size and identity are read again, so
      // drafts made from now on name the file as it is.
      if (path) {
        invoke<PdfInfo>("open_pdf", { path }).then(
          (info) => {
            if (!info || typeof info !== "object") return;
            set((s) => ({
              openTabs: s.openTabs.map((tab) => (tab.path === path ? { ...tab, pdfInfo: info } : tab)),
              ...(s.currentFile === path ? { pdfInfo: info } : {}),
            }));
          },
          (err) => console.warn("File information not read again:", describeError(err)),
        );
      }
    },
    toggleTheme() {
      const theme: Theme = get().theme === "dark" ? "light" : "dark";
      applyThemeClass(theme);
      set({ theme });
    },
    async toggleFullscreen() {
      try {
        const full = await appWindow.isFullscreen();
        await appWindow.setFullscreen(!full);
      } catch (err) {
        console.error("[TitleBar] window.setFullscreen failed:", err);
      }
    },
    setUser: (user) => set({ user }),
    setError: (error) => set({ error }),
    clearError: () => set({ error: null }),
    setNotice: (notice) => set({ notice }),
    showStatus(text) {
      set({ statusNotice: text });
      const shown = ++statusSerial;
      setTimeout(() => {
        if (shown === statusSerial) set({ statusNotice: null });
      }, 2000);
    },
    setCurrentView: (currentView) => set({ currentView }),
    setSidebarTab: (sidebarTab) => set({ sidebarTab }),
    setSidebarPosition: (sidebarPosition) => set({ sidebarPosition }),
    toggleSidebarPosition: () => set({ sidebarPosition: get().sidebarPosition === "left" ? "right" : "left" }),
    setAiDockOpen: (aiDockOpen) => set({ aiDockOpen }),
    toggleAiDock: () => set({ aiDockOpen: !get().aiDockOpen }),
    setViewMode: (viewMode) => set({ viewMode }),
    toggleViewportLocked: () => set({ viewportLocked: !get().viewportLocked }),
    toggleSearch: () => set({ searchOpen: !get().searchOpen }),
    setSearchQuery: (searchQuery) => set({ searchQuery }),
    setSearchMode: (searchMode) => set({ searchMode, searchResults: [], searchResultIndex: 0 }),
    setSearchResults: (searchResults) => set({ searchResults, searchResultIndex: 0 }),
    setSearchResultIndex: (searchResultIndex) => set({ searchResultIndex }),
    setBookmarks: (bookmarks) => set({ bookmarks }),
    toggleTextEditMode: () => set({ textEditMode: !get().textEditMode }),
    openPrintDialog: (mode = "all") => set({ printDialogOpen: true, printDialogMode: mode }),
    closePrintDialog: () => set({ printDialogOpen: false }),
    clearRecentFiles: () => set({ recentFiles: [] }),
    toggleFavorite(path) {
      const list = get().favoriteFiles;
      const favoriteFiles = list.includes(path) ? list.filter((p) => p !== path) : [...list, path];
      writeKey("kavro-favorites", JSON.stringify(favoriteFiles));
      set({ favoriteFiles });
    },

    async saveFile() {
      const path = get().currentFile;
      if (!path) return true;
      await backupBeforeSave(path);
      try {
        const sent = await burnAnnotations(path);
        if (sent) {
          clearAutosaves(sent, path);
          await get().openFileFromPath(path);
          // Drawn while the flatten ran, so not in the file: the reopened version's record keeps them.
          autosaveUnsaved(path);
        }
        get().showStatus(t(sent ? "status_bar.saved" : "status_bar.nothing_to_save"));
        return true;
      } catch (err) {
        if (declinedByUser(err)) return false;
        // The annotations and their autosave records stay: nothing is lost,
        // and a save that could not burn them says so.
        console.error("Save failed:", err);
        set({ error: titledError("errors.save_failed", err) });
        return false;
      }
    },

    async saveAnnotationsOf(path) {
      if (path === get().currentFile) return get().saveFile();
      const map = annotationsOf(path);
      if (map.size === 0) return true;
      await backupBeforeSave(path);
      try {
        const sent = await flattenMap(path, map);
        if (sent) clearAutosaves(sent, path);
        return true;
      } catch (err) {
        if (declinedByUser(err)) return false;
        console.error("Save failed:", err);
        set({ error: titledError("errors.save_failed", err) });
        return false;
      }
    },

    async reloadDocument(path, pages) {
      const marks = useAnnotationStore.getState();
      let gone: Annotation[] = [];
      if (pages === undefined) {
        forgetPageList(path);
        gone = marks.carryMarks(path, new Map());
      } else if (pages !== "same") gone = marks.changePages(path, pages);
      if (gone.length) {
        dropRunDrafts(path);
        set({ notice: plural("app.marks_dropped", gone.length) });
      }
      const info = await invoke<PdfInfo>("open_pdf", { path });
      set((s) => {
        const openTabs = s.openTabs.map((tab) =>
          tab.path === path ? { ...tab, pdfInfo: info, fileVersion: tab.fileVersion + 1, currentPage: pageWithin(tab.currentPage, info) } : tab,
        );
        const shown = openTabs.find((tab) => tab.path === path && s.currentFile === path);
        return { openTabs, ...(shown ? { pdfInfo: info, fileVersion: shown.fileVersion, currentPage: shown.currentPage } : {}) };
      });
      // What stays is recorded against the file as it is now.
      if (annotationsOf(path).size) autosaveUnsaved(path);
    },

    async saveFileAs() {
      const current = get().currentFile;
      if (!current) return;
      let chosen: string | null;
      try {
        chosen = await dialog.save({
          title: t("menu.save_as"),
          defaultPath: fileNameOf(current) || "document.pdf",
          filters: PDF_FILTER,
        });
      } catch (err) {
        console.error("Save dialog failed:", err);
        return;
      }
      if (!chosen) return;
      const target = /\.pdf$/i.test(chosen) ? chosen : `${chosen}.pdf`;
      try {
        // A copy without the annotations would drop them silently: a failed
        // flatten fails the Save As.
        const sent = await burnAnnotations(current, target);
        if (sent) {
          clearAutosaves(sent, current, target);
          autosaveUnsaved(current);
        } else await invoke("copy_file", { path: current, outputPath: target });
        await get().openFileFromPath(target);
      } catch (err) {
        if (declinedByUser(err)) return;
        set({ error: titledError("errors.save_as_failed", err) });
      }
    },
  };
});

let statusSerial = 0;

/**
 * An open document read again after its file changed by work nobody told the
 * store of (another program, a file copied over it): when its page count is
 * not the one last known, nobody can say which page is which, and its
 * unsaved marks are taken out with a notice rather than drawn on whatever
 * page now has their number.
 */
function keepMarksOnTheirPages(path: string, before: PdfInfo, now: PdfInfo): void {
  const known = toldPageCount(path) ?? before.page_count;
  if (now.page_count === known || annotationsOf(path).size === 0) return;
  forgetPageList(path);
  const gone = useAnnotationStore.getState().carryMarks(path, new Map());
  if (gone.length) {
    dropRunDrafts(path);
    useAppStore.setState({ notice: plural("app.marks_dropped", gone.length) });
  }
}

/** A page index kept within a document's pages. */
function pageWithin(page: number, info: PdfInfo): number {
  return Math.max(0, Math.min(page, (info.page_count || 1) - 1));
}

/** The ".bak" copy before a save, when the setting asks for it; a failure is shown and the save goes on. */
async function backupBeforeSave(path: string): Promise<void> {
  if (readKey("kavro-auto-backup") !== "true") return;
  try {
    await invoke("copy_file", { path, outputPath: `${path}.bak` });
  } catch (err) {
    console.warn("Backup before save failed:", err);
    useAppStore.setState({ notice: t("app.backup_failed", { message: withoutFinalStop(describeError(err)) }) });
  }
}

export function applyThemeClass(theme: Theme): void {
  const root = document.documentElement;
  root.classList.remove(theme === "dark" ? "light" : "dark");
  root.classList.add(theme);
}

// A restored session's document owns the annotation store from the start.
{
  const restored = useAppStore.getState().currentFile;
  if (restored) useAnnotationStore.getState().setActiveFile(restored);
}

// The snapshot is rewritten after every change; the tabs go in only while
// session restore is on at the moment of writing.
useAppStore.subscribe((s) => {
  const state: Record<string, unknown> = {};
  for (const k of PERSISTED_ALWAYS) state[k] = s[k];
  if (readKey("kavro-restore-session") === "true") for (const k of PERSISTED_SESSION) state[k] = s[k];
  writeSnapshot(APP_STATE_KEY, state);
});

/** Whether a document holds annotations that are not in its file yet. */
export function hasUnsavedAnnotations(path: string): boolean {
  const a = useAnnotationStore.getState();
  if (a.currentPath === path) return a.annotations.size > 0;
  return (a.byFile.get(path)?.size ?? 0) > 0;
}
