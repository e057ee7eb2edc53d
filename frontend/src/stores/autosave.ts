// Annotation autosave records (drafts) and the clean-exit marker. A draft
// lives under "kavro-autosave:" + path + ":" + the file's identity (its size
// and modification time, as open_pdf reads them) + the start time of the run
// that wrote it, so a restart finds it again, can tell whether the file
// changed since, and never writes over an earlier run's draft. Drafts written before the
// identity was known sit under path + ":" + the tab's version and are still
// read. A draft leaves when a save burns its annotations into the file or the
// user restores or discards it.
import { allKeys, readKey, removeKey, writeKey } from "../lib/storage";
import { useAnnotationStore, type Annotation, type AnnotationMap } from "./annotations";

export const AUTOSAVE_PREFIX = "kavro-autosave:";
export const EXIT_CLEAN_KEY = "kavro-last-exit-clean";

/** What identifies the file as it is on disk. */
export interface FileIdentity {
  size: number;
  modified: number;
}

export interface AutosaveRecord {
  timestamp: number;
  fileVersion: number;
  annotations: [string, Annotation][];
  /** The path and identity of the file the draft was made on (absent in older drafts). */
  path?: string;
  fileSize?: number;
  fileModified?: number;
  /** The start time of the run that wrote the draft (absent in older drafts). */
  run?: number;
}

/** When the run that wrote a draft began; an older draft counts by its own time. */
function runOf(record: AutosaveRecord): number {
  return record.run ?? record.timestamp;
}

/** A draft an earlier run left for a file; stale when the file changed since. */
export interface Draft {
  key: string;
  record: AutosaveRecord;
  stale: boolean;
}

/** The identity in a document's information, when the native side gave one. */
export function identityOf(info: { file_size?: unknown; modified?: unknown } | null | undefined): FileIdentity | null {
  if (!info || typeof info.file_size !== "number" || typeof info.modified !== "number") return null;
  if (!Number.isFinite(info.file_size) || !Number.isFinite(info.modified)) return null;
  return { size: info.file_size, modified: info.modified };
}

/** The key of the older drafts, by the tab's version. */
export function autosaveKey(path: string, version: number): string {
  return `${AUTOSAVE_PREFIX}${path}:${version}`;
}

export function draftKey(path: string, identity: FileIdentity, run = pageStartedAt): string {
  return `${AUTOSAVE_PREFIX}${path}:${identity.size}.${identity.modified}.${run}`;
}

function parseRecord(text: string | null): AutosaveRecord | null {
  if (text === null) return null;
  try {
    const rec = JSON.parse(text) as Partial<AutosaveRecord>;
    if (!rec || !Array.isArray(rec.annotations)) return null;
    const out: AutosaveRecord = { timestamp: Number(rec.timestamp) || 0, fileVersion: Number(rec.fileVersion) || 0, annotations: rec.annotations };
    if (typeof rec.path === "string") out.path = rec.path;
    if (typeof rec.run === "number") out.run = rec.run;
    if (typeof rec.fileSize === "number" && typeof rec.fileModified === "number") {
      out.fileSize = rec.fileSize;
      out.fileModified = rec.fileModified;
    }
    return out;
  } catch {
    return null;
  }
}

/**
 * The drafts stored for a path, with their keys. A key of another file whose
 * name continues this one's (a path ending in ":7") is told apart by the
 * path the draft names, or, in an older draft, by a bare version number.
 */
function storedDrafts(path: string): { key: string; record: AutosaveRecord }[] {
  const prefix = `${AUTOSAVE_PREFIX}${path}:`;
  const out: { key: string; record: AutosaveRecord }[] = [];
  for (const key of allKeys()) {
    if (!key.startsWith(prefix)) continue;
    const record = parseRecord(readKey(key));
    const ours = record?.path !== undefined ? record.path === path : /^\d+$/.test(key.slice(prefix.length));
    if (record && ours) out.push({ key, record });
  }
  return out;
}

/**
 * Writes the draft of a document's annotations: under its identity when
 * known, else under its version. This run's other drafts of the path go, as
 * the new one holds the live annotations.
 */
export function writeAutosave(
  path: string,
  version: number,
  annotations: Map<string, Annotation>,
  identity: FileIdentity | null = null,
  startedAt = pageStartedAt,
): boolean {
  const record: AutosaveRecord = { timestamp: Date.now(), fileVersion: version, annotations: [...annotations.entries()], path, run: startedAt };
  if (identity) {
    record.fileSize = identity.size;
    record.fileModified = identity.modified;
  }
  const key = identity ? draftKey(path, identity, startedAt) : autosaveKey(path, version);
  if (!writeKey(key, JSON.stringify(record))) return false;
  for (const d of storedDrafts(path)) if (d.key !== key && runOf(d.record) >= startedAt) removeKey(d.key);
  return true;
}

/** The draft under a path's version key; one without an annotation list counts as none. */
export function readAutosave(path: string, version: number): AutosaveRecord | null {
  return parseRecord(readKey(autosaveKey(path, version)));
}

/**
 * Whether a draft was made on the file as it is now. A draft with an identity
 * matches when size and modification time are the same; an older draft when
 * the file was last changed before the draft was written. Without the file's
 * identity nothing can be compared, and the draft counts as matching.
 */
export function draftMatches(record: AutosaveRecord, identity: FileIdentity | null): boolean {
  if (!identity) return true;
  if (record.fileSize !== undefined && record.fileModified !== undefined) {
    return record.fileSize === identity.size && record.fileModified === identity.modified;
  }
  return identity.modified <= record.timestamp;
}

/**
 * Every draft of a path that an earlier run wrote, newest first, each marked
 * stale when the file changed since it was made. This run's own drafts hold
 * the live annotations of documents switched out; they are not offered.
 */
export function earlierRunDrafts(path: string, identity: FileIdentity | null, startedAt = pageStartedAt): Draft[] {
  return storedDrafts(path)
    .filter((d) => runOf(d.record) < startedAt)
    .map((d) => ({ ...d, stale: !draftMatches(d.record, identity) }))
    .sort((a, b) => runOf(b.record) - runOf(a.record) || b.record.timestamp - a.record.timestamp);
}

/** The annotations of the chosen drafts in one map, the newest copy of each annotation winning. */
export function mergeDrafts(drafts: Draft[]): Map<string, Annotation> {
  const merged = new Map<string, Annotation>();
  for (const d of [...drafts].sort((a, b) => runOf(a.record) - runOf(b.record) || a.record.timestamp - b.record.timestamp)) {
    for (const [id, a] of d.record.annotations) merged.set(id, a);
  }
  return merged;
}

/** Removes the given drafts (restored or discarded). */
export function dropDrafts(drafts: Draft[]): void {
  for (const d of drafts) removeKey(d.key);
}

/**
 * After a save: takes out of the given paths' maps the annotations that went
 * into the file, each only while it is unchanged since it was sent, and
 * removes their records. What was drawn or edited meanwhile stays, unsaved: a
 * second save burns an edited one again rather than lose the edit. A document
 * switched in while its save ran keeps its own annotations; the saved one's
 * map is trimmed wherever it is, so nothing is burnt twice.
 */
export function clearAutosaves(sent: AnnotationMap, ...paths: string[]): void {
  const unsent = (map: AnnotationMap) => {
    const out = new Map(map);
    for (const [id, a] of sent) if (out.get(id) === a) out.delete(id);
    return out;
  };
  const store = useAnnotationStore.getState();
  if (store.currentPath === null || paths.includes(store.currentPath)) {
    const rest = unsent(store.annotations);
    if (rest.size === 0) store.clearAnnotations();
    else {
      // The history holds the burnt annotations: undoing into it would burn them again.
      const selectedId = store.selectedId !== null && rest.has(store.selectedId) ? store.selectedId : null;
      useAnnotationStore.setState({ annotations: rest, selectedId, undoStack: [], redoStack: [], isDirty: true });
    }
  }
  const parked = useAnnotationStore.getState().byFile;
  if (paths.some((p) => parked.has(p))) {
    const byFile = new Map(parked);
    for (const p of paths) {
      const map = byFile.get(p);
      if (!map) continue;
      const rest = unsent(map);
      if (rest.size === 0) byFile.delete(p);
      else byFile.set(p, rest);
    }
    useAnnotationStore.setState({ byFile });
  }
  for (const p of paths) dropAutosaves(p);
}

/** Removes the drafts of one path without touching the annotation store. */
export function dropAutosaves(path: string): void {
  for (const d of storedDrafts(path)) removeKey(d.key);
}

/** Removes this run's drafts of a path: what they held is gone from it. */
export function dropRunDrafts(path: string, startedAt = pageStartedAt): void {
  for (const d of storedDrafts(path)) if (runOf(d.record) >= startedAt) removeKey(d.key);
}

// Read once before the first render: an absent or "false" marker means the
// last run ended without unloading (a crash or a killed process).
let lastExitClean = true;
let exitMarkerRead = false;
export const pageStartedAt = Date.now();

export function readExitMarker(): boolean {
  if (!exitMarkerRead) {
    lastExitClean = readKey(EXIT_CLEAN_KEY) === "true";
    exitMarkerRead = true;
  }
  return lastExitClean;
}

export function lastExitWasClean(): boolean {
  return readExitMarker();
}

export function markRunning(): void {
  writeKey(EXIT_CLEAN_KEY, "false");
}

export function markCleanExit(): void {
  writeKey(EXIT_CLEAN_KEY, "true");
}

/**
 * What the restore check does with a record found for the current document:
 * one an earlier run wrote is offered, whether that run ended cleanly or not
 * (a record leaves only when its annotations are in the file or the user
 * discards them). A record this run wrote holds the live annotations of a
 * document switched back in; it is neither offered nor deleted, or a crash
 * would then lose them.
 */
export function restoreAction(record: AutosaveRecord, startedAt = pageStartedAt): "offer" | "keep" {
  return runOf(record) >= startedAt ? "keep" : "offer";
}
