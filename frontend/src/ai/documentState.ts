// The assistant's per-document state: the working copy its writing tools
// change (the user's file is touched only by save_document or save_as), the
// pages it has read and the document's text index. Held in memory only.
//
// Working copies live in a folder of the application's own data, which the
// native side creates private to the user; the page never deletes one. The
// original's identity when its copy was made is kept, so that the copy is
// never written over newer work without the user's say.
import { fs, invoke, path as pathService } from "../shell/native";
import { fileNameOf } from "../lib/format";
import { useAppStore, type PdfInfo } from "../stores/app";
import { buildIndex, type DocumentIndex } from "./documentIndex";
import { annotationsOf, useAnnotationStore } from "../stores/annotations";
import { markedPageAspects } from "../stores/pageChanges";
import { changePageList, copyPageList, pagesBetween } from "../stores/pageIdentity";
import { plural, t } from "../i18n";

export const WORKING_FOLDER = "ai-working-copies";

/**
 * A file at one moment: its size and its time of last change (milliseconds),
 * as opening it tells, and the SHA-256 of its content where it was read: a
 * file replaced by another program keeping its size and its time (cp -p,
 * rsync -t, a sync client) differs only there.
 */
export interface FileIdentity {
  size: number;
  modified: number;
  digest?: string;
}

export interface AiDocumentState {
  originalPath: string;
  workingPath: string;
  dirty: boolean;
  /** The original as the working copy was made from it. */
  originalIdentity: FileIdentity | null;
  /** A changed original the user was told of and agreed to overwrite. */
  acceptedOriginal: FileIdentity | null;
  pagesRead: Set<number>;
  index: DocumentIndex | null;
  indexing: Promise<DocumentIndex> | null;
  /** The files this document was saved from as another file (save as): a turn on them follows it here. */
  formerPaths: string[];
}

export interface WorkingCopySummary {
  originalPath: string;
  workingPath: string;
  dirty: boolean;
}

// The documents worked on: the one of the last turn, and every other whose
// working copy holds changes not yet saved, so that a turn on another tab
// neither forgets them nor lets them go unguarded.
let states: AiDocumentState[] = [];

const ownFile = (s: AiDocumentState, path: string) => path === s.workingPath || path === s.originalPath;

function fresh(path: string): AiDocumentState {
  return {
    originalPath: path,
    workingPath: path,
    dirty: false,
    originalIdentity: null,
    acceptedOriginal: null,
    pagesRead: new Set(),
    index: null,
    indexing: null,
    formerPaths: [],
  };
}

/** The state of the open document (or of `path`); a fresh one for a document not worked on yet. */
export function takeState(path?: string): AiDocumentState {
  const open = path ?? useAppStore.getState().currentFile;
  if (!open) throw new Error(t("ai.tools_no_document"));
  const held = states.find((s) => ownFile(s, open));
  if (held) return held;
  const made = fresh(open);
  // What was read of a document without unsaved changes is read again when it comes back.
  states = [...states.filter((s) => s.dirty), made];
  return made;
}

/**
 * The state of the document of `path` (by default the shown one) as it is,
 * without beginning one (the leave guard, context summaries, tests).
 */
export function peekState(path?: string | null): AiDocumentState | null {
  const file = path === undefined ? useAppStore.getState().currentFile : path;
  return (file && states.find((s) => ownFile(s, file))) || null;
}

export function resetState(): void {
  states = [];
}

/** The state whose document holds `path` as one of its files, its own files first. */
function holderOf(path: string): AiDocumentState | undefined {
  return states.find((s) => ownFile(s, path)) ?? states.find((s) => holds(s, path));
}

/** Whether `path` is one of the files of the state's document: its original, its working copy, a file it was saved from. */
export function holds(s: AiDocumentState, path: string): boolean {
  return path === s.originalPath || path === s.workingPath || s.formerPaths.includes(path);
}

/** The file that holds the document of `path` now: after a write its working copy, after a save its saved file. */
export function followFile(path: string): string {
  return holderOf(path)?.workingPath ?? path;
}

/** The user's own file of the document of `path`: the original, never the working copy. */
export function originalFile(path: string): string {
  return holderOf(path)?.originalPath ?? path;
}

/** What opening told of the file the tools work on, from its tab (or the shown file), if it is open. */
export function documentInfo(s: AiDocumentState): PdfInfo | null {
  const app = useAppStore.getState();
  if (app.currentFile === s.workingPath && app.pdfInfo) return app.pdfInfo;
  return app.openTabs.find((tab) => tab.path === s.workingPath)?.pdfInfo ?? null;
}

/** Whether the file the tools work on is the one shown now. */
export function isShown(s: AiDocumentState): boolean {
  return useAppStore.getState().currentFile === s.workingPath;
}

/** The page the document's own tab shows (0-based), whatever tab is shown now. */
export function shownPage(s: AiDocumentState): number {
  const app = useAppStore.getState();
  if (app.currentFile === s.workingPath) return app.currentPage;
  return app.openTabs.find((tab) => tab.path === s.workingPath)?.currentPage ?? 0;
}

/** The page count of the file the tools work on: as its tab knows it, or read from the file when it has none. */
export async function documentPageCount(s: AiDocumentState): Promise<number> {
  const info = documentInfo(s);
  if (info) return info.page_count ?? 0;
  const read = await invoke<{ page_count?: unknown }>("open_pdf", { path: s.workingPath });
  return typeof read?.page_count === "number" ? read.page_count : 0;
}

/** The working copy of the shown document. */
export function workingCopySummary(): WorkingCopySummary | null {
  const state = peekState();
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
  // The document's own page count: another tab may be shown while it is read.
  const path = s.workingPath;
  const build = documentPageCount(s).then((pageCount) => buildIndex(path, pageCount));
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

/** The identity of a file now; one that cannot be opened has none (-1, -1). */
export async function fileIdentity(path: string): Promise<FileIdentity> {
  try {
    const info = await invoke<{ file_size?: unknown; modified?: unknown }>("open_pdf", { path });
    const size = typeof info?.file_size === "number" ? info.file_size : -1;
    const modified = typeof info?.modified === "number" ? info.modified : -1;
    return { size, modified };
  } catch {
    return { size: -1, modified: -1 };
  }
}

/** The SHA-256 of a file's content, read natively on a worker so the window stays responsive. */
export function fileDigest(path: string): Promise<string> {
  return invoke<string>("file_sha256", { path });
}

/** Whether two identities are of the same file state: the same size, time and, where both were read, content. */
export function sameFile(a: FileIdentity, b: FileIdentity): boolean {
  return a.size === b.size && a.modified === b.modified && (a.digest === undefined || b.digest === undefined || a.digest === b.digest);
}

/** The working copy's path, made from the original on the first write. */
export async function workingCopy(s: AiDocumentState): Promise<string> {
  if (s.dirty) return s.workingPath;
  const base = (await pathService.basename(s.originalPath)).replace(/\.pdf$/i, "");
  const copy = await pathService.join(await workingFolder(), `kavro-ai-${base}-${Date.now()}.pdf`);
  const original = await fileIdentity(s.originalPath);
  await invoke("copy_file", { path: s.originalPath, outputPath: copy });
  // The copy holds what was recorded, or the original changed while it was copied.
  if (!sameFile(await fileIdentity(s.originalPath), original)) {
    throw new Error(t("ai.tools_original_changed", { file: fileNameOf(s.originalPath) }));
  }
  // The copy's pages are the original's: marks and boxes of one are found on the other.
  const info = await invoke<{ page_count?: number }>("open_pdf", { path: copy });
  const count = typeof info?.page_count === "number" ? info.page_count : 0;
  if (count > 0) changePageList(s.originalPath, { from: [...Array(count).keys()] });
  copyPageList(s.originalPath, copy);
  // The copy holds the original's content as it was copied: its digest is the original's then.
  const digest = await fileDigest(copy);
  s.workingPath = copy;
  s.dirty = true;
  s.originalIdentity = { ...original, digest };
  s.acceptedOriginal = null;
  return copy;
}

/**
 * The original as it is now when it differs from what the working copy was
 * made from, else null: writing the copy over it would lose newer work.
 */
export async function changedOriginal(s: AiDocumentState): Promise<FileIdentity | null> {
  if (!s.dirty || !s.originalIdentity) return null;
  const now = await fileIdentity(s.originalPath);
  if (now.size < 0) return now;
  // The content is read whatever the size and time say: what the user agrees
  // to overwrite is that content, and an unchanged size and time prove nothing.
  const current = { ...now, digest: await fileDigest(s.originalPath) };
  return sameFile(current, s.originalIdentity) ? null : current;
}

/** After a write: forget what was read and show the working copy again. */
export async function reopen(s: AiDocumentState): Promise<void> {
  s.index = null;
  s.indexing = null;
  s.pagesRead.clear();
  // The first reopen opens the copy in a tab of its own; later ones refresh it.
  await useAppStore.getState().openFileFromPath(s.workingPath);
}

/** The original's unsaved marks on pages that the working copy no longer has. */
export function marksOnDeletedPages(s: AiDocumentState): number {
  if (!s.dirty) return 0;
  const moved = pagesBetween(s.originalPath, s.workingPath);
  return [...annotationsOf(s.originalPath).values()].filter((a) => !moved.get(a.pageIndex)).length;
}

/**
 * Writes the working copy over the original; false when there was nothing to
 * save. An original changed since the copy was made is written over only
 * when it is still the one the user agreed to overwrite. The original's
 * unsaved marks go with their pages to where the copy has them (turned with
 * them); those whose page the copy deleted are taken out, with a notice,
 * rather than left on whatever page now has their number. The working copy
 * keeps its tab and its file: the user may still be reading it, and the
 * original's tab shows the saved result.
 */
export async function saveOverOriginal(s: AiDocumentState): Promise<boolean> {
  if (!s.dirty) return false;
  const changed = await changedOriginal(s);
  const accepted = s.acceptedOriginal;
  s.acceptedOriginal = null;
  if (changed && !(accepted && sameFile(changed, accepted))) {
    throw new Error(t("ai.tools_original_changed", { file: fileNameOf(s.originalPath) }));
  }
  const moved = pagesBetween(s.originalPath, s.workingPath);
  const aspects = await markedPageAspects(s.originalPath);
  await invoke("copy_file", { path: s.workingPath, outputPath: s.originalPath });
  copyPageList(s.workingPath, s.originalPath);
  const gone = useAnnotationStore.getState().carryMarks(s.originalPath, moved, (i) => aspects.get(i) ?? 1);
  if (gone.length) useAppStore.getState().setNotice(plural("app.marks_dropped", gone.length));
  s.workingPath = s.originalPath;
  s.dirty = false;
  s.index = null;
  s.indexing = null;
  await useAppStore.getState().openFileFromPath(s.originalPath);
  return true;
}

/**
 * Copies the current state to a file the user chose, which becomes the
 * document. The working copy keeps its tab and its file.
 */
export async function saveAs(s: AiDocumentState, target: string): Promise<void> {
  await invoke("copy_file", { path: s.workingPath, outputPath: target });
  const saved = { ...fresh(target), formerPaths: [...new Set([s.originalPath, s.workingPath, ...s.formerPaths])] };
  states = [...states.filter((x) => x !== s && !ownFile(x, target)), saved];
  await useAppStore.getState().openFileFromPath(target);
}
