// The documents an assistant turn works on, as the chat session sees them: a
// turn belongs to the document shown when it began and follows only that
// document's files; its calls run there whatever tab is shown. A document counts as open
// while its file or, for the assistant's document, its working copy has a tab.
import { t } from "../i18n";
import { fileNameOf } from "../lib/format";
import { useAppStore } from "../stores/app";
import type { DocumentBinding } from "./chatSession";
import { followFile, originalFile, peekState } from "./documentState";

/** The files that hold the document of `path`: itself, and its working copy or original. */
export function filesOf(path: string): string[] {
  const s = peekState(path);
  if (s) return [...new Set([path, s.workingPath, s.originalPath])];
  return [path];
}

function openTab(path: string): number {
  const tabs = useAppStore.getState().openTabs;
  for (const file of filesOf(path)) {
    const at = tabs.findIndex((tab) => tab.path === file);
    if (at >= 0) return at;
  }
  return -1;
}

const closedText = (path: string) => t("ai.tools_document_closed", { file: fileNameOf(originalFile(path)) });

export const appDocuments: DocumentBinding = {
  current: () => useAppStore.getState().currentFile,
  name: (path) => fileNameOf(originalFile(path)),
  follow: followFile,
  bringBack(path) {
    const app = useAppStore.getState();
    if (app.currentFile && filesOf(path).includes(app.currentFile)) return null;
    const at = openTab(path);
    if (at < 0) return closedText(path);
    app.setActiveTab(at);
    return null;
  },
  onClosed(path, closed) {
    if (openTab(path) < 0) {
      closed(closedText(path));
      return () => {};
    }
    return useAppStore.subscribe(() => {
      if (openTab(path) < 0) closed(closedText(path));
    });
  },
};
