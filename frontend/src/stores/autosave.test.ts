import { describe, expect, it } from "vitest";
import { afterEach } from "vitest";
import { autosaveKey, draftKey, dropAutosaves, dropDrafts, earlierRunDrafts, mergeDrafts, restoreAction, writeAutosave, type AutosaveRecord, type Draft } from "./autosave";
import type { Annotation } from "./annotations";

const started = 1_000_000;
const record = (timestamp: number): AutosaveRecord => ({ timestamp, fileVersion: 1, annotations: [] });

describe("restore check", () => {
  it.each([
    // An earlier run's record is offered after a clean exit too: it leaves
    // only when its annotations are in the file or the user discards them.
    [started - 1, "offer"],
    // Written by this run: the document's live annotations, in memory only.
    [started + 5, "keep"],
  ] as const)("record at %i: %s", (at, want) => {
    expect(restoreAction(record(at), started)).toBe(want);
  });
});

describe("drafts found again after a restart", () => {
  afterEach(() => localStorage.clear());
  const ann = (id: string, x: number) => ({ id, type: "rectangle", pageIndex: 0, x, y: 0, width: 0.1, height: 0.1, color: "#000", opacity: 1, createdAt: 1, zIndex: 0 }) as Annotation;
  // A draft as an older page wrote it: under the version, without the file's identity.
  const putOld = (path: string, version: number, timestamp: number, list: Annotation[]) =>
    localStorage.setItem(autosaveKey(path, version), JSON.stringify({ timestamp, fileVersion: version, annotations: list.map((a) => [a.id, a]) }));
  const onDisk = { size: 5000, modified: started - 500 };
  const ids = (d: Draft) => d.record.annotations.map(([id]) => id);

  it("finds a crashed run's draft by the file's identity, whatever version the run was at", () => {
    // The earlier run saved once (version 2) and drew again: its draft names the file as saved.
    writeAutosave("/d/a.pdf", 2, new Map([["b", ann("b", 0.2)]]), onDisk, started - 2000);
    const drafts = earlierRunDrafts("/d/a.pdf", onDisk, started);
    expect(drafts.map((d) => [ids(d), d.stale])).toEqual([[["b"], false]]);
    expect(earlierRunDrafts("/d/missing.pdf", onDisk, started)).toEqual([]);
  });

  it.each([
    ["the same size and time", onDisk, false],
    ["another size", { ...onDisk, size: 5001 }, true],
    ["another time", { ...onDisk, modified: started - 400 }, true],
    ["an unknown identity", null, false],
  ] as const)("a draft made on the file is stale against %s: %s", (_, now, stale) => {
    writeAutosave("/d/a.pdf", 1, new Map([["b", ann("b", 0.2)]]), onDisk, started - 2000);
    expect(earlierRunDrafts("/d/a.pdf", now, started).map((d) => d.stale)).toEqual([stale]);
  });

  it("reads the older version-keyed drafts, stale when the file changed after them, and tells a longer path apart", () => {
    putOld("/d/a.pdf", 2, started - 100, [ann("b", 0.2)]);
    putOld("/d/a.pdf", 3, started - 50, [ann("b", 0.5), ann("c", 0.3)]);
    putOld("/d/a.pdf:7", 1, started - 10, [ann("other", 0.9)]); // another file whose name ends in ":7"
    const drafts = earlierRunDrafts("/d/a.pdf", { size: 1, modified: started - 70 }, started);
    expect(drafts.map((d) => [ids(d), d.stale])).toEqual([
      [["b", "c"], false],
      [["b"], true],
    ]);
    // Restored together, the newest copy of each annotation wins.
    expect([...mergeDrafts(drafts).entries()].map(([id, a]) => [id, a.x])).toEqual([["b", 0.5], ["c", 0.3]]);
    dropAutosaves("/d/a.pdf");
    expect(earlierRunDrafts("/d/a.pdf", null, started)).toEqual([]);
    expect(localStorage.getItem(autosaveKey("/d/a.pdf:7", 1))).not.toBeNull();
  });

  it("offers every earlier run's draft and never writes over one; this run keeps one draft of its own", () => {
    writeAutosave("/d/a.pdf", 1, new Map([["first", ann("first", 0.1)]]), onDisk, started - 3000);
    writeAutosave("/d/a.pdf", 1, new Map([["second", ann("second", 0.1)]]), onDisk, started - 1000);
    // This run draws on the same file, saves it in place (another identity) and draws again.
    writeAutosave("/d/a.pdf", 1, new Map([["live", ann("live", 0.4)]]), onDisk, started);
    writeAutosave("/d/a.pdf", 2, new Map([["live", ann("live", 0.5)]]), { size: 6000, modified: started + 10 }, started);
    expect(earlierRunDrafts("/d/a.pdf", onDisk, started).map(ids)).toEqual([["second"], ["first"]]);
    const mine = Object.keys(localStorage).filter((k) => k.endsWith(`.${started}`));
    expect(mine).toEqual([draftKey("/d/a.pdf", { size: 6000, modified: started + 10 }, started)]);
    dropDrafts(earlierRunDrafts("/d/a.pdf", onDisk, started));
    expect(earlierRunDrafts("/d/a.pdf", onDisk, started)).toEqual([]);
    expect(localStorage.getItem(mine[0])).not.toBeNull();
  });
});
