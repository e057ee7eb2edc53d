import { describe, expect, it } from "vitest";
import { isSearchable, nextResultIndex, previousResultIndex, showsNoResults, snippetParts } from "./steps";

describe("stepping through results", () => {
  it.each([
    // index, count, previous, next
    [0, 5, 4, 1],
    [4, 5, 3, 0],
    [2, 5, 1, 3],
    [0, 1, 0, 0],
    [9, 5, 4, 0], // a stale index past the end still lands on a result
    [-1, 3, 2, 0],
  ])("index %d of %d: previous %d, next %d", (index, count, prev, next) => {
    expect(previousResultIndex(index, count)).toBe(prev);
    expect(nextResultIndex(index, count)).toBe(next);
  });

  it("does nothing without results", () => {
    expect(previousResultIndex(0, 0)).toBeNull();
    expect(nextResultIndex(0, 0)).toBeNull();
  });
});

describe("queries", () => {
  it.each([
    ["ab", true, true],
    [" a ", false, true], // one letter between blanks: no command, but "no results"
    ["a", false, false],
    ["", false, false],
    ["  ", false, true],
    ["\tab\n", true, true],
  ])("%j: searchable %s, no-results text %s", (query, searchable, noResults) => {
    expect(isSearchable(query)).toBe(searchable);
    expect(showsNoResults(query, 0)).toBe(noResults);
    expect(showsNoResults(query, 1)).toBe(false);
  });
});

describe("snippetParts (offsets in UTF-8 bytes)", () => {
  it.each([
    ["plain", "il contratto firmato", 3, 9, ["il ", "contratto", " firmato"]],
    ["accents before the match", "però è già qui: firma", 19, 5, ["però è già qui: ", "firma", ""]],
    ["accented match", "la città è bella", 3, 6, ["la ", "città", " è bella"]],
    ["outside the BMP", "🙂 ok 🙂 fine", 5, 2, ["🙂 ", "ok", " 🙂 fine"]],
    ["at the start", "firma qui", 0, 5, ["", "firma", " qui"]],
    ["past the end", "abc", 2, 10, ["ab", "c", ""]],
    ["start past the end", "abc", 7, 2, ["abc", "", ""]],
    ["inside a character rounds up", "é x", 1, 2, ["é", " ", "x"]],
    ["empty match", "abc", 1, 0, ["a", "", "bc"]],
  ])("%s", (_name, snippet, start, len, [before, match, after]) => {
    expect(snippetParts(snippet, start, len)).toEqual({ before, match, after });
  });
});
