import { describe, expect, it } from "vitest";
import { restoreAction, type AutosaveRecord } from "./autosave";

const started = 1_000_000;
const record = (timestamp: number): AutosaveRecord => ({ timestamp, fileVersion: 1, annotations: [] });

describe("restore check", () => {
  it.each([
    [true, started - 1, "delete"],
    [false, started - 1, "offer"],
    // Written by this run: the document's live annotations, in memory only.
    [true, started + 5, "keep"],
    [false, started + 5, "keep"],
  ] as const)("last exit clean %s, record at %i: %s", (clean, at, want) => {
    expect(restoreAction(record(at), clean, started)).toBe(want);
  });
});
