// The two text detectors behind the assistant's redaction and signature-spot
// proposals: personal data by fixed patterns, and the labels and ruled lines
// that expect a signature, a date or a place.
import type { Rect } from "../stores/annotations";
import { pointsToFractions } from "../viewer/pageRects";

export const ENTITY_PATTERNS = {
  iban: "\\b[A-Z]{2}\\d{2}[A-Z0-9]{11,30}\\b",
  codice_fiscale: "\\b[A-Z]{6}\\d{2}[A-EHLMPR-T]\\d{2}[A-Z]\\d{3}[A-Z]\\b",
  partita_iva: "\\b(?:IT)?\\d{11}\\b",
  email: "\\b[\\w.%+-]+@[\\w.-]+\\.[A-Za-z]{2,}\\b",
  telefono: "(?:\\+39[\\s.-]?)?(?:0\\d{1,3}|3\\d{2})[\\s.-]?\\d{5,8}\\b",
  nomi:
    "(?:\\b(?:Sig\\.?(?:ra)?|Sig\\.na|Dott\\.?(?:ssa)?|Avv\\.?|Ing\\.?|Prof\\.?(?:ssa)?|sottoscritt[oa])\\s+)([A-Z][a-zà-ù]+(?:\\s+[A-Z][a-zà-ù]+){0,2})",
} as const;

export type Entity = keyof typeof ENTITY_PATTERNS;
export const ENTITIES = Object.keys(ENTITY_PATTERNS) as Entity[];

export interface PersonalDataHit {
  entity: Entity | "pattern";
  value: string;
  pageIndex: number;
}

export interface PageTextLike {
  page_index: number;
  text: string;
}

// Patterns the model writes run in the page's own regular-expression engine,
// which backtracks: they are bounded in length, refused when a quantified group
// holds another quantifier or a back-reference (the shapes that backtrack
// without end), and the whole extra-pattern pass has a time budget.
export const EXTRA_PATTERN_MAX_LENGTH = 200;
export const EXTRA_PATTERN_BUDGET_MS = 2000;
const MAX_HITS_PER_PATTERN = 1000;

/** Compiles a pattern the model chose, or null when it is unsafe or invalid. */
export function compileExtraPattern(source: unknown): RegExp | null {
  if (typeof source !== "string" || source === "" || source.length > EXTRA_PATTERN_MAX_LENGTH) return null;
  if (/\\[1-9]|\\k</.test(source)) return null;
  if (hasNestedQuantifier(source)) return null;
  try {
    return new RegExp(source, "g");
  } catch {
    return null;
  }
}

/** True when a group that is itself quantified contains a quantifier. */
export function hasNestedQuantifier(source: string): boolean {
  // Per open group: whether a quantifier occurred inside it.
  const stack: boolean[] = [];
  let inClass = false;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === "\\") {
      i++;
      continue;
    }
    if (inClass) {
      if (c === "]") inClass = false;
      continue;
    }
    if (c === "[") inClass = true;
    else if (c === "(") stack.push(false);
    else if (c === ")") {
      const inner = stack.pop() ?? false;
      const next = source[i + 1];
      const quantified = next === "*" || next === "+" || next === "?" || next === "{";
      if (inner && quantified && next !== "?") return true;
      if (inner && next === "{") return true;
      if ((inner || quantified) && stack.length) stack[stack.length - 1] = true;
    } else if (c === "*" || c === "+" || c === "{") {
      if (stack.length) stack[stack.length - 1] = true;
    }
  }
  return false;
}

/**
 * Every hit of the chosen entities, then of the extra patterns, page by page;
 * a hit equal to an earlier one (entity, value, page) is dropped.
 */
export function detectPersonalData(
  pages: PageTextLike[],
  entities: Entity[],
  patterns: string[] = [],
  now: () => number = () => performance.now(),
): PersonalDataHit[] {
  const hits: PersonalDataHit[] = [];
  const seen = new Set<string>();
  const add = (entity: PersonalDataHit["entity"], value: string, pageIndex: number) => {
    const key = JSON.stringify([entity, value, pageIndex]);
    if (seen.has(key)) return;
    seen.add(key);
    hits.push({ entity, value, pageIndex });
  };
  const extras = patterns.map(compileExtraPattern).filter((r): r is RegExp => r !== null);
  const deadline = now() + EXTRA_PATTERN_BUDGET_MS;
  for (const page of pages) {
    for (const entity of entities) {
      for (const m of page.text.matchAll(new RegExp(ENTITY_PATTERNS[entity], "g"))) {
        add(entity, (m[1] ?? m[0]).trim(), page.page_index);
      }
    }
    for (const re of extras) {
      if (now() > deadline) break;
      let count = 0;
      for (const m of page.text.matchAll(re)) {
        if (m[0] === "") continue;
        add("pattern", (m[1] ?? m[0]).trim(), page.page_index);
        if (++count >= MAX_HITS_PER_PATTERN || now() > deadline) break;
      }
    }
  }
  return hits;
}

export type SpotKind = "signature" | "date" | "place";

export interface SignatureSpot {
  pageIndex: number;
  label: string;
  kind: SpotKind;
  rect: Rect;
}

/** A text block as get_text_blocks answers it: display points, y upwards. */
export interface TextBlockLike {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

const SIGNATURE_LABEL = /\b(firma|firmato|sottoscritt|signature|signed|unterschrift|firmado|luogo\s+e\s+data|data\s+e\s+luogo)\b/i;
const DATE_OR_PLACE = /\b(data|date|datum|fecha|luogo|place|lugar)\b/i;
const RULED_LINE = /(_{4,}|\.{6,}|…{3,})/;
const PLACE = /luogo|place|lugar/i;

/** The places of a page that expect a signature, a date or a place, below their label. */
export function detectSignatureSpots(
  blocks: TextBlockLike[],
  pageIndex: number,
  pageWidth: number,
  pageHeight: number,
): SignatureSpot[] {
  const spots: SignatureSpot[] = [];
  for (const block of blocks) {
    const text = block.text.trim();
    if (!text) continue;
    let kind: SpotKind;
    if (SIGNATURE_LABEL.test(text) || RULED_LINE.test(text)) kind = "signature";
    else if (DATE_OR_PLACE.test(text) && text.length <= 40) kind = PLACE.test(text) ? "place" : "date";
    else continue;
    const top = block.y;
    const bottom = Math.max(block.y - Math.max(2.2 * block.height, 24), 0);
    const rect = pointsToFractions(
      { left: block.x, right: block.x + Math.max(block.width, 120), top, bottom },
      { width: pageWidth, height: pageHeight },
    );
    spots.push({ pageIndex, label: text.slice(0, 60), kind, rect });
  }
  return spots;
}
