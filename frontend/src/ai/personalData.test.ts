import { describe, expect, it } from "vitest";
import {
  ENTITIES,
  compileExtraPattern,
  detectPersonalData,
  detectSignatureSpots,
  hasNestedQuantifier,
  type Entity,
} from "./personalData";

const page = (page_index: number, text: string) => ({ page_index, text });
const values = (text: string, entity: Entity) =>
  detectPersonalData([page(0, text)], [entity]).map((h) => h.value);

describe("personal data", () => {
  it.each([
    ["iban", "Conto IT60X0542811101000000123456 intestato", ["IT60X0542811101000000123456"]],
    ["codice_fiscale", "CF: RSSMRA85T10A562S.", ["RSSMRA85T10A562S"]],
    ["partita_iva", "P.IVA IT12345678901 e 12345678901", ["IT12345678901", "12345678901"]],
    ["email", "scrivere a mario.rossi@example.it oggi", ["mario.rossi@example.it"]],
    ["telefono", "tel. +39 06 1234567 o 333 1234567", ["+39 06 1234567", "333 1234567"]],
    ["nomi", "la Sig.ra Maria Bianchi e il Dott. Luca Verdi", ["Maria Bianchi", "Luca Verdi"]],
    ["nomi", "Il sottoscritto Mario Rossi dichiara", ["Mario Rossi"]],
    ["nomi", "Maria Bianchi senza titolo", []],
    ["email", "nessuna chiocciola qui", []],
  ] as [Entity, string, string[]][])("%s in %j", (entity, text, expected) => {
    expect(values(text, entity)).toEqual(expected);
  });

  it("keeps one hit per entity, value and page", () => {
    const text = "a@b.it e ancora a@b.it";
    const hits = detectPersonalData([page(0, text), page(1, text)], ["email"]);
    expect(hits).toEqual([
      { entity: "email", value: "a@b.it", pageIndex: 0 },
      { entity: "email", value: "a@b.it", pageIndex: 1 },
    ]);
  });

  it("runs extra patterns after the entities, skipping ones that do not compile", () => {
    const hits = detectPersonalData([page(0, "Pratica N. 4471, a@b.it")], ENTITIES, ["[unclosed", "N\\. (\\d+)"]);
    expect(hits.map((h) => [h.entity, h.value])).toEqual([
      ["email", "a@b.it"],
      ["pattern", "4471"],
    ]);
  });

  it.each([
    ["(a+)+$", true],
    ["(a*)*b", true],
    ["(x|y+){2,}", true],
    ["((ab)+)+", true],
    ["(\\d+)-(\\d+)", false],
    ["[(+)]+", false],
    ["(ab)?c", false],
    ["Prot\\. n\\. \\d{3,6}", false],
  ])("%s backtracks without end: %s", (pattern, nested) => {
    expect(hasNestedQuantifier(pattern)).toBe(nested);
  });

  it("refuses long, back-referencing and nested patterns from the model", () => {
    expect(compileExtraPattern("a".repeat(201))).toBeNull();
    expect(compileExtraPattern("(a)\\1")).toBeNull();
    expect(compileExtraPattern("(a+)+$")).toBeNull();
    expect(compileExtraPattern(42)).toBeNull();
    expect(compileExtraPattern("\\d{3}")?.flags).toBe("g");
  });

  it("stops extra patterns when their time budget is spent", () => {
    let clock = 0;
    const pages = [page(0, "x1"), page(1, "x2"), page(2, "x3")];
    // Each reading of the clock moves it one second on: the budget ends after the first page.
    const hits = detectPersonalData(pages, [], ["x\\d"], () => (clock += 1000));
    expect(hits.map((h) => h.pageIndex)).toEqual([0]);
  });
});

describe("signature spots", () => {
  const block = (text: string, height = 10) => ({ text, x: 50, y: 100, width: 60, height });
  it.each([
    ["Firma ____________", "signature"],
    ["Luogo e data", "signature"],
    ["Data", "date"],
    ["Place", "place"],
    ["Signed by the parties", "signature"],
  ])("%j is a %s spot", (text, kind) => {
    expect(detectSignatureSpots([block(text)], 0, 600, 800)[0]?.kind).toBe(kind);
  });

  it("skips long sentences that only mention a date, and blank blocks", () => {
    const sentence = "The date of delivery is agreed between us both now";
    expect(sentence.length).toBe(50);
    expect(detectSignatureSpots([block(sentence), block("   ")], 0, 600, 800)).toEqual([]);
  });

  it("puts the box below the label, at least 24 points high and 120 wide", () => {
    const [low] = detectSignatureSpots([block("Firma", 10)], 3, 600, 800);
    expect(low.pageIndex).toBe(3);
    expect(low.rect.width * 600).toBeCloseTo(120);
    expect(low.rect.height * 800).toBeCloseTo(24);
    expect(low.rect.y * 800).toBeCloseTo(700);
    const [tall] = detectSignatureSpots([block("Firma", 20)], 0, 600, 800);
    expect(tall.rect.height * 800).toBeCloseTo(44);
  });
});
