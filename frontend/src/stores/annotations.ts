// The page's annotations: one map per open document (the active one in
// `annotations`, the others parked in `byFile`), with selection, clipboard and
// whole-map undo. Annotations live here until a save burns them into the file;
// only the tool preferences persist.
import { create } from "zustand";
import { readSnapshot, writeSnapshot } from "../lib/storage";
import { changePageList, turnMark, type PageChange, type PageFound } from "./pageIdentity";

export type AnnotationType =
  | "highlight"
  | "underline"
  | "strikethrough"
  | "text"
  | "sticky-note"
  | "rectangle"
  | "ellipse"
  | "triangle"
  | "diamond"
  | "polygon"
  | "line"
  | "arrow"
  | "freehand"
  | "signature"
  | "redact";

export type Tool = "select" | Exclude<AnnotationType, "triangle" | "diamond">;

export interface Point {
  x: number;
  y: number;
}
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface AnnotationEffects {
  dropShadow?: { enabled: boolean; offsetX: number; offsetY: number; blur: number; color: string };
  outerGlow?: { enabled: boolean; blur: number; color: string; opacity: number };
  bevel?: { enabled: boolean; height: number; angle: number };
  blur?: { enabled: boolean; radius: number };
  extrude3d?: { enabled: boolean; depth: number; angle: number; color: string };
}

export interface Annotation {
  id: string;
  type: AnnotationType;
  /**
   * The place of the mark's page in the document now: every page change the
   * store is told of moves the mark with its page (pageIdentity keeps which
   * page is which, across documents and reloads).
   */
  pageIndex: number;
  x: number;
  y: number;
  width: number;
  height: number;
  color: string;
  opacity: number;
  createdAt: number;
  zIndex: number;
  visible?: boolean;
  locked?: boolean;
  rotation?: number;
  strokeWidth?: number;
  strokeOpacity?: number;
  fill?: string;
  fillOpacity?: number;
  text?: string;
  fontSize?: number;
  fontFamily?: "Helvetica" | "Times" | "Courier";
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  strikethrough?: boolean;
  isOpen?: boolean;
  points?: Point[];
  rects?: Rect[];
  startPoint?: Point;
  endPoint?: Point;
  shapePoints?: Point[];
  shapeDefId?: string;
  signatureData?: string;
  signatureType?: "draw" | "type" | "upload";
  label?: string;
  effects?: AnnotationEffects;
}

/** An annotation before the store has given it a layer. */
export type NewAnnotation = Omit<Annotation, "zIndex"> & { zIndex?: number };

export type AnnotationMap = Map<string, Annotation>;

export interface SignatureArea extends Rect {
  pageIndex: number;
}

export const UNDO_LIMIT = 50;
export const FONT_SIZE_MIN = 4;
export const FONT_SIZE_MAX = 96;
export const FONT_SIZE_FALLBACK = 10;
export const PREFERENCES_KEY = "kavro-annotation-preferences";

export function clampFontSize(n: unknown): number {
  if (typeof n !== "number" || !Number.isFinite(n)) return FONT_SIZE_FALLBACK;
  const clamped = Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, n));
  return Math.round(clamped * 2) / 2;
}

let idCounter = 0;
/**
 * Whether a record is on the page: a layer hidden in the sidebar is not, so
 * nothing written to the file (flattening, redaction) takes it either.
 */
export function shownOnPage(a: Annotation): boolean {
  return a.visible !== false;
}

export function newAnnotationId(): string {
  idCounter += 1;
  return `ann_${Date.now()}_${idCounter}`;
}

interface Preferences {
  activeTool: Tool;
  activeColor: string;
  activeStrokeWidth: number;
  activeTextFontSize: number;
  activeTextFontFamily: "Helvetica" | "Times" | "Courier";
  activeTextBold: boolean;
  activeTextItalic: boolean;
}

const DEFAULT_PREFERENCES: Preferences = {
  activeTool: "select",
  activeColor: "#FFEB3B",
  activeStrokeWidth: 2,
  activeTextFontSize: 10,
  activeTextFontFamily: "Helvetica",
  activeTextBold: false,
  activeTextItalic: false,
};

export interface AnnotationState extends Preferences {
  annotations: AnnotationMap;
  byFile: Map<string, AnnotationMap>;
  currentPath: string | null;
  selectedId: string | null;
  isDirty: boolean;
  clipboard: Annotation | null;
  undoStack: AnnotationMap[];
  redoStack: AnnotationMap[];
  pendingSignatureArea: SignatureArea | null;

  addAnnotation(a: NewAnnotation): void;
  updateAnnotation(id: string, fields: Partial<Annotation>): void;
  deleteAnnotation(id: string): void;
  setActiveTool(tool: Tool): void;
  selectAnnotation(id: string | null): void;
  setActiveColor(c: string): void;
  setActiveStrokeWidth(w: number): void;
  setActiveTextFontSize(n: number): void;
  setActiveTextFontFamily(f: "Helvetica" | "Times" | "Courier"): void;
  setActiveTextBold(b: boolean): void;
  setActiveTextItalic(i: boolean): void;
  getAnnotationsForPage(pageIndex: number): Annotation[];
  copySelected(): void;
  cutSelected(): void;
  paste(pageIndex: number): void;
  deleteSelected(): void;
  undo(): void;
  redo(): void;
  canUndo(): boolean;
  canRedo(): boolean;
  reorderAnnotation(id: string, z: number): void;
  clearAnnotations(): void;
  setActiveFile(path: string | null): void;
  setPendingSignatureArea(area: SignatureArea | null): void;
  /** Adds a mark to a document, shown or parked. */
  addAnnotationTo(path: string, a: NewAnnotation): void;
  /** Takes marks out of a document, shown or parked. */
  removeAnnotationsOf(path: string, ids: Iterable<string>): void;
  /**
   * Carries a document's marks with their pages: each mark moves to the place
   * its page went to (turned with it; `aspect` gives a page's width over its
   * height as shown before the turn). Answers the marks whose page is gone,
   * which are taken out: they are never drawn on another page.
   */
  carryMarks(path: string, moved: Map<number, PageFound | null>, aspect?: (pageIndex: number) => number): Annotation[];
  /** A change of a document's pages: its page list and its marks follow (see carryMarks). */
  changePages(path: string, change: PageChange, aspect?: (pageIndex: number) => number): Annotation[];
}

function storedPreferences(): Partial<Preferences> {
  return (readSnapshot(PREFERENCES_KEY) as Partial<Preferences> | null) ?? {};
}

function nextZ(map: AnnotationMap): number {
  let max = 0;
  for (const a of map.values()) max = Math.max(max, a.zIndex ?? 0);
  return max + 1;
}

const OFFSET = 0.02;
const shift = (p: Point): Point => ({ x: p.x + OFFSET, y: p.y + OFFSET });

/** A copy of `a` moved 0.02 right and down, every position included. */
function shifted(a: Annotation): Annotation {
  const out: Annotation = { ...a, x: a.x + OFFSET, y: a.y + OFFSET };
  if (a.points) out.points = a.points.map(shift);
  if (a.rects) out.rects = a.rects.map((r) => ({ ...r, x: r.x + OFFSET, y: r.y + OFFSET }));
  if (a.startPoint) out.startPoint = shift(a.startPoint);
  if (a.endPoint) out.endPoint = shift(a.endPoint);
  if (a.shapePoints) out.shapePoints = a.shapePoints.map(shift);
  return out;
}

export const useAnnotationStore = create<AnnotationState>()((set, get) => {
  // Applies an undoable change: snapshot the map first, drop the redo history.
  const undoable = (change: (s: AnnotationState) => Partial<AnnotationState> | null) => {
    const s = get();
    const next = change(s);
    if (!next) return;
    const undoStack = [...s.undoStack, new Map(s.annotations)];
    if (undoStack.length > UNDO_LIMIT) undoStack.shift();
    set({ ...next, undoStack, redoStack: [] });
  };

  // Undo and redo mirror each other: the last snapshot of one stack becomes
  // the map, the replaced map goes onto the other. Redo has no limit.
  const travel = (from: "undoStack" | "redoStack", to: "undoStack" | "redoStack") => {
    const s = get();
    if (s[from].length === 0) return;
    const restored = s[from][s[from].length - 1];
    set({
      annotations: restored,
      [from]: s[from].slice(0, -1),
      [to]: [...s[to], new Map(s.annotations)],
      selectedId: null,
      isDirty: true,
    } as Partial<AnnotationState>);
  };

  return {
    ...DEFAULT_PREFERENCES,
    ...storedPreferences(),
    annotations: new Map(),
    byFile: new Map(),
    currentPath: null,
    selectedId: null,
    isDirty: false,
    clipboard: null,
    undoStack: [],
    redoStack: [],
    pendingSignatureArea: null,

    addAnnotation(a) {
      undoable((s) => {
        const map = new Map(s.annotations);
        const record: Annotation = { ...a, zIndex: a.zIndex ?? nextZ(map) };
        map.set(record.id, record);
        return { annotations: map, isDirty: true };
      });
    },
    updateAnnotation(id, fields) {
      const s = get();
      const old = s.annotations.get(id);
      if (!old) return;
      const map = new Map(s.annotations);
      map.set(id, { ...old, ...fields, id });
      set({ annotations: map, isDirty: true });
    },
    deleteAnnotation(id) {
      if (!get().annotations.has(id)) return;
      undoable((s) => {
        const map = new Map(s.annotations);
        map.delete(id);
        return { annotations: map, isDirty: true, selectedId: s.selectedId === id ? null : s.selectedId };
      });
    },
    setActiveTool: (tool) => set({ activeTool: tool, selectedId: null }),
    selectAnnotation: (id) => set({ selectedId: id }),
    setActiveColor: (c) => set({ activeColor: c }),
    setActiveStrokeWidth: (w) => set({ activeStrokeWidth: w }),
    setActiveTextFontSize: (n) => set({ activeTextFontSize: clampFontSize(n) }),
    setActiveTextFontFamily: (f) => set({ activeTextFontFamily: f }),
    setActiveTextBold: (b) => set({ activeTextBold: b }),
    setActiveTextItalic: (i) => set({ activeTextItalic: i }),
    getAnnotationsForPage: (pageIndex) => [...get().annotations.values()].filter((a) => a.pageIndex === pageIndex),
    copySelected() {
      const s = get();
      const a = s.selectedId ? s.annotations.get(s.selectedId) : undefined;
      if (a) set({ clipboard: { ...a } });
    },
    cutSelected() {
      const s = get();
      const a = s.selectedId ? s.annotations.get(s.selectedId) : undefined;
      if (!a) return;
      undoable((st) => {
        const map = new Map(st.annotations);
        map.delete(a.id);
        return { annotations: map, clipboard: { ...a }, selectedId: null, isDirty: true };
      });
    },
    paste(pageIndex) {
      const clip = get().clipboard;
      if (!clip) return;
      undoable((s) => {
        const copy: Annotation = {
          ...shifted(clip),
          id: newAnnotationId(),
          pageIndex,
          createdAt: Date.now(),
        };
        const map = new Map(s.annotations);
        map.set(copy.id, copy);
        return { annotations: map, selectedId: copy.id, isDirty: true };
      });
    },
    deleteSelected() {
      const id = get().selectedId;
      if (id) get().deleteAnnotation(id);
    },
    undo: () => travel("undoStack", "redoStack"),
    redo: () => travel("redoStack", "undoStack"),
    canUndo: () => get().undoStack.length > 0,
    canRedo: () => get().redoStack.length > 0,
    reorderAnnotation(id, z) {
      get().updateAnnotation(id, { zIndex: z });
    },
    clearAnnotations() {
      const s = get();
      const byFile = new Map(s.byFile);
      if (s.currentPath !== null) byFile.delete(s.currentPath);
      set({
        annotations: new Map(),
        byFile,
        selectedId: null,
        clipboard: null,
        undoStack: [],
        redoStack: [],
        isDirty: false,
      });
    },
    setActiveFile(path) {
      const s = get();
      if (path === s.currentPath) return;
      const byFile = new Map(s.byFile);
      if (s.currentPath !== null) byFile.set(s.currentPath, s.annotations);
      const parked = path !== null ? byFile.get(path) : undefined;
      set({
        byFile,
        annotations: parked ? new Map(parked) : new Map(),
        currentPath: path,
        selectedId: null,
        isDirty: false,
        undoStack: [],
        redoStack: [],
      });
    },
    setPendingSignatureArea: (area) => set({ pendingSignatureArea: area }),
    addAnnotationTo(path, a) {
      const s = get();
      if (s.currentPath === path) return s.addAnnotation(a);
      const map = new Map(s.byFile.get(path) ?? []);
      map.set(a.id, { ...a, zIndex: a.zIndex ?? nextZ(map) });
      set({ byFile: new Map(s.byFile).set(path, map) });
    },
    removeAnnotationsOf(path, ids) {
      const s = get();
      const map = new Map(s.currentPath === path ? s.annotations : (s.byFile.get(path) ?? []));
      let removed = false;
      for (const id of ids) removed = map.delete(id) || removed;
      if (!removed) return;
      if (s.currentPath !== path) return set({ byFile: new Map(s.byFile).set(path, map) });
      const undoStack = [...s.undoStack, new Map(s.annotations)].slice(-UNDO_LIMIT);
      set({ annotations: map, undoStack, redoStack: [], isDirty: true, selectedId: s.selectedId !== null && map.has(s.selectedId) ? s.selectedId : null });
    },
    carryMarks(path, moved, aspect) {
      const s = get();
      const shown = s.currentPath === path;
      const map = shown ? s.annotations : s.byFile.get(path);
      if (!map || map.size === 0) return [];
      const kept: AnnotationMap = new Map();
      const gone: Annotation[] = [];
      for (const [id, a] of map) {
        const to = moved.get(a.pageIndex);
        if (!to) {
          gone.push(a);
          continue;
        }
        const turned = to.turn ? turnMark(a, to.turn, aspect?.(a.pageIndex) ?? 1) : a;
        kept.set(id, { ...turned, pageIndex: to.index });
      }
      if (!shown) {
        const byFile = new Map(s.byFile);
        if (kept.size) byFile.set(path, kept);
        else byFile.delete(path);
        set({ byFile });
        return gone;
      }
      // The history holds the marks where the pages were: undo would put them back there.
      set({
        annotations: kept,
        undoStack: [],
        redoStack: [],
        isDirty: kept.size > 0,
        selectedId: s.selectedId !== null && kept.has(s.selectedId) ? s.selectedId : null,
      });
      return gone;
    },
    changePages(path, change, aspect) {
      return get().carryMarks(path, changePageList(path, change), aspect);
    },
  };
});

/** The annotations a document holds in memory, active or parked. */
export function annotationsOf(path: string): AnnotationMap {
  const s = useAnnotationStore.getState();
  if (s.currentPath === path) return s.annotations;
  return s.byFile.get(path) ?? new Map();
}

// Preferences are rewritten on every change of the store.
let lastPrefs = "";
useAnnotationStore.subscribe((s) => {
  const prefs: Preferences = {
    activeTool: s.activeTool,
    activeColor: s.activeColor,
    activeStrokeWidth: s.activeStrokeWidth,
    activeTextFontSize: s.activeTextFontSize,
    activeTextFontFamily: s.activeTextFontFamily,
    activeTextBold: s.activeTextBold,
    activeTextItalic: s.activeTextItalic,
  };
  const text = JSON.stringify(prefs);
  if (text === lastPrefs) return;
  lastPrefs = text;
  writeSnapshot(PREFERENCES_KEY, prefs as unknown as Record<string, unknown>);
});
