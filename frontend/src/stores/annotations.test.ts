import { beforeEach, describe, expect, it } from "vitest";
import { clampFontSize, useAnnotationStore, type NewAnnotation, PREFERENCES_KEY } from "./annotations";
import { BUILTIN_SHAPES, regularPolygonPoints, starPoints, useShapeLibrary, CUSTOM_SHAPES_KEY } from "./shapes";

const store = () => useAnnotationStore.getState();
const mk = (id: string, extra: Partial<NewAnnotation> = {}): NewAnnotation => ({
  id,
  type: "rectangle",
  pageIndex: 0,
  x: 0.1,
  y: 0.2,
  width: 0.3,
  height: 0.1,
  color: "#ff0000",
  opacity: 1,
  createdAt: 1,
  ...extra,
});

beforeEach(() => {
  useAnnotationStore.setState({
    annotations: new Map(),
    byFile: new Map(),
    currentPath: "/doc.pdf",
    selectedId: null,
    clipboard: null,
    undoStack: [],
    redoStack: [],
    isDirty: false,
  });
});

describe("clampFontSize", () => {
  it.each([
    [3, 4],
    [12.3, 12.5],
    [100, 96],
    [Number.NaN, 10],
    ["12" as unknown as number, 10],
    [Infinity, 10],
    [4.2, 4],
  ])("%s gives %s", (n, want) => expect(clampFontSize(n)).toBe(want));

  it("is what setActiveTextFontSize stores", () => {
    store().setActiveTextFontSize(12.3);
    expect(store().activeTextFontSize).toBe(12.5);
  });
});

describe("layers", () => {
  it("gives the first record zIndex 1 and then the highest + 1, missing counting as 0", () => {
    store().addAnnotation(mk("a"));
    expect(store().annotations.get("a")!.zIndex).toBe(1);
    store().addAnnotation(mk("b", { zIndex: 3 }));
    store().addAnnotation(mk("c"));
    expect(store().annotations.get("c")!.zIndex).toBe(4);
  });
});

describe("undo history", () => {
  it("keeps 50 snapshots: 51 adds then 50 undos leave the first add", () => {
    for (let i = 0; i < 51; i++) store().addAnnotation(mk(`a${i}`));
    expect(store().undoStack).toHaveLength(50);
    for (let i = 0; i < 50; i++) store().undo();
    expect([...store().annotations.keys()]).toEqual(["a0"]);
    expect(store().canUndo()).toBe(false);
  });

  it("undo after moves restores the map before the last add, dropping the moves", () => {
    store().addAnnotation(mk("a"));
    store().addAnnotation(mk("b"));
    store().updateAnnotation("a", { x: 0.9 });
    store().undo();
    expect([...store().annotations.keys()]).toEqual(["a"]);
    expect(store().annotations.get("a")!.x).toBe(0.1);
    store().redo();
    expect(store().annotations.get("a")!.x).toBe(0.9);
  });

  it("a new action after undo empties the redo stack", () => {
    store().addAnnotation(mk("a"));
    store().undo();
    expect(store().canRedo()).toBe(true);
    store().addAnnotation(mk("b"));
    expect(store().canRedo()).toBe(false);
  });

  it("changes to an unknown id change nothing", () => {
    store().addAnnotation(mk("a"));
    const before = store().annotations;
    store().updateAnnotation("nope", { x: 1 });
    store().deleteAnnotation("nope");
    expect(store().annotations).toBe(before);
    expect(store().undoStack).toHaveLength(1);
  });
});

describe("clipboard", () => {
  it("pastes copies 0.02 right and down of the clipboard each time, on the page given", () => {
    store().addAnnotation(mk("a", { type: "freehand", points: [{ x: 0.5, y: 0.5 }], startPoint: { x: 0.1, y: 0.1 } }));
    store().selectAnnotation("a");
    store().copySelected();
    store().paste(2);
    store().paste(2);
    const copies = [...store().annotations.values()].filter((a) => a.id !== "a");
    expect(copies).toHaveLength(2);
    for (const c of copies) {
      expect(c.pageIndex).toBe(2);
      expect(c.x).toBeCloseTo(0.12);
      expect(c.y).toBeCloseTo(0.22);
      expect(c.points![0].x).toBeCloseTo(0.52);
      expect(c.startPoint!.y).toBeCloseTo(0.12);
      expect(c.id).toMatch(/^ann_\d+_\d+$/);
    }
    expect(copies[0].id).not.toBe(copies[1].id);
    expect(store().selectedId).toBe(copies[1].id);
  });

  it("cut removes the record, clears the selection and can be undone", () => {
    store().addAnnotation(mk("a"));
    store().selectAnnotation("a");
    store().cutSelected();
    expect(store().annotations.size).toBe(0);
    expect(store().selectedId).toBeNull();
    expect(store().clipboard?.id).toBe("a");
    store().undo();
    expect(store().annotations.has("a")).toBe(true);
  });
});

describe("documents", () => {
  it("switching A to B and back restores A with empty history and a clean flag", () => {
    store().addAnnotation(mk("a"));
    store().setActiveFile("/b.pdf");
    expect(store().annotations.size).toBe(0);
    store().addAnnotation(mk("b"));
    store().setActiveFile("/doc.pdf");
    expect([...store().annotations.keys()]).toEqual(["a"]);
    expect(store().undoStack).toEqual([]);
    expect(store().redoStack).toEqual([]);
    expect(store().isDirty).toBe(false);
    expect([...store().byFile.get("/b.pdf")!.keys()]).toEqual(["b"]);
  });

  it("clearAnnotations empties the active map and forgets its parked copy", () => {
    store().addAnnotation(mk("a"));
    store().setActiveFile("/b.pdf");
    store().setActiveFile("/doc.pdf");
    store().clearAnnotations();
    store().setActiveFile("/b.pdf");
    store().setActiveFile("/doc.pdf");
    expect(store().annotations.size).toBe(0);
    expect(store().isDirty).toBe(false);
  });
});

it("writes the tool preferences, and only them, as a snapshot", () => {
  store().setActiveColor("#123456");
  store().addAnnotation(mk("a"));
  const snap = JSON.parse(localStorage.getItem(PREFERENCES_KEY)!);
  expect(snap.version).toBe(0);
  expect(snap.state.activeColor).toBe("#123456");
  expect(Object.keys(snap.state).sort()).toEqual(
    ["activeColor", "activeStrokeWidth", "activeTextBold", "activeTextFontFamily", "activeTextFontSize", "activeTextItalic", "activeTool"].sort(),
  );
});

describe("shapes", () => {
  it("lists the built-in shapes in order", () => {
    expect(BUILTIN_SHAPES.map((s) => s.id)).toEqual(["rectangle", "ellipse", "triangle", "diamond", "pentagon", "hexagon", "star", "arrow-block", "cross"]);
  });

  it("computes outlines from the top, rounded to 4 decimals", () => {
    expect(regularPolygonPoints(4)).toEqual([
      { x: 0.5, y: 0 },
      { x: 1, y: 0.5 },
      { x: 0.5, y: 1 },
      { x: 0, y: 0.5 },
    ]);
    const star = starPoints();
    expect(star).toHaveLength(10);
    expect(star[0]).toEqual({ x: 0.5, y: 0.02 });
    expect(star[1].x).toBe(0.6234);
  });

  it("saves custom shapes; deleting the active one leaves no active definition", () => {
    const lib = useShapeLibrary.getState();
    const id = lib.addCustomShape("Timbro", [{ x: 0, y: 0 }, { x: 1, y: 1 }, { x: 0, y: 1 }]);
    expect(useShapeLibrary.getState().activeShapeId).toBe(id);
    expect(JSON.parse(localStorage.getItem(CUSTOM_SHAPES_KEY)!)[0].name).toBe("Timbro");
    useShapeLibrary.getState().deleteCustomShape(id);
    expect(useShapeLibrary.getState().activeShapeId).toBe(id);
    expect(useShapeLibrary.getState().getActiveDef()).toBeUndefined();
    expect(useShapeLibrary.getState().getDefById("star")?.nameKey).toBe("shapes.star");
  });
});
