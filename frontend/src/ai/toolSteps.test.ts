import { describe, expect, it } from "vitest";
import { chainRects, lineParts } from "./toolSteps";

const r = (x: number, y: number, width = 0.1, height = 0.02) => ({ x, y, width, height });

describe("a value split by line breaks", () => {
  it.each([
    ["+39 347\n1234567", ["+39 347", "1234567"]],
    ["IT60 X054\r\n  2811 1010\n0000 0123", ["IT60 X054", "2811 1010", "0000 0123"]],
    ["mario@example.it", ["mario@example.it"]],
  ])("%j reads as its lines", (value, parts) => {
    expect(lineParts(value)).toEqual(parts);
  });

  it.each([
    ["the next line's part right below", [[r(0.6, 0.1)], [r(0.1, 0.12), r(0.1, 0.5)]], [r(0.6, 0.1), r(0.1, 0.12)]],
    ["a part further on the same line", [[r(0.1, 0.1)], [r(0.05, 0.1), r(0.3, 0.1)]], [r(0.1, 0.1), r(0.3, 0.1)]],
    ["a part found only before the first: no box", [[r(0.1, 0.5)], [r(0.1, 0.1)]], []],
    ["a part not found: no box", [[r(0.1, 0.1)], []], []],
    ["two places of the value, each boxed", [[r(0.6, 0.1), r(0.6, 0.4)], [r(0.1, 0.12), r(0.1, 0.42)]], [r(0.6, 0.1), r(0.1, 0.12), r(0.6, 0.4), r(0.1, 0.42)]],
  ])("%s", (_, places, boxes) => {
    expect(chainRects(places)).toEqual(boxes);
  });
});
