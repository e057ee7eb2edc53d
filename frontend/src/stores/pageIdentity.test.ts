import { beforeEach, describe, expect, it } from "vitest";
import { useAnnotationStore, type Annotation, type NewAnnotation } from "./annotations";
import {
  changePageList,
  copyPageList,
  deletion,
  findPage,
  insertion,
  pageIdOf,
  pagesBetween,
  reorder,
  rotation,
  turnMark,
  turnPoint,
  turnRect,
} from "./pageIdentity";

const store = () => useAnnotationStore.getState();
const mark = (id: string, pageIndex: number, extra: Partial<NewAnnotation> = {}): NewAnnotation => ({
  id,
  type: "rectangle",
  pageIndex,
  x: 0.1,
  y: 0.2,
  width: 0.3,
  height: 0.1,
  color: "#ff0000",
  opacity: 1,
  createdAt: 1,
  ...extra,
});
let doc = 0;
let path = "";

beforeEach(() => {
  path = `/doc${++doc}.pdf`;
  useAnnotationStore.setState({ annotations: new Map(), byFile: new Map(), currentPath: path, selectedId: null, undoStack: [], redoStack: [] });
});

describe("page changes carry the marks with their pages", () => {
  // Marks on pages 0..4 of a 5-page document; each case: the change, then
  // where each mark's page is afterwards (null: the page is gone).
  it.each<[string, ReturnType<typeof deletion>, (number | null)[]]>([
    ["first page deleted", deletion(5, [0]), [null, 0, 1, 2, 3]],
    ["pages 2 and 4 deleted", deletion(5, [1, 3]), [0, null, 1, null, 2]],
    ["pages moved", reorder([4, 0, 1, 2, 3]), [1, 2, 3, 4, 0]],
    ["pages 2 and 5 kept", reorder([1, 4]), [null, 0, null, null, 1]],
    ["blank page before the first", insertion(5, -1), [1, 2, 3, 4, 5]],
    ["blank page after the third", insertion(5, 2), [0, 1, 2, 4, 5]],
    ["every page turned", rotation(5, [0, 1, 2, 3, 4], 90), [0, 1, 2, 3, 4]],
  ])("%s", (_name, change, expected) => {
    for (let i = 0; i < 5; i++) store().addAnnotation(mark(`m${i}`, i));
    const ids = [0, 1, 2, 3, 4].map((i) => pageIdOf(path, i));
    const gone = store().changePages(path, change);
    expected.forEach((at, i) => {
      const a = store().annotations.get(`m${i}`);
      if (at === null) {
        expect(a).toBeUndefined();
        expect(gone.map((g) => g.id)).toContain(`m${i}`);
        expect(findPage(path, ids[i])).toBeNull();
      } else {
        expect(a?.pageIndex).toBe(at);
        expect(findPage(path, ids[i])?.index).toBe(at);
      }
    });
    expect(gone).toHaveLength(expected.filter((e) => e === null).length);
  });

  it("carries the marks of a parked document too, and empties the history of the shown one", () => {
    store().addAnnotation(mark("shown", 1));
    store().addAnnotationTo("/other.pdf", mark("parked", 2));
    expect(store().annotations.has("parked")).toBe(false);
    store().changePages("/other.pdf", deletion(3, [0]));
    expect(store().byFile.get("/other.pdf")?.get("parked")?.pageIndex).toBe(1);
    expect(store().annotations.get("shown")?.pageIndex).toBe(1);
    store().changePages(path, deletion(3, [0]));
    expect(store().annotations.get("shown")?.pageIndex).toBe(0);
    expect(store().canUndo()).toBe(false);
    store().removeAnnotationsOf("/other.pdf", ["parked"]);
    expect(store().byFile.get("/other.pdf")?.size ?? 0).toBe(0);
  });

  it("a working copy keeps its original's pages: boxes of the original are found on the copy", () => {
    const copy = `${path}.copy`;
    pageIdOf(path, 2);
    copyPageList(path, copy);
    changePageList(copy, deletion(3, [0]));
    changePageList(copy, rotation(2, [1], 90));
    const between = pagesBetween(path, copy);
    expect(between.get(0)).toBeNull();
    expect(between.get(1)).toEqual({ index: 0, turn: 0 });
    expect(between.get(2)).toEqual({ index: 1, turn: 90 });
    // The original itself did not change.
    expect(pagesBetween(path, path).get(2)).toEqual({ index: 2, turn: 0 });
  });
});

describe("a mark turns with its page", () => {
  it.each<[number, { x: number; y: number }]>([
    [0, { x: 0.2, y: 0.1 }],
    [90, { x: 0.9, y: 0.2 }],
    [180, { x: 0.8, y: 0.9 }],
    [270, { x: 0.1, y: 0.8 }],
    [450, { x: 0.9, y: 0.2 }],
  ])("a point turned %i degrees", (deg, expected) => {
    const p = turnPoint({ x: 0.2, y: 0.1 }, deg);
    expect(p.x).toBeCloseTo(expected.x);
    expect(p.y).toBeCloseTo(expected.y);
  });

  it("a box on the text covers the same text after each quarter turn, and four turns bring it back", () => {
    const box = { x: 0.1, y: 0.2, width: 0.3, height: 0.05 };
    const r90 = turnRect(box, 90);
    expect(r90.x).toBeCloseTo(0.75);
    expect(r90.y).toBeCloseTo(0.1);
    expect(r90.width).toBeCloseTo(0.05);
    expect(r90.height).toBeCloseTo(0.3);
    let r = box;
    for (let i = 0; i < 4; i++) r = turnRect(r, 90);
    for (const k of ["x", "y", "width", "height"] as const) expect(r[k]).toBeCloseTo(box[k]);
    const r180 = turnRect(box, 180);
    expect(r180.width).toBeCloseTo(box.width);
    expect(r180.x).toBeCloseTo(0.6);
  });

  it("an arrow's ends and a redaction box follow the content; a text box keeps its size in points and turns", () => {
    const arrow = { ...mark("a", 0, { type: "arrow", startPoint: { x: 0.1, y: 0.5 }, endPoint: { x: 0.4, y: 0.5 } }), zIndex: 1 } as Annotation;
    const turned = turnMark(arrow, 90, 0.7);
    expect(turned.startPoint?.x).toBeCloseTo(0.5);
    expect(turned.startPoint?.y).toBeCloseTo(0.1);
    expect(turned.endPoint?.y).toBeCloseTo(0.4);
    expect(turned.rotation).toBeUndefined();
    const textBox = { ...mark("t", 0, { type: "text", x: 0.1, y: 0.1, width: 0.2, height: 0.05 }), zIndex: 1 } as Annotation;
    // A 0.7-wide page: 0.2 of its width is 0.14 of its height, now the width.
    const t = turnMark(textBox, 90, 0.7);
    expect(t.width).toBeCloseTo(0.14);
    expect(t.height).toBeCloseTo(0.05 / 0.7);
    expect(t.rotation).toBe(90);
    expect(t.x + t.width / 2).toBeCloseTo(1 - 0.125);
    expect(t.y + t.height / 2).toBeCloseTo(0.2);
    expect(turnMark(t, 270, 1 / 0.7).rotation).toBe(0);
  });
});
