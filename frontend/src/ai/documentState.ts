// The assistant's per-document state: the working copy its writing tools
// change (the user's file is touched only by save_document or save_as), the
// pages it has read and the document's text index. Held in memory only.
//
// Working copies live in a folder of the application's own data, which the
// native side creates private to the user, and are removed once their changes
// are written to a file of the user's.
import { fs, invoke, path as pathService } from "../shell/native";
import { useAppStore } from "../stores/app";
import { t } from "../i18n";
import { buildIndex, type DocumentIndex } from "./documentIndex";

export const WORKING_FOLDER = "ai-working-copies";

export interface AiDocumentState {
  originalPath: string;
  workingPath: string;
  dirty: boolean;
  pagesRead: Set<number>;
  index: DocumentIndex | null;
  indexing: Promise<DocumentIndex> | null;
}

export interface WorkingCopySummary {
  originalPath: string;
  workingPath: string;
  dirty: boolean;
}

let state: AiDocumentState | null = null;

function fresh(path: string): AiDocumentState {
  return { originalPath: path, workingPath: path, dirty: false, pagesRead: new Set(), index: null, indexing: null };
}

/** The state of the open document; a fresh one when the document changed. */
export function takeState(): AiDocumentState {
  const open = useAppStore.getState().currentFile;
  if (!open) throw new Error(t("ai.tools_no_document"));
  if (!state || (open !== state.workingPath && open !== state.originalPath)) state = fresh(open);
  return state;
}

/** The state as it is, without beginning one (context summaries, tests). */
export function peekState(): AiDocumentState | null {
  return state;
}

export function resetState(): void {
  state = null;
}

export function workingCopySummary(): WorkingCopySummary | null {
  return state ? { originalPath: state.originalPath, workingPath: state.workingPath, dirty: state.dirty } : null;
}

export function markRead(s: AiDocumentState, pageIndex: number): void {
  s.pagesRead.add(pageIndex);
}

export function pagesRead(s: AiDocumentState): number[] {
  return [...s.pagesRead].sort((a, b) => a - b);
}

/** The built index, the build in progress, or a new build that callers share. */
export function getIndex(s: AiDocumentState): Promise<DocumentIndex> {
  if (s.index) return Promise.resolve(s.index);
  if (s.indexing) return s.indexing;
  const pageCount = useAppStore.getState().pdfInfo?.page_count ?? 0;
  const build = buildIndex(s.workingPath, pageCount);
  s.indexing = build;
  announceIndexing(true);
  build.then(
    (index) => {
      if (s.indexing === build) s.index = index;
      announceIndexing(false);
    },
    () => announceIndexing(false),
  );
  return build;
}

/** The homes' context strip shows a notice while the document is being read. */
function announceIndexing(busy: boolean): void {
  if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent("kavro-ai-indexing", { detail: busy }));
}

async function workingFolder(): Promise<string> {
  const folder = await pathService.join(await pathService.appLocalDataDir(), WORKING_FOLDER);
  await fs.mkdir(folder, true);
  return folder;
}

/** The working copy's path, made from the original on the first write. */
export async function workingCopy(s: AiDocumentState): Promise<string> {
  if (s.dirty) return s.workingPath;
  const base = (await pathService.basename(s.originalPath)).replace(/\.pdf$/i, "");
  const copy = await pathService.join(await workingFolder(), `kavro-ai-${base}-${Date.now()}.pdf`);
  await invoke("copy_file", { path: s.originalPath, outputPath: copy });
  s.workingPath = copy;
  s.dirty = true;
  return copy;
}

/** After a write: forget what was read and show the working copy again. */
export async function reopen(s: AiDocumentState): Promise<void> {
  s.index = null;
  s.indexing = null;
  s.pagesRead.clear();
  // The first reopen opens the copy in a tab of its own; later ones refresh it.
  await useAppStore.getState().openFileFromPath(s.workingPath);
}

async function discardWorkingCopy(copy: string): Promise<void> {
  const app = useAppStore.getState();
  const tab = app.openTabs.findIndex((x) => x.path === copy);
  if (tab >= 0) app.closeTab(tab);
  try {
    await fs.remove(copy);
  } catch (err) {
    console.warn("Working copy not removed:", err);
  }
}

/**
 * Writes the working copy over the original; false when there was nothing to
 * save. The working copy keeps its tab and its file: the user may still be
 * reading it, and the original's tab shows the saved result.
 */
export async function saveOverOriginal(s: AiDocumentState): Promise<boolean> {
  if (!s.dirty) return false;
  await invoke("copy_file", { path: s.workingPath, outputPath: s.originalPath });
  s.workingPath = s.originalPath;
  s.dirty = false;
  s.index = null;
  s.indexing = null;
  await useAppStore.getState().openFileFromPath(s.originalPath);
  return true;
}

/** Copies the current state to a file the user chose, which becomes the document. */
export async function saveAs(s: AiDocumentState, target: string): Promise<void> {
  const copy = s.dirty ? s.workingPath : null;
  await invoke("copy_file", { path: s.workingPath, outputPath: target });
  state = fresh(target);
  await useAppStore.getState().openFileFromPath(target);
  if (copy) await discardWorkingCopy(copy);
}
