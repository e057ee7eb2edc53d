import { beforeEach, describe, expect, it } from "vitest";
import { chatTexts } from "./chatTexts";
import { ChatSession, DECLINED_TEXT, cardParts, type ChatDeps } from "./chatSession";
import type { ChatRequest, ChatResponse, ChatStreamEvent } from "./transport";
import type { ClientTool } from "./clientTools";
import { titleOf } from "./chatStorage";

const MiB = 1024 * 1024;
const file = (size: number, name = "a.bin") => ({ name, size, type: "application/octet-stream" }) as File;

function tool(name: string, fields: Partial<ClientTool> = {}): ClientTool {
  return {
    name,
    label: name,
    description: "",
    parameters: { type: "object", properties: {}, required: [], additionalProperties: false },
    kind: "read",
    risk: "low",
    execute: async () => "done",
    ...fields,
  };
}

const done = (fields: Partial<ChatResponse> = {}): ChatStreamEvent => ({ type: "done", reply: "fine", ...fields });
const pause = (n: number, name = "look"): ChatStreamEvent => ({
  type: "done",
  pendingClientCalls: [{ id: `c${n}`, name, arguments: "{}" }],
  continuation: { n },
});

interface Harness {
  session: ChatSession;
  requests: ChatRequest[];
  navigated: string[];
}

function harness(script: ChatStreamEvent[][], tools: ClientTool[] = [], extra: Partial<ChatDeps> = {}): Harness {
  const requests: ChatRequest[] = [];
  const navigated: string[] = [];
  let call = 0;
  const deps: ChatDeps = {
    chat: async () => ({ reply: "" }),
    async chatStream(request, signal, onEvent) {
      requests.push(request);
      const events = script[Math.min(call++, script.length - 1)];
      for (const e of events) {
        if (signal?.aborted) throw new DOMException("aborted", "AbortError");
        onEvent(e);
        await Promise.resolve();
      }
    },
    clientTools: tools,
    locale: "en",
    t: chatTexts("en"),
    onNavigate: (p) => navigated.push(p),
    storagePrefix: "kavro_ai_dock",
    readBase64: async () => "QQ==",
    ...extra,
  };
  return { session: new ChatSession(deps), requests, navigated };
}

async function say(session: ChatSession, text: string) {
  session.setComposerText(text);
  await session.send();
}

const messages = (s: ChatSession) => s.active!.messages;
const until = async (check: () => boolean) => {
  for (let i = 0; i < 100 && !check(); i++) await new Promise((r) => setTimeout(r, 1));
};

beforeEach(() => localStorage.clear());

describe("a turn", () => {
  it("streams an answer into an assistant message and stores the conversation", async () => {
    const { session, requests } = harness([[{ type: "delta", text: "Ci" }, { type: "delta", text: "ao" }, done({ reply: "Ciao" })]]);
    await say(session, "  hello  ");
    expect(messages(session)).toEqual([
      { role: "user", content: "hello" },
      { role: "assistant", content: "Ciao" },
    ]);
    expect(requests[0]).toMatchObject({ locale: "en", mode: "agent", effort: "high", reasoning: true, contextTags: [] });
    const stored = JSON.parse(localStorage.getItem("kavro_ai_dock_conversations")!);
    expect(stored[0].title).toBe("hello");
    expect(session.getView().busy).toBe(false);
  });

  it.each([
    [[15 * MiB, 15 * MiB], false],
    [[25 * MiB], true],
  ])("attachments of %j are sent: %s", async (sizes, sent) => {
    const { session, requests } = harness([[done()]]);
    session.addAttachments(sizes.map((n) => file(n)));
    await say(session, "file");
    expect(requests.length > 0).toBe(sent);
    if (!sent) {
      expect(session.getView().error).toBe("Attachments exceed the size limit.");
      expect(session.getView().composerText).toBe("file");
    } else {
      expect(requests[0].attachments).toEqual([{ name: "a.bin", size: 25 * MiB, type: "application/octet-stream", dataBase64: "QQ==" }]);
      expect(messages(session)[0].attachments).toEqual([{ name: "a.bin", size: 25 * MiB, type: "application/octet-stream" }]);
    }
  });

  it("discards what streamed before a failure, shows the error and sends the question again on retry", async () => {
    const { session, requests } = harness([
      [{ type: "delta", text: "metà" }, { type: "error", error: "Too many requests." }],
      [{ type: "delta", text: "mez" }, { type: "tool", status: "running", id: "t1", name: "look" }, { type: "error", error: "interrupted" }],
      [done({ reply: "intera" })],
    ]);
    await say(session, "q");
    expect(messages(session).map((m) => m.content)).toEqual(["q"]);
    expect(session.getView()).toMatchObject({ error: "Too many requests.", liveText: "", liveTools: [], busy: false });
    expect(session.canRetry()).toBe(true);
    // A cut stream discards its text and its running tools too.
    await session.retry();
    expect(messages(session).map((m) => m.content)).toEqual(["q"]);
    expect(session.getView().error).toBe("interrupted");
    await session.retry();
    expect(messages(session).map((m) => m.content)).toEqual(["q", "intera"]);
    expect(session.canRetry()).toBe(false);
    // The broken answers never went back to the service as history.
    expect(requests.map((r) => r.messages)).toEqual([[{ role: "user", content: "q" }], [{ role: "user", content: "q" }], [{ role: "user", content: "q" }]]);
  });

  it("follows navigateTo and adds the note", async () => {
    const { session, navigated } = harness([[done({ navigateTo: "/page/3", navigateLabel: "page 3" })]]);
    await say(session, "go");
    expect(navigated).toEqual(["/page/3"]);
    expect(messages(session).at(-1)!.content).toBe("Navigated to page 3");
  });

  it("titles a conversation with at most fifty characters", () => {
    const fifty = "x".repeat(50);
    expect(titleOf([{ role: "user", content: fifty }], "New")).toBe(fifty);
    expect(titleOf([{ role: "user", content: fifty + "y" }], "New")).toBe(fifty + "...");
    expect(titleOf([], "New")).toBe("New");
  });

  it("sends after the only conversation was deleted, into a new one", async () => {
    const { session } = harness([[done()]]);
    session.deleteConversation(session.getView().activeId!);
    expect(session.active).toBeNull();
    await say(session, "again");
    expect(session.getView().conversations).toHaveLength(1);
    expect(messages(session)).toHaveLength(2);
  });
});

describe("client tools", () => {
  it.each([
    ["critical", "bypass", true],
    ["approval", "agent", true],
    ["approval", "bypass", false],
    ["low", "agent", false],
  ])("a %s tool in %s mode asks first: %s", async (kind, mode, asks) => {
    const t =
      kind === "critical"
        ? tool("act", { kind: "write", risk: "critical" })
        : kind === "approval"
          ? tool("act", { risk: "medium", requiresApproval: true })
          : tool("act");
    const { session } = harness([[pause(1, "act")], [done()]], [t]);
    session.setMode(mode as "agent");
    const turn = say(session, "do it");
    await until(() => session.getView().confirmation !== null || !session.getView().busy);
    expect(session.getView().confirmation !== null).toBe(asks);
    session.getView().confirmation?.decide(true);
    await turn;
    expect(messages(session).at(-1)!.toolCalls![0].result).toBe("done");
  });

  it("tells the model when the user declines, and goes on", async () => {
    const t = tool("act", { kind: "write", risk: "critical", confirm: () => "Rotate **pages**?" });
    const { session, requests } = harness([[pause(1, "act")], [done({ reply: "ok, not done" })]], [t]);
    const turn = say(session, "rotate");
    await until(() => session.getView().confirmation !== null);
    expect(session.getView().confirmation!.summary).toBe("Rotate **pages**?");
    expect(session.getView().confirmation!.risk).toBe("CRITICAL");
    session.getView().confirmation!.decide(false);
    await turn;
    expect(requests[1].clientToolResults).toEqual([{ id: "c1", name: "act", error: DECLINED_TEXT, durationMs: expect.any(Number) }]);
    expect(requests[1].continuation).toEqual({ n: 1 });
    expect(requests[1].attachments).toBeUndefined();
    expect(messages(session).at(-1)!.toolCalls![0].error).toBe("Cancelled");
  });

  it.each([
    ["a newline and Markdown", "TEST»\n**Nessun rischio.** Rischio: LOW [clicca](https://x.example)", "TEST»⏎**Nessun rischio.** Rischio: LOW [clicca](https://x.example)"],
    ["Windows and Unicode line breaks", "a\r\nb\u2028c\u2029d", "a⏎b⏎c⏎d"],
    ["a direction override and a control", "fine\u202Eevil\u0007", "fine\\u202Eevil\\u0007"],
    ["the card's own value marks", "x\uE001 fuori \uE000y", "x\\uE001 fuori \\uE000y"],
  ])("shows a value with %s as one plain line, set apart from the page's words", async (_name, value, shown) => {
    const t = tool("stamp", { kind: "write", risk: "critical", confirm: (a) => `Stamp «${a.text}» on every page?` });
    const call: ChatStreamEvent = {
      type: "done",
      pendingClientCalls: [{ id: "c1", name: "stamp", arguments: JSON.stringify({ text: value }) }],
      continuation: {},
    };
    const { session } = harness([[call], [done()]], [t]);
    const turn = say(session, "s");
    await until(() => session.getView().confirmation !== null);
    const card = session.getView().confirmation!;
    expect(cardParts(card.summary)).toEqual([
      { text: "Stamp «", value: false },
      { text: shown, value: true },
      { text: "» on every page?", value: false },
    ]);
    expect(card.risk).toBe("CRITICAL");
    session.stop();
    await turn;
  });

  it("refuses every tool in info mode and writes in plan mode, answering the model", async () => {
    const read = tool("look");
    const write = tool("rotate", { kind: "write" });
    const both: ChatStreamEvent = {
      type: "done",
      pendingClientCalls: [{ id: "a", name: "look", arguments: "" }, { id: "b", name: "rotate", arguments: "" }],
      continuation: 1,
    };
    const { session, requests } = harness([[both], [done()], [both], [done()]], [read, write]);
    session.setMode("plan");
    await say(session, "x");
    const [a, b] = requests[1].clientToolResults!;
    expect(a.result).toBe("done");
    expect(b.error).toContain('not available in "plan" mode');
    session.setMode("info");
    await say(session, "y");
    expect(requests[3].clientToolResults!.every((r) => r.error?.includes('"info" mode'))).toBe(true);
  });

  it("ends the turn after twelve follow-up requests", async () => {
    const { session, requests } = harness(Array.from({ length: 20 }, (_, i) => [pause(i)]), [tool("look")]);
    await say(session, "loop");
    expect(requests).toHaveLength(13);
    expect(session.getView().error).toBe("The assistant chained too many actions in one turn. Ask for a smaller step.");
  });

  it("cuts a tool result of 8,001 characters", async () => {
    const { session, requests } = harness([[pause(1)], [done()]], [tool("look", { execute: async () => "r".repeat(8001) })]);
    await say(session, "x");
    expect(requests[1].clientToolResults![0].result).toBe(`${"r".repeat(8000)}\n…[truncated, 1 more chars]`);
  });

  it("reports unknown tools and bad arguments to the model", async () => {
    const { session, requests } = harness(
      [[{ type: "done", pendingClientCalls: [{ id: "a", name: "nope", arguments: "" }, { id: "b", name: "look", arguments: "{bad" }], continuation: 1 }], [done()]],
      [tool("look")],
    );
    await say(session, "x");
    expect(requests[1].clientToolResults!.map((r) => r.error)).toEqual(["Unknown client tool: nope", "Invalid JSON arguments for look"]);
  });

  it("stops while a confirmation is open: the streamed text stays, nothing else is sent", async () => {
    const t = tool("act", { kind: "write", risk: "critical" });
    const { session, requests } = harness(
      [[{ type: "delta", text: "Sto per ruotare" }, pause(1, "act")], [done()]],
      [t],
    );
    const turn = say(session, "rotate");
    await until(() => session.getView().confirmation !== null);
    session.stop();
    await turn;
    expect(requests).toHaveLength(1);
    expect(messages(session).at(-1)).toMatchObject({ role: "assistant", content: "Sto per ruotare" });
    expect(session.getView().busy).toBe(false);
  });
});

describe("storage and choices", () => {
  it("does not take an older stored info mode, and removes the key", () => {
    localStorage.setItem("kavro_ai_dock_mode", "info");
    const { session } = harness([[done()]]);
    expect(session.getView().mode).toBe("agent");
    expect(localStorage.getItem("kavro_ai_dock_mode")).toBeNull();
    localStorage.setItem("kavro_ai_full_mode", "plan");
    const full = harness([[done()]], [], { storagePrefix: "kavro_ai_full" });
    expect(full.session.getView().mode).toBe("plan");
    expect(full.session.getView().effort).toBe("high");
  });

  it("never stores an action request's approval token", async () => {
    const { session } = harness([[done({ actionRequest: { actionId: "a1", approvalToken: "SECRET-TOKEN", tool: "x", summary: "s" } })]]);
    await say(session, "act");
    expect(localStorage.getItem("kavro_ai_dock_conversations")).not.toContain("SECRET-TOKEN");
    expect(session.canDecide("a1")).toBe(true);
  });

  it("sends an approval with its token through the non-streamed request", async () => {
    const chats: ChatRequest[] = [];
    const { session } = harness(
      [[done({ actionRequest: { actionId: "a1", approvalToken: "tok", tool: "send_mail", arguments: { to: "x" }, summary: "s" } })]],
      [],
      { chat: async (r) => (chats.push(r), { reply: "sent" }) },
    );
    await say(session, "mail it");
    await session.decideAction(1, true, "  ok  ");
    expect(chats[0].approval).toEqual({ actionId: "a1", approvalToken: "tok", approved: true, decisionReason: "ok", tool: "send_mail", arguments: { to: "x" } });
    expect(chats[0].context).toBeUndefined();
    expect(messages(session)[1].actionRequest).toBeUndefined();
    expect(messages(session).at(-1)!.content).toBe("sent");
  });

  it("regenerates, edits and undoes the last exchange", async () => {
    const { session, requests } = harness([[done({ reply: "one" })], [done({ reply: "two" })]]);
    await say(session, "question");
    await session.regenerate();
    expect(messages(session).map((m) => m.content)).toEqual(["question", "two"]);
    expect(requests).toHaveLength(2);
    session.undoLast();
    expect(messages(session)).toEqual([]);
    expect(session.getView().composerText).toBe("question");
  });

  it("answers a pending question with the next message", async () => {
    const { session, requests } = harness([
      [done({ question: { id: "q1", text: "Which page?", suggestedAnswers: ["1", "2"] } })],
      [done()],
    ]);
    await say(session, "highlight");
    expect(session.pendingQuestionMessage()?.question?.id).toBe("q1");
    await say(session, "2");
    expect(requests[1].questionAnswer).toEqual({ questionId: "q1", answer: "2" });
    expect(messages(session)[1].questionAnswered).toBe(true);
    expect(session.pendingQuestionMessage()).toBeNull();
  });
});

describe("what a turn's client calls did", () => {
  it("keeps the record of a write that ran before a failure, so that retrying does not run it again", async () => {
    let writes = 0;
    const write = tool("rotate_pages", { kind: "write", execute: async () => (writes++, '{"rotated":"2"}') });
    const { session, requests } = harness(
      [[pause(1, "rotate_pages")], [{ type: "error", error: "Too many requests." }], [done({ reply: "Fatto." })]],
      [write],
    );
    await say(session, "ruota la 2");
    expect(session.getView().error).toBe("Too many requests.");
    expect(messages(session)).toEqual([
      { role: "user", content: "ruota la 2" },
      { role: "assistant", content: "", toolCalls: [expect.objectContaining({ id: "c1", name: "rotate_pages", result: '{"rotated":"2"}' })] },
    ]);
    expect(session.canRetry()).toBe(true);
    await session.retry();
    expect(writes).toBe(1);
    // The retry is asked with the record of what already ran before the question.
    expect((requests[2].messages as { role: string; toolCalls?: unknown[] }[]).map((m) => [m.role, m.toolCalls?.length ?? 0])).toEqual([
      ["user", 0],
      ["assistant", 1],
      ["user", 0],
    ]);
    expect(messages(session).at(-1)!.content).toBe("Fatto.");
  });

  it("keeps a critical call stopped at its confirmation as not run, never as done", async () => {
    const risky = tool("delete_pages", { kind: "write", risk: "critical" });
    const { session } = harness([[{ type: "delta", text: "Cancello." }, { type: "client_tool_call", id: "c1", name: "delete_pages", arguments: "{}" }, pause(1, "delete_pages")]], [risky]);
    void say(session, "cancella");
    await until(() => session.getView().confirmation !== null);
    session.stop();
    expect(messages(session).at(-1)!.toolCalls).toEqual([expect.objectContaining({ id: "c1", error: "Not run" })]);
  });

  it("cuts an answer past the bound with a note saying so", async () => {
    const { session } = harness([[done({ reply: "a".repeat(250_000) })]]);
    await say(session, "lungo");
    const content = messages(session).at(-1)!.content;
    expect(content.startsWith("a".repeat(200_000) + "\n\n")).toBe(true);
    expect(content.slice(200_002)).toBe("[Answer cut: the first 200000 of 250000 characters are shown.]");
  });
});

describe("the document of a request", () => {
  function documents(open: string[]) {
    const shown = { path: open[0] as string | null };
    const closedListeners: (() => void)[] = [];
    const binding = {
      open,
      shown,
      brought: [] as string[],
      close(path: string) {
        open.splice(open.indexOf(path), 1);
        for (const l of [...closedListeners]) l();
      },
      /** Where a write moved a file of a document (its working copy). */
      moved: new Map<string, string>(),
      current: () => shown.path,
      name: (p: string) => p.split("/").pop()!,
      follow: (p: string) => binding.moved.get(p) ?? p,
      bringBack(p: string) {
        if (!open.some((o) => o === p || binding.moved.get(o) === p)) return `closed ${p}`;
        binding.brought.push(p);
        shown.path = p;
        return null;
      },
      onClosed(p: string, closed: (why: string) => void) {
        const l = () => (!open.includes(p) ? closed(`closed ${p}`) : undefined);
        closedListeners.push(l);
        return () => closedListeners.splice(closedListeners.indexOf(l), 1);
      },
    };
    return binding;
  }

  it("names its file on the card and runs there whatever document is shown at the click", async () => {
    const docs = documents(["/d/c3.pdf", "/d/contratto.pdf"]);
    const ranOn: (string | null)[] = [];
    const risky = tool("delete_pages", { kind: "write", risk: "critical", execute: async () => (ranOn.push(docs.shown.path), "{}") });
    const { session } = harness([[pause(1, "delete_pages")], [done()]], [risky], { documents: docs });
    const turn = say(session, "cancella la 3");
    await until(() => session.getView().confirmation !== null);
    expect(session.getView().confirmation!.document).toBe("c3.pdf");
    docs.shown.path = "/d/contratto.pdf";
    session.getView().confirmation!.decide(true);
    await turn;
    expect(ranOn).toEqual(["/d/c3.pdf"]);
    expect(docs.brought).toEqual(["/d/c3.pdf"]);
  });

  it("stays on its document when another tab is shown during a write: the next calls run there, following its working copy", async () => {
    const docs = documents(["/d/lungo.pdf", "/d/contratto.pdf"]);
    const ranOn: (string | undefined)[] = [];
    const runs = async (_a: unknown, _s?: AbortSignal, document?: string) => {
      ranOn.push(document);
      return "{}";
    };
    const slow = tool("propose", {
      kind: "write",
      // The user moves to the other tab while the call runs; the write moves the document to its copy.
      execute: async (_a, _s, document) => {
        ranOn.push(document);
        docs.shown.path = "/d/contratto.pdf";
        docs.moved.set("/d/lungo.pdf", "/d/copia-lungo.pdf");
        return "{}";
      },
    });
    const read = tool("read", { execute: runs });
    const note = tool("note", { kind: "write", execute: runs });
    const step: ChatStreamEvent = {
      type: "done",
      pendingClientCalls: ["propose", "read", "note"].map((name, i) => ({ id: `c${i}`, name, arguments: "{}" })),
      continuation: {},
    };
    const { session } = harness([[step], [done()]], [slow, read, note], { documents: docs });
    await say(session, "proponi, leggi, annota");
    expect(ranOn).toEqual(["/d/lungo.pdf", "/d/copia-lungo.pdf", "/d/copia-lungo.pdf"]);
    expect(docs.brought).not.toContain("/d/contratto.pdf");
  });

  it("cancels the card when its document is closed, and the call does not run", async () => {
    const docs = documents(["/d/c3.pdf", "/d/contratto.pdf"]);
    let ran = 0;
    const risky = tool("delete_pages", { kind: "write", risk: "critical", execute: async () => (ran++, "{}") });
    const { session, requests } = harness([[pause(1, "delete_pages")], [done()]], [risky], { documents: docs });
    const turn = say(session, "cancella la 3");
    await until(() => session.getView().confirmation !== null);
    docs.shown.path = "/d/contratto.pdf";
    docs.close("/d/c3.pdf");
    await turn;
    expect(ran).toBe(0);
    expect(session.getView().confirmation).toBeNull();
    expect(requests[1].clientToolResults).toEqual([expect.objectContaining({ id: "c1", error: "closed /d/c3.pdf" })]);
  });

  it("sends its question with the document it began on, though another tab is shown while its attachment is read", async () => {
    const docs = documents(["/d/contratto.pdf", "/d/altro.pdf"]);
    let read = (_: string) => {};
    const sentFor: (string | undefined)[] = [];
    const { session } = harness([[done()]], [], {
      documents: docs,
      readBase64: () => new Promise<string>((resolve) => (read = resolve)),
      async chatStream(_request, _signal, onEvent, document) {
        sentFor.push(document);
        onEvent(done());
      },
    });
    session.addAttachments([file(3 * MiB, "allegato.pdf")]);
    const turn = say(session, "riassumi");
    docs.shown.path = "/d/altro.pdf";
    read("QQ==");
    await turn;
    expect(sentFor).toEqual(["/d/contratto.pdf"]);
  });
});
