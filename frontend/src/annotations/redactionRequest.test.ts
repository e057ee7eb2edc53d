import { describe, expect, it } from "vitest";
import type { Annotation } from "../stores/annotations";
import { redactionRequest } from "./redactionRequest";

const PAGE = { width: 600, height: 800 };

function box(id: string, fields: Partial<Annotation> = {}): Annotation {
  return {
    id, type: "redact", pageIndex: 0, x: 0.4, y: 0.5, width: 0.2, height: 0.05,
    color: "#000000", opacity: 1, createdAt: 0, zIndex: 0, ...fields,
  };
}

/** The corners of a box turned clockwise about its centre, in points from the top left, as the page draws it. */
function turnedCorners(a: Annotation, degrees: number) {
  const t = (degrees * Math.PI) / 180;
  const cx = (a.x + a.width / 2) * PAGE.width, cy = (a.y + a.height / 2) * PAGE.height;
  const w = a.width * PAGE.width, h = a.height * PAGE.height;
  return [[-w / 2, -h / 2], [w / 2, -h / 2], [w / 2, h / 2], [-w / 2, h / 2]].map(([dx, dy]) => ({
    x: cx + dx * Math.cos(t) - dy * Math.sin(t),
    y: cy + dx * Math.sin(t) + dy * Math.cos(t),
  }));
}

async function request(list: Annotation[]) {
  const asked: number[] = [];
  const out = await redactionRequest(list, async (page) => {
    asked.push(page);
    return PAGE;
  });
  return { ...out, asked };
}

describe("the apply_redactions request", () => {
  it("sends only the redaction boxes on the page, upright ones as they are, without asking page sizes", async () => {
    const { boxes, areas, asked } = await request([
      box("a", { label: "email" }),
      box("hidden", { visible: false }),
      box("hidden-turned", { visible: false, rotation: 30 }),
      { ...box("h"), type: "highlight" },
      box("b", { pageIndex: 2, rotation: 360, color: "#ff0000" }),
    ]);
    expect(boxes.map((b) => b.id)).toEqual(["a", "b"]);
    expect(areas).toEqual([
      { page: 0, x: 0.4, y: 0.5, width: 0.2, height: 0.05, color: "#000000", label: "email" },
      { page: 2, x: 0.4, y: 0.5, width: 0.2, height: 0.05, color: "#ff0000", label: null },
    ]);
    expect(asked).toEqual([]);
  });

  it.each([90, 67, 45, -30, 180, 270])("a box turned %s° goes out as upright bounds holding all of the turned box", async (deg) => {
    const a = box("t", { rotation: deg });
    const { areas } = await request([a]);
    const [r] = areas;
    const left = r.x * PAGE.width, top = r.y * PAGE.height;
    const right = left + r.width * PAGE.width, bottom = top + r.height * PAGE.height;
    const corners = turnedCorners(a, deg);
    for (const c of corners) {
      expect(c.x).toBeGreaterThanOrEqual(left - 1e-6);
      expect(c.x).toBeLessThanOrEqual(right + 1e-6);
      expect(c.y).toBeGreaterThanOrEqual(top - 1e-6);
      expect(c.y).toBeLessThanOrEqual(bottom + 1e-6);
    }
    // Tight: each side touches a corner, so nothing beside the box is taken.
    expect(Math.min(...corners.map((c) => c.x))).toBeCloseTo(left, 6);
    expect(Math.max(...corners.map((c) => c.x))).toBeCloseTo(right, 6);
    expect(Math.min(...corners.map((c) => c.y))).toBeCloseTo(top, 6);
    expect(Math.max(...corners.map((c) => c.y))).toBeCloseTo(bottom, 6);
  });

  it("turns a box in points, not in fractions, on a page that is not square", async () => {
    const { areas } = await request([box("q", { rotation: 90 })]);
    // 120 x 40 points become 40 x 120 points about the same centre.
    expect(areas[0].width).toBeCloseTo(40 / 600, 9);
    expect(areas[0].height).toBeCloseTo(120 / 800, 9);
    expect(areas[0].x + areas[0].width / 2).toBeCloseTo(0.5, 9);
    expect(areas[0].y + areas[0].height / 2).toBeCloseTo(0.525, 9);
  });

  it("asks each page's size once", async () => {
    const { asked } = await request([
      box("a", { rotation: 10 }), box("b", { rotation: 20 }), box("c", { pageIndex: 3, rotation: 5 }), box("d", { pageIndex: 1 }),
    ]);
    expect(asked).toEqual([0, 3]);
  });
});
