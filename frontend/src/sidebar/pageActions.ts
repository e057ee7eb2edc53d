// Page operations from the sidebar: written over the document through the
// native commands, then the document reopens. Unsaved annotations are saved
// into the file first (after asking), so that they move with their page.
import { invoke } from "../shell/native";
import { describeError } from "../lib/errors";
import { t } from "../i18n";
import { useAppStore } from "../stores/app";
import { saveAnnotationsFirst } from "../dialogs/SaveAnnotationsFirst";

export type PageAction = "rotate-left" | "rotate-right" | "delete";

/**
 * Runs a page action on `path`; answers the error text to show, or null.
 * `reopenAsNewTab` (the thumbnails' delete) closes the tab before reopening.
 */
export async function runPageAction(path: string, page: number, action: PageAction, reopenAsNewTab = false): Promise<string | null> {
  if (!(await saveAnnotationsFirst(path))) return null;
  const s = useAppStore.getState();
  try {
    if (action === "delete") await invoke("delete_page", { path, pageIndex: page, outputPath: path });
    else await invoke("rotate_page", { path, pageIndex: page, degrees: action === "rotate-left" ? 270 : 90, outputPath: path });
  } catch (err) {
    const key = action === "delete" ? "sidebar.delete_page_error" : "sidebar.rotate_page_error";
    return t(key, { message: describeError(err) });
  }
  if (action === "delete" && reopenAsNewTab && s.currentFile === path) s.closeFile();
  await useAppStore.getState().openFileFromPath(path);
  return null;
}
