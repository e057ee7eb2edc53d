// Pure rules of the search strip: when a query is worth a command, stepping
// through the hits with wrap-around, and where a hit lies inside its snippet.

/** Queries shorter than this (after trimming) clear the results without a command. */
export const MIN_QUERY_LENGTH = 2;
/** Pause after typing before the search runs. */
export const QUERY_DELAY_MS = 300;
/** Pause after choosing a mode before the search runs. */
export const MODE_DELAY_MS = 100;
/** Length of the strip's slide in and out. */
export const SLIDE_MS = 150;

export function isSearchable(query: string): boolean {
  return query.trim().length >= MIN_QUERY_LENGTH;
}

/** "No results" counts the untrimmed text: "  a " is long enough to say so. */
export function showsNoResults(query: string, resultCount: number): boolean {
  return resultCount === 0 && query.length >= MIN_QUERY_LENGTH;
}

/** The index before `index`, wrapping to the last; null without results. */
export function previousResultIndex(index: number, count: number): number | null {
  if (count <= 0) return null;
  return index <= 0 ? count - 1 : Math.min(index, count) - 1;
}

/** The index after `index`, wrapping to the first; null without results. */
export function nextResultIndex(index: number, count: number): number | null {
  if (count <= 0) return null;
  return index >= count - 1 ? 0 : Math.max(index, -1) + 1;
}

function utf8Length(codePoint: number): number {
  if (codePoint < 0x80) return 1;
  if (codePoint < 0x800) return 2;
  if (codePoint < 0x10000) return 3;
  return 4;
}

export interface SnippetParts {
  before: string;
  match: string;
  after: string;
}

/**
 * Splits a snippet around its match, whose start and length count bytes of
 * the snippet's UTF-8 form. An offset that falls inside a character moves to
 * that character's end; offsets past the end are clamped.
 */
export function snippetParts(snippet: string, matchStart: number, matchLen: number): SnippetParts {
  const startByte = Math.max(0, matchStart);
  const endByte = startByte + Math.max(0, matchLen);
  let bytes = 0;
  let start = snippet.length;
  let end = snippet.length;
  let i = 0;
  for (const ch of snippet) {
    if (start === snippet.length && bytes >= startByte) start = i;
    if (bytes >= endByte) {
      end = i;
      break;
    }
    bytes += utf8Length(ch.codePointAt(0)!);
    i += ch.length;
  }
  end = Math.max(start, end);
  return { before: snippet.slice(0, start), match: snippet.slice(start, end), after: snippet.slice(end) };
}
