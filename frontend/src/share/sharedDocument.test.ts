import { describe, expect, it } from "vitest";
import { ShareError, shareFileName } from "./sharedDocument";

describe("share file names", () => {
  it.each([
    ["d1", "Q3: plan/draft?", "d1-Q3_ plan_draft_.pdf"],
    ["d1", "Contract.PDF", "d1-Contract.PDF"],
    ["d1", "", "d1-document.pdf"],
    ["d1", undefined, "d1-document.pdf"],
    ["d1", "..", "d1-...pdf"],
    ["d1", "a\u0000b\nc\\d", "d1-a_b_c_d.pdf"],
    ["../x", "t", ".._x-t.pdf"],
  ])("id %j, title %j: %j", (id, title, name) => {
    expect(shareFileName(id, title)).toBe(name);
  });

  it.each([[""], ["."], [".."], [null]])("refuses the document id %j", (id) => {
    expect(() => shareFileName(id, "t")).toThrow(ShareError);
  });
});
