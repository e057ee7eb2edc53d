import { beforeEach, describe, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "../shell/fakeNative";
import { reloadLanguage } from "../i18n";
import { useAppStore } from "../stores/app";
import { useAnnotationStore } from "../stores/annotations";
import { buildClientTools, needsConfirmation, redactionOutcome, toolAllowed, toolOffer, type ClientTool } from "./clientTools";
import type { ChatMode } from "./chatStorage";
import { peekState, resetState, takeState } from "./documentState";
import { RESULT_LIMIT, resultText } from "./toolSteps";

let fake: FakeNative;
let tools: ClientTool[];
// Each file's content as its digest tells it; a copy takes its source's.
let digests: Map<string, string>;
const tool = (name: string) => tools.find((x) => x.name === name)!;
const run = async (name: string, args: Record<string, unknown> = {}) => JSON.parse(await tool(name).execute(args));
const info = (pages: number) => ({ page_count: pages, title: "T", author: null, subject: null, file_size: 1 });
const ORIGINAL = "/home/u/Contratto.PDF";

function openDocument(pages: number) {
  useAppStore.setState({
    openTabs: [],
    activeTabIndex: -1,
    currentFile: ORIGINAL,
    pdfInfo: info(pages),
    currentPage: 0,
    searchOpen: false,
  });
  fake.handle("open_pdf", () => info(pages));
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("kavro-language", "en");
  reloadLanguage();
  resetState();
  // The store holds the marks of the document shown, as the tabs hand it over.
  useAnnotationStore.setState({ annotations: new Map(), byFile: new Map(), currentPath: ORIGINAL, undoStack: [], redoStack: [] });
  fake = installFakeNative();
  fake.shell("path", "resolve_directory", () => "/home/u/.local/share/kavro");
  fake.shell("path", "join", (a) => (a.paths as string[]).join("/"));
  fake.shell("path", "basename", (a) => (a.path as string).split("/").pop());
  fake.shell("fs", "mkdir", () => null);
  fake.shell("fs", "remove", () => null);
  digests = new Map();
  fake.handle("file_sha256", (a) => digests.get(String(a.path)) ?? "v1");
  fake.handle("copy_file", (a) => {
    digests.set(String(a.outputPath), digests.get(String(a.path)) ?? "v1");
    return null;
  });
  for (const cmd of ["rotate_page", "delete_page", "reorder_pages", "insert_blank_page", "add_watermark"])
    fake.handle(cmd, () => null);
  tools = buildClientTools();
  openDocument(10);
});

describe("the offer", () => {
  it("offers thirty tools with closed schemas; only the skim asks for approval", () => {
    expect(tools).toHaveLength(30);
    const offer = toolOffer(tools, "agent");
    expect(offer.every((o) => (o.parameters as { additionalProperties: boolean }).additionalProperties === false)).toBe(true);
    expect(offer.filter((o) => o.requiresApproval).map((o) => o.name)).toEqual(["summarize_document"]);
    expect(tools.filter((x) => x.risk === "critical")).toHaveLength(14);
  });

  it("offers only the tools the mode lets the model run", () => {
    const names = (mode: ChatMode) => toolOffer(tools, mode).map((o) => o.name);
    expect(names("info")).toEqual([]);
    expect(names("plan")).toEqual(tools.filter((x) => x.kind === "read").map((x) => x.name));
    expect(names("plan")).toContain("find_passages");
    expect(names("plan")).not.toContain("apply_redactions");
    expect(names("agent")).toHaveLength(30);
    expect(names("bypass")).toHaveLength(30);
  });

  it.each([
    ["info", "get_page_text", false, false],
    ["info", "go_to_page", false, false],
    ["plan", "get_page_text", true, false],
    ["plan", "rotate_pages", false, true],
    ["plan", "highlight", false, false],
    ["agent", "summarize_document", true, true],
    ["bypass", "summarize_document", true, false],
    ["bypass", "delete_pages", true, true],
    ["agent", "highlight", true, false],
  ] as [ChatMode, string, boolean, boolean][])("in %s mode %s: allowed %s, asks %s", (mode, name, allowed, asks) => {
    expect(toolAllowed(tool(name), mode)).toBe(allowed);
    expect(needsConfirmation(tool(name), mode)).toBe(asks);
  });
});

describe("writing to the working copy", () => {
  it("rotates the pages in range, ascending, on one copy in the application's folder", async () => {
    const result = await run("rotate_pages", { pages: [3, 1, 3, 99], degrees: 90 });
    expect(result).toEqual({ rotated: "1, 3", degrees: 90, saved: false });
    const [copy] = fake.callsOf("copy_file");
    expect(copy.path).toBe(ORIGINAL);
    expect(copy.outputPath).toMatch(/^\/home\/u\/\.local\/share\/kavro\/ai-working-copies\/kavro-ai-Contratto-\d+\.pdf$/);
    expect(fake.callsOf("rotate_page")).toEqual([
      { path: copy.outputPath, pageIndex: 0, degrees: 90, outputPath: copy.outputPath },
      { path: copy.outputPath, pageIndex: 2, degrees: 90, outputPath: copy.outputPath },
    ]);
    expect(useAppStore.getState().currentFile).toBe(copy.outputPath);
    // A second write goes to the same copy.
    await run("insert_blank_page", { after_page: 2 });
    expect(fake.callsOf("copy_file")).toHaveLength(1);
    expect(fake.callsOf("insert_blank_page")[0]).toMatchObject({ path: copy.outputPath, afterIndex: 1 });
  });

  it("refuses pages out of range and bad degrees before copying", async () => {
    await expect(tool("rotate_pages").execute({ pages: [0, 99], degrees: 90 })).rejects.toThrow(
      "Invalid page number. The document has 10 pages.",
    );
    await expect(tool("rotate_pages").execute({ pages: [1], degrees: 45 })).rejects.toThrow(
      "Rotation can only be 90, 180 or 270 degrees.",
    );
    expect(fake.callsOf("copy_file")).toHaveLength(0);
    expect(peekState()?.dirty ?? false).toBe(false);
  });

  it("deletes from the highest page down", async () => {
    expect(await run("delete_pages", { pages: [2, 5] })).toEqual({ deleted: "2, 5", remaining: 8, saved: false });
    expect(fake.callsOf("delete_page").map((a) => a.pageIndex)).toEqual([4, 1]);
  });

  it("reorders only with every page once", async () => {
    openDocument(3);
    expect(await run("reorder_pages", { order: [2, 1, 3] })).toEqual({ order: "2, 1, 3", saved: false });
    expect(fake.callsOf("reorder_pages")[0].newOrder).toEqual([1, 0, 2]);
    await expect(tool("reorder_pages").execute({ order: [1, 2] })).rejects.toThrow(
      "The new order must list all 3 pages, each exactly once.",
    );
  });

  it("fails with the native message and leaves a failed copy clean", async () => {
    fake.handle("copy_file", () => {
      throw { kind: "Io", code: "io", message: "Disco pieno" };
    });
    await expect(tool("compress").execute({})).rejects.toThrow("Disco pieno");
    expect(takeState().dirty).toBe(false);
  });

  it("stamps a watermark with held values", async () => {
    await run("add_watermark", { text: "  BOZZA ", opacity: 7, color: "red", position: "top-left" });
    const [args] = fake.callsOf("add_watermark");
    expect(args).toMatchObject({ watermarkText: "BOZZA", opacity: 1, color: "#888888", position: "top-left", fontSize: 48 });
    await expect(tool("add_watermark").execute({ text: " " })).rejects.toThrow("The watermark text is missing.");
  });

  it("saves over the original once, then has nothing to save, and keeps the copy and its tab", async () => {
    await run("rotate_pages", { pages: [1], degrees: 180 });
    const copy = takeState().workingPath;
    expect(await run("save_document")).toEqual({ saved: true, file: ORIGINAL });
    expect(fake.callsOf("copy_file")[1]).toEqual({ path: copy, outputPath: ORIGINAL });
    expect(fake.calls.filter((c) => c.shell === "fs" && c.cmd === "remove")).toEqual([]);
    expect(useAppStore.getState().openTabs.map((t) => t.path)).toEqual([copy, ORIGINAL]);
    expect(useAppStore.getState().currentFile).toBe(ORIGINAL);
    expect(await run("save_document")).toEqual({ saved: false, reason: "no changes to save" });
    expect(fake.callsOf("copy_file")).toHaveLength(2);
  });

  it("refuses an OCR language that is not a Tesseract code", async () => {
    await expect(tool("run_ocr").execute({ language: "ita; rm -rf /" })).rejects.toThrow("Unsupported OCR language");
    expect(fake.callsOf("copy_file")).toHaveLength(0);
  });

  it("shows the full paths of the files a merge will read", () => {
    expect(tool("merge_with").confirm!({ paths: ["/a/uno.pdf", "/b/due.pdf"] })).toBe(
      "Append /a/uno.pdf, /b/due.pdf to the document?",
    );
  });

  it("returns a cancelled dialog as a result, running nothing", async () => {
    fake.shell("dialog", "open", () => null);
    fake.handle("compare_pdfs", () => ({ diffs: [] }));
    expect(await run("compare_with")).toEqual({ cancelled: true });
    expect(fake.callsOf("compare_pdfs")).toHaveLength(0);
  });
});

describe("a signed document", () => {
  const redactBox = () =>
    useAnnotationStore.setState({
      annotations: new Map([
        ["r1", { id: "r1", type: "redact", pageIndex: 0, x: 0, y: 0, width: 0.5, height: 0.5, color: "#000000", opacity: 1, createdAt: 0, zIndex: 0 }],
      ]),
    });
  // The work that cannot keep signatures valid, and the command it would run.
  const cases: [string, Record<string, unknown>, string][] = [
    ["delete_pages", { pages: [2] }, "delete_page"],
    ["extract_pages", { pages: [1] }, "extract_pages"],
    ["merge_with", { paths: ["/a/uno.pdf"] }, "merge_pdfs"],
    ["compress", {}, "compress_pdf"],
    ["apply_redactions", {}, "apply_redactions"],
  ];

  it.each(cases)("%s asks with the signed-file warning first; without a yes it runs nothing", async (name, args, cmd) => {
    redactBox();
    // Only the appended file is signed: one signed input is enough to ask.
    fake.handle("verify_pdf_signature", (a) => (a.path === (name === "merge_with" ? "/a/uno.pdf" : ORIGINAL) ? [{ integrity: "intact" }] : []));
    fake.handle(cmd, () => null);
    fake.shell("dialog", "save", () => "/out/copia.pdf");
    expect(await run(name, args)).toMatchObject({ cancelled: true });
    expect(fake.callsOf("verify_pdf_signature").length).toBeGreaterThan(0);
    expect(fake.callsOf(cmd)).toHaveLength(0);
    expect(fake.callsOf("copy_file")).toHaveLength(0);
    expect(fake.calls.filter((c) => c.shell === "dialog")).toHaveLength(0);
    expect(useAnnotationStore.getState().annotations.size).toBe(1);
  });

  it.each(cases)("%s on an unsigned document runs without asking", async (name, args, cmd) => {
    redactBox();
    fake.handle("verify_pdf_signature", () => []);
    fake.handle(cmd, () => (cmd === "compress_pdf" ? 0 : null));
    fake.handle("extract_document_pages", () => [{ page_index: 0, text: "testo", char_count: 5 }]);
    fake.shell("dialog", "save", () => "/out/copia.pdf");
    expect(await run(name, args)).not.toMatchObject({ cancelled: true });
    expect(fake.callsOf(cmd)).toHaveLength(1);
  });
});

describe("a certified document", () => {
  // Work appended as a revision, which a certification forbids (they reach the pages).
  const cases: [string, Record<string, unknown>, string][] = [
    ["rotate_pages", { pages: [1], degrees: 90 }, "rotate_page"],
    ["run_ocr", {}, "ocr_pdf"],
  ];
  it.each(cases)("%s asks first on a certified file; without a yes it runs nothing", async (name, args, cmd) => {
    fake.handle("verify_pdf_signature", () => [{ integrity: "intact", revision_appendable: true, certification_level: 3 }]);
    fake.handle(cmd, () => null);
    expect(await run(name, args)).toMatchObject({ cancelled: true });
    expect(fake.callsOf(cmd)).toHaveLength(0);
    expect(fake.callsOf("copy_file")).toHaveLength(0);
  });
  it.each(cases)("%s on a signed file that takes a revision runs without asking", async (name, args, cmd) => {
    fake.handle("verify_pdf_signature", () => [{ integrity: "intact", revision_appendable: true, certification_level: null }]);
    fake.handle(cmd, () => null);
    expect(await run(name, args)).not.toMatchObject({ cancelled: true });
    expect(fake.callsOf(cmd).length).toBeGreaterThan(0);
  });
});

describe("reading and marking", () => {
  const pages = (texts: string[]) =>
    fake.handle("extract_document_pages", () => texts.map((text, i) => ({ page_index: i, text, char_count: text.length })));

  // One page with one address, proposed as one box over its upper left quarter.
  const proposeOverAddress = async (args: Record<string, unknown> = {}) => {
    openDocument(1);
    pages(["Scrivere a mario@example.it"]);
    fake.handle("get_search_rects", () => [{ left: 0, top: 800, right: 250, bottom: 400 }]);
    fake.handle("get_page_dimensions", () => ({ width: 500, height: 800 }));
    await run("propose_redactions", args);
  };

  it("holds the passage limit within 1 to 10", async () => {
    pages(Array.from({ length: 10 }, () => "canone ".repeat(20)));
    expect(await run("find_passages", { query: "canone", limit: 50 })).toHaveLength(10);
    expect(await run("find_passages", { query: "canone", limit: 0 })).toHaveLength(5);
  });

  it("highlights the first fifty pages of the matches", async () => {
    openDocument(60);
    fake.handle("search_pdf", () =>
      Array.from({ length: 60 }, (_, i) => ({ page_index: i, snippet: "x", match_start: 0, match_len: 1 })),
    );
    fake.handle("get_search_rects", () => [{ left: 100, top: 700, right: 200, bottom: 680 }]);
    fake.handle("get_page_dimensions", () => ({ width: 500, height: 800 }));
    const result = await run("highlight", { query: "x" });
    expect(result.highlighted).toBe(50);
    expect(result.truncated_pages).toBe(10);
    const marks = [...useAnnotationStore.getState().annotations.values()];
    expect(marks).toHaveLength(50);
    expect(marks[0]).toMatchObject({ type: "highlight", pageIndex: 0, opacity: 0.35 });
    const box = [marks[0].x, marks[0].y, marks[0].width, marks[0].height];
    [0.2, 0.125, 0.2, 0.025].forEach((v, i) => expect(box[i]).toBeCloseTo(v, 9));
    expect(marks[0].id).toMatch(/^ai_/);
    expect(await run("clear_highlights")).toEqual({ removed: 50 });
  });

  it("caps a page's blocks at 120", async () => {
    fake.handle("get_text_blocks", () =>
      Array.from({ length: 300 }, (_, i) => ({ text: `b${i}`, x: 1.4, y: 2.6, width: 3, height: 4 })),
    );
    const blocks = await run("get_text_blocks", { page: 1 });
    expect(blocks).toHaveLength(120);
    expect(blocks[0]).toEqual({ text: "b0", x: 1, y: 3, w: 3, h: 4 });
  });

  it("reads signature spots from the last page back, at most thirty pages", async () => {
    openDocument(100);
    pages(Array.from({ length: 100 }, () => "testo"));
    fake.handle("get_text_blocks", () => []);
    fake.handle("get_page_dimensions", () => ({ width: 500, height: 800 }));
    await run("propose_signature_fields");
    const read = fake.callsOf("get_text_blocks").map((a) => a.pageIndex);
    expect(read).toHaveLength(30);
    expect(read[0]).toBe(99);
    expect(read.at(-1)).toBe(70);
  });

  it("asks before the skim in agent mode with its size, and runs it in bypass mode without asking", async () => {
    pages(["a".repeat(3000), "b".repeat(3000)]);
    openDocument(2);
    await run("get_document_info");
    expect(tool("summarize_document").confirm!({})).toBe(
      "I will pass the model an extract of all 2 pages, about 1 thousand characters. Go ahead?",
    );
    const skeleton = await tool("summarize_document").execute({ chars_per_page: 50 });
    expect(skeleton).toBe(`[Pagina 1] ${"a".repeat(100)}\n\n[Pagina 2] ${"b".repeat(100)}`);
  });

  it("cuts long results with the Italian notice", () => {
    const long = resultText({ text: "x".repeat(7000) });
    expect(long.length).toBeGreaterThan(RESULT_LIMIT);
    expect(long).toMatch(/\n…\[risultato troncato: altri \d+ caratteri\. Chiedi una porzione più piccola\.\]$/);
  });

  it("proposes redaction boxes over personal data without removing anything", async () => {
    openDocument(1);
    pages(["Scrivere a mario@example.it"]);
    fake.handle("get_search_rects", () => [{ left: 0, top: 800, right: 250, bottom: 400 }]);
    fake.handle("get_page_dimensions", () => ({ width: 500, height: 800 }));
    const result = await run("propose_redactions", { entities: ["email", "unknown"] });
    expect(result).toMatchObject({ found: 1, preview_boxes: 1, by_entity: [{ entity: "email", count: 1 }] });
    expect(fake.callsOf("get_search_rects")[0]).toMatchObject({ query: "mario@example.it", mode: "contains" });
    const [box] = [...useAnnotationStore.getState().annotations.values()];
    expect(box).toMatchObject({ type: "redact", x: 0, y: 0, width: 0.5, height: 0.5, label: "email" });
    expect(fake.callsOf("apply_redactions")).toHaveLength(0);
  });

  it("answers null for a title or author the document lacks", async () => {
    pages(["testo"]);
    useAppStore.setState({ pdfInfo: { ...info(1), title: "", author: "" } });
    expect(await run("get_document_info")).toMatchObject({ title: null, author: null });
    useAppStore.setState({ pdfInfo: { ...info(1), title: "Contratto", author: "Anna" } });
    expect(await run("get_document_info")).toMatchObject({ title: "Contratto", author: "Anna" });
  });

  // An extra pattern that is also the label written in the box ("email"):
  // the label the redaction burnt in is no leftover.
  const labelPattern = { entities: ["email"], patterns: ["email"] };
  it.each([
    ["nothing is left", "Scrivere a", 1, undefined, {}],
    ["the address is still there", "Scrivere a mario@example.it", 0, [{ entity: "email", value: "mario@example.it", page: 1 }], {}],
    ["only the burnt-in label reads back", "Scrivere a\nemail", 1, undefined, labelPattern],
    ["the label and the address it covers", "Scrivere a mario@example.it\nemail", 0, [{ entity: "email", value: "mario@example.it", page: 1 }], labelPattern],
    ["the label and a word the pattern still finds", "Scrivere a email\nemail", 0, [{ entity: "pattern", value: "email", page: 1 }], labelPattern],
  ])("counts a box as redacted only when the detector finds nothing under it: %s", async (_, after, redacted, notRemoved, args) => {
    await proposeOverAddress(args);
    fake.handle("apply_redactions", () => null);
    pages([after]);
    const result = await run("apply_redactions");
    expect(fake.callsOf("apply_redactions")[0].redactions).toEqual([
      { page: 0, x: 0, y: 0, width: 0.5, height: 0.5, color: "#000000", label: "email" },
    ]);
    expect(result.redacted).toBe(redacted);
    expect(result.not_removed).toEqual(notRemoved);
    expect(result.warning === undefined).toBe(notRemoved === undefined);
    // The answer says removed only where nothing was left.
    expect(result.note === undefined).toBe(notRemoved !== undefined);
  });

  it("names the pictures the command blacked out whole instead of claiming a clean redaction", async () => {
    await proposeOverAddress();
    fake.handle("apply_redactions", () => ({ replaced_images: [{ page: 1, image: "Im0" }] }));
    pages(["Scrivere a\nemail"]);
    const result = await run("apply_redactions");
    expect(result.redacted).toBe(1);
    expect(result.replaced_images).toEqual([{ page: 1, image: "Im0" }]);
    expect(result.picture_warning).toContain("page 1: Im0");
    expect(result.note).not.toBe("Text and image pixels under the boxes are removed.");
  });

  it.each([
    ["nothing left", 3, [], 3, "Text and image pixels under the boxes are removed."],
    ["one box of three still holds text", 3, [0], 2, "Text and image pixels are removed under the other 2 boxes only."],
    ["two of three", 3, [0, 2, 2], 1, "Text and image pixels are removed under the other 1 box only."],
    ["every box still holds text", 2, [0, 1], 0, undefined],
  ])("the answer after applying never says removed for what was not: %s", (_, sent, failedBoxes, redacted, note) => {
    const left = failedBoxes.map((b) => ({ entity: "email" as const, value: `v${b}@example.it`, pageIndex: 0, box: b }));
    const out = redactionOutcome(sent, left);
    expect(out.redacted).toBe(redacted);
    expect(out.note).toBe(note);
    expect(JSON.stringify(out.not_removed ?? [])).toBe(JSON.stringify(left.map((l) => ({ entity: l.entity, value: l.value, page: 1 }))));
    expect(out.warning === undefined).toBe(failedBoxes.length === 0);
  });

  it("applies the boxes the page shows: hidden ones stay out, a turned one goes out as its upright bounds", async () => {
    openDocument(1);
    pages(["Scrivere a"]);
    fake.handle("get_page_dimensions", () => ({ width: 500, height: 800 }));
    fake.handle("apply_redactions", () => null);
    const base = { type: "redact" as const, pageIndex: 0, x: 0.4, y: 0.5, width: 0.2, height: 0.05, color: "#000000", opacity: 1, createdAt: 0 };
    useAnnotationStore.getState().addAnnotation({ ...base, id: "turned", rotation: 90 });
    useAnnotationStore.getState().addAnnotation({ ...base, id: "hidden", visible: false });
    expect(tool("apply_redactions").confirm!({})).toContain("1 redaction");
    const result = await run("apply_redactions");
    const [area] = fake.callsOf("apply_redactions")[0].redactions as Record<string, number>[];
    expect(fake.callsOf("apply_redactions")[0].redactions).toHaveLength(1);
    // 100 x 40 points turned a quarter: 40 x 100 points about the same centre.
    expect(area.width).toBeCloseTo(40 / 500, 9);
    expect(area.height).toBeCloseTo(100 / 800, 9);
    expect(area.x + area.width / 2).toBeCloseTo(0.5, 9);
    expect(area.y + area.height / 2).toBeCloseTo(0.525, 9);
    expect(result.redacted).toBe(1);
  });

  it("fails every tool without an open document", async () => {
    useAppStore.setState({ currentFile: null, pdfInfo: null });
    await expect(tool("get_document_info").execute({})).rejects.toThrow("No document is open.");
  });
});

describe("arguments, originals and found values", () => {
  const pages = (texts: string[]) =>
    fake.handle("extract_document_pages", () => texts.map((text, i) => ({ page_index: i, text, char_count: text.length })));

  it.each([
    ["a size that is not a number", { x: 0.1, y: 0.1, width: "wide", height: 0.1 }],
    ["a negative width", { x: 0.1, y: 0.1, width: -0.2, height: 0.1 }],
    ["a zero height", { x: 0.1, y: 0.1, width: 0.2, height: 0 }],
    ["a missing x", { y: 0.1, width: 0.2, height: 0.1 }],
    ["an infinite y", { x: 0.1, y: Infinity, width: 0.2, height: 0.1 }],
  ])("a signature field with %s is an argument error and places nothing", async (_, box) => {
    await expect(run("place_signature_field", { page: 1, ...box })).rejects.toThrow(
      "x, y, width and height must be numbers: x and y from 0 to 1, width and height above 0.",
    );
    expect(useAnnotationStore.getState().annotations.size).toBe(0);
  });

  it.each(["(unclosed", "[a-", "(?<=IT)\\d+", "(a)\\1"])("a search with the pattern %s, which the search cannot run, is an error, not zero matches", async (query) => {
    fake.handle("search_pdf", () => []);
    await expect(run("search_document", { query, mode: "regex" })).rejects.toThrow("Invalid regular expression:");
    expect(fake.callsOf("search_pdf")).toEqual([]);
  });

  it("a pattern the search can run is searched", async () => {
    fake.handle("search_pdf", () => []);
    expect(await run("search_document", { query: "IT\\d{11}|[A-Z]{6}", mode: "regex" })).toMatchObject({ matches: 0 });
    expect(fake.callsOf("search_pdf")).toHaveLength(1);
  });

  it("never writes the working copy over an original that changed since the copy, unless the card said so and it is still that one", async () => {
    let modified = 1000;
    fake.handle("open_pdf", () => ({ ...info(10), modified }));
    await run("rotate_pages", { pages: [1], degrees: 90 });
    const copy = takeState().workingPath;
    const save = tool("save_document");
    // The user saved a note into the original meanwhile.
    modified = 2000;
    await expect(run("save_document")).rejects.toThrow("Contratto.PDF changed after the assistant's working copy was made and was not overwritten.");
    expect(fake.callsOf("copy_file").filter((c) => c.outputPath === ORIGINAL)).toEqual([]);
    expect(await save.confirm!({}, ORIGINAL)).toContain("Contratto.PDF has changed since the assistant made its working copy");
    // Changed once more after the card: still not written.
    modified = 3000;
    await expect(run("save_document")).rejects.toThrow("was not overwritten");
    expect(await save.confirm!({}, ORIGINAL)).toContain("Overwrite it anyway?");
    expect(await run("save_document")).toEqual({ saved: true, file: ORIGINAL });
    expect(fake.callsOf("copy_file").filter((c) => c.outputPath === ORIGINAL)).toEqual([{ path: copy, outputPath: ORIGINAL }]);
  });

  it("asks before writing over an original replaced with the same size and time, and the card's yes holds for that content only", async () => {
    fake.handle("open_pdf", () => ({ ...info(10), modified: 1000 }));
    await run("rotate_pages", { pages: [1], degrees: 90 });
    const save = tool("save_document");
    // Another program put other content in place, keeping the size and the time (cp -p, rsync -t).
    digests.set(ORIGINAL, "v2");
    await expect(run("save_document")).rejects.toThrow("was not overwritten");
    expect(fake.callsOf("copy_file").filter((c) => c.outputPath === ORIGINAL)).toEqual([]);
    expect(await save.confirm!({}, ORIGINAL)).toContain("Contratto.PDF has changed since the assistant made its working copy");
    // Replaced again, still with the same size and time, after the card: the yes was for the other content.
    digests.set(ORIGINAL, "v3");
    await expect(run("save_document")).rejects.toThrow("was not overwritten");
    expect(await save.confirm!({}, ORIGINAL)).toContain("Overwrite it anyway?");
    expect(await run("save_document")).toEqual({ saved: true, file: ORIGINAL });
  });

  it("an unchanged original gets the plain card", async () => {
    fake.handle("open_pdf", () => ({ ...info(10), modified: 1000 }));
    await run("rotate_pages", { pages: [1], degrees: 90 });
    expect(await tool("save_document").confirm!({}, takeState().workingPath)).toBe("Write the changes onto Contratto.PDF?");
  });

  it("save as keeps the working copy's tab and file", async () => {
    await run("rotate_pages", { pages: [1], degrees: 90 });
    const copy = takeState().workingPath;
    fake.shell("dialog", "save", () => "/out/nuovo.pdf");
    expect(await run("save_as")).toEqual({ saved: true, file: "/out/nuovo.pdf" });
    expect(fake.calls.filter((c) => c.shell === "fs" && c.cmd === "remove")).toEqual([]);
    expect(useAppStore.getState().openTabs.map((t) => t.path)).toEqual([copy, "/out/nuovo.pdf"]);
  });

  // The page's search never matches across a line break: each line of the value is found on its own.
  const splitPhone = (found: Record<string, { left: number; top: number; right: number; bottom: number }[]>) => {
    openDocument(1);
    pages(["Chiamare +39 347\n1234567 entro venerdì"]);
    fake.handle("get_search_rects", (a) => found[String(a.query)] ?? []);
    fake.handle("get_page_dimensions", () => ({ width: 500, height: 800 }));
  };

  it("boxes both lines of a value split by a line break", async () => {
    splitPhone({
      "+39 347": [{ left: 300, top: 700, right: 400, bottom: 690 }],
      "1234567": [
        { left: 100, top: 300, right: 160, bottom: 290 },
        { left: 50, top: 680, right: 120, bottom: 670 },
      ],
    });
    const result = await run("propose_redactions", { entities: ["telefono"] });
    expect(result).toMatchObject({ found: 1, preview_boxes: 2 });
    expect(result.not_boxed).toBeUndefined();
    const boxes = [...useAnnotationStore.getState().annotations.values()].map((a) => [a.x, a.y]);
    // The second line's place right below the first, not the one further down the page.
    expect(boxes).toEqual([
      [0.6, 0.125],
      [0.1, 0.15],
    ]);
  });

  it("names a found value it cannot box, in the proposal and after applying", async () => {
    splitPhone({ "+39 347": [{ left: 300, top: 700, right: 400, bottom: 690 }] });
    const result = await run("propose_redactions", { entities: ["telefono"] });
    expect(result).toMatchObject({ found: 1, preview_boxes: 0, not_boxed: [{ entity: "telefono", value: "+39 347\n1234567", page: 1 }] });
    expect(result.not_boxed_warning).toContain("NOT removed");
    useAnnotationStore.getState().addAnnotation({
      id: "by-hand",
      type: "redact",
      pageIndex: 0,
      x: 0.1,
      y: 0.1,
      width: 0.1,
      height: 0.1,
      color: "#000000",
      opacity: 1,
      createdAt: 0,
    });
    fake.handle("apply_redactions", () => null);
    pages(["Chiamare +39 347\n1234567 entro venerdì"]);
    const applied = await run("apply_redactions");
    expect(applied.not_boxed).toEqual([{ entity: "telefono", value: "+39 347\n1234567", page: 1 }]);
  });

  it("the apply card counts the boxes of the document its call belongs to, whatever is shown", () => {
    useAnnotationStore.getState().setActiveFile(ORIGINAL);
    const box = { type: "redact" as const, pageIndex: 0, x: 0.1, y: 0.1, width: 0.1, height: 0.1, color: "#000000", opacity: 1, createdAt: 0 };
    useAnnotationStore.getState().addAnnotation({ ...box, id: "r1" });
    useAnnotationStore.getState().addAnnotation({ ...box, id: "r2" });
    useAnnotationStore.getState().setActiveFile("/home/u/altro.pdf");
    expect(tool("apply_redactions").confirm!({}, ORIGINAL)).toContain("Apply 2 redactions?");
    expect(tool("apply_redactions").confirm!({}, "/home/u/altro.pdf")).toContain("Apply 0 redactions?");
  });

  it("takes the applied boxes off the document they were drawn on before the copy is shown", async () => {
    openDocument(1);
    useAnnotationStore.getState().setActiveFile(ORIGINAL);
    pages(["Scrivere a mario@example.it"]);
    fake.handle("get_search_rects", () => [{ left: 0, top: 800, right: 250, bottom: 400 }]);
    fake.handle("get_page_dimensions", () => ({ width: 500, height: 800 }));
    fake.handle("apply_redactions", () => null);
    await run("propose_redactions", { entities: ["email"] });
    pages(["Scrivere a"]);
    await run("apply_redactions");
    const copy = takeState().workingPath;
    expect(useAnnotationStore.getState().currentPath).toBe(copy);
    expect([...(useAnnotationStore.getState().byFile.get(ORIGINAL)?.values() ?? [])]).toEqual([]);
  });
});
