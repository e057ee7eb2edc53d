import { describe, expect, it } from "vitest";
import { placeInside } from "./menuPlacement";

describe("a menu stays inside the window", () => {
  // A 200 × 180 menu in a 1000 × 700 window, with the 8 px margin.
  it.each([
    ["in the open", 100, 100, { left: 100, top: 100 }],
    ["near the bottom edge: moved up", 100, 650, { left: 100, top: 512 }],
    ["near the right edge: moved left", 950, 100, { left: 792, top: 100 }],
    ["in the bottom-right corner", 990, 690, { left: 792, top: 512 }],
    ["left of the margin", -20, 3, { left: 8, top: 8 }],
  ] as const)("%s", (_, x, y, want) => {
    expect(placeInside(x, y, 200, 180, 1000, 700)).toEqual(want);
  });

  it("a menu taller than the window starts at the top margin", () => {
    expect(placeInside(10, 300, 200, 900, 1000, 700).top).toBe(8);
  });
});
