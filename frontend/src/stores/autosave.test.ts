import { describe, expect, it } from "vitest";
import { afterEach } from "vitest";
import { dropEarlierRunRecords, earlierRunRecord, restoreAction, writeAutosave, autosaveKey, type AutosaveRecord } from "./autosave";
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

describe("records across versions", () => {
  afterEach(() => localStorage.clear());
  const ann = (id: string, x: number) => ({ id, type: "rectangle", pageIndex: 0, x, y: 0, width: 0.1, height: 0.1, color: "#000", opacity: 1, createdAt: 1, zIndex: 0 }) as Annotation;
  const put = (path: string, version: number, timestamp: number, list: Annotation[]) =>
    localStorage.setItem(autosaveKey(path, version), JSON.stringify({ timestamp, fileVersion: version, annotations: list.map((a) => [a.id, a]) }));

  it("finds a crashed run's record whatever version wrote it, the newest copy of each annotation winning", () => {
    // Drawn at version 1, saved (version 2), drawn and moved again, then a crash.
    put("/d/a.pdf", 2, started - 100, [ann("b", 0.2)]);
    put("/d/a.pdf", 3, started - 50, [ann("b", 0.5), ann("c", 0.3)]);
    put("/d/a.pdf:7", 1, started - 10, [ann("other", 0.9)]); // another file whose name ends in ":7"
    const r = earlierRunRecord("/d/a.pdf", started);
    expect(r?.timestamp).toBe(started - 50);
    expect(r?.annotations.map(([id, a]) => [id, a.x])).toEqual([["b", 0.5], ["c", 0.3]]);
    expect(earlierRunRecord("/d/missing.pdf", started)).toBeNull();
  });

  it("this run's records are not offered and survive dropping the earlier run's", () => {
    put("/d/a.pdf", 1, started - 100, [ann("old", 0.1)]);
    writeAutosave("/d/a.pdf", 2, new Map([["live", ann("live", 0.4)]]));
    expect(earlierRunRecord("/d/a.pdf", started)?.annotations.map(([id]) => id)).toEqual(["old"]);
    dropEarlierRunRecords("/d/a.pdf", started);
    expect(localStorage.getItem(autosaveKey("/d/a.pdf", 1))).toBeNull();
    expect(localStorage.getItem(autosaveKey("/d/a.pdf", 2))).not.toBeNull();
    expect(earlierRunRecord("/d/a.pdf", started)).toBeNull();
  });
});
