// Page operations from the sidebar: written over the document through the
// native commands, then the document reopens. Unsaved annotations are saved
// into the file first (after asking), so that they move with their page.
import { dialog, invoke } from "../shell/native";
import { describeError } from "../lib/errors";
import { stemOf } from "../lib/format";
import { plural, t } from "../i18n";
import { useAppStore } from "../stores/app";
import { saveAnnotationsFirst } from "../dialogs/SaveAnnotationsFirst";
import { moveTo } from "./layers";
import { confirmSignedChange } from "../dialogs/SignedChange";
import { carryThrough, markedPageAspects } from "../stores/pageChanges";
import { deletion, insertion, reorder, rotation, type PageChange } from "../stores/pageIdentity";

export type PageAction =
  | "rotate-left"
  | "rotate-right"
  | "delete"
  | "insert-after"
  | "extract"
  | { move: number; pageCount: number };

function errorKey(action: PageAction): string {
  if (action === "delete") return "sidebar.delete_page_error";
  if (action === "rotate-left" || action === "rotate-right") return "sidebar.rotate_page_error";
  return "sidebar.page_action_error";
}

/**
 * Runs a page action on `path`; answers the error text to show, or null.
 * `reopenAsNewTab` (the thumbnails' delete) closes the tab before reopening.
 */
export async function runPageAction(path: string, page: number, action: PageAction, reopenAsNewTab = false): Promise<string | null> {
  try {
    if (action === "extract") {
      // A copy of the page in a new file: the document itself is unchanged.
      if (!(await confirmSignedChange(path, "new_document"))) return null;
      const out = await dialog.save({
        defaultPath: t("sidebar.extract_default", { name: stemOf(path), page: page + 1 }),
        filters: [{ name: "PDF", extensions: ["pdf"] }],
      });
      if (!out) return null;
      // Written over an open document: its unsaved marks are saved first, and it is shown again at once.
      const overOpen = useAppStore.getState().openTabs.some((tab) => tab.path === out);
      if (overOpen && !(await saveAnnotationsFirst(out))) return null;
      await invoke("extract_pages", { path, pages: [page], outputPath: out });
      if (overOpen) await useAppStore.getState().reloadDocument(out, out === path ? reorder([page]) : undefined);
      return null;
    }
    let order: number[] | null = null;
    if (typeof action === "object") {
      order = moveTo(Array.from({ length: action.pageCount }, (_, i) => i), page, action.move);
      if (!order) return null;
    }
    // Deleting a page rewrites a signed file whole: an earlier revision would keep the page.
    if (!(await confirmSignedChange(path, action === "delete" ? "rewrite" : "append"))) return null;
    if (!(await saveAnnotationsFirst(path))) return null;
    // Marks drawn while the page work runs follow their pages too.
    const count = useAppStore.getState().openTabs.find((tab) => tab.path === path)?.pdfInfo.page_count ?? 0;
    const aspects = await markedPageAspects(path);
    let change: PageChange;
    if (order) {
      await invoke("reorder_pages", { path, newOrder: order, outputPath: path });
      change = reorder(order);
    } else if (action === "delete") {
      await invoke("delete_page", { path, pageIndex: page, outputPath: path });
      change = deletion(count, [page]);
    } else if (action === "insert-after") {
      await invoke("insert_blank_page", { path, afterIndex: page, outputPath: path });
      change = insertion(count, page);
    } else {
      const degrees = action === "rotate-left" ? 270 : 90;
      await invoke("rotate_page", { path, pageIndex: page, degrees, outputPath: path });
      change = rotation(count, [page], degrees);
    }
    const gone = carryThrough(path, change, aspects);
    if (gone.length) useAppStore.getState().setNotice(plural("app.marks_dropped", gone.length));
  } catch (err) {
    return t(errorKey(action), { message: describeError(err) });
  }
  const s = useAppStore.getState();
  if (action === "delete" && reopenAsNewTab && s.currentFile === path) s.closeFile();
  await useAppStore.getState().openFileFromPath(path);
  return null;
}
