import { beforeEach, describe, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "../shell/fakeNative";
import { useAppStore } from "../stores/app";
import {
  buildIndex,
  chunkText,
  documentSkeleton,
  indexPages,
  looksScanned,
  rankPassages,
  skeletonEstimate,
  tokenize,
  type PageText,
} from "./documentIndex";
import { buildContext, lastContextSummary } from "./context";
import { resetState, takeState } from "./documentState";

const pageOf = (i: number, text: string): PageText => ({ page_index: i, text, char_count: [...text].length });
let fake: FakeNative;

beforeEach(() => {
  fake = installFakeNative();
  resetState();
});

describe("building", () => {
  it("reads a 100-page document in three batches of at most forty pages", async () => {
    fake.handle("extract_document_pages", (args) => {
      const r = args.request as { page_from: number; page_to: number };
      return Array.from({ length: r.page_to - r.page_from }, (_, k) => pageOf(r.page_from + k, k % 2 ? "" : "testo"));
    });
    const index = await buildIndex("/doc.pdf", 100);
    expect(fake.callsOf("extract_document_pages").map((a) => a.request)).toEqual([
      { path: "/doc.pdf", page_from: 0, page_to: 40 },
      { path: "/doc.pdf", page_from: 40, page_to: 80 },
      { path: "/doc.pdf", page_from: 80, page_to: 100 },
    ]);
    expect(index.pages).toHaveLength(100);
    expect(index.emptyPages).toHaveLength(50);
    expect(index.chunks.map((c) => c.id)).toEqual([...Array(50).keys()]);
    expect(index.totalChars).toBe(250);
  });

  it("builds an empty index without asking the native side for a document of no pages", async () => {
    const index = await buildIndex("/doc.pdf", 0);
    expect(fake.calls).toEqual([]);
    expect(looksScanned(index)).toBe(false);
    expect(rankPassages(index, "anything")).toEqual([]);
  });

  it("fails the whole build when a batch fails", async () => {
    fake.handle("extract_document_pages", () => {
      throw { kind: "Pdf", code: "document_empty", message: "vuoto" };
    });
    await expect(buildIndex("/doc.pdf", 3)).rejects.toMatchObject({ code: "document_empty" });
  });

  it.each([
    [10, 8, true],
    [10, 7, false],
  ])("%i pages with %i blank ones: scanned %s", (n, blank, scanned) => {
    const pages = Array.from({ length: n }, (_, i) => pageOf(i, i < blank ? "  " : "parole"));
    expect(looksScanned(indexPages("/d.pdf", n, pages))).toBe(scanned);
  });
});

describe("chunking", () => {
  it("keeps a page of 1,500 characters whole", () => {
    expect(chunkText("a".repeat(1500))).toEqual(["a".repeat(1500)]);
  });

  it("cuts a page without breaks at 1,500 and starts the next chunk 200 earlier", () => {
    const text = Array.from({ length: 1501 }, (_, i) => String.fromCharCode(97 + (i % 26))).join("");
    const chunks = chunkText(text);
    expect(chunks[0]).toBe(text.slice(0, 1500));
    expect(chunks[1]).toBe(text.slice(1300));
  });

  it("ends a chunk after a sentence break only beyond 750 characters into the window", () => {
    const early = "x".repeat(598) + ". " + "y".repeat(2400);
    expect(chunkText(early)[0]).toHaveLength(1500);
    const late = "x".repeat(998) + ". " + "y".repeat(2000);
    expect(chunkText(late)[0]).toBe("x".repeat(998) + ".");
  });
});

describe("ranking", () => {
  it("tokenises into lower-case runs of two or more letters or digits", () => {
    expect(tokenize("L'IVA è al 22%, a Milano-Nord")).toEqual(["iva", "al", "22", "milano", "nord"]);
    expect(tokenize("a b c ! ?")).toEqual([]);
  });

  it("ranks by BM25, best first, with scores rounded to three decimals", () => {
    const index = indexPages("/d.pdf", 3, [
      pageOf(0, "il contratto di affitto e il canone di affitto"),
      pageOf(1, "il canone mensile"),
      pageOf(2, "nulla di rilevante qui"),
    ]);
    const ranked = rankPassages(index, "canone affitto");
    expect(ranked.map((r) => r.pageIndex)).toEqual([0, 1]);
    // Chunk 0: "affitto" (df 1) twice and "canone" (df 2) once; 8 tokens, 15 / 3 on average.
    const idf = (n: number) => Math.log(1 + (3 - n + 0.5) / (n + 0.5));
    const part = (f: number, L: number) => (f * 2.5) / (f + 1.5 * (0.25 + (0.75 * L) / 5));
    expect(ranked[0].score).toBe(Math.round((idf(2) * part(1, 8) + idf(1) * part(2, 8)) * 1000) / 1000);
    expect(rankPassages(index, "a . ;")).toEqual([]);
    expect(rankPassages(index, "canone", 1)).toHaveLength(1);
  });
});

describe("skeleton", () => {
  const index = indexPages("/d.pdf", 4, [pageOf(0, "Primo"), pageOf(1, ""), pageOf(2, "Terzo"), pageOf(3, "Quarto")]);
  it("gives the opening of every page in Italian, marking scans", () => {
    expect(documentSkeleton(index, 5800, 400)).toBe(
      "[Pagina 1] Primo\n\n[Pagina 2] (nessun testo: scansione)\n\n[Pagina 3] Terzo\n\n[Pagina 4] Quarto",
    );
  });
  it("names how many pages it left out once the limit is reached", () => {
    expect(documentSkeleton(index, 20, 400)).toBe(
      "[Pagina 1] Primo\n\n[Pagina 2] (nessun testo: scansione)\n\n[…altre 2 pagine non incluse in questo estratto]",
    );
  });
  it("estimates its size", () => {
    expect(skeletonEstimate(index, 3)).toBe(3 + 0 + 3 + 3 + 4 * 16);
  });
});

describe("context", () => {
  const open = (pages: PageText[], current: number) => {
    fake.handle("extract_document_pages", () => pages);
    useAppStore.setState({
      currentFile: "/docs/contratto.pdf",
      currentPage: current,
      pdfInfo: { page_count: pages.length, title: null, author: null, subject: null, file_size: 1 },
    });
  };
  const user = (content: string) => ({ messages: [{ role: "user", content }] });

  it("has a header, the page on screen and the passages of other pages", async () => {
    open([pageOf(0, "premesse generali"), pageOf(1, "il canone mensile è di mille euro"), pageOf(2, "firma")], 0);
    const context = await buildContext(user("quanto è il canone?"));
    expect(context).toBe(
      [
        "Document: contratto.pdf\nPages: 3\nCurrent page: 1\nPages you already read: none yet",
        "[Page 1 — the one on screen]\npremesse generali",
        "[Page 2 — relevant passage]\nil canone mensile è di mille euro",
      ].join("\n\n"),
    );
    expect(lastContextSummary()).toEqual({ pages: [0, 1], pageCount: 3, scanned: false });
    // The page on screen now counts as read; passages do not.
    expect(await buildContext(user(" "))).toContain("Pages you already read: 1");
  });

  it("does not repeat the page on screen as a passage, and flags scans", async () => {
    open([pageOf(0, "canone"), pageOf(1, ""), pageOf(2, ""), pageOf(3, ""), pageOf(4, "")], 0);
    const context = (await buildContext(user("canone")))!;
    expect(context).not.toContain("relevant passage");
    expect(context).toContain("it is a scan. Suggest run_ocr");
  });

  it("falls back to one line when the index cannot be built", async () => {
    open([], 0);
    useAppStore.setState({ pdfInfo: { page_count: 2, title: null, author: null, subject: null, file_size: 1 } });
    fake.handle("extract_document_pages", () => {
      throw { kind: "Pdf", message: "rotto" };
    });
    expect(await buildContext(user("x"))).toBe(
      "Document: contratto.pdf. The text index could not be built — use the tools to read the document.",
    );
  });

  it("shares one build between callers", async () => {
    open([pageOf(0, "a b c")], 0);
    const s = takeState();
    await Promise.all([buildContext(user("x")), buildContext(user("y"))]);
    expect(fake.callsOf("extract_document_pages")).toHaveLength(1);
    expect(s.index).not.toBeNull();
  });

  it("reads the document it is asked for, with the page its own tab shows, whatever tab is shown", async () => {
    fake.handle("extract_document_pages", (args) => {
      const r = args.request as { path: string };
      return r.path === "/docs/contratto.pdf" ? [pageOf(0, "premesse"), pageOf(1, "il canone mensile")] : [pageOf(0, "dati riservati")];
    });
    const info = (n: number) => ({ page_count: n, title: null, author: null, subject: null, file_size: 1 });
    useAppStore.setState({
      currentFile: "/docs/altro.pdf",
      currentPage: 0,
      pdfInfo: info(1),
      openTabs: [
        { path: "/docs/contratto.pdf", currentPage: 1, pdfInfo: info(2) },
        { path: "/docs/altro.pdf", currentPage: 0, pdfInfo: info(1) },
      ] as unknown as ReturnType<typeof useAppStore.getState>["openTabs"],
    });
    const context = (await buildContext(user("premesse"), "/docs/contratto.pdf"))!;
    expect(context).toBe(
      [
        "Document: contratto.pdf\nPages: 2\nCurrent page: 2\nPages you already read: none yet",
        "[Page 2 — the one on screen]\nil canone mensile",
        "[Page 1 — relevant passage]\npremesse",
      ].join("\n\n"),
    );
    expect(fake.callsOf("extract_document_pages").map((a) => (a.request as { path: string }).path)).toEqual(["/docs/contratto.pdf"]);
  });

  it("has no context without an open document", async () => {
    useAppStore.setState({ currentFile: null });
    expect(await buildContext(user("x"))).toBeNull();
  });
});
