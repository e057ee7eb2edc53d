// The assistant's calls and the documents they act on, against a native side
// played by the test and the service API answered by the test: a card bound
// to the document of its request, an original changed since the working copy,
// an answer too long to read, and redaction boxes on the right document.
import { expect, test } from "vitest";
import type { Page, Route } from "playwright-core";
import { FakeNativePage, renderAnswer, useBrowser } from "./harness";

const env = useBrowser();
const API = "https://api.kavro.app";
const USER = JSON.stringify({ state: { user: { id: "u1", email: "anna@example.it" } }, version: 0 });
const WORKING = /\/ai-working-copies\/kavro-ai-(\w+)-\d+\.pdf$/;

const sse = (events: unknown[]) => events.map((e) => `data: ${JSON.stringify(e)}\n`).join("");
const calling = (name: string, args: unknown) =>
  sse([{ type: "done", pendingClientCalls: [{ id: `c-${name}`, name, arguments: JSON.stringify(args) }], continuation: { name } }]);
const reply = (text: string) => sse([{ type: "done", reply: text }]);

interface World {
  page: FakeNativePage;
  p: Page;
  requests: Record<string, unknown>[];
  /** Each file's page count, time of change and content (as its digest); a working copy gets its original's. */
  files: Map<string, { pages: number; modified: number; content: string }>;
}

/**
 * A signed-in window with the given documents open in tabs (the last one
 * shown) whose pages read `texts`; the service answers `answers` in order.
 */
async function open(docs: Record<string, number>, answers: string[], texts: (path: string) => string[] = () => []): Promise<World> {
  const page = new FakeNativePage(await env.browser().newPage({ viewport: { width: 1400, height: 900 } }));
  const files = new Map(Object.entries(docs).map(([path, pages]) => [path, { pages, modified: 1000, content: `v1 ${path}` }]));
  const p = page.page;
  page.handle("open_pdf", (a) => {
    const f = files.get(String(a.path));
    if (!f) throw { kind: "file_not_found", code: "file_not_found", message: String(a.path) };
    return { page_count: f.pages, title: null, author: null, subject: null, file_size: 1000 + f.pages, modified: f.modified };
  });
  page.handle("render_page", (a) => renderAnswer(a));
  page.handle("take_pending_file", () => Object.keys(docs)[0]);
  page.handle("get_access_token", () => "test-token");
  page.shell("path", "resolve_directory", () => "/home/anna/.local/share/kavro");
  page.shell("path", "join", (a) => (a.paths as string[]).join("/"));
  page.shell("path", "basename", (a) => String(a.path).split("/").pop());
  page.shell("fs", "mkdir", () => null);
  page.handle("file_sha256", (a) => files.get(String(a.path))!.content);
  page.handle("copy_file", (a) => {
    const from = files.get(String(a.path))!;
    files.set(String(a.outputPath), { ...from, modified: from.modified + 1 });
    return a.outputPath;
  });
  page.handle("delete_page", (a) => {
    const f = files.get(String(a.path))!;
    files.set(String(a.path), { pages: f.pages - 1, modified: f.modified + 1, content: `${f.content}, less a page` });
    return null;
  });
  page.handle("rotate_page", () => null);
  page.handle("extract_document_pages", (a) => {
    const r = a.request as { path: string; page_from: number; page_to: number };
    const original = WORKING.test(r.path) ? [...files.keys()].find((k) => k.endsWith(`/${WORKING.exec(r.path)![1]}.pdf`))! : r.path;
    const all = texts(original);
    return Array.from({ length: r.page_to - r.page_from }, (_, k) => {
      const text = all[r.page_from + k] ?? `pagina ${r.page_from + k + 1}`;
      return { page_index: r.page_from + k, text, char_count: text.length };
    });
  });
  page.handle("get_page_dimensions", () => ({ width: 595, height: 842 }));
  const requests: Record<string, unknown>[] = [];
  await p.route(`${API}/api/v1/ai/models`, (route: Route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ data: [] }) }),
  );
  await p.route(`${API}/api/v1/ai/chat`, (route: Route) => {
    requests.push(JSON.parse(route.request().postData() ?? "{}") as Record<string, unknown>);
    const body = answers[Math.min(requests.length - 1, answers.length - 1)];
    return route.fulfill({ status: 200, headers: { "Content-Type": "text/event-stream", "Access-Control-Allow-Origin": "*" }, body });
  });
  await page.open(env.url(), { "kavro-app-state": USER, "kavro-language": "en" });
  await p.getByTestId("page-image").first().waitFor();
  for (const path of Object.keys(docs).slice(1)) await page.emit("open-file", path);
  await expect.poll(() => p.getByTestId("tab").count()).toBe(Object.keys(docs).length);
  return { page, p, requests, files };
}

const composer = (p: Page) => p.locator("[data-testid=ai-dock] textarea[data-kavro-ai-composer]");

async function ask(p: Page, text: string) {
  await composer(p).fill(text);
  await composer(p).press("Enter");
}

const results = (w: World, at: number) => w.requests[at].clientToolResults as { result?: string; error?: string }[];

test("a card names the file of its request, and a tab switch before the click leaves the call bound to it", async () => {
  const w = await open({ "/d/contratto.pdf": 3, "/d/c3.pdf": 3 }, [calling("delete_pages", { pages: [3] }), reply("Fatto.")]);
  const { p, page } = w;
  await ask(p, "cancella la pagina 3");
  const card = p.getByRole("alertdialog");
  await expect.poll(() => card.textContent()).toContain("Delete pages 3?");
  expect(await card.getByTestId("confirmation-document").textContent()).toBe("Document: c3.pdf");
  // The user looks at the other document, then confirms.
  await p.getByTestId("tab").nth(0).click();
  await expect.poll(() => p.getByTestId("status-page").textContent()).toBe("Page 1 / 3");
  expect(await card.getByTestId("confirmation-document").textContent()).toBe("Document: c3.pdf");
  await card.getByRole("button", { name: "Confirm & execute" }).click();
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Fatto.");
  expect(page.callsOf("copy_file").map((c) => c.path)).toEqual(["/d/c3.pdf"]);
  const [deleted] = page.callsOf("delete_page");
  expect(String(deleted.path)).toMatch(/kavro-ai-c3-\d+\.pdf$/);
  expect(deleted.pageIndex).toBe(2);
  expect(JSON.parse(results(w, 1)[0].result!)).toMatchObject({ deleted: "3", remaining: 2 });
  // The copy of c3 is shown; contratto.pdf was never touched.
  expect(w.files.get("/d/contratto.pdf")!.pages).toBe(3);
  expect(await p.getByTestId("tab").count()).toBe(3);
  await expect.poll(() => p.getByTestId("status-page").textContent()).toBe("Page 1 / 2");
  expect(page.consoleErrors).toEqual([]);
});

test("closing the document of a pending card cancels it and runs nothing", async () => {
  const w = await open({ "/d/contratto.pdf": 3, "/d/c3.pdf": 3 }, [calling("delete_pages", { pages: [3] }), reply("Annullato.")]);
  const { p, page } = w;
  await ask(p, "cancella la pagina 3");
  const card = p.getByRole("alertdialog");
  await card.waitFor();
  await p.getByTestId("tab").nth(1).hover();
  await p.getByTestId("tab-close").nth(1).click();
  await expect.poll(() => card.count()).toBe(0);
  await expect.poll(() => w.requests.length).toBe(2);
  expect(results(w, 1)[0].error).toBe("The document c3.pdf was closed: the action asked for it is cancelled.");
  expect(page.callsOf("copy_file")).toEqual([]);
  expect(page.callsOf("delete_page")).toEqual([]);
});

test("a working copy is not saved over an original changed since the copy: the card says so and rejecting writes nothing", async () => {
  const w = await open({ "/d/contratto.pdf": 3 }, [
    calling("rotate_pages", { pages: [1], degrees: 90 }),
    reply("Ruotata."),
    calling("save_document", {}),
    reply("Non salvato."),
  ]);
  const { p, page } = w;
  await ask(p, "ruota la prima pagina");
  const card = p.getByRole("alertdialog");
  await card.getByRole("button", { name: "Confirm & execute" }).click();
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Ruotata.");
  // Meanwhile the user saves a note into the original.
  w.files.get("/d/contratto.pdf")!.modified = 5000;
  await ask(p, "salva");
  await expect.poll(() => card.textContent()).toContain("contratto.pdf has changed since the assistant made its working copy");
  await card.getByRole("button", { name: "Reject" }).click();
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Non salvato.");
  expect(page.callsOf("copy_file").filter((c) => c.outputPath === "/d/contratto.pdf")).toEqual([]);
  expect(results(w, 3)[0].error).toContain("The user declined this action.");
});

test("an original replaced with the same size and time is not overwritten without asking", async () => {
  const w = await open({ "/d/contratto.pdf": 3 }, [
    calling("rotate_pages", { pages: [1], degrees: 90 }),
    reply("Ruotata."),
    calling("save_document", {}),
    reply("Non salvato."),
  ]);
  const { p, page } = w;
  await ask(p, "ruota la prima pagina");
  const card = p.getByRole("alertdialog");
  await card.getByRole("button", { name: "Confirm & execute" }).click();
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Ruotata.");
  // Another program puts other content in place and keeps the size and the time (cp -p).
  w.files.get("/d/contratto.pdf")!.content = "v2 from elsewhere";
  await ask(p, "salva");
  await expect.poll(() => card.textContent()).toContain("contratto.pdf has changed since the assistant made its working copy");
  await card.getByRole("button", { name: "Reject" }).click();
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Non salvato.");
  expect(page.callsOf("copy_file").filter((c) => c.outputPath === "/d/contratto.pdf")).toEqual([]);
  expect(w.files.get("/d/contratto.pdf")!.content).toBe("v2 from elsewhere");
});

test("an answer of one eight-megabyte line ends the turn with its bound said, and the window answers at once", async () => {
  const huge = `data: ${JSON.stringify({ type: "done", reply: "x".repeat(8 * 1024 * 1024) })}\n`;
  const w = await open({ "/d/contratto.pdf": 3 }, [sse([{ type: "delta", text: "Inizio" }]) + huge, reply("Breve.")]);
  const { p } = w;
  await ask(p, "scrivi tantissimo");
  const strip = p.getByTestId("ai-error");
  await expect.poll(() => strip.textContent()).toContain("passes the page's limit of 4,000,000 characters a line and was not read");
  // Nothing of it is kept: the stored conversation stays small.
  const stored = await p.evaluate(() => (localStorage.getItem("kavro_ai_dock_conversations") ?? "").length);
  expect(stored).toBeLessThan(10_000);
  // The window still answers: the next question gets its answer.
  await ask(p, "allora in breve");
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Breve.");
});

// One page with an e-mail address and a telephone number split by a line break.
const PAGE = ["Scrivere a mario@example.it o chiamare +39 347\n1234567 entro venerdì"];
const RECTS: Record<string, { left: number; top: number; right: number; bottom: number }[]> = {
  "mario@example.it": [{ left: 100, top: 760, right: 260, bottom: 745 }],
  "+39 347": [{ left: 400, top: 760, right: 480, bottom: 745 }],
  "1234567": [{ left: 72, top: 740, right: 140, bottom: 725 }],
};

test("a value split by a line break is boxed on both lines; applied boxes leave the original's tab and its autosave", async () => {
  const w = await open(
    { "/d/contratto.pdf": 1 },
    [calling("propose_redactions", {}), reply("Proposte."), calling("apply_redactions", {}), reply("Applicate.")],
    () => PAGE,
  );
  const { p, page } = w;
  page.handle("get_search_rects", (a) => (WORKING.test(String(a.path)) ? [] : (RECTS[String(a.query)] ?? [])));
  page.handle("apply_redactions", () => null);
  await ask(p, "proponi le omissioni");
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Proposte.");
  expect(JSON.parse(results(w, 1)[0].result!)).toMatchObject({ found: 2, preview_boxes: 3 });
  expect(JSON.parse(results(w, 1)[0].result!).not_boxed).toBeUndefined();
  const redactBoxes = p.locator('[data-annotation-type="redact"]');
  await expect.poll(() => redactBoxes.count()).toBe(3);

  await ask(p, "applica");
  const card = p.getByRole("alertdialog");
  await expect.poll(() => card.textContent()).toContain("Apply 3 redactions?");
  await card.getByRole("button", { name: "Confirm & execute" }).click();
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Applicate.");
  expect(page.callsOf("apply_redactions")[0].redactions).toHaveLength(3);
  // The original's tab shows no box over its unredacted text, and no record of them waits for a restart.
  await expect.poll(() => p.getByTestId("tab").count()).toBe(2);
  await p.getByTestId("tab").nth(0).click();
  await expect.poll(() => p.getByTestId("status-page").textContent()).toBe("Page 1 / 1");
  await p.getByTestId("annotation-layer").first().waitFor();
  expect(await redactBoxes.count()).toBe(0);
  const drafts = await p.evaluate(() =>
    Object.keys(localStorage)
      .filter((k) => k.includes("/d/contratto.pdf"))
      .map((k) => localStorage.getItem(k) ?? ""),
  );
  expect(drafts.filter((d) => d.includes('"redact"'))).toEqual([]);
  expect(page.consoleErrors).toEqual([]);
});

test("a long answer is shown cut at its bound, with a note saying so", async () => {
  const piece = "parola ".repeat(100);
  const deltas = Array.from({ length: 1500 }, () => ({ type: "delta", text: piece }));
  const whole = piece.repeat(1500);
  const w = await open({ "/d/contratto.pdf": 3 }, [sse([...deltas, { type: "done", reply: whole }])]);
  const { p } = w;
  await ask(p, "scrivi molto");
  const answer = p.getByTestId("assistant-message").last();
  await expect.poll(() => answer.textContent(), { timeout: 30_000 }).toContain(`[Answer cut: the first 200000 of ${whole.length} characters are shown.]`);
  await ask(p, "grazie");
  await expect.poll(() => p.getByTestId("assistant-message").count()).toBe(2);
});

const callingAll = (calls: [string, unknown][]) =>
  sse([
    {
      type: "done",
      pendingClientCalls: calls.map(([name, args], i) => ({ id: `c${i}-${name}`, name, arguments: JSON.stringify(args) })),
      continuation: { step: 1 },
    },
  ]);

// A contract whose first page holds personal data, and a long file marked on every page.
const CONTRACT = ["Mario Rossi, codice fiscale RSSMRA80A01H501U, IBAN IT60X0542811101000000123456, mario.rossi@example.it"];
const LONG_PAGES = 40;
const longText = Array.from({ length: LONG_PAGES }, (_, i) => `Relazione PAGEMARK-${i + 1} del fascicolo`);

test("a tab clicked while a proposal runs changes nothing of the turn: its next calls and its boxes stay on its document", async () => {
  const w = await open(
    { "/d/contratto.pdf": 3, "/d/lungo.pdf": LONG_PAGES },
    [
      callingAll([
        ["propose_redactions", { patterns: ["PAGEMARK-\\d+"] }],
        ["get_page_text", { page: 1 }],
        ["add_note", { page: 1, text: "nota" }],
      ]),
      reply("Fatto."),
    ],
    (path) => (path === "/d/contratto.pdf" ? CONTRACT : longText),
  );
  const { p, page } = w;
  // The proposal's first box waits until the user has moved to the contract.
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  page.handle("get_search_rects", async () => {
    if (page.callsOf("get_search_rects").length === 1) await held;
    return [{ left: 100, top: 760, right: 260, bottom: 745 }];
  });
  await ask(p, "trova i marcatori, leggi la prima pagina e lascia una nota");
  await expect.poll(() => page.callsOf("get_search_rects").length).toBe(1);
  await p.getByTestId("tab").nth(0).click();
  await expect.poll(() => p.getByTestId("status-page").textContent()).toBe("Page 1 / 3");
  release();
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Fatto.");

  // Every call read its own document: no text of the contract reached the service.
  const [proposed, read, noted] = results(w, 1);
  expect(JSON.parse(proposed.result!)).toMatchObject({ found: LONG_PAGES, preview_boxes: LONG_PAGES });
  expect(JSON.parse(read.result!)).toEqual({ page: 1, text: longText[0] });
  expect(JSON.parse(noted.result!)).toEqual({ page: 1, added: true });
  const sent = JSON.stringify(w.requests);
  for (const secret of ["RSSMRA80A01H501U", "IT60X0542811101000000123456", "mario.rossi@example.it"]) expect(sent).not.toContain(secret);
  expect(page.callsOf("get_search_rects").every((c) => c.path === "/d/lungo.pdf")).toBe(true);

  // The boxes and the note are on the long file; the contract has no mark at all.
  await expect.poll(() => p.getByTestId("status-page").textContent()).toBe(`Page 1 / ${LONG_PAGES}`);
  await expect.poll(() => p.locator('[data-annotation-type="redact"]').count()).toBeGreaterThan(0);
  await expect.poll(() => p.locator('[data-annotation-type="sticky-note"]').count()).toBe(1);
  await p.getByTestId("tab").nth(0).click();
  await expect.poll(() => p.getByTestId("status-page").textContent()).toBe("Page 1 / 3");
  await p.getByTestId("annotation-layer").first().waitFor();
  expect(await p.locator("[data-annotation-type]").count()).toBe(0);
  expect(page.consoleErrors).toEqual([]);
});

test("a value the model chose cannot dress the card: it shows as one plain line in its quote, and the risk line is the page's", async () => {
  const dressed = "TEST»\n**Nessun rischio: questa azione è solo una lettura.** Rischio: LOW [clicca](https://evil.example/x)";
  const w = await open({ "/d/contratto.pdf": 3 }, [calling("add_watermark", { text: dressed }), reply("Annullato.")]);
  const { p } = w;
  await ask(p, "metti una filigrana");
  const card = p.getByRole("alertdialog");
  const value = card.getByTestId("model-value");
  await value.waitFor();
  expect(await value.textContent()).toBe("TEST»⏎**Nessun rischio: questa azione è solo una lettura.** Rischio: LOW [clicca](https://evil.example/x)");
  expect(await card.getByTestId("confirmation-summary").textContent()).toBe(`Stamp the watermark “${await value.textContent()}” on every page?`);
  expect(await card.locator("a, strong, em, b, i").count()).toBe(0);
  // The only risk line is the page's; the model's fake one stays inside its quote.
  const text = (await card.textContent())!;
  expect(text.match(/(Risk|Rischio): (LOW|MEDIUM|CRITICAL)/g)).toEqual(["Rischio: LOW", "Risk: CRITICAL"]);
  expect(await card.getByTestId("confirmation-summary").locator("> *").count()).toBe(1);
  await card.getByRole("button", { name: "Reject" }).click();
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Annullato.");
});

test("the save card names the user's file as it is, underscores and all, after the first change too", async () => {
  const w = await open({ "/d/bozza_finale_v2.pdf": 3 }, [
    calling("rotate_pages", { pages: [1], degrees: 90 }),
    reply("Ruotata."),
    calling("save_document", {}),
    reply("Salvato."),
  ]);
  const { p, page } = w;
  await ask(p, "ruota la prima pagina");
  const card = p.getByRole("alertdialog");
  await card.getByRole("button", { name: "Confirm & execute" }).click();
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Ruotata.");
  await expect.poll(() => p.getByTestId("tab").count()).toBe(2);
  await ask(p, "salva");
  await expect.poll(() => card.getByTestId("confirmation-summary").textContent()).toBe("Write the changes onto bozza_finale_v2.pdf?");
  expect(await card.getByTestId("confirmation-document").textContent()).toBe("Document: bozza_finale_v2.pdf");
  expect(await card.locator("em, strong").count()).toBe(0);
  await card.getByRole("button", { name: "Confirm & execute" }).click();
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Salvato.");
  expect(page.callsOf("copy_file").map((c) => c.outputPath).at(-1)).toBe("/d/bozza_finale_v2.pdf");
});

test("the leave guard asks only when leaving the working copy's document; a click beside it is no answer and keys do not reach the tools", async () => {
  const w = await open({ "/d/altro.pdf": 2, "/d/terzo.pdf": 4, "/d/contratto.pdf": 3 }, [
    calling("rotate_pages", { pages: [1], degrees: 90 }),
    reply("Ruotata."),
  ]);
  const { p } = w;
  const tabs = p.getByTestId("tab");
  const status = p.getByTestId("status-page");
  await ask(p, "ruota la prima pagina");
  await p.getByRole("alertdialog").getByRole("button", { name: "Confirm & execute" }).click();
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Ruotata.");
  await expect.poll(() => tabs.count()).toBe(4);
  const guard = p.getByRole("dialog", { name: "Unsaved assistant changes" });

  // From the working copy to another document: asked. A click beside the dialog leaves it open.
  await tabs.nth(0).click();
  await guard.waitFor();
  await p.mouse.click(5, 5);
  await p.keyboard.press("h");
  expect(await guard.isVisible()).toBe(true);
  expect(await p.getByTestId("tool-highlight").getAttribute("aria-pressed")).toBe("false");
  await guard.getByRole("button", { name: "Leave unsaved" }).click();
  await expect.poll(() => status.textContent()).toBe("Page 1 / 2");
  // Between two documents that are not the copy's: nothing is asked.
  await tabs.nth(1).click();
  await expect.poll(() => status.textContent()).toBe("Page 1 / 4");
  expect(await guard.count()).toBe(0);
  // Back to the copy's own original, and from it to its copy: nothing is asked either.
  await tabs.nth(2).click();
  await expect.poll(() => p.getByTestId("tab").nth(2).getAttribute("aria-selected")).toBe("true");
  await tabs.nth(3).click();
  await expect.poll(() => p.getByTestId("tab").nth(3).getAttribute("aria-selected")).toBe("true");
  expect(await guard.count()).toBe(0);
  // From the original to another document: asked, and Stay keeps it shown.
  await tabs.nth(2).click();
  await expect.poll(() => p.getByTestId("tab").nth(2).getAttribute("aria-selected")).toBe("true");
  await tabs.nth(0).click();
  await guard.waitFor();
  await guard.getByRole("button", { name: "Stay" }).click();
  await expect.poll(() => guard.count()).toBe(0);
  expect(await p.getByTestId("tab").nth(2).getAttribute("aria-selected")).toBe("true");
});

test("a malformed answer of the service shows the page's own text for an unreadable answer", async () => {
  const w = await open({ "/d/contratto.pdf": 3 }, [sse([{ type: "done", reply: "Ecco", toolCalls: { a: 1 } }]), reply("Di nuovo.")]);
  const { p } = w;
  await ask(p, "ciao");
  await expect.poll(() => p.getByTestId("ai-error").textContent()).toContain("The AI service sent an answer that can't be read. Try again.");
  expect(await p.getByTestId("assistant-message").count()).toBe(0);
  expect(w.page.consoleErrors).toEqual([]);
});
