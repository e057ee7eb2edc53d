import { afterEach, describe, expect, it } from "vitest";
import { LANGUAGES, TABLES, keysOf, reloadLanguage, t, interpolate, countWord, lookupIn, plural } from "./index";
import keyList from "./keyList.json";

afterEach(() => {
  localStorage.clear();
  reloadLanguage();
});

describe("tables", () => {
  it("every language has exactly the same keys, the full key list", () => {
    const expected = [...keyList].sort();
    expect(expected).toHaveLength(1106);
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

describe("in-place editing hints name the real keys", () => {
  // A double click opens a block; Enter adds a line and Ctrl+Enter applies.
  it.each([
    ["it", "doppio clic", "Ctrl+Invio per applicare", "Invio per andare a capo"],
    ["en", "Double-click", "Ctrl+Enter to apply", "Enter for a new line"],
    ["de", "Doppelklicke", "Strg+Eingabe zum Anwenden", "Eingabe für eine neue Zeile"],
    ["fr", "Double-clique", "Ctrl+Entrée pour appliquer", "Entrée pour une nouvelle ligne"],
    ["es", "doble clic", "Ctrl+Intro para aplicar", "Intro para una nueva línea"],
  ] as const)("%s", (lang, open, apply, newLine) => {
    expect(lookupIn(TABLES[lang], "text_edit.mode_hint")).toContain(open);
    expect(lookupIn(TABLES[lang], "text_edit.editor_hint")).toContain(apply);
    expect(lookupIn(TABLES[lang], "text_edit.editor_hint")).toContain(newLine);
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

  it.each([
    ["it", 1, "1 pagina nel contesto"],
    ["it", 0, "0 pagine nel contesto"],
    ["it", 3, "3 pagine nel contesto"],
    ["en", 1, "1 page in context"],
    ["en", 2, "2 pages in context"],
    ["de", 1, "1 Seite im Kontext"],
    ["de", 5, "5 Seiten im Kontext"],
    ["fr", 0, "0 page dans le contexte"],
    ["fr", 1, "1 page dans le contexte"],
    ["fr", 2, "2 pages dans le contexte"],
    ["es", 1, "1 página en contexto"],
    ["es", 4, "4 páginas en contexto"],
  ])("counts by the plural rules of %s: %i", (lang, n, want) => {
    localStorage.setItem("kavro-language", lang);
    reloadLanguage();
    expect(plural("ai.context_pages", n)).toBe(want);
  });

  // Texts the issue of a round named, and one of each kind of counted text.
  it.each([
    ["fr", "tools_dialog.batch.partial", 1, { done: 1, total: 3 }, "1 fichier sur 3 traité."],
    ["fr", "tools_dialog.batch.partial", 2, { done: 2, total: 3 }, "2 fichiers sur 3 traités."],
    ["fr", "tools_dialog.batch.partial", 0, { done: 0, total: 3 }, "0 fichier sur 3 traité."],
    ["it", "tools_dialog.batch.partial", 1, { done: 1, total: 3 }, "1 file su 3 elaborato."],
    ["it", "settings.minutes_count", 1, {}, "1 minuto"],
    ["it", "settings.minutes_count", 5, {}, "5 minuti"],
    ["de", "settings.minutes_count", 1, {}, "1 Minute"],
    ["es", "settings.minutes_count", 0, {}, "0 minutos"],
    ["fr", "settings.minutes_count", 0, {}, "0 minute"],
    ["en", "tools_dialog.batch.success", 1, {}, "Processing complete: 1 file processed successfully."],
    ["de", "tools_dialog.batch.failed_title", 1, {}, "Nicht verarbeitet (1):"],
    ["it", "tools_dialog.batch.failed_title", 1, {}, "Non elaborato (1):"],
    ["es", "tools_dialog.batch.progress", 1, { done: 0, total: 1 }, "0 / 1 archivo procesado"],
    ["it", "app.marks_dropped", 1, {}, "1 annotazione era su una pagina che il file non ha più: è stata tolta, perché non finisca su un'altra pagina."],
    ["en", "sidebar.save_annotations_first", 1, {}, "1 annotation is not in the file yet. Save it into the file first, so it stays on its page?"],
    ["fr", "welcome.file_count", 1, {}, "1 fichier"],
    ["de", "viewer.pages_size", 1, { pages: 1, size: 12 }, "1 Seite · 12 KB"],
    ["es", "ai.tools_bad_pages", 1, { total: 1 }, "Número de página no válido. El documento tiene 1 página."],
    ["it", "tools_dialog.ocr.page_progress", 1, { current: 1, total: 1 }, "1 di 1 pagina riconosciuta"],
    ["en", "tools_dialog.verify.coverage_partial", 1, { covered: 900, total: 1000, trailing: 1 }, "The signature covers 900 of 1000 bytes: 1 byte sits outside the signed ranges and may have been added after signing."],
    ["fr", "replace_files.more", 1, {}, "…et 1 autre."],
  ] as const)("%s: %s counts %i", (lang, key, n, vars, want) => {
    localStorage.setItem("kavro-language", lang);
    reloadLanguage();
    expect(plural(key, n, vars)).toBe(want);
  });

  it("counted nouns follow the plural rules too: French counts 0 as one", () => {
    localStorage.setItem("kavro-language", "fr");
    reloadLanguage();
    expect(countWord("tools_dialog.ocr.completed_desc", 0, { count: 0 })).toBe(lookupIn(TABLES.fr, "tools_dialog.ocr.completed_desc_one")!.replace("{{count}}", "0"));
  });

  it("no page code fills a count into a text but through the plural rules", async () => {
    // Read from the page's sources, so a new counted text without its forms fails here.
    const { readFileSync, readdirSync, statSync } = await import("node:fs");
    const { join } = await import("node:path");
    const files: string[] = [];
    const walk = (dir: string) => {
      for (const name of readdirSync(dir)) {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) walk(path);
        else if (/\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name)) files.push(path);
      }
    };
    walk(join(process.cwd(), "src"));
    const offending: string[] = [];
    for (const file of files)
      for (const m of readFileSync(file, "utf8").matchAll(/\bt\(\s*"([\w.]+)",\s*\{\s*count\s*:/g)) offending.push(`${file}: ${m[1]}`);
    expect(offending).toEqual([]);
    // Each text counted by a number has its singular form in every language.
    for (const key of keyList.filter((k) => k.endsWith("_one")))
      for (const lang of LANGUAGES) expect(lookupIn(TABLES[lang], key), `${lang} ${key}`).toBeTruthy();
  });

  it("parses the tool dialogs' section from its JSON text", () => {
    expect(lookupIn(TABLES.it, "tools_dialog.x509.save_default")).toBe("{{name}}_firmato.pdf");
    expect(lookupIn(TABLES.en, "tools_dialog.compare.timeout")).toBe("Operation timed out after {{secs}}s");
  });
});

describe("native error codes", () => {
  it("every code the sign-in commands raise has a text of its own in each language", async () => {
    // Read from the native sources, so a new code without a text fails here.
    const { readFileSync, readdirSync } = await import("node:fs");
    const { join } = await import("node:path");
    // The unit tests run in the page's folder.
    const dir = join(process.cwd(), "..", "src", "auth");
    const codes = new Set<string>();
    for (const name of readdirSync(dir).filter((n: string) => n.endsWith(".cpp")))
      for (const m of readFileSync(join(dir, name), "utf8").matchAll(/auth_coded\(\s*"(\w+)"/g)) codes.add(m[1]);
    expect([...codes]).toEqual(expect.arrayContaining(["auth_login_expired", "auth_repeated_parameter", "auth_state_mismatch"]));
    for (const lang of LANGUAGES)
      for (const code of codes) {
        const text = lookupIn(TABLES[lang], `errors.${code}`);
        expect(text, `${lang} ${code}`).toBeTruthy();
        if (lang !== "en") expect(text, `${lang} ${code}`).not.toBe(lookupIn(TABLES.en, `errors.${code}`));
      }
  });
});
