import { afterEach, describe, expect, it } from "vitest";
import { LANGUAGES, TABLES, keysOf, reloadLanguage, t, interpolate, countWord, lookupIn } from "./index";
import keyList from "./keyList.json";

afterEach(() => {
  localStorage.clear();
  reloadLanguage();
});

describe("tables", () => {
  it("every language has exactly the same keys, the full key list", () => {
    const expected = [...keyList].sort();
    expect(expected).toHaveLength(1001);
    for (const lang of LANGUAGES) expect(keysOf(TABLES[lang]), lang).toEqual(expected);
  });

  it("has no empty text and keeps every placeholder of the English text", () => {
    const names = (s: string) => [...s.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
    for (const key of keyList) {
      const en = lookupIn(TABLES.en, key)!;
      for (const lang of LANGUAGES) {
        const text = lookupIn(TABLES[lang], key)!;
        expect(text.trim(), `${lang} ${key}`).not.toBe("");
        expect(names(text), `${lang} ${key}`).toEqual(names(en));
      }
    }
  });
});

describe("lookup", () => {
  it.each([
    [null, "common.page_alt", "Pagina 3"],
    ["en", "common.page_alt", "Page 3"],
    ["de", "common.page_alt", "Seite 3"],
    ["xx", "common.page_alt", "Page 3"],
  ])("language %s: %s", (lang, key, want) => {
    if (lang) localStorage.setItem("kavro-language", lang);
    reloadLanguage();
    expect(t(key, { page: 3 })).toBe(want);
  });

  it("gives the key itself when no table has it", () => {
    expect(t("errors.some_future_code")).toBe("errors.some_future_code");
  });

  it("inserts values unchanged, without escaping", () => {
    expect(interpolate("a {{text}} b", { text: "<b>&amp;</b>" })).toBe("a <b>&amp;</b> b");
    expect(interpolate("{{missing}} stays", {})).toBe("{{missing}} stays");
  });

  it("picks counted words by exactly one", () => {
    localStorage.setItem("kavro-language", "en");
    reloadLanguage();
    expect(countWord("tools_dialog.extract.page", 1)).toBe("page");
    expect(countWord("tools_dialog.extract.page", 0)).toBe("pages");
    expect(t("tools_dialog.extract.summary", { count: 2, unit: countWord("tools_dialog.extract.page", 2) })).toBe("2 pages to extract");
  });

  it("parses the tool dialogs' section from its JSON text", () => {
    expect(lookupIn(TABLES.it, "tools_dialog.x509.save_default")).toBe("{{name}}_firmato.pdf");
    expect(lookupIn(TABLES.en, "tools_dialog.compare.timeout")).toBe("Operation timed out after {{secs}}s");
  });
});
