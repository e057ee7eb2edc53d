import { describe, expect, it } from "vitest";
import { batchOutputNames, outputStem, splitPartCount, splitPartName } from "./replaceNames";

describe("the names the folder tools write", () => {
  it.each([
    ["/d/report.pdf", "report"],
    ["/d/archivio.tar.PDF", "archivio.tar"],
    ["/d/.nascosto", ".nascosto"],
    ["/d/senza", "senza"],
    ["/d/", "document"],
  ])("the stem of %s is %s", (path, stem) => expect(outputStem(path)).toBe(stem));

  it.each([
    ["individual", 5, 1, "", 5],
    ["every-n", 5, 2, "", 3],
    ["every-n", 4, 2, "", 2],
    ["every-n", 0, 2, "", 0],
    ["ranges", 9, 1, "1-3, 5,, 7-9 ", 3],
  ] as const)("%s of %i pages (every %i, ranges %j) makes %i parts", (mode, total, n, ranges, want) => {
    expect(splitPartCount(mode, total, n, ranges)).toBe(want);
  });

  it("numbers the split parts with three digits at least", () => {
    expect([1, 12, 1234].map((k) => splitPartName("doc", k))).toEqual(["doc_parte001.pdf", "doc_parte012.pdf", "doc_parte1234.pdf"]);
  });

  it("a batch gives a second input of the same stem the next free stem, as the native side does", () => {
    expect(batchOutputNames(["/a/doc.pdf", "/b/doc.pdf", "/b/altro.pdf"], "rotate", [], "/out")).toEqual([
      "doc_ruotato.pdf",
      "doc (2)_ruotato.pdf",
      "altro_ruotato.pdf",
    ]);
    // An input that sits where an output would go keeps its place.
    expect(batchOutputNames(["/out/x_compresso.pdf", "/a/x.pdf"], "compress", [], "/out")).toEqual([
      "x_compresso_compresso.pdf",
      "x (2)_compresso.pdf",
    ]);
  });

  it("a batch's page images go into a folder per input", () => {
    expect(batchOutputNames(["/a/doc.pdf", "/b/doc.pdf"], "export_images", [2, 1], "/out")).toEqual([
      "doc/doc_p001.png",
      "doc/doc_p002.png",
      "doc (2)/doc (2)_p001.png",
    ]);
  });
});
