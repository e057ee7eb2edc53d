// The check after redacting: the personal data the detector still finds in
// the written file under one of the boxes, and every value the proposal
// found that the written file still shows anywhere (a box that landed beside
// its value, a page the boxes never reached). Redaction that works leaves
// nothing to find; anything found was not removed, and the tool must not
// report it as removed. The labels the redaction itself
// writes in the boxes ("email", "iban", ...) are no leftovers: the check
// reads the pages without them.
import { invoke } from "../shell/native";
import { buildIndex } from "./documentIndex";
import type { Rect } from "../stores/annotations";
import type { PageText } from "./documentIndex";
import { ENTITIES, detectPersonalData, type PersonalDataHit } from "./personalData";
import { searchRectFractions } from "./toolSteps";

export interface RedactionBox extends Rect {
  pageIndex: number;
  /** The label the redaction writes in the box, if any. */
  label?: string | null;
}

export interface LeftUnderBox extends PersonalDataHit {
  /** Position of the box in the list given. */
  box: number;
}

/** Whether a hit lies under a box: at least a quarter of its area is covered. */
export function underBox(hit: Rect, box: Rect): boolean {
  const w = Math.min(hit.x + hit.width, box.x + box.width) - Math.max(hit.x, box.x);
  const h = Math.min(hit.y + hit.height, box.y + box.height) - Math.max(hit.y, box.y);
  return w > 0 && h > 0 && w * h >= 0.25 * hit.width * hit.height;
}

/**
 * The page's text less one occurrence of each label written in one of its
 * boxes: a label is text the redaction added, not text it left behind. A
 * value that was really left under a box is still there beside its label.
 */
export function withoutLabels(text: string, labels: string[]): string {
  let out = text;
  for (const label of labels) {
    const at = out.indexOf(label);
    if (at >= 0) out = `${out.slice(0, at)} ${out.slice(at + label.length)}`;
  }
  return out;
}

/** The detected text of `path` lying under the boxes, read from the pages that have boxes. */
export async function detectedUnderBoxes(path: string, boxes: RedactionBox[], patterns: string[] = []): Promise<LeftUnderBox[]> {
  const left: LeftUnderBox[] = [];
  for (const page of [...new Set(boxes.map((b) => b.pageIndex))].sort((a, b) => a - b)) {
    const texts = await invoke<PageText[]>("extract_document_pages", {
      request: { path, page_from: page, page_to: page + 1 },
    });
    const labels = boxes.filter((b) => b.pageIndex === page && b.label).map((b) => b.label as string);
    const unlabelled = texts.map((p) => (p.page_index === page ? { ...p, text: withoutLabels(p.text, labels) } : p));
    for (const hit of detectPersonalData(unlabelled, ENTITIES, patterns)) {
      const rects = await searchRectFractions(path, hit.pageIndex, hit.value);
      const at = boxes.findIndex((b) => b.pageIndex === hit.pageIndex && rects.some((r) => underBox(r, b)));
      if (at >= 0) left.push({ ...hit, box: at });
    }
  }
  return left;
}

/** Text as the detector compares it: runs of blanks made one space. */
const plain = (text: string) => text.replace(/\s+/g, " ").trim();

/**
 * The proposal's values that the whole of `path` still shows, each with the
 * first page it is on; the labels the redaction wrote in its boxes are left
 * out of the pages first.
 */
export async function stillInClear(path: string, pageCount: number, hits: PersonalDataHit[], boxes: RedactionBox[]): Promise<PersonalDataHit[]> {
  if (!hits.length) return [];
  const index = await buildIndex(path, pageCount);
  const pages = index.pages.map((p) => {
    const labels = boxes.filter((b) => b.pageIndex === p.page_index && b.label).map((b) => b.label as string);
    return { page: p.page_index, text: plain(withoutLabels(p.text, labels)) };
  });
  const out: PersonalDataHit[] = [];
  const seen = new Set<string>();
  for (const hit of hits) {
    const value = plain(hit.value);
    if (!value || seen.has(value)) continue;
    seen.add(value);
    const at = pages.find((p) => p.text.includes(value));
    if (at) out.push({ entity: hit.entity, value: hit.value, pageIndex: at.page });
  }
  return out;
}
