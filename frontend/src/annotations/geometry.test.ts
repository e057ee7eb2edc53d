import { describe, expect, it } from "vitest";
import type { Annotation } from "../stores/annotations";
import {
  arrowHead, constrain, mapOntoBox, moveDrag, newTextBox, releaseDrag, releaseFreehand, resizeBox, rotationAfter, safeImageSource,
  type Defaults, type Handle,
} from "./geometry";
import { acceptColor, hexToHsv, hsvToHex, shownColor } from "./ColorPicker";
import { imageMediaType } from "./SignatureDialog";
import { redactedBaseName } from "./AnnotationToolbar";
import { insidePage } from "./AnnotationItem";
import { besideButton } from "./ShapePicker";

const W = 892.5;
const H = 1263;
const d: Defaults = { color: "#ff0000", strokeWidth: 3, pageIndex: 2, shapeId: "triangle", shapeOutline: [{ x: 0.5, y: 0 }, { x: 0, y: 1 }, { x: 1, y: 1 }] };
const rec = (fields: Partial<Annotation> = {}): Annotation => ({
  id: "a", type: "rectangle", pageIndex: 1, x: 0.2, y: 0.3, width: 0.2, height: 0.1, color: "#000000", opacity: 1, createdAt: 0, zIndex: 1, ...fields,
});
const close = (a: Record<string, number>, b: Record<string, number>) => {
  for (const k of Object.keys(b)) expect(a[k], k).toBeCloseTo(b[k], 9);
};

describe("resize from each handle", () => {
  const box = { x: 0.2, y: 0.3, width: 0.2, height: 0.1 };
  it.each<[Handle, number, number, { x: number; y: number; width: number; height: number }]>([
    ["e", 0.1, 0, { x: 0.2, y: 0.3, width: 0.3, height: 0.1 }],
    ["w", 0.05, 0, { x: 0.25, y: 0.3, width: 0.15, height: 0.1 }],
    ["s", 0, 0.05, { x: 0.2, y: 0.3, width: 0.2, height: 0.15 }],
    ["n", 0, -0.1, { x: 0.2, y: 0.2, width: 0.2, height: 0.2 }],
    ["se", 0.1, 0.1, { x: 0.2, y: 0.3, width: 0.3, height: 0.2 }],
    ["nw", -0.1, -0.1, { x: 0.1, y: 0.2, width: 0.3, height: 0.2 }],
    ["ne", 0.1, 0.05, { x: 0.2, y: 0.35, width: 0.3, height: 0.05 }],
    ["sw", 0.05, 0.05, { x: 0.25, y: 0.3, width: 0.15, height: 0.15 }],
    // Past the opposite edge: a west or north edge keeps following the
    // pointer with the side held at its minimum; an east or south edge stops.
    ["w", 0.5, 0, { x: 0.7, y: 0.3, width: 0.02, height: 0.1 }],
    ["w", 0.19, 0, { x: 0.39, y: 0.3, width: 0.02, height: 0.1 }],
    ["n", 0, 0.5, { x: 0.2, y: 0.8, width: 0.2, height: 0.02 }],
    ["nw", 0.9, 0.9, { x: 0.98, y: 0.98, width: 0.02, height: 0.02 }],
    ["e", -0.5, 0, { x: 0.2, y: 0.3, width: 0.02, height: 0.1 }],
    ["s", 0, -0.5, { x: 0.2, y: 0.3, width: 0.2, height: 0.02 }],
    // No edge leaves the page.
    ["w", -0.5, 0, { x: 0, y: 0.3, width: 0.4, height: 0.1 }],
    ["se", 0.9, 0.9, { x: 0.2, y: 0.3, width: 0.8, height: 0.7 }],
  ])("%s by (%f, %f)", (handle, dx, dy, want) => {
    close(resizeBox(box, handle, dx, dy) as never, want);
  });

  it("maps line ends, outlines, strokes and marked areas onto the new box", () => {
    const a = rec({ startPoint: { x: 0.2, y: 0.3 }, endPoint: { x: 0.4, y: 0.4 }, shapePoints: [{ x: 0.3, y: 0.35 }], rects: [{ x: 0.2, y: 0.3, width: 0.1, height: 0.1 }] });
    const out = mapOntoBox(a, { x: 0.1, y: 0.3, width: 0.4, height: 0.2 });
    expect(out.startPoint).toEqual({ x: 0.1, y: 0.3 });
    close(out.endPoint as never, { x: 0.5, y: 0.5 });
    close(out.shapePoints![0] as never, { x: 0.3, y: 0.4 });
    close(out.rects![0] as never, { x: 0.1, y: 0.3, width: 0.2, height: 0.2 });
  });
});

describe("move", () => {
  it.each([
    ["inside", 0.1, 0.1, { x: 0.3, y: 0.4 }],
    ["past the right edge", 0.9, 0, { x: 0.8, y: 0.3 }],
    ["past the left edge", -0.5, 0, { x: 0, y: 0.3 }],
    ["above the first page", 0, -0.5, { x: 0.2, y: 0 }],
  ])("%s stays on the page", (_, dx, dy, want) => {
    const r = moveDrag(rec({ pageIndex: 0 }), dx, dy, 3);
    expect(r.kind).toBe("move");
    close(r.fields as never, want);
  });
  it("hops to the previous page above the top and to the next below the bottom, the last page excepted", () => {
    const up = moveDrag(rec({ points: [{ x: 0.25, y: 0.35 }] }), 0.05, -0.45, 3);
    expect(up).toMatchObject({ kind: "page", pageIndex: 0 });
    close(up.fields as never, { x: 0.25, y: 0.85 });
    close(up.fields.points![0] as never, { x: 0.3, y: 0.9 });
    expect(moveDrag(rec({ pageIndex: 1 }), 0, 0.85, 3)).toMatchObject({ kind: "page", pageIndex: 2 });
    expect(moveDrag(rec({ pageIndex: 2 }), 0, 0.85, 3).kind).toBe("move");
  });
});

describe("drawing", () => {
  it("Shift squares shapes on screen and snaps lines to 45 degrees keeping the length", () => {
    const sq = constrain("rectangle", { x: 0.1, y: 0.1 }, { x: 0.3, y: 0.2 }, W, H);
    expect((sq.x - 0.1) * W).toBeCloseTo((sq.y - 0.1) * H, 6);
    const start = { x: 0.1, y: 0.1 };
    const len = 300;
    const cur = { x: 0.1 + (len * Math.cos(Math.PI / 6)) / W, y: 0.1 - (len * Math.sin(Math.PI / 6)) / H };
    const snapped = constrain("line", start, cur, W, H);
    expect(Math.hypot((snapped.x - 0.1) * W, (snapped.y - 0.1) * H)).toBeCloseTo(len, 6);
    expect((snapped.x - 0.1) * W).toBeCloseTo(-(snapped.y - 0.1) * H, 6);
  });

  it.each([
    ["rectangle", 0.004, 0.3, true],
    ["rectangle", 0.004, 0.004, false],
    ["polygon", 0.004, 0.3, false],
    ["polygon", 0.005, 0.005, true],
    ["redact", 0.01, 0.3, false],
    ["redact", 0.011, 0.006, true],
    ["highlight", 0.1, 0.003, true],
    ["arrow", 0.001, 0.2, true],
  ] as const)("%s over %f × %f creates: %s", (tool, w, h, made) => {
    expect(releaseDrag(tool, { x: 0.1, y: 0.1 }, { x: 0.1 + w, y: 0.1 + h }, d) !== null).toBe(made);
  });

  it("a signature drag of 0.021 × 0.011 asks for the signature, a smaller one does not", () => {
    expect(releaseDrag("signature", { x: 0.1, y: 0.1 }, { x: 0.121, y: 0.111 }, d)).toMatchObject({ kind: "signature", area: { x: 0.1, y: 0.1 } });
    expect(releaseDrag("signature", { x: 0.1, y: 0.1 }, { x: 0.12, y: 0.111 }, d)).toBeNull();
  });

  it("records carry what flattening draws from", () => {
    const arrow = releaseDrag("arrow", { x: 0.6, y: 0.2 }, { x: 0.2, y: 0.5 }, d);
    expect(arrow).toMatchObject({ kind: "record", record: { type: "arrow", startPoint: { x: 0.6, y: 0.2 }, endPoint: { x: 0.2, y: 0.5 }, x: 0.2, y: 0.2, strokeWidth: 3, pageIndex: 2 } });
    const tri = releaseDrag("polygon", { x: 0.2, y: 0.2 }, { x: 0.6, y: 0.4 }, d);
    expect(tri).toMatchObject({ record: { shapeDefId: "triangle", shapePoints: [{ x: 0.4, y: 0.2 }, { x: 0.2, y: 0.4 }, { x: 0.6, y: 0.4 }] } });
    // No outline (rectangle or ellipse as shape): the box is the outline.
    const box = releaseDrag("polygon", { x: 0.2, y: 0.2 }, { x: 0.6, y: 0.4 }, { ...d, shapeOutline: undefined });
    expect(box).toMatchObject({ record: { shapePoints: [{ x: 0.2, y: 0.2 }, { x: 0.6, y: 0.2 }, { x: 0.6, y: 0.4 }, { x: 0.2, y: 0.4 }] } });
    expect(releaseDrag("redact", { x: 0.1, y: 0.1 }, { x: 0.3, y: 0.3 }, d)).toMatchObject({ record: { color: "#000000", opacity: 0.4 } });
    expect(releaseDrag("underline", { x: 0.1, y: 0.1 }, { x: 0.3, y: 0.13 }, d)).toMatchObject({ record: { opacity: 0.35, rects: [{ x: 0.1, y: 0.1 }] } });
    expect(releaseFreehand([{ x: 0.1, y: 0.1 }], { x: 0.2, y: 0.2 }, d)).toBeNull();
    expect(releaseFreehand([{ x: 0.1, y: 0.1 }, { x: 0.3, y: 0.05 }], { x: 0.2, y: 0.4 }, d)).toMatchObject({ x: 0.1, y: 0.05, strokeWidth: 3 });
  });

  it("a text box near the right edge is placed inside the page", () => {
    const b = newTextBox({ x: 0.99, y: 0.5 }, 10, W, H);
    expect(b.x + b.width).toBeCloseTo(1, 9);
    expect(b.width).toBeCloseTo(Math.max(0.18, (120 * 1.5) / W), 9);
    expect(b.height).toBeCloseTo(17.25 / H, 9);
  });

  it("an arrow head is the 10 × 7 triangle whose (9, 3.5) sits on the end", () => {
    const head = arrowHead({ x: 0, y: 0 }, { x: 100, y: 0 }, 2);
    expect(head).toEqual([
      { x: 82, y: -7 },
      { x: 102, y: 0 },
      { x: 82, y: 7 },
    ]);
  });

  it.each([
    [350, 0, 20, false, 10],
    [10, 0, -30, false, 340],
    [0, 0, 37, true, 30],
  ])("rotation from %f by %f→%f (Shift %s) gives %f", (initial, a0, a1, snap, want) => {
    expect(rotationAfter(initial, a0, a1, snap)).toBeCloseTo(want, 9);
  });
});

describe("data from the user", () => {
  it.each([
    ["data:image/png;base64,iVBORw0KGgo=", true],
    ["data:image/jpeg;base64,/9j/4AAQ", true],
    ["data:image/svg+xml;base64,PHN2Zz4=", false],
    ["javascript:alert(1)", false],
    ['data:image/png;base64,AAAA" onload="x', false],
  ])("%s is shown: %s", (src, ok) => {
    expect(safeImageSource(src) !== null).toBe(ok);
  });
  it.each([
    ["sig.JPG", "image/jpeg"],
    ["a.jpeg", "image/jpeg"],
    ["a.PNG", "image/png"],
    ["a.webp", "image/webp"],
  ])("%s has media type %s", (path, type) => expect(imageMediaType(path)).toBe(type));
  it("Report.PDF proposes the name Report", () => {
    expect(redactedBaseName("/x/Report.PDF")).toBe("Report");
    expect(redactedBaseName("C:\\x\\a.pdf")).toBe("a");
    expect(redactedBaseName(null)).toBe("document");
  });
});

describe("colour picker", () => {
  it.each([
    ["#ABCDEF", "#abcdef"],
    ["#abcde", null],
    ["red", null],
    ["abcdef", null],
  ])("%s is accepted as %s", (text, want) => expect(acceptColor(text)).toBe(want));
  it("hue, saturation and value round-trip through #rrggbb", () => {
    for (const c of ["#ff0000", "#00ff00", "#3b82f6", "#000000", "#ffffff", "#eab308"]) expect(hsvToHex(...hexToHsv(c))).toBe(c);
    expect(shownColor("#FFEB3B")).toBe("#ffeb3b");
    expect(shownColor("nope")).toBe("#000000");
  });
});

describe("cards kept inside the page", () => {
  it.each([
    ["in the open", { x: 0.2, y: 0.2 }, { left: 0, top: 0 }],
    ["at the right edge", { x: 0.97, y: 0.2 }, { left: 892.5 - 0.97 * 892.5 - 160, top: 0 }],
    ["at the bottom right", { x: 0.95, y: 0.99 }, { left: 892.5 - 0.95 * 892.5 - 160, top: 1263 - 0.99 * 1263 - 90 }],
  ])("%s", (_, at, want) => {
    const got = insidePage(at, W, H, 160, 90);
    expect(got.left).toBeCloseTo(want.left, 6);
    expect(got.top).toBeCloseTo(want.top, 6);
  });

  it("a card wider than the page starts at its left edge", () => {
    expect(insidePage({ x: 0.5, y: 0 }, 100, 100, 160, 90).left).toBeCloseTo(-50, 6);
  });

  it.each([
    ["level with the button", { top: 300, right: 44 }, 200, { left: 52, top: 300 }],
    ["moved up to stay in the window", { top: 800, right: 44 }, 200, { left: 52, top: 692 }],
  ])("the shape picker stands %s", (_, button, height, want) => {
    expect(besideButton(button, height, 900)).toEqual(want);
  });
});
