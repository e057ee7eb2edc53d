// The assistant's text index of a document: page texts fetched from the
// native side forty pages at a time, cut into overlapping chunks and ranked
// against a question with BM25; plus the skeleton of the whole document.
// Lengths count UTF-16 code units, as the page measures strings.
import { invoke } from "../shell/native";

export interface PageText {
  page_index: number;
  text: string;
  char_count: number;
}

export interface Chunk {
  id: number;
  pageIndex: number;
  text: string;
}

export interface DocumentIndex {
  path: string;
  pageCount: number;
  pages: PageText[];
  chunks: Chunk[];
  emptyPages: number[];
  totalChars: number;
  builtAt: number;
}

export interface RankedPassage {
  pageIndex: number;
  text: string;
  score: number;
}

export const BATCH_PAGES = 40;
export const CHUNK_SIZE = 1500;
export const CHUNK_OVERLAP = 200;
const MIN_BREAK = 750;

/** Reads every page's text, batch after batch, and indexes it. */
export async function buildIndex(path: string, pageCount: number): Promise<DocumentIndex> {
  const pages: PageText[] = [];
  for (let start = 0; start < pageCount; start += BATCH_PAGES) {
    const batch = await invoke<PageText[]>("extract_document_pages", {
      request: { path, page_from: start, page_to: Math.min(start + BATCH_PAGES, pageCount) },
    });
    pages.push(...batch);
  }
  return indexPages(path, pageCount, pages);
}

export function indexPages(path: string, pageCount: number, pages: PageText[], builtAt = Date.now()): DocumentIndex {
  const chunks: Chunk[] = [];
  const emptyPages: number[] = [];
  let totalChars = 0;
  for (const page of pages) {
    totalChars += page.char_count;
    if (page.text.trim() === "") {
      emptyPages.push(page.page_index);
      continue;
    }
    for (const text of chunkText(page.text)) chunks.push({ id: chunks.length, pageIndex: page.page_index, text });
  }
  return { path, pageCount, pages, chunks, emptyPages, totalChars, builtAt };
}

/** Cuts a page's text into chunks of at most 1,500 units overlapping by 200. */
export function chunkText(raw: string): string[] {
  const text = raw.trim();
  if (text === "") return [];
  if (text.length <= CHUNK_SIZE) return [text];
  const out: string[] = [];
  let start = 0;
  for (;;) {
    let end = Math.min(start + CHUNK_SIZE, text.length);
    if (end < text.length) {
      const window = text.slice(start, end);
      const cut = Math.max(window.lastIndexOf("\n"), window.lastIndexOf(". "), window.lastIndexOf("; "));
      if (cut > MIN_BREAK) end = start + cut + 1;
    }
    out.push(text.slice(start, end).trim());
    if (end >= text.length) break;
    start = Math.max(end - CHUNK_OVERLAP, start + 1);
  }
  return out;
}

/** Lower-cased runs of two or more letters or digits. */
export function tokenize(text: string): string[] {
  return (text.toLowerCase().match(/[\p{L}\p{N}]{2,}/gu) ?? []) as string[];
}

interface RankingStats {
  lengths: number[];
  frequencies: Map<string, number>[];
  documentFrequency: Map<string, number>;
  averageLength: number;
}

const statsCache = new WeakMap<DocumentIndex, RankingStats>();

function rankingStats(index: DocumentIndex): RankingStats {
  const cached = statsCache.get(index);
  if (cached) return cached;
  const lengths: number[] = [];
  const frequencies: Map<string, number>[] = [];
  const documentFrequency = new Map<string, number>();
  for (const chunk of index.chunks) {
    const tokens = tokenize(chunk.text);
    const freq = new Map<string, number>();
    for (const tok of tokens) freq.set(tok, (freq.get(tok) ?? 0) + 1);
    for (const tok of freq.keys()) documentFrequency.set(tok, (documentFrequency.get(tok) ?? 0) + 1);
    lengths.push(tokens.length);
    frequencies.push(freq);
  }
  const total = lengths.reduce((a, b) => a + b, 0);
  const stats = {
    lengths,
    frequencies,
    documentFrequency,
    averageLength: lengths.length ? total / lengths.length : 0,
  };
  statsCache.set(index, stats);
  return stats;
}

const K1 = 1.5;
const B = 0.75;

/** The chunks that best answer the query, best first (BM25). */
export function rankPassages(index: DocumentIndex, query: string, limit = 5): RankedPassage[] {
  const queryTokens = tokenize(query);
  if (queryTokens.length === 0 || index.chunks.length === 0) return [];
  const stats = rankingStats(index);
  const n = index.chunks.length;
  const avg = stats.averageLength || 1;
  const scored: { chunk: Chunk; score: number }[] = [];
  index.chunks.forEach((chunk, i) => {
    const length = stats.lengths[i] || 1;
    let score = 0;
    for (const tok of queryTokens) {
      const f = stats.frequencies[i].get(tok);
      if (!f) continue;
      const df = stats.documentFrequency.get(tok) ?? 0;
      const idf = Math.log(1 + (n - df + 0.5) / (df + 0.5));
      score += (idf * f * (K1 + 1)) / (f + K1 * (1 - B + (B * length) / avg));
    }
    if (score > 0) scored.push({ chunk, score });
  });
  // Array.prototype.sort is stable: equal scores keep chunk order.
  scored.sort((a, b) => b.score - a.score);
  return scored.slice(0, limit).map(({ chunk, score }) => ({
    pageIndex: chunk.pageIndex,
    text: chunk.text,
    score: Math.round(score * 1000) / 1000,
  }));
}

export function pageTextOf(index: DocumentIndex, pageIndex: number): string {
  return index.pages.find((p) => p.page_index === pageIndex)?.text ?? "";
}

export function looksScanned(index: DocumentIndex): boolean {
  return index.pageCount > 0 && index.emptyPages.length >= 0.8 * index.pageCount;
}

/** The opening of every page, in Italian, capped near `limit` characters. */
export function documentSkeleton(index: DocumentIndex, limit: number, charsPerPage: number): string {
  const lines: string[] = [];
  let running = 0;
  for (const page of index.pages) {
    if (running >= limit) {
      lines.push(`[…altre ${index.pageCount - lines.length} pagine non incluse in questo estratto]`);
      break;
    }
    const opening = page.text.slice(0, charsPerPage).trim();
    const number = page.page_index + 1;
    const line = opening ? `[Pagina ${number}] ${opening}` : `[Pagina ${number}] (nessun testo: scansione)`;
    lines.push(line);
    running += line.length;
  }
  return lines.join("\n\n");
}

export function skeletonEstimate(index: DocumentIndex, charsPerPage = 400): number {
  return index.pages.reduce((sum, p) => sum + Math.min(p.text.length, charsPerPage) + 16, 0);
}
