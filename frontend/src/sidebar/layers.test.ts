import { expect, it } from "vitest";
import { dropPosition, layerLabel, moveTo, shownLayers } from "./layers";
import type { Annotation } from "../stores/annotations";

const rec = (id: string, pageIndex: number, zIndex: number | undefined, type = "rectangle"): Annotation =>
  ({ id, type, pageIndex, zIndex, x: 0, y: 0, width: 0.1, height: 0.1, color: "#000000", opacity: 1, createdAt: 0 }) as Annotation;

it("groups by page ascending, zIndex ascending with missing as 0, and filters by type", () => {
  const map = new Map([rec("a", 2, 1), rec("b", 0, 3), rec("c", 0, undefined), rec("d", 2, 0, "text")].map((a) => [a.id, a]));
  expect(shownLayers(map, null).map((g) => [g.page, g.records.map((r) => r.id)])).toEqual([[0, ["c", "b"]], [2, ["d", "a"]]]);
  expect(shownLayers(map, "text").map((g) => g.records.map((r) => r.id))).toEqual([["d"]]);
});

it.each([
  ["onto its own place", 1, 1, null],
  ["directly below itself", 1, 2, null],
  ["to the top", 2, 0, ["c", "a", "b", "d"]],
  ["to the end", 0, 4, ["b", "c", "d", "a"]],
  ["one further down", 0, 3, ["b", "c", "a", "d"]],
])("moving a row %s", (_name, from, drop, want) => {
  expect(moveTo(["a", "b", "c", "d"], from, drop)).toEqual(want);
});

it("the drop position is before or after the nearest row centre", () => {
  expect(dropPosition([20, 60, 100], 55)).toBe(1);
  expect(dropPosition([20, 60, 100], 65)).toBe(2);
  expect(dropPosition([20, 60, 100], 500)).toBe(3);
  expect(dropPosition([], 5)).toBeNull();
});

it("labels carry the text of notes and text boxes", () => {
  expect(layerLabel({ ...rec("a", 0, 0, "sticky-note"), text: "Vedi" }, "Nota")).toBe("Nota: Vedi");
  expect(layerLabel({ ...rec("a", 0, 0), text: "x" }, "Rettangolo")).toBe("Rettangolo");
});
