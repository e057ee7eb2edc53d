// Annotation autosave records and the clean-exit marker. A record lives under
// "kavro-autosave:" + path + ":" + version until a save burns its annotations
// into the file or the user discards it.
import { allKeys, readKey, removeKey, writeKey } from "../lib/storage";
import { useAnnotationStore, type Annotation, type AnnotationMap } from "./annotations";

export const AUTOSAVE_PREFIX = "kavro-autosave:";
export const EXIT_CLEAN_KEY = "kavro-last-exit-clean";

export interface AutosaveRecord {
  timestamp: number;
  fileVersion: number;
  annotations: [string, Annotation][];
}

export function autosaveKey(path: string, version: number): string {
  return `${AUTOSAVE_PREFIX}${path}:${version}`;
}

export function writeAutosave(path: string, version: number, annotations: Map<string, Annotation>): boolean {
  const record: AutosaveRecord = { timestamp: Date.now(), fileVersion: version, annotations: [...annotations.entries()] };
  return writeKey(autosaveKey(path, version), JSON.stringify(record));
}

/** The record for a path and version; one without an annotation list counts as none. */
export function readAutosave(path: string, version: number): AutosaveRecord | null {
  const text = readKey(autosaveKey(path, version));
  if (text === null) return null;
  try {
    const rec = JSON.parse(text) as Partial<AutosaveRecord>;
    if (!rec || !Array.isArray(rec.annotations)) return null;
    return { timestamp: Number(rec.timestamp) || 0, fileVersion: Number(rec.fileVersion) || 0, annotations: rec.annotations };
  } catch {
    return null;
  }
}

export function removeAutosave(path: string, version: number): void {
  removeKey(autosaveKey(path, version));
}

/** The versions that have a record for a path, whatever run wrote them. */
function recordedVersions(path: string): number[] {
  const prefix = `${AUTOSAVE_PREFIX}${path}:`;
  const out: number[] = [];
  for (const key of allKeys()) {
    if (!key.startsWith(prefix)) continue;
    const rest = key.slice(prefix.length);
    // A path that itself ends in ":<digits>" has keys of its own, which this reads past.
    if (/^\d+$/.test(rest)) out.push(Number(rest));
  }
  return out.sort((a, b) => a - b);
}

/**
 * Every record of a path that an earlier run wrote, merged into one: a save
 * raises the version and a restart opens the file at version 1, so a crash
 * after a save leaves its record under another version than the one opened.
 * An annotation in several records comes from the newest of them. Answers
 * null when there is none.
 */
export function earlierRunRecord(path: string, startedAt = pageStartedAt): AutosaveRecord | null {
  const records = recordedVersions(path)
    .map((v) => readAutosave(path, v))
    .filter((r): r is AutosaveRecord => r !== null && r.timestamp < startedAt)
    .sort((a, b) => a.timestamp - b.timestamp);
  if (records.length === 0) return null;
  const merged = new Map<string, Annotation>();
  for (const r of records) for (const [id, a] of r.annotations) merged.set(id, a);
  const newest = records[records.length - 1];
  return { timestamp: newest.timestamp, fileVersion: newest.fileVersion, annotations: [...merged.entries()] };
}

/** Removes the records an earlier run wrote for a path (restored or discarded). */
export function dropEarlierRunRecords(path: string, startedAt = pageStartedAt): void {
  for (const v of recordedVersions(path)) {
    const r = readAutosave(path, v);
    if (!r || r.timestamp < startedAt) removeAutosave(path, v);
  }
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
  const prefixes = paths.map((p) => `${AUTOSAVE_PREFIX}${p}:`);
  for (const key of allKeys()) {
    if (prefixes.some((p) => key.startsWith(p))) removeKey(key);
  }
}

/** Removes the records of one path without touching the annotation store. */
export function dropAutosaves(path: string): void {
  const prefix = `${AUTOSAVE_PREFIX}${path}:`;
  for (const key of allKeys()) if (key.startsWith(prefix)) removeKey(key);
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
  return record.timestamp >= startedAt ? "keep" : "offer";
}
