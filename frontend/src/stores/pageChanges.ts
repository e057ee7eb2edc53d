// The page changes the page makes to an open document itself (rotating,
// deleting, inserting, moving pages): its marks are carried with their pages.
// Turning a mark keeps its size in points, which needs the page's shape
// before the turn: read only for the pages that hold marks.
import { invoke } from "../shell/native";
import { annotationsOf, useAnnotationStore, type Annotation } from "./annotations";
import type { PageChange } from "./pageIdentity";

/** Each marked page's width over its height as shown, of `path` as it is now. */
export async function markedPageAspects(path: string): Promise<Map<number, number>> {
  const out = new Map<number, number>();
  for (const page of new Set([...annotationsOf(path).values()].map((a) => a.pageIndex))) {
    const size = await invoke<{ width: number; height: number }>("get_page_dimensions", { path, pageIndex: page });
    if (size && size.width > 0 && size.height > 0) out.set(page, size.width / size.height);
  }
  return out;
}

/** Carries a document's marks through a change of its pages; answers the marks whose page went. */
export function carryThrough(path: string, change: PageChange, aspects: Map<number, number>): Annotation[] {
  return useAnnotationStore.getState().changePages(path, change, (i) => aspects.get(i) ?? 1);
}
