import { describe, expect, test } from "vitest";
import { exportImageName, parseExportRange } from "./exportRange";
import { compressionSummary } from "./CompressDialog";
import { metadataText } from "./DocumentPropertiesDialog";
import { printPages } from "./PrintDialog";
import { splitRangesValid } from "./SplitDialog";

describe("parseExportRange", () => {
  test.each([
    ["3-1, 12", 10, []],
    ["0-2", 10, [0, 1]],
    ["2, x, 5", 10, [1, 4]],
    ["8-15", 10, [7, 8, 9]],
    ["5, 1-2, 2", 10, [0, 1, 4]],
    ["", 10, []],
    ["-3", 10, []],
  ])("%s of %i pages", (text, total, pages) => {
    expect(parseExportRange(text, total)).toEqual(pages);
  });
});

test("image names pad the page to three digits", () => {
  expect(exportImageName("report", 7)).toBe("report_p007.png");
  expect(exportImageName("report", 1234)).toBe("report_p1234.png");
});

describe("compressionSummary", () => {
  test.each([
    [2_000_000, 500_000, { before: 2_000_000, after: 1_500_000, saved: 500_000, percent: 25 }],
    // An empty document or an unknown size saved nothing, without a division by zero.
    [0, 0, { before: 0, after: 0, saved: 0, percent: 0 }],
    [0, 100, { before: 0, after: 0, saved: 0, percent: 0 }],
    [1000, -5, { before: 1000, after: 1000, saved: 0, percent: 0 }],
    [1000, 1000, { before: 1000, after: 0, saved: 1000, percent: 100 }],
  ])("%i bytes, %i saved", (before, saved, summary) => {
    expect(compressionSummary(before, saved)).toEqual(summary);
  });
});

test.each([
  [null, "—"],
  ["", "—"],
  ["  Unknown  ", "—"],
  ["(anonymous)", "—"],
  ["NONE", "—"],
  ["  Report 2026 ", "Report 2026"],
])("metadataText(%j)", (value, shown) => {
  expect(metadataText(value)).toBe(shown);
});

test.each([
  ["all", "", null],
  ["current", "", [4]],
  ["range", "2-4", [1, 2, 3]],
  ["range", "3-1", "invalid"],
  ["range", "", "invalid"],
  ["range", "11", "invalid"],
] as const)("print pages for %s %j", (mode, range, pages) => {
  expect(printPages(mode, 4, range, 10)).toEqual(pages);
});

// What the split command reads as pages is accepted as it reads it; an item it would drop is refused.
test.each([
  ["1-3, 4-6, 7-10", true],
  ["1,3-5", true],
  [" 2 - 4 ", true],
  ["8-20", true],
  ["1,1", true],
  ["0", true],
  ["-3", true],
  ["1-", true],
  ["+2", true],
  ["1-2-3", true],
  ["2-1", false],
  ["5-2", false],
  ["abc", false],
  ["3-", false],
  ["11", false],
  ["11-12", false],
  ["1-3, x", false],
  ["1.5", false],
  ["4294967296", false],
  ["", false],
  [" , ", false],
])("split ranges %j on 10 pages: %s", (text, valid) => {
  expect(splitRangesValid(text, 10)).toBe(valid);
});
