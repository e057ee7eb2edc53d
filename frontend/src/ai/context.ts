// The document context that travels with every chat turn: a header about the
// open document, the page on screen and the passages that best match the
// user's last message, within 12,000 characters.
import { useAppStore } from "../stores/app";
import { fileNameOf } from "../lib/format";
import { getIndex, markRead, pagesRead, takeState } from "./documentState";
import { looksScanned, pageTextOf, rankPassages } from "./documentIndex";

export const CONTEXT_LIMIT = 12_000;
export const SCREEN_PAGE_CHARS = 5_000;
export const CONTEXT_EVENT = "kavro-ai-context";

export interface ContextSummary {
  pages: number[];
  pageCount: number;
  scanned: boolean;
}

interface MessageLike {
  role: string;
  content: string;
}

let lastSummary: ContextSummary | null = null;

export function lastContextSummary(): ContextSummary | null {
  return lastSummary;
}

/**
 * The context text for a request with these messages, from `document` (by
 * default the shown one), or null with no document.
 */
export async function buildContext(request: { messages?: MessageLike[] }, document?: string): Promise<string | null> {
  const app = useAppStore.getState();
  const file = document ?? app.currentFile;
  if (!file) return null;
  const s = takeState(file);
  const fileName = fileNameOf(file);
  let index;
  try {
    index = await getIndex(s);
  } catch {
    return `Document: ${fileName}. The text index could not be built — use the tools to read the document.`;
  }
  // The page its own tab shows, whichever tab is shown now.
  const screen = file === app.currentFile ? app.currentPage : (app.openTabs.find((tab) => tab.path === file)?.currentPage ?? 0);
  const scanned = looksScanned(index);
  const blocks: string[] = [];
  const header = [`Document: ${fileName}`, `Pages: ${index.pageCount}`, `Current page: ${screen + 1}`];
  const read = pagesRead(s);
  header.push(read.length ? `Pages you already read: ${read.map((p) => p + 1).join(", ")}` : "Pages you already read: none yet");
  if (scanned) {
    header.push("This document has almost no extractable text: it is a scan. Suggest run_ocr before answering from its content.");
  }
  blocks.push(header.join("\n"));
  const screenText = pageTextOf(index, screen);
  if (screenText) markRead(s, screen);
  if (screenText) blocks.push(`[Page ${screen + 1} — the one on screen]\n${screenText.slice(0, SCREEN_PAGE_CHARS)}`);

  const pages = new Set<number>([screen]);
  const lastUser = [...(request.messages ?? [])].reverse().find((m) => m.role === "user");
  if (lastUser && lastUser.content.trim() !== "") {
    let length = blocks.join("\n\n").length;
    for (const passage of rankPassages(index, lastUser.content, 4)) {
      if (passage.pageIndex === screen) continue;
      const block = `[Page ${passage.pageIndex + 1} — relevant passage]\n${passage.text}`;
      if (length + 2 + block.length > CONTEXT_LIMIT) break;
      blocks.push(block);
      length += 2 + block.length;
      pages.add(passage.pageIndex);
    }
  }
  lastSummary = { pages: [...pages].sort((a, b) => a - b), pageCount: index.pageCount, scanned };
  if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent(CONTEXT_EVENT, { detail: lastSummary }));
  return blocks.join("\n\n").slice(0, CONTEXT_LIMIT);
}
