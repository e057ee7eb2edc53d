import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "../shell/fakeNative";
import { reloadLanguage } from "../i18n";
import { setApiBaseUrl } from "../lib/pageConfig";
import { useAppStore } from "../stores/app";
import { startFakeService, type FakeService } from "../../browser-tests/fake-service";
import { LineSplitter, chat, pageTimeoutText, chatStream, chatUrl, listModels, parseStreamLine, type ChatStreamEvent } from "./transport";
import { resetState } from "./documentState";

let service: FakeService;
let fake: FakeNative;
let tokens: string[];

beforeAll(async () => {
  service = await startFakeService();
});
afterAll(() => service.close());

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("kavro-language", "en");
  reloadLanguage();
  service.requests.length = 0;
  setApiBaseUrl(service.origin + "/");
  resetState();
  useAppStore.setState({ currentFile: null, pdfInfo: null, currentPage: 0 });
  fake = installFakeNative();
  tokens = ["tok-1", "tok-2"];
  fake.handle("get_access_token", () => tokens[0]);
  fake.handle("refresh_access_token", () => {
    tokens.shift();
    return null;
  });
});

const send = { messages: [{ role: "user", content: "ciao" }], locale: "it", mode: "agent" as const };

async function streamed(): Promise<ChatStreamEvent[]> {
  const events: ChatStreamEvent[] = [];
  await chatStream(send, undefined, (e) => events.push(e));
  return events;
}

describe("requests", () => {
  it("posts JSON with the bearer token to the chat address without a double slash", async () => {
    service.script({ status: 200, json: { reply: "Salve" } });
    expect(chatUrl()).toBe(service.origin + "/api/v1/ai/chat");
    expect(await chat(send)).toEqual({ reply: "Salve" });
    const [req] = service.requests;
    expect(req.method).toBe("POST");
    expect(req.headers.authorization).toBe("Bearer tok-1");
    expect(req.headers["content-type"]).toBe("application/json");
    expect(JSON.parse(req.body)).toEqual(send);
  });

  it("refuses to send without a token", async () => {
    fake.handle("get_access_token", () => null);
    await expect(chat(send)).rejects.toThrow("Sign in to use the AI assistant.");
    expect(service.requests).toHaveLength(0);
  });

  it("renews the token once on a 401 and then gives the session text", async () => {
    service.script({ status: 401, json: {} });
    await expect(chat(send)).rejects.toThrow("Your session has expired. Sign in again to use the AI.");
    expect(fake.callsOf("refresh_access_token")).toHaveLength(1);
    expect(service.requests.map((r) => r.headers.authorization)).toEqual(["Bearer tok-1", "Bearer tok-2"]);
  });

  it("succeeds on the repeat after a renewal", async () => {
    service.script({ status: 401, json: {} }, { status: 200, json: { reply: "dopo" } });
    expect(await chat(send)).toEqual({ reply: "dopo" });
  });

  it.each([
    [500, { error: { code: "insufficient_funds" } }, "The AI credit for this workspace has run out."],
    [402, undefined, "The AI credit for this workspace has run out."],
    [403, {}, "You don't have permission to use the AI assistant."],
    [429, {}, "Too many requests. Wait a moment and try again."],
    [500, { error: { code: "unauthorized" } }, "Your session has expired. Sign in again to use the AI."],
    [503, undefined, "Couldn't reach the AI assistant (error 503). Try again."],
  ])("status %i with %j reads %j", async (status, json, text) => {
    service.script(json === undefined ? { status, text: "<html>" } : { status, json });
    await expect(chat(send)).rejects.toThrow(text);
    service.script({ status, ...(json === undefined ? { text: "x" } : { json }) });
    expect(await streamed()).toEqual([{ type: "error", error: text }]);
  });

  it("attaches the document context to a send but never to a follow-up", async () => {
    fake.handle("extract_document_pages", () => [{ page_index: 0, text: "pagina uno", char_count: 10 }]);
    useAppStore.setState({
      currentFile: "/d/x.pdf",
      pdfInfo: { page_count: 1, title: null, author: null, subject: null, file_size: 1 },
    });
    service.script({ status: 200, json: { reply: "r" } });
    await chat(send);
    await chat({ ...send, continuation: { step: 2 }, clientToolResults: [] });
    const [first, second] = service.requests.map((r) => JSON.parse(r.body));
    expect(first.context).toContain("Document: x.pdf");
    expect(second.context).toBeUndefined();
    expect(second.continuation).toEqual({ step: 2 });
  });
});

describe("event stream", () => {
  it("delivers events split across pieces, skipping comments, names, blanks and [DONE]", async () => {
    const enc = new TextEncoder();
    const euro = enc.encode('data: {"type":"delta","text":"€"}\n');
    service.script({
      stream: [
        ": a comment\nevent: message\n\n",
        'data:{"type":"delta","text":"Ci',
        'ao"}\n',
        euro.slice(0, 27),
        euro.slice(27),
        "data: [DONE]\n",
        "data: not json\n",
        'data: {"type":"done","reply":"Ciao€"}\n',
        'data: {"type":"delta","text":"dropped: no newline"}',
      ],
    });
    const events = await streamed();
    expect(events).toEqual([
      { type: "delta", text: "Ciao" },
      { type: "delta", text: "€" },
      { type: "done", reply: "Ciao€" },
    ]);
    expect(service.requests[0].headers.accept).toBe("text/event-stream");
  });

  it.each([
    ["stops before its closing event", { stream: ['data: {"type":"delta","text":"metà"}\n'] }, "The answer was interrupted before it was complete. Try again."],
    ["is cut mid-chunk", { stream: ['data: {"type":"delta","text":"metà"}\n', 'data: {"type":"del'], cut: true }, "The answer was interrupted before it was complete. Try again."],
    ["holds nothing readable", { stream: ["<html>proxy error</html>\n", "data: {not json\n"] }, "The AI service sent an answer that can't be read. Try again."],
  ])("ends a stream that %s with an error naming what happened", async (_, answer, text) => {
    service.script(answer);
    const events = await streamed();
    expect(events.at(-1)).toEqual({ type: "error", error: text });
    expect(events.filter((e) => e.type === "error")).toHaveLength(1);
  });

  it("ends a turn whose answer line passes the page's bound without reading the rest", async () => {
    const big = JSON.stringify({ type: "done", reply: "x".repeat(5_000_000) });
    service.script({ stream: ['data: {"type":"delta","text":"inizio"}\n', `data: ${big}\n`, 'data: {"type":"done","reply":"dopo"}\n'] });
    const events = await streamed();
    expect(events).toEqual([
      { type: "delta", text: "inizio" },
      { type: "error", error: "The service's answer passes the page's limit of 4,000,000 characters a line and was not read. Ask for a shorter answer." },
    ]);
  });

  it("says that a time limit is the page's own, not a status of the service", () => {
    expect(pageTimeoutText(90_000)).toBe(
      "No answer from the AI assistant within 90 seconds: the page stopped waiting (this is the page's own time limit, not an error of the service). Try again.",
    );
  });

  it("tells an unreachable service and an unreadable answer apart in the user's language", async () => {
    service.script({ status: 200, text: "<html>not json</html>" });
    await expect(chat(send)).rejects.toThrow("The AI service sent an answer that can't be read. Try again.");
    setApiBaseUrl("http://127.0.0.1:1");
    await expect(chat(send)).rejects.toThrow("Couldn't reach the AI assistant. Check your connection and try again.");
    localStorage.setItem("kavro-language", "it");
    reloadLanguage();
    await expect(streamed()).rejects.toThrow("Impossibile raggiungere l'assistente AI. Controlla la connessione e riprova.");
  });

  it("runs a scripted tool loop: pause for client tools, then the follow-up", async () => {
    service.script(
      {
        stream: [
          'data: {"type":"client_tool_call","id":"c1","name":"go_to_page","arguments":"{\\"page\\":2}"}\n',
          'data: {"type":"done","pendingClientCalls":[{"id":"c1","name":"go_to_page","arguments":"{\\"page\\":2}"}],"continuation":{"k":1}}\n',
        ],
      },
      { stream: ['data: {"type":"done","reply":"Fatto"}\n'] },
    );
    const first = await streamed();
    const done = first.at(-1) as Extract<ChatStreamEvent, { type: "done" }>;
    expect(done.pendingClientCalls?.[0].name).toBe("go_to_page");
    const second: ChatStreamEvent[] = [];
    await chatStream(
      { ...send, continuation: done.continuation, clientToolResults: [{ id: "c1", name: "go_to_page", result: "{}", durationMs: 1 }] },
      undefined,
      (e) => second.push(e),
    );
    expect(second).toEqual([{ type: "done", reply: "Fatto" }]);
    expect(JSON.parse(service.requests[1].body).clientToolResults[0].id).toBe("c1");
  });

  it("stops reading when cancelled", async () => {
    service.script({ stream: ['data: {"type":"delta","text":"a"}\n', 'data: {"type":"delta","text":"b"}\n'], gapMs: 300 });
    const controller = new AbortController();
    const events: ChatStreamEvent[] = [];
    const run = chatStream(send, controller.signal, (e) => {
      events.push(e);
      controller.abort();
    });
    await expect(run).rejects.toBeDefined();
    expect(events).toEqual([{ type: "delta", text: "a" }]);
  });

  it.each([
    ["data: {\"type\":\"delta\",\"text\":\"x\"}", { type: "delta", text: "x" }],
    ["  data:   {\"type\":\"error\",\"error\":\"e\"}  ", { type: "error", error: "e" }],
    ["data: [DONE]", null],
    ["data:", null],
    ["id: 4", null],
    ["data: [1,2]", null],
    ['data: {"type":"done","reply":null,"toolCalls":null}', { type: "done", reply: null, toolCalls: null }],
  ])("line %j", (line, event) => {
    expect(parseStreamLine(line)).toEqual(event);
  });

  it.each([
    ["tool calls that are not a list", { type: "done", reply: "x", toolCalls: { a: 1 } }],
    ["a tool call that is not an object", { type: "done", toolCalls: [3] }],
    ["pending calls that are not a list", { type: "done", pendingClientCalls: "c1", continuation: {} }],
    ["pending call arguments as an object", { type: "done", pendingClientCalls: [{ id: "c1", name: "x", arguments: { a: 1 } }], continuation: {} }],
    ["a pending call without a name", { type: "done", pendingClientCalls: [{ id: "c1" }], continuation: {} }],
    ["a reply that is not text", { type: "done", reply: { text: "x" } }],
    ["suggested answers that are not a list", { type: "done", reply: "x", question: { id: "q", text: "?", suggestedAnswers: "sì" } }],
    ["step-up methods that are not a list", { type: "done", stepUp: { challengeId: "s", availableMethods: {} } }],
    ["a delta whose text is an object", { type: "delta", text: { a: 1 } }],
    ["a client call whose arguments are an object", { type: "client_tool_call", id: "c1", name: "x", arguments: {} }],
  ])("an event with %s reads as the page's unreadable answer", (_name, event) => {
    expect(parseStreamLine(`data: ${JSON.stringify(event)}`)).toEqual({
      type: "error",
      error: "The AI service sent an answer that can't be read. Try again.",
    });
  });

  it("a whole answer of the wrong form is the page's unreadable answer", async () => {
    service.script({ status: 200, json: { reply: "x", toolCalls: "none" } });
    await expect(chat(send)).rejects.toThrow("The AI service sent an answer that can't be read. Try again.");
  });
});

describe("line splitting", () => {
  function split(pieces: string[], limit = 10) {
    const lines: string[] = [];
    let overlong = 0;
    const splitter = new LineSplitter((l) => lines.push(l), () => overlong++, limit);
    for (const p of pieces) splitter.push(p);
    return { lines, overlong };
  }

  it.each([
    ["a line across pieces", ["ab", "c", "d\n"], ["abcd"], 0],
    ["several lines in one piece, the unended last one dropped", ["a\nb\n\nc"], ["a", "b", ""], 0],
    ["a line of exactly the limit", ["0123456789\n"], ["0123456789"], 0],
    ["a line past the limit is skipped up to its end, and the next one read", ["01234", "56789x", "yz\nok\n"], ["ok"], 1],
    ["two long lines are reported once each", ["0123456789xx\n0123456789xx\n"], [], 2],
  ])("%s", (_, pieces, lines, overlong) => {
    expect(split(pieces)).toEqual({ lines, overlong });
  });

  it("keeps no more than the limit of a line that never ends", () => {
    const lines: string[] = [];
    const splitter = new LineSplitter((l) => lines.push(l), () => undefined, 1000);
    const piece = "x".repeat(64 * 1024);
    for (let i = 0; i < 200; i++) splitter.push(piece);
    splitter.push("\nfine\n");
    expect(lines).toEqual(["fine"]);
    // What it holds of the open line never passes the limit.
    expect((splitter as unknown as { length: number }).length).toBe(0);
  });
});

describe("models", () => {
  it("lists the models with their three fields", async () => {
    expect(await listModels()).toEqual([{ id: "m1", name: "Model one", description: "fast" }]);
    expect(service.requests[0].url).toBe("/api/v1/ai/models");
  });

  it("gives an empty list on a failed status or when signed out", async () => {
    const saved = service.models;
    service.models = { status: 500, json: {} };
    expect(await listModels()).toEqual([]);
    service.models = saved;
    fake.handle("get_access_token", () => "");
    expect(await listModels()).toEqual([]);
  });
});
