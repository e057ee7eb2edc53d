import { describe, expect, it } from "vitest";
import { editPayload, editTarget, fitFontSize, fontFor, normalizeEditText, selectLine, selectWord, wrapText, type Measure, type TextBlock } from "./fit";

// A measurer where every character is 0.5 × size wide.
const mono = (size: number): Measure => (s) => s.length * size * 0.5;

const block: TextBlock = { text: "Hello world", x: 72, y: 700, width: 66, height: 14, font_size: 12, color: "#112233", font_name: "Helvetica", bg_color: "#ffffff" };

describe("normalizeEditText", () => {
  it.each([
    ["curly quotes and dashes", "\u201cit\u2019s\u201d \u2013 ok \u2014 \u2018x\u2019", "\"it's\" - ok - 'x'"],
    ["runs of blanks and trailing blanks", "a  \t b   \r\nc  ", "a b\nc"],
    ["odd spaces", "a\u00a0b\u2007c\u202fd", "a b c d"],
    ["a blank line stays", "one\n\ntwo", "one\n\ntwo"],
  ])("%s", (_name, input, want) => expect(normalizeEditText(input)).toBe(want));
});

describe("wrapText", () => {
  it("breaks at blanks only, keeps a long word whole and blank lines empty", () => {
    const w = wrapText("aaaa bbbb\n\nsupercalifragilistic c", 20, 10, mono(10));
    expect(w.lines).toEqual(["aaaa", "bbbb", "", "supercalifragilistic", "c"]);
    expect(w.height).toBe(5 * 12);
    expect(w.width).toBe(100);
  });
  it("without a canvas keeps the lines and estimates their width", () => {
    expect(wrapText("ab\ncdef", 100, 10, null)).toEqual({ lines: ["ab", "cdef"], width: 22, height: 24 });
  });
});

describe("fitFontSize", () => {
  it("a text twice as long fits at a smaller size in steps of 0.5, never under 5.5", () => {
    // "Hello world" at 12 is 66 wide; twice as long needs two lines or a smaller size.
    const size = fitFontSize("Hello world Hello world", block, mono);
    expect(size % 0.5).toBe(0);
    expect(size).toBeLessThan(12);
    expect(size).toBeGreaterThanOrEqual(5.5);
    const w = wrapText("Hello world Hello world", 66, size, mono(size));
    expect(w.width).toBeLessThanOrEqual(66.5);
    expect(w.height).toBeLessThanOrEqual(14.5);
    expect(fitFontSize("x".repeat(500), block, mono)).toBe(5.5);
  });
});

describe("editPayload", () => {
  it("sends nothing for a text that differs only by blanks", () => {
    expect(editPayload(block, "Hello   world  ", mono)).toBeNull();
  });
  it("sends the block's box, the wrapped text, the fitted size and the colour", () => {
    expect(editPayload({ ...block, color: "" }, "Ciao \u201cmondo\u201d", mono)).toEqual({
      x: 72, y: 700, width: 66, height: 14, original_text: "Hello world", new_text: 'Ciao "mondo"', font_size: 11, color: "#000000",
    });
  });
});

it("fonts follow the PDF font name", () => {
  expect(fontFor("Times-BoldItalic")).toEqual({ family: '"Times New Roman", Times, serif', weight: "700", style: "italic" });
  expect(fontFor("")).toEqual({ family: "Helvetica, Arial, sans-serif", weight: "400", style: "normal" });
  expect(fontFor("ABCDEF+Courier-Oblique").style).toBe("italic");
});

it("word and line round the caret", () => {
  expect(selectWord("one two\nthree", 5)).toEqual([4, 7]);
  expect(selectLine("one two\nthree", 10)).toEqual([8, 13]);
});

describe("editTarget", () => {
  // A section the merge joins into one block: an 18 pt heading over 11 pt
  // lines, one of which holds a bold word in a run of its own.
  const section: TextBlock = {
    text: "Introduzione\nIl progetto nasce\nper tutti",
    x: 56,
    y: 700,
    width: 300,
    height: 60,
    font_size: 18,
    color: "#000000",
    font_name: "LiberationSans-Bold",
    bg_color: "#fafafa",
    lines: [
      { text: "Introduzione", x: 56, y: 742, width: 110, height: 18, font_size: 18, color: "#000000", font_name: "LiberationSans-Bold" },
      { text: "Il progetto nasce", x: 56, y: 722, width: 120, height: 12, font_size: 11, color: "#000000", font_name: "LiberationSans" },
      { text: "per", x: 56, y: 702, width: 20, height: 12, font_size: 11, color: "#000000", font_name: "LiberationSans" },
      { text: "tutti", x: 80, y: 702, width: 30, height: 12, font_size: 11, color: "#000000", font_name: "LiberationSans-Bold" },
    ],
  };
  it.each([
    ["the heading", 60, 750, "Introduzione"],
    ["a paragraph line", 100, 728, "Il progetto nasce"],
    ["the bold word of a line", 90, 706, "tutti"],
    ["the line nearest to a point between lines", 60, 719, "Il progetto nasce"],
  ])("opens %s", (_name, x, y, text) => {
    const { target } = editTarget(section, x, y);
    expect(target.text).toBe(text);
    expect(target.bg_color).toBe("#fafafa");
  });
  it("gives the new text the room up to the block's right edge, and the first line to the keyboard", () => {
    const { target, room } = editTarget(section);
    expect(target.text).toBe("Introduzione");
    expect(room.width).toBe(300);
    expect(room.height).toBeCloseTo(21.6);
  });
  it("opens the whole block when the native side sent no lines", () => {
    expect(editTarget(block, 80, 705)).toEqual({ target: block, room: { width: block.width, height: block.height } });
  });
  it("keeps the heading's size and box when one word is added, and shrinks it only past the block's edge", () => {
    const { target, room } = editTarget(section, 60, 750);
    const edit = editPayload(target, "Introduzione v2", mono, room);
    expect(edit).toMatchObject({ x: 56, y: 742, width: 110, height: 18, original_text: "Introduzione", new_text: "Introduzione v2", font_size: 18 });
    // 40 characters at 0.5 em need 360 pt at 18 pt: 15 pt fit the 300 pt.
    expect(editPayload(target, "x".repeat(40), mono, room)?.font_size).toBe(15);
  });
});

describe("lines of turned pages", () => {
  // "3. The cold store" on a page shown turned: the line is 7 wide and 72.5
  // tall when it runs down (90) or up (270), 72.5 wide when upside down (180).
  const turned = (rotation: number): TextBlock => {
    const sideways = rotation % 180 !== 0;
    const line = { text: "3. The cold store", x: 300, y: 400, width: sideways ? 7 : 72.5, height: sideways ? 72.5 : 7, font_size: 8, color: "#000000", font_name: "Helvetica", rotation };
    return { ...line, bg_color: "#ffffff", lines: [line] };
  };
  it.each([0, 90, 180, 270])("at %i degrees the edited line stays one line at its size", (rotation) => {
    const b = turned(rotation);
    const { target, room } = editTarget(b, b.x + 1, b.y + 1);
    expect(room.width).toBeCloseTo(72.5);
    const edit = editPayload(target, "3. The cold store now", mono, room);
    expect(edit?.new_text).toBe("3. The cold store now");
    // 21 characters at 0.5 em fit 72.5 points on one line at 6.5, whatever the turn.
    expect(edit?.font_size).toBe(6.5);
    // The box sent is the line's own, as shown.
    expect([edit?.x, edit?.y, edit?.width, edit?.height]).toEqual([b.x, b.y, b.width, b.height]);
  });
});
