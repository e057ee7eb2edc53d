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
 * offer it after an unclean exit, delete it after a clean one. A record this
 * run wrote holds the live annotations of a document switched back in; it is
 * neither offered nor deleted, or a crash would then lose them.
 */
export function restoreAction(record: AutosaveRecord, lastExitClean: boolean, startedAt = pageStartedAt): "offer" | "delete" | "keep" {
  if (record.timestamp >= startedAt) return "keep";
  return lastExitClean ? "delete" : "offer";
}
