// Pure rules of the annotation layers list: what is shown, in which groups,
// and where a dragged row lands.
import type { Annotation, AnnotationMap } from "../stores/annotations";

/** The records of one type (or all), by zIndex (missing = 0), grouped by page ascending. */
export function shownLayers(map: AnnotationMap, type: string | null): { page: number; records: Annotation[] }[] {
  const list = [...map.values()].filter((a) => type === null || a.type === type).sort((a, b) => (a.zIndex ?? 0) - (b.zIndex ?? 0));
  const pages = [...new Set(list.map((a) => a.pageIndex))].sort((a, b) => a - b);
  return pages.map((page) => ({ page, records: list.filter((a) => a.pageIndex === page) }));
}

/** Types present in the map with their counts, in first-seen order. */
export function typeCounts(map: AnnotationMap): [string, number][] {
  const counts = new Map<string, number>();
  for (const a of map.values()) counts.set(a.type, (counts.get(a.type) ?? 0) + 1);
  return [...counts];
}

/**
 * The drop position (an index in the shown list) for a pointer at `y`: before
 * the row whose centre is nearest when above that centre, else after it.
 */
export function dropPosition(centres: number[], y: number): number | null {
  if (centres.length === 0) return null;
  let best = 0;
  for (let i = 1; i < centres.length; i++) if (Math.abs(centres[i] - y) < Math.abs(centres[best] - y)) best = i;
  return y < centres[best] ? best : best + 1;
}

/** The list with item `from` moved to `drop`; null when that changes nothing. */
export function moveTo<T>(list: T[], from: number, drop: number | null): T[] | null {
  if (drop === null || drop === from || drop === from + 1) return null;
  const out = list.slice();
  const [item] = out.splice(from, 1);
  out.splice(drop > from ? drop - 1 : drop, 0, item);
  return out;
}

/** The label of a row: the type name, and the text of a note or text box. */
export function layerLabel(a: Annotation, typeName: string): string {
  return (a.type === "sticky-note" || a.type === "text") && a.text ? `${typeName}: ${a.text}` : typeName;
}
