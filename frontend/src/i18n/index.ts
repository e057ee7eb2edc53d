// Translation lookup: one table per language, keys "section.entry" (two
// sections nest one level more). A key missing in the current language falls
// back to English; missing there too, the key itself comes back, which is how
// callers tell whether a key has a text. Placeholders "{{name}}" are replaced
// by the caller's values as they are, without HTML escaping.
import { it as itTable } from "./locales/it";
import { en as enTable } from "./locales/en";
import { de as deTable } from "./locales/de";
import { fr as frTable } from "./locales/fr";
import { es as esTable } from "./locales/es";

export type Tree = { [key: string]: string | Tree };
export type Vars = Record<string, string | number>;

export const LANGUAGES = ["it", "en", "de", "fr", "es"] as const;
export type Language = (typeof LANGUAGES)[number];

export const TABLES: Record<Language, Tree> = {
  it: itTable,
  en: enTable,
  de: deTable,
  fr: frTable,
  es: esTable,
};

function readStoredLanguage(): string {
  try {
    return localStorage.getItem("kavro-language") ?? "it";
  } catch {
    return "it";
  }
}

// The language is chosen once per page load; the settings page writes the
// key and the choice takes effect at the next start.
let current: string = readStoredLanguage();

export function currentLanguage(): string {
  return current;
}

/** For tests: re-reads the stored language. */
export function reloadLanguage(): void {
  current = readStoredLanguage();
}

export function lookupIn(table: Tree | undefined, key: string): string | undefined {
  let node: string | Tree | undefined = table;
  for (const part of key.split(".")) {
    if (!node || typeof node === "string") return undefined;
    node = node[part];
  }
  return typeof node === "string" ? node : undefined;
}

export function interpolate(text: string, vars?: Vars): string {
  if (!vars) return text;
  return text.replace(/\{\{(\w+)\}\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(vars, name) ? String(vars[name]) : whole,
  );
}

export function t(key: string, vars?: Vars): string {
  const table = (TABLES as Record<string, Tree>)[current];
  const text = lookupIn(table, key) ?? lookupIn(TABLES.en, key);
  return text === undefined ? key : interpolate(text, vars);
}

/** Whether the key has a text in the current language or in English. */
export function hasText(key: string): boolean {
  return t(key) !== key;
}

// Whether the language's plural rules call `count` singular (1, and 0 too
// in French).
function singular(count: number): boolean {
  try {
    return new Intl.PluralRules(current).select(count) === "one";
  } catch {
    return count === 1;
  }
}

/** Picks the `_one` or `_many` text of a counted noun by the language's plural rules. */
export function countWord(baseKey: string, n: number, vars?: Vars): string {
  return t(`${baseKey}_${singular(n) ? "one" : "many"}`, vars);
}

/**
 * A counted text by the language's plural rules: `${key}_one` where the
 * rules call the count singular (1, and 0 too in French) and that text
 * exists, else `key`. {{count}} is filled with the count.
 */
export function plural(key: string, count: number, vars: Vars = {}): string {
  const one = `${key}_one`;
  return t(singular(count) && hasText(one) ? one : key, { ...vars, count });
}

/** Every leaf key of a table, sorted. */
export function keysOf(table: Tree, prefix = ""): string[] {
  const out: string[] = [];
  for (const [k, v] of Object.entries(table)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === "string") out.push(key);
    else out.push(...keysOf(v, key));
  }
  return out.sort();
}
