import { beforeEach, describe, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "../shell/fakeNative";
import { stillInClear } from "./redactionCheck";
import type { PersonalDataHit } from "./personalData";

let fake: FakeNative;
const PATH = "/w/copia.pdf";
const hits: PersonalDataHit[] = [
  { entity: "email", value: "mario@rossi.it", pageIndex: 0 },
  { entity: "telefono", value: "0471 234567", pageIndex: 1 },
  { entity: "iban", value: "IT60X0542811101000000123456", pageIndex: 1 },
];

beforeEach(() => {
  fake = installFakeNative();
});

describe("the check after applying looks for the proposal's values in the whole output", () => {
  // Each case: the output's pages; the values still readable, with their page.
  it.each<[string, string[], [string, number][]]>([
    ["everything removed; the boxes' labels are no leftovers", ["Email email", "Tel telefono iban"], []],
    ["a box beside its value leaves it on another page", ["Email email", "Luogo e data", "Tel 0471\n234567 iban"], [["0471 234567", 3]]],
    ["values on a page no box reached", ["Email mario@rossi.it", "Tel telefono IT60X0542811101000000123456"], [["mario@rossi.it", 1], ["IT60X0542811101000000123456", 2]]],
  ])("%s", async (_name, pages, expected) => {
    fake.handle("extract_document_pages", (args) => {
      const r = (args as { request: { page_from: number; page_to: number } }).request;
      return pages.slice(r.page_from, r.page_to).map((text, i) => ({ page_index: r.page_from + i, text, char_count: text.length }));
    });
    const boxes = [
      { pageIndex: 0, x: 0.1, y: 0.1, width: 0.2, height: 0.05, label: "email" },
      { pageIndex: 1, x: 0.1, y: 0.1, width: 0.2, height: 0.05, label: "telefono" },
      { pageIndex: 1, x: 0.4, y: 0.1, width: 0.2, height: 0.05, label: "iban" },
    ];
    const left = await stillInClear(PATH, pages.length, hits, boxes);
    expect(left.map((h) => [h.value, h.pageIndex + 1])).toEqual(expected);
  });
});
