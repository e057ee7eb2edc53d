// The client tools: what the assistant can do to the open document, run in
// the page. Reading tools use the index and the native read commands; writing
// tools change the working copy only; annotation tools add marks that reach
// the file when the user saves. Confirmation texts are plain text: the card
// shows them as text, so the model's values in them are never markup.
import { dialog, invoke } from "../shell/native";
import { plural, t } from "../i18n";
import { fileNameOf, stemOf } from "../lib/format";
import { useAppStore, type BookmarkNode, type SearchResult } from "../stores/app";
import { annotationsOf, useAnnotationStore, type Annotation } from "../stores/annotations";
import { carryThrough, markedPageAspects } from "../stores/pageChanges";
import { deletion, insertion, pagesBetween, reorder, rotation, turnMark } from "../stores/pageIdentity";
import { documentSkeleton, looksScanned, pageTextOf, rankPassages, skeletonEstimate } from "./documentIndex";
import {
  changedOriginal,
  documentInfo,
  documentPageCount,
  getIndex,
  isShown,
  markRead,
  marksOnDeletedPages,
  pagesRead,
  reopen,
  saveAs,
  saveOverOriginal,
  shownPage,
  takeState,
  workingCopy,
  type AiDocumentState,
} from "./documentState";
import {
  ENTITIES,
  detectPersonalData,
  detectSignatureSpots,
  type Entity,
  type PersonalDataHit,
  type SignatureSpot,
} from "./personalData";
import type { ChatMode } from "./chatStorage";
import { detectedUnderBoxes, stillInClear, type LeftUnderBox } from "./redactionCheck";
import { confirmSignedChange, type SignedChange } from "../dialogs/SignedChange";
import { redactionRequest, replacedImages, shownRedactions, type RedactionAnswer, type ReplacedImage } from "../annotations/redactionRequest";
import type { PageSize } from "../viewer/pageRects";
import {
  addMark,
  aiAnnotationId,
  capText,
  colourOr,
  highlightPage,
  nativeMessage,
  onePage,
  pageList,
  pageListText,
  resultText,
  searchRectFractions,
  showPage,
  valueRectFractions,
  writeWorkingCopy,
} from "./toolSteps";

type Args = Record<string, unknown>;

export interface ClientTool {
  name: string;
  label: string;
  description: string;
  parameters: { type: "object"; properties: Record<string, unknown>; required: string[]; additionalProperties: false };
  kind: "read" | "write";
  risk: "low" | "medium" | "critical";
  requiresApproval?: boolean;
  /** The card's text; `document` is the file the call belongs to. */
  confirm?: (args: Args, document?: string) => string | Promise<string>;
  /**
   * Runs the call on `document` (a file of the document it belongs to; the one
   * shown when absent), whatever tab is shown while it runs.
   */
  execute: (args: Args, signal?: AbortSignal, document?: string) => Promise<string>;
}

const PDF_FILTER = [{ name: "PDF", extensions: ["pdf"] }];
const int = (description?: string) => ({ type: "integer", ...(description ? { description } : {}) });
const num = (description?: string) => ({ type: "number", ...(description ? { description } : {}) });
const str = (description?: string, values?: string[]) => ({
  type: "string",
  ...(description ? { description } : {}),
  ...(values ? { enum: values } : {}),
});
const pages = () => ({ type: "array", items: { type: "integer" } });
const strList = (description: string) => ({ type: "array", items: { type: "string" }, description });

function schema(properties: Record<string, unknown> = {}, required: string[] = []): ClientTool["parameters"] {
  return { type: "object", properties, required, additionalProperties: false };
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const given = (v: unknown) => (Array.isArray(v) ? v : [v]).map((x) => String(x)).join(", ");
const asNumber = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

/**
 * A pattern that does not compile is the caller's error, not a search with no
 * matches. The document's search knows no lookaround and no backreference:
 * such a pattern would find nothing there either.
 */
export function checkPattern(pattern: string): void {
  let why: string | null = null;
  try {
    new RegExp(pattern);
    if (/\(\?<?[=!]|\\[1-9]|\\k</.test(pattern)) why = "lookarounds and backreferences are not supported";
  } catch (err) {
    why = err instanceof Error ? err.message : String(err);
  }
  if (why !== null) throw new Error(t("ai.tools_bad_regex", { error: why }));
}

function requireQuery(v: unknown): string {
  const q = text(v).trim();
  if (!q) throw new Error(t("ai.tools_empty_query"));
  return q;
}

async function pickOne(defaultPath?: string): Promise<string | null> {
  const chosen = await dialog.open({ multiple: false, filters: PDF_FILTER, defaultPath });
  return Array.isArray(chosen) ? (chosen[0] ?? null) : chosen;
}

const native = <T>(cmd: string, args: Args) => invoke<T>(cmd, args);

/**
 * On a signed document, work that cannot keep its signatures valid asks the
 * user with the same warning as the dialogs; the answer when they decline.
 */
async function declinedOnSigned(paths: string | string[], change: SignedChange): Promise<string | null> {
  if (await confirmSignedChange(paths, change)) return null;
  return resultText({ cancelled: true, reason: "the document is digitally signed and the user chose not to invalidate its signatures" });
}

/** Tesseract language codes, one or several joined by "+", bounded. */
export const OCR_LANGUAGE = /^[a-z]{3}(?:_[a-z]{3,4})?(?:\+[a-z]{3}(?:_[a-z]{3,4})?){0,4}$/;

/** Whether the mode lets the model run the tool at all. */
export function toolAllowed(tool: ClientTool, mode: ChatMode): boolean {
  if (mode === "info") return false;
  if (mode === "plan") return tool.kind === "read";
  return true;
}

/** Whether the user confirms the call before it runs. */
export function needsConfirmation(tool: ClientTool, mode: ChatMode): boolean {
  if (tool.risk === "critical") return true;
  return tool.requiresApproval === true && mode !== "bypass";
}

/** The refusal the model gets for a tool its mode does not allow. */
export function refusalText(tool: ClientTool, mode: ChatMode): string {
  return mode === "info"
    ? `Tool ${tool.name} is not available in "info" mode: answer from the conversation only.`
    : `Tool ${tool.name} changes the document and is not available in "plan" mode: describe the change instead.`;
}

/** A tool as written: its body gets the state of the document its call belongs to. */
type Def = Omit<ClientTool, "label" | "execute"> & {
  execute: (args: Args, s: AiDocumentState, signal?: AbortSignal) => Promise<string>;
};

function definitions(): Def[] {
  return [
    {
      name: "get_document_info",
      description:
        "Facts about the open document: file name, total page count, the page the user is looking at, which pages you have already read, whether it is a scan without extractable text. Call this first when you need to know how long the document is.",
      parameters: schema(),
      kind: "read",
      risk: "low",
      async execute(_args, s) {
        const index = await getIndex(s);
        const info = documentInfo(s);
        return resultText({
          file: fileNameOf(s.originalPath),
          page_count: info?.page_count || index.pageCount,
          current_page: shownPage(s) + 1,
          // A missing entry may come as an empty text: null either way.
          title: info?.title || null,
          author: info?.author || null,
          pages_read: pagesRead(s).map((p) => p + 1),
          pages_without_text: index.emptyPages.length,
          looks_scanned: looksScanned(index),
          unsaved_changes: s.dirty,
          total_chars: index.totalChars,
        });
      },
    },
    {
      name: "get_page_text",
      description: "The full text of one page (1-based). Read a page before quoting it.",
      parameters: schema({ page: int("1-based page number") }, ["page"]),
      kind: "read",
      risk: "low",
      async execute(args, s) {
        const index = await getIndex(s);
        const n = Number(args.page);
        if (!Number.isInteger(n) || n < 1 || n > index.pageCount) {
          throw new Error(plural("ai.tools_bad_pages", index.pageCount, { total: index.pageCount }));
        }
        markRead(s, n - 1);
        const body = pageTextOf(index, n - 1);
        return resultText(
          body
            ? { page: n, text: body }
            : { page: n, text: null, note: "This page has no extractable text — it is probably a scan. Suggest run_ocr." },
        );
      },
    },
    {
      name: "get_outline",
      description: "The document bookmarks/outline, with the page each entry points to. Empty when the PDF has none.",
      parameters: schema(),
      kind: "read",
      risk: "low",
      async execute(_args, s) {
        const outline = await native<BookmarkNode[]>("get_bookmarks", { path: s.workingPath });
        return resultText(
          outline.map((b) => ({ title: b.title, page: b.page_index === null ? null : b.page_index + 1, level: b.level })),
        );
      },
    },
    {
      name: "search_document",
      description:
        "Search the document for an exact string and show the matches to the user (they appear highlighted in the viewer and the panel jumps to the first one). Use find_passages instead when you are looking for a concept rather than exact words.",
      parameters: schema({ query: str(), mode: str("default: contains", ["contains", "whole-word", "regex"]) }, ["query"]),
      kind: "read",
      risk: "low",
      async execute(args, s) {
        const query = requireQuery(args.query);
        const mode = typeof args.mode === "string" ? args.mode : "contains";
        if (mode === "regex") checkPattern(query);
        const results = await native<SearchResult[]>("search_pdf", { path: s.workingPath, query, mode });
        // The matches are shown on the document's own tab only, never on another one.
        if (isShown(s)) {
          const app = useAppStore.getState();
          app.setSearchQuery(query);
          app.setSearchResults(results);
          if (results.length) {
            app.setSearchResultIndex(0);
            showPage(s, results[0].page_index);
            if (!useAppStore.getState().searchOpen) useAppStore.getState().toggleSearch();
          }
        }
        if (results.length) markRead(s, results[0].page_index);
        const seen: number[] = [];
        for (const r of results) if (!seen.includes(r.page_index + 1)) seen.push(r.page_index + 1);
        return resultText({
          matches: results.length,
          pages: seen.slice(0, 40),
          preview: results.slice(0, 8).map((r) => ({ page: r.page_index + 1, snippet: r.snippet.slice(0, 200) })),
        });
      },
    },
    {
      name: "find_passages",
      // The ranking is lexical (shared words, BM25): the description says so.
      description:
        "The passages of the document that best match a question, ranked by the words they share with it (lexical ranking, not meaning: use the words the document itself would use), with their page numbers. This is the tool for 'where does it talk about X'. Does not modify the view.",
      parameters: schema({ query: str(), limit: int("default 5, max 10") }, ["query"]),
      kind: "read",
      risk: "low",
      async execute(args, s) {
        const index = await getIndex(s);
        const n = asNumber(args.limit);
        const limit = n ? clamp(Math.trunc(n) || 5, 1, 10) : 5;
        const passages = rankPassages(index, text(args.query), limit);
        for (const p of passages) markRead(s, p.pageIndex);
        return resultText(passages.map((p) => ({ page: p.pageIndex + 1, score: p.score, text: p.text.slice(0, 900) })));
      },
    },
    {
      name: "get_text_blocks",
      description:
        "The layout blocks of a page with their position and size. Use it when position matters — finding where a signature line sits, or reading a table row by row.",
      parameters: schema({ page: int("1-based") }, ["page"]),
      kind: "read",
      risk: "low",
      async execute(args, s) {
        const page = onePage(args.page, await documentPageCount(s));
        const blocks = await native<{ text: string; x: number; y: number; width: number; height: number }[]>(
          "get_text_blocks",
          { path: s.workingPath, pageIndex: page },
        );
        markRead(s, page);
        return resultText(
          blocks.slice(0, 120).map((b) => ({
            text: b.text.slice(0, 120),
            x: Math.round(b.x),
            y: Math.round(b.y),
            w: Math.round(b.width),
            h: Math.round(b.height),
          })),
        );
      },
    },
    {
      name: "summarize_document",
      description:
        "A skeleton of the WHOLE document: the opening lines of every page, capped. Use it only when the user asks about the document as a whole — it is a large read and the user is asked to confirm the cost first. For a specific question, find_passages is cheaper and sharper.",
      parameters: schema({ chars_per_page: int("default 400") }),
      kind: "read",
      risk: "medium",
      requiresApproval: true,
      confirm(args, document) {
        const s = takeState(document);
        const index = s.index;
        const per = asNumber(args.chars_per_page) || 400;
        const pages = index?.pageCount ?? documentInfo(s)?.page_count ?? 0;
        return plural("ai.confirm_summarize", pages, { pages, chars: index ? Math.round(skeletonEstimate(index, per) / 1000) : 0 });
      },
      async execute(args, s) {
        const index = await getIndex(s);
        const n = asNumber(args.chars_per_page);
        const per = n === undefined ? 400 : clamp(Math.trunc(n), 100, 1200);
        return capText(documentSkeleton(index, 5800, per));
      },
    },
    {
      name: "compare_with",
      description:
        "Compare the open document with another PDF, page by page. The user picks the other file in a system dialog: you cannot choose it.",
      parameters: schema(),
      kind: "read",
      risk: "low",
      async execute(_args, s) {
        const other = await pickOne();
        if (!other) return resultText({ cancelled: true });
        const answer = await native<{ diffs?: { page?: number; diff_percentage?: number }[] }>("compare_pdfs", {
          pathA: s.workingPath,
          pathB: other,
        });
        const diffs = answer.diffs ?? [];
        const changed = diffs.filter((d) => (d.diff_percentage ?? 0) > 0.5);
        const overall = diffs.length ? diffs.reduce((a, d) => a + (d.diff_percentage ?? 0), 0) / diffs.length : 0;
        return resultText({
          overall_diff_percent: Math.round(overall * 100) / 100,
          identical: changed.length === 0,
          changed_pages: changed.slice(0, 50).map((d) => ({
            page: (d.page ?? 0) + 1,
            diff_percent: Math.round((d.diff_percentage ?? 0) * 100) / 100,
          })),
        });
      },
    },
    {
      name: "verify_signatures",
      description:
        "Check the digital signatures already on the document: who signed, when, and whether the file changed afterwards.",
      parameters: schema(),
      kind: "read",
      risk: "low",
      async execute(_args, s) {
        const records = await native<unknown[]>("verify_pdf_signature", { path: s.workingPath });
        return resultText({ count: records.length, signatures: records.slice(0, 10) });
      },
    },
    {
      name: "go_to_page",
      description: "Show a page to the user (1-based). Use it after finding something worth looking at.",
      parameters: schema({ page: int() }, ["page"]),
      kind: "write",
      risk: "low",
      async execute(args, s) {
        const page = onePage(args.page, await documentPageCount(s));
        showPage(s, page);
        return resultText({ current_page: page + 1 });
      },
    },
    {
      name: "highlight",
      description:
        "Highlight every occurrence of a string in the document, or only on one page. The marks live in the annotation layer: they appear immediately and are written into the file only when the user saves.",
      parameters: schema(
        {
          query: str(),
          page: int("1-based; omit to highlight across the whole document"),
          color: str("hex colour, default #fbbf24"),
        },
        ["query"],
      ),
      kind: "write",
      risk: "low",
      async execute(args, s) {
        const query = requireQuery(args.query);
        const color = colourOr(args.color, "#fbbf24");
        let targets: number[];
        if (args.page !== undefined && args.page !== null) targets = [onePage(args.page, await documentPageCount(s))];
        else {
          const results = await native<SearchResult[]>("search_pdf", { path: s.workingPath, query, mode: "contains" });
          targets = [];
          for (const r of results) if (!targets.includes(r.page_index)) targets.push(r.page_index);
        }
        let highlighted = 0;
        const done: number[] = [];
        for (const page of targets.slice(0, 50)) {
          const count = highlightPage(s, page, await searchRectFractions(s.workingPath, page, query), color);
          if (count) {
            highlighted += count;
            done.push(page);
          }
        }
        if (done.length) {
          showPage(s, done[0]);
          markRead(s, done[0]);
        }
        return resultText({
          highlighted,
          pages: pageListText(done),
          truncated_pages: Math.max(0, targets.length - 50),
        });
      },
    },
    {
      name: "clear_highlights",
      description: "Remove the highlights and notes the assistant added to this document.",
      parameters: schema(),
      kind: "write",
      risk: "low",
      async execute(_args, s) {
        const ids = [...annotationsOf(s.workingPath).keys()].filter((id) => id.startsWith("ai_"));
        useAnnotationStore.getState().removeAnnotationsOf(s.workingPath, ids);
        return resultText({ removed: ids.length });
      },
    },
    {
      name: "add_note",
      description:
        "Attach a sticky note to a page. Use it to leave the user a remark where it belongs instead of only in the chat.",
      parameters: schema(
        { page: int("1-based"), text: str(), x: num("0..1 from the left, default 0.05"), y: num("0..1 from the top, default 0.05") },
        ["page", "text"],
      ),
      kind: "write",
      risk: "low",
      async execute(args, s) {
        const page = onePage(args.page, await documentPageCount(s));
        const note = text(args.text).slice(0, 2000);
        if (!note.trim()) throw new Error(t("ai.tools_empty_note"));
        const at = (v: unknown) => {
          const n = asNumber(v);
          return n === undefined ? 0.05 : clamp(n, 0, 0.95);
        };
        addMark(s, {
          id: aiAnnotationId(),
          type: "sticky-note",
          pageIndex: page,
          x: at(args.x),
          y: at(args.y),
          width: 0.03,
          height: 0.03,
          color: "#fbbf24",
          opacity: 1,
          createdAt: Date.now(),
          text: note,
          isOpen: false,
        });
        showPage(s, page);
        return resultText({ page: page + 1, added: true });
      },
    },
    {
      name: "propose_redactions",
      description:
        "Find personal data in the document and draw a PREVIEW box over each hit — nothing is destroyed yet. Entities: iban, codice_fiscale, partita_iva, email, telefono, nomi. Names are only detected when a title introduces them (Sig., Dott., Avv., 'il sottoscritto'), so review the list rather than trusting it as complete. Call apply_redactions afterwards to make it permanent.",
      parameters: schema({
        entities: strList("default: all of them"),
        patterns: strList("extra regular expressions"),
      }),
      kind: "write",
      risk: "low",
      async execute(args, s) {
        const index = await getIndex(s);
        const wanted = Array.isArray(args.entities)
          ? (args.entities.filter((e) => (ENTITIES as unknown[]).includes(e)) as Entity[])
          : [];
        const entities = wanted.length ? wanted : ENTITIES;
        const patterns = Array.isArray(args.patterns) ? args.patterns.slice(0, 10).map(String) : [];
        proposedPatterns = patterns;
        const hits = detectPersonalData(index.pages, entities, patterns);
        let boxes = 0;
        const unboxed: PersonalDataHit[] = [];
        for (const hit of hits.slice(0, 200)) {
          const rects = await valueRectFractions(s.workingPath, hit.pageIndex, hit.value);
          if (!rects.length) unboxed.push(hit);
          for (const r of rects) {
            addMark(s, {
              id: aiAnnotationId(),
              type: "redact",
              pageIndex: hit.pageIndex,
              ...r,
              color: "#000000",
              opacity: 1,
              createdAt: Date.now(),
              label: hit.entity,
            });
            boxes++;
          }
        }
        proposedUnboxed = unboxed;
        proposedHits = hits;
        if (hits.length) showPage(s, hits[0].pageIndex);
        const byEntity = entities
          .map((entity) => ({ entity, count: hits.filter((h) => h.entity === entity).length }))
          .filter((e) => e.count > 0);
        return resultText({
          found: hits.length,
          preview_boxes: boxes,
          by_entity: byEntity,
          hits: hits.slice(0, 40).map((h) => ({ entity: h.entity, value: h.value, page: h.pageIndex + 1 })),
          ...unboxedReport(unboxed),
          next: "Nothing has been removed yet. Call apply_redactions to burn these boxes into the file.",
        });
      },
    },
    {
      name: "propose_signature_fields",
      description:
        "Find the places that expect a signature, a date or a location — labels like 'Firma', 'Signature', 'Data', and the blank ruled lines — and report them with page and position. Nothing is placed yet; use place_signature_field for the ones the user confirms.",
      parameters: schema({ page: int("1-based; omit to scan the whole document") }),
      kind: "read",
      risk: "low",
      async execute(args, s) {
        let targets: number[];
        if (args.page !== undefined && args.page !== null) targets = [onePage(args.page, await documentPageCount(s))];
        else targets = (await getIndex(s)).pages.map((p) => p.page_index);
        const spots: SignatureSpot[] = [];
        for (const page of [...targets].reverse().slice(0, 30)) {
          const path = s.workingPath;
          const blocks = await native<{ text: string; x: number; y: number; width: number; height: number }[]>(
            "get_text_blocks",
            { path, pageIndex: page },
          );
          const size = await native<{ width: number; height: number }>("get_page_dimensions", { path, pageIndex: page });
          spots.push(...detectSignatureSpots(blocks, page, size.width, size.height));
          if (spots.length >= 20) break;
        }
        const r3 = (n: number) => Math.round(n * 1000) / 1000;
        return resultText({
          found: spots.length,
          spots: spots.slice(0, 20).map((sp) => ({
            page: sp.pageIndex + 1,
            kind: sp.kind,
            label: sp.label,
            x: r3(sp.rect.x),
            y: r3(sp.rect.y),
            width: r3(sp.rect.width),
            height: r3(sp.rect.height),
          })),
        });
      },
    },
    {
      name: "place_signature_field",
      description:
        "Draw a signature placeholder on a page, using the coordinates propose_signature_fields returned. It is a mark on the annotation layer, not a digital signature.",
      parameters: schema({ page: int("1-based"), x: num(), y: num(), width: num(), height: num(), label: str() }, [
        "page",
        "x",
        "y",
        "width",
        "height",
      ]),
      kind: "write",
      risk: "low",
      async execute(args, s) {
        const page = onePage(args.page, await documentPageCount(s));
        const [x0, y0, w0, h0] = [args.x, args.y, args.width, args.height].map(asNumber);
        if (x0 === undefined || y0 === undefined || w0 === undefined || h0 === undefined || w0 <= 0 || h0 <= 0) {
          throw new Error(t("ai.tools_bad_box"));
        }
        // Fractions of the page: a box that runs over an edge is kept on the page.
        const x = clamp(x0, 0, 1);
        const y = clamp(y0, 0, 1);
        const width = clamp(w0, 0, 1 - x);
        const height = clamp(h0, 0, 1 - y);
        if (width <= 0 || height <= 0) throw new Error(t("ai.tools_bad_box"));
        addMark(s, {
          id: aiAnnotationId(),
          type: "rectangle",
          pageIndex: page,
          x,
          y,
          width,
          height,
          color: "#3b82f6",
          opacity: 1,
          strokeWidth: 1.5,
          createdAt: Date.now(),
        });
        showPage(s, page);
        return resultText({ page: page + 1, placed: true, label: typeof args.label === "string" ? args.label : null });
      },
    },
    {
      name: "rotate_pages",
      description: "Rotate one or more pages (1-based) by 90, 180 or 270 degrees.",
      parameters: schema({ pages: pages(), degrees: { type: "integer", enum: [90, 180, 270] } }, ["pages", "degrees"]),
      kind: "write",
      risk: "critical",
      confirm: (args) => t("ai.confirm_rotate", { pages: given(args.pages), degrees: String(args.degrees) }),
      async execute(args, s) {
        const total = await documentPageCount(s);
        const list = pageList(args.pages, total);
        const degrees = Number(args.degrees);
        if (degrees !== 90 && degrees !== 180 && degrees !== 270) throw new Error(t("ai.tools_bad_degrees"));
        const declined = await declinedOnSigned(s.workingPath, "append");
        if (declined) return declined;
        const copy = await workingCopy(s);
        const aspects = await markedPageAspects(copy);
        for (const pageIndex of list) await native("rotate_page", { path: copy, pageIndex, degrees, outputPath: copy });
        carryThrough(copy, rotation(total, list, degrees), aspects);
        await reopen(s);
        return resultText({ rotated: pageListText(list), degrees, saved: false });
      },
    },
    {
      name: "delete_pages",
      description: "Delete pages (1-based) from the working copy.",
      parameters: schema({ pages: pages() }, ["pages"]),
      kind: "write",
      risk: "critical",
      confirm: (args) => t("ai.confirm_delete_pages", { pages: given(args.pages) }),
      async execute(args, s) {
        const total = await documentPageCount(s);
        const list = pageList(args.pages, total);
        const declined = await declinedOnSigned(s.workingPath, "rewrite");
        if (declined) return declined;
        const copy = await workingCopy(s);
        for (const pageIndex of [...list].reverse()) await native("delete_page", { path: copy, pageIndex, outputPath: copy });
        carryThrough(copy, deletion(total, list), new Map());
        await reopen(s);
        return resultText({ deleted: pageListText(list), remaining: total - list.length, saved: false });
      },
    },
    {
      name: "reorder_pages",
      description:
        "Reorder the pages. `order` is the new sequence of 1-based page numbers, every page exactly once.",
      parameters: schema({ order: pages() }, ["order"]),
      kind: "write",
      risk: "critical",
      confirm: (args) => t("ai.confirm_reorder", { order: given(args.order) }),
      async execute(args, s) {
        const total = await documentPageCount(s);
        const order = pageList(args.order, total, true);
        if (order.length !== total) throw new Error(plural("ai.tools_reorder_incomplete", total, { total }));
        const declined = await declinedOnSigned(s.workingPath, "append");
        if (declined) return declined;
        await writeWorkingCopy(s, "reorder_pages", { newOrder: order }, reorder(order));
        return resultText({ order: pageListText(order), saved: false });
      },
    },
    {
      name: "insert_blank_page",
      description: "Insert a blank A4 page after the given 1-based page.",
      parameters: schema({ after_page: int() }, ["after_page"]),
      kind: "write",
      risk: "critical",
      confirm: (args) => t("ai.confirm_insert_blank", { page: String(args.after_page) }),
      async execute(args, s) {
        const total = await documentPageCount(s);
        const [after] = pageList([args.after_page], total);
        const declined = await declinedOnSigned(s.workingPath, "append");
        if (declined) return declined;
        await writeWorkingCopy(s, "insert_blank_page", { afterIndex: after }, insertion(total, after));
        return resultText({ inserted_after: after + 1, saved: false });
      },
    },
    {
      name: "extract_pages",
      description: "Save the given pages (1-based) as a NEW PDF. The user picks where. The open document is untouched.",
      parameters: schema({ pages: pages() }, ["pages"]),
      kind: "write",
      risk: "critical",
      confirm: (args) => t("ai.confirm_extract", { pages: given(args.pages) }),
      async execute(args, s) {
        const list = pageList(args.pages, await documentPageCount(s));
        const declined = await declinedOnSigned(s.workingPath, "new_document");
        if (declined) return declined;
        const file = await dialog.save({ defaultPath: `${stemOf(s.originalPath)}-estratto.pdf`, filters: PDF_FILTER });
        if (!file) return resultText({ cancelled: true });
        await native("extract_pages", { path: s.workingPath, pages: list, outputPath: file });
        return resultText({ extracted: pageListText(list), file });
      },
    },
    {
      name: "merge_with",
      description: "Append other PDFs after this one. Omit `paths` to let the user pick the files.",
      parameters: schema({ paths: strList("absolute paths of the PDFs to append") }),
      kind: "write",
      risk: "critical",
      // The user sees every file that will be read, in full, before it is.
      confirm: (args) =>
        Array.isArray(args.paths) && args.paths.length
          ? t("ai.confirm_merge", { files: args.paths.map(String).join(", ") })
          : t("ai.confirm_merge_pick"),
      async execute(args, s) {
        let files = Array.isArray(args.paths) ? args.paths.map(String).filter((p) => p !== "") : [];
        if (!files.length) {
          const chosen = await dialog.open({ multiple: true, filters: PDF_FILTER });
          files = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
          if (!files.length) return resultText({ cancelled: true });
        }
        const declined = await declinedOnSigned([s.workingPath, ...files], "new_document");
        if (declined) return declined;
        const total = await documentPageCount(s);
        const copy = await workingCopy(s);
        await native("merge_pdfs", { paths: [copy, ...files], outputPath: copy });
        // The copy's pages stay first; the appended ones are new.
        const merged = await native<{ page_count?: number }>("open_pdf", { path: copy });
        const added = Math.max(0, (merged?.page_count ?? total) - total);
        carryThrough(copy, { from: [...[...Array(total).keys()], ...Array<null>(added).fill(null)] }, new Map());
        await reopen(s);
        return resultText({ merged: files.length, saved: false });
      },
    },
    {
      name: "add_watermark",
      description: "Stamp a text watermark on every page.",
      parameters: schema(
        {
          text: str(),
          opacity: num("0..1, default 0.3"),
          color: str("hex, default #888888"),
          position: str(undefined, ["center", "top-left", "top-right", "bottom-left", "bottom-right"]),
        },
        ["text"],
      ),
      kind: "write",
      risk: "critical",
      confirm: (args) => t("ai.confirm_watermark", { text: text(args.text) }),
      async execute(args, s) {
        const watermark = text(args.text).trim();
        if (!watermark) throw new Error(t("ai.tools_empty_watermark"));
        const opacity = asNumber(args.opacity);
        const declined = await declinedOnSigned(s.workingPath, "append");
        if (declined) return declined;
        await writeWorkingCopy(s, "add_watermark", {
          watermarkText: watermark,
          watermarkImage: null,
          fontSize: 48,
          opacity: opacity === undefined ? 0.3 : clamp(opacity, 0.05, 1),
          rotation: 45,
          color: colourOr(args.color, "#888888"),
          position: typeof args.position === "string" ? args.position : "center",
          fontFamily: "Helvetica",
          scale: null,
        });
        return resultText({ watermark, saved: false });
      },
    },
    {
      name: "compress",
      description: "Shrink the file by cleaning duplicate objects and compressing streams.",
      parameters: schema(),
      kind: "write",
      risk: "critical",
      confirm: () => t("ai.confirm_compress"),
      async execute(_args, s) {
        const declined = await declinedOnSigned(s.workingPath, "new_document");
        if (declined) return declined;
        const copy = await workingCopy(s);
        const saved = await native<number>("compress_pdf", { path: copy, outputPath: copy });
        await reopen(s);
        return resultText({ bytes_saved: saved, saved: false });
      },
    },
    {
      name: "apply_redactions",
      description:
        "Burn the redaction boxes into the document: the text underneath is REMOVED from the file, not merely covered. Irreversible. Call propose_redactions first and let the user look at the preview.",
      parameters: schema(),
      kind: "write",
      risk: "critical",
      confirm: (_args, document) => plural("ai.confirm_apply_redactions", redactionMarks(takeState(document)).length),
      async execute(_args, s) {
        if (!redactionMarks(s).length) throw new Error(t("ai.tools_no_redactions"));
        const declined = await declinedOnSigned(s.workingPath, "rewrite");
        if (declined) return declined;
        // The boxes are those of the file the tools work on and, once that is a
        // working copy, those still on its original.
        const sources = redactionSources(s);
        const copy = await workingCopy(s);
        // The boxes were drawn on pages of the original (or of the copy):
        // each goes to where its page is in the copy now, turned with it.
        const placed: Annotation[] = [];
        const pageGone: Annotation[] = [];
        const drawn = sources.map((source) => {
          const on = boxesOnCopy(annotationsOf(source).values(), source, copy);
          placed.push(...on.placed);
          pageGone.push(...on.pageGone);
          return { source, ids: [...on.placed, ...on.pageGone].map((a) => a.id) };
        });
        if (!placed.length) throw new Error(plural("ai.tools_redaction_pages_gone", pageGone.length));
        const { areas } = await redactionRequest(placed, (pageIndex) => native<PageSize>("get_page_dimensions", { path: copy, pageIndex }));
        const answer = await native<RedactionAnswer>("apply_redactions", { path: copy, outputPath: copy, redactions: areas });
        // The boxes go from the document they were drawn on, before the copy is shown.
        for (const { source, ids } of drawn) useAnnotationStore.getState().removeAnnotationsOf(source, ids);
        await reopen(s);
        // Only a box under which the detector finds nothing any more counts
        // as removed; the labels the redaction burnt in are not leftovers.
        const sentBoxes = areas.map((r) => ({ pageIndex: r.page, x: r.x, y: r.y, width: r.width, height: r.height, label: r.label }));
        const left = await detectedUnderBoxes(s.workingPath, sentBoxes, proposedPatterns);
        // The proposal's values are looked for in the whole copy, wherever the boxes went.
        const pageTotal = (await native<{ page_count?: number }>("open_pdf", { path: s.workingPath }))?.page_count ?? 0;
        const clear = await stillInClear(s.workingPath, pageTotal, proposedHits, sentBoxes);
        return resultText({
          ...redactionOutcome(areas.length, left, replacedImages(answer), clear),
          ...goneReport(pageGone),
          ...unboxedReport(proposedUnboxed),
        });
      },
    },
    {
      name: "run_ocr",
      description: "Run OCR on a scanned document so its text becomes searchable. Slow on long documents.",
      parameters: schema({ language: str("tesseract language code, default ita") }),
      kind: "write",
      risk: "critical",
      confirm: () => t("ai.confirm_ocr"),
      async execute(args, s) {
        const language = typeof args.language === "string" && args.language !== "" ? args.language : "ita";
        if (!OCR_LANGUAGE.test(language)) throw new Error(`Unsupported OCR language: ${language.slice(0, 40)}`);
        // The text layer is appended: a file that needs repair, or a certification, forbids it.
        const declined = await declinedOnSigned(s.workingPath, "append");
        if (declined) return declined;
        const copy = await workingCopy(s);
        const answer = await native<{ pages_processed?: number } | null>("ocr_pdf", {
          path: copy,
          outputPath: copy,
          language,
        });
        await reopen(s);
        return resultText({ ocr: true, pages_processed: answer?.pages_processed ?? null, saved: false });
      },
    },
    {
      name: "export",
      description: "Export the document to another format: docx, txt, csv or png (current page).",
      parameters: schema({ format: str(undefined, ["docx", "txt", "csv", "png"]) }, ["format"]),
      kind: "write",
      risk: "critical",
      confirm: (args) => t("ai.confirm_export", { format: text(args.format) }),
      async execute(args, s) {
        const format = text(args.format);
        if (!["docx", "txt", "csv", "png"].includes(format)) throw new Error(t("ai.tools_bad_format"));
        const file = await dialog.save({
          defaultPath: `${stemOf(s.originalPath)}.${format}`,
          filters: [{ name: format.toUpperCase(), extensions: [format] }],
        });
        if (!file) return resultText({ cancelled: true });
        const path = s.workingPath;
        if (format === "png") {
          await native("export_page_image", {
            path,
            pageIndex: shownPage(s),
            scale: 2,
            outputPath: file,
          });
        } else {
          await native(`pdf_to_${format}`, { path, outputPath: file });
        }
        return resultText({ format, file });
      },
    },
    {
      name: "sign_with_certificate",
      description:
        "Open the digital signature dialog so the user can pick their certificate. You can never sign on their behalf: this only opens the window.",
      parameters: schema(),
      kind: "write",
      risk: "critical",
      confirm: () => t("ai.confirm_sign"),
      async execute() {
        window.dispatchEvent(new CustomEvent("kavro-menu", { detail: "x509Sign" }));
        return resultText({ dialog_opened: true, note: "The user signs from the dialog; nothing was signed automatically." });
      },
    },
    {
      name: "save_document",
      description:
        "Write the changes back onto the original file. Until this runs, everything you changed lives only in a temporary copy.",
      parameters: schema(),
      kind: "write",
      risk: "critical",
      // The card says so when the original changed since the working copy was made.
      async confirm(_args, document) {
        const s = takeState(document);
        const file = fileNameOf(s.originalPath);
        const changed = await changedOriginal(s);
        s.acceptedOriginal = changed;
        const question = t(changed ? "ai.confirm_save_changed" : "ai.confirm_save", { file });
        // Unsaved marks of the original on pages the changes delete cannot follow them: the card says so.
        const gone = marksOnDeletedPages(s);
        return gone ? `${plural("ai.confirm_save_marks_gone", gone, { file })} ${question}` : question;
      },
      async execute(_args, s) {
        const original = s.originalPath;
        const written = await saveOverOriginal(s);
        return resultText(written ? { saved: true, file: original } : { saved: false, reason: "no changes to save" });
      },
    },
    {
      name: "save_as",
      description: "Save the current state as a new file, leaving the original alone. The user picks the destination.",
      parameters: schema(),
      kind: "write",
      risk: "critical",
      confirm: () => t("ai.confirm_save_as"),
      async execute(_args, s) {
        const file = await dialog.save({ defaultPath: `${stemOf(s.originalPath)}-modificato.pdf`, filters: PDF_FILTER });
        if (!file) return resultText({ cancelled: true });
        await saveAs(s, file);
        return resultText({ saved: true, file });
      },
    },
  ];
}

// The extra patterns of the last proposal: the check after applying looks for them too.
let proposedPatterns: string[] = [];
// The values the last proposal found but could not box: applying leaves them in the file.
let proposedUnboxed: PersonalDataHit[] = [];
// Every value the last proposal found: the check after applying looks for each in the whole output.
let proposedHits: PersonalDataHit[] = [];

/**
 * The redaction boxes of `drawnOn` placed on the pages of `copy` they belong
 * to (the copy's pages are the original's, deleted, moved or turned since);
 * the boxes whose page the copy no longer has are answered apart.
 */
export function boxesOnCopy(marks: Iterable<Annotation>, drawnOn: string, copy: string): { placed: Annotation[]; pageGone: Annotation[] } {
  const boxes = shownRedactions(marks);
  if (drawnOn === copy) return { placed: boxes, pageGone: [] };
  const moved = pagesBetween(drawnOn, copy);
  const placed: Annotation[] = [];
  const pageGone: Annotation[] = [];
  for (const a of boxes) {
    const to = moved.get(a.pageIndex);
    if (!to) pageGone.push(a);
    else placed.push({ ...turnMark(a, to.turn, 1), pageIndex: to.index });
  }
  return { placed, pageGone };
}

/** What the model must tell of boxes whose page was deleted from the copy before they were applied. */
function goneReport(gone: Annotation[]): Record<string, unknown> {
  if (!gone.length) return {};
  const pages = [...new Set(gone.map((a) => a.pageIndex + 1))].sort((a, b) => a - b);
  return {
    boxes_on_deleted_pages: gone.length,
    deleted_pages_of_the_boxes: pages,
    deleted_pages_note: `${gone.length} ${gone.length === 1 ? "box was" : "boxes were"} proposed on ${pages.length === 1 ? "page" : "pages"} ${pages.join(", ")} of the original, which the working copy no longer has: nothing was applied for ${gone.length === 1 ? "it" : "them"} and ${gone.length === 1 ? "it is" : "they are"} not counted.`,
  };
}

/** What the model must tell the user of found values that have no box. */
export function unboxedReport(unboxed: PersonalDataHit[]): Record<string, unknown> {
  if (!unboxed.length) return {};
  return {
    not_boxed: unboxed.slice(0, 40).map((h) => ({ entity: h.entity, value: h.value, page: h.pageIndex + 1 })),
    not_boxed_warning: `${unboxed.length} found ${unboxed.length === 1 ? "value has" : "values have"} no box and ${unboxed.length === 1 ? "is" : "are"} NOT removed by apply_redactions: ${unboxed.length === 1 ? "it stays" : "they stay"} in the file. Name ${unboxed.length === 1 ? "it" : "them"} to the user; never say that everything found is gone.`,
  };
}

/** The redaction boxes shown on the document the tools work on, whatever tab is shown. */
function redactionMarks(s: AiDocumentState) {
  return redactionSources(s).flatMap((path) => shownRedactions(annotationsOf(path).values()));
}

/** The files whose boxes a call applies: the one the tools work on, and the original of a working copy. */
function redactionSources(s: AiDocumentState): string[] {
  return s.originalPath !== s.workingPath ? [s.workingPath, s.originalPath] : [s.workingPath];
}

/**
 * The answer after applying `sent` boxes, `left` being the detected text
 * still under them: it says removed only of the boxes where nothing is left.
 */
export function redactionOutcome(sent: number, left: LeftUnderBox[], replaced: ReplacedImage[] = [], clear: PersonalDataHit[] = []): Record<string, unknown> {
  const failed = new Set(left.map((l) => l.box)).size;
  const removed = sent - failed;
  // Values of the proposal that the output still shows, under a box or not.
  const inClear = clear.length
    ? {
        still_in_clear: clear.slice(0, 40).map((h) => ({ entity: h.entity, value: h.value, page: h.pageIndex + 1 })),
        still_in_clear_warning: `${clear.length} ${clear.length === 1 ? "value" : "values"} that the proposal found ${clear.length === 1 ? "is" : "are"} STILL readable in the file after applying. Name ${clear.length === 1 ? "it" : "them"} to the user; never say that everything found is gone.`,
      }
    : {};
  // Pictures the command could not edit were blacked out whole: nothing is
  // left under the boxes, but the pictures are lost, and the user must know.
  const lost = replaced.length
    ? {
        replaced_images: replaced.slice(0, 40),
        picture_warning: `${replaced.length} ${replaced.length === 1 ? "picture" : "pictures"} under the boxes could not be edited and ${replaced.length === 1 ? "was" : "were"} blacked out whole (${replaced
          .slice(0, 40)
          .map((r) => `page ${r.page}: ${r.image}`)
          .join(", ")}). Tell the user those pictures are lost in the redacted copy.`,
      }
    : {};
  const pixels = replaced.length ? "Text under the boxes is removed; image pixels too, the pictures listed blacked out whole." : "Text and image pixels under the boxes are removed.";
  if (!failed) return { redacted: sent, saved: false, ...(clear.length ? {} : { note: pixels }), ...inClear, ...lost };
  return {
    redacted: removed,
    saved: false,
    ...(removed ? { note: `Text and image pixels are removed under the other ${removed} ${removed === 1 ? "box" : "boxes"} only.` } : {}),
    not_removed: left.slice(0, 40).map((l) => ({ entity: l.entity, value: l.value, page: l.pageIndex + 1 })),
    warning: `Under ${failed} of ${sent} boxes the text is STILL in the file: it was not removed. Tell the user; do not report it as redacted.`,
    ...inClear,
    ...lost,
  };
}

/**
 * The 30 tools in the order they are offered, labelled in the interface
 * language. A failure reaches the model as the native error's own message.
 */
export function buildClientTools(): ClientTool[] {
  return definitions().map((d) => ({
    ...d,
    label: t(`ai.tool_${d.name}`),
    async execute(args, signal, document) {
      try {
        return await d.execute(args, takeState(document), signal);
      } catch (err) {
        throw nativeMessage(err);
      }
    },
  }));
}

/** What the service is told about the tools on offer: only those the mode lets the model run. */
export function toolOffer(tools: ClientTool[], mode: ChatMode): Record<string, unknown>[] {
  return tools.filter((tool) => toolAllowed(tool, mode)).map((tool) => ({
    name: tool.name,
    description: tool.description,
    parameters: tool.parameters,
    kind: tool.kind,
    risk: tool.risk,
    ...(tool.requiresApproval ? { requiresApproval: true } : {}),
  }));
}
