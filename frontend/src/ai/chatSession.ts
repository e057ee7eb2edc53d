// The conversation engine behind a chat panel: a turn from the user's message
// to the service and back, the client tools the service asks for (confirmed
// by the user where the mode requires), action decisions, stop, and the
// conversation operations. It holds no view: the panel subscribes to it.
import type { ChatRequest, ChatResponse, ChatStreamEvent, ModelInfo, PendingClientCall } from "./transport";
import type { ClientTool } from "./clientTools";
import { needsConfirmation, refusalText, toolAllowed, toolOffer } from "./clientTools";
import type { ChatT } from "./chatTexts";
import {
  ChatStorage,
  conversationId,
  titleOf,
  type ChatConversation,
  type ChatMessage,
  type ChatMode,
  type Effort,
  type ToolCallRecord,
} from "./chatStorage";

export const MAX_ATTACHMENT_BYTES = 26_214_400;
export const MAX_CLIENT_TOOL_SEGMENTS = 12;
export const TOOL_RESULT_LIMIT = 8000;
export const DECLINED_TEXT = "The user declined this action. Do not retry it; ask how to proceed instead.";
/** The most of one answer shown and kept, in characters; the rest is cut with a note. */
export const REPLY_LIMIT = 200_000;

/**
 * The documents a turn's client calls belong to: a turn is bound to the
 * document shown when it began (its original, its working copy, its saved
 * copy) and every call runs there, whatever tab is shown when it runs.
 */
export interface DocumentBinding {
  /** The document shown now, or null. */
  current(): string | null;
  /** The user's file name of a document (never its working copy's). */
  name(path: string): string;
  /** The file that holds the document of `path` now, once a write may have moved it (working copy, saved copy). */
  follow(path: string): string;
  /** Shows the document again for a call; null when it is shown, else why it cannot be (it was closed). */
  bringBack(path: string): string | null;
  /** Calls `closed` with its text once the document is no longer open; gives the unsubscribe. */
  onClosed(path: string, closed: (why: string) => void): () => void;
}

export interface ChatDeps {
  chat(request: ChatRequest, signal?: AbortSignal): Promise<ChatResponse>;
  /** `document` is the turn's: the context that goes with a question is read from it, whatever tab is shown by then. */
  chatStream(
    request: ChatRequest,
    signal: AbortSignal | undefined,
    onEvent: (e: ChatStreamEvent) => void,
    document?: string,
  ): Promise<void>;
  clientTools: ClientTool[];
  locale: string;
  t: ChatT;
  onNavigate(path: string): void;
  storagePrefix: string;
  models?: ModelInfo[];
  /** Reads a file as Base64 (the page's file reader). */
  readBase64(file: File): Promise<string>;
  documents?: DocumentBinding;
}

export interface PendingConfirmation {
  tool: ClientTool;
  summary: string;
  risk: string;
  /** The file name of the document the call will change, when there is one. */
  document: string | null;
  decide(approved: boolean): void;
}

type Decision = { approved: true } | { approved: false; why?: string };

export interface ChatView {
  conversations: ChatConversation[];
  activeId: string | null;
  mode: ChatMode;
  effort: Effort;
  modelId: string | null;
  busy: boolean;
  error: string | null;
  liveText: string;
  liveTools: ToolCallRecord[];
  confirmation: PendingConfirmation | null;
  composerText: string;
  attachments: File[];
  tags: { id: string; label: string; type: string }[];
  /** Typed-out text of a non-streamed reply while it is being revealed. */
  typing: string | null;
}

type Listener = () => void;

/**
 * Where a value the model chose begins and ends in a confirmation card's
 * text: the card shows what lies between as the model's, set apart, so the
 * value cannot pass for the page's own words.
 */
export const VALUE_OPEN = "\uE000";
export const VALUE_CLOSE = "\uE001";

const LINE_BREAK = /\r\n|[\n\r\v\f\u0085\u2028\u2029]/g;
// Controls, direction marks and overrides (which could reorder what is read), and the value marks themselves.
const HIDDEN = /[\p{Cc}\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\uE000\uE001]/gu;

/** A value as one line of plain text: line breaks show as ⏎, other invisible characters by their code. */
export function plainValue(text: string): string {
  return text
    .replace(LINE_BREAK, "⏎")
    .replace(HIDDEN, (c) => `\\u${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0")}`);
}

/** Every text the model put in a call's arguments, made plain and marked as its. */
function markValues(value: unknown): unknown {
  if (typeof value === "string") return `${VALUE_OPEN}${plainValue(value)}${VALUE_CLOSE}`;
  if (Array.isArray(value)) return value.map(markValues);
  if (value && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, markValues(v)]));
  }
  return value;
}

/** A card's text as its parts: the page's own words, and the values the model chose. */
export function cardParts(text: string): { text: string; value: boolean }[] {
  const parts: { text: string; value: boolean }[] = [];
  let rest = text;
  for (;;) {
    const open = rest.indexOf(VALUE_OPEN);
    const close = open < 0 ? -1 : rest.indexOf(VALUE_CLOSE, open);
    if (close < 0) break;
    if (open > 0) parts.push({ text: rest.slice(0, open), value: false });
    parts.push({ text: rest.slice(open + 1, close), value: true });
    rest = rest.slice(close + 1);
  }
  if (rest) parts.push({ text: rest.replace(/[\uE000\uE001]/g, ""), value: false });
  return parts;
}

/** An answer cut to `REPLY_LIMIT` characters, with the note saying so. */
export function capReply(text: string, t: ChatT): string {
  if (text.length <= REPLY_LIMIT) return text;
  return `${text.slice(0, REPLY_LIMIT)}\n\n${t("answer_cut", { shown: REPLY_LIMIT, total: text.length })}`;
}

/** Calls with neither a result nor an error never ran: kept as not run, never as done. */
function settled(calls: ToolCallRecord[], t: ChatT): ToolCallRecord[] {
  return calls.map((c) => (c.result === undefined && !c.error ? { ...c, error: t("tool_not_run") } : c));
}

export function capToolResult(text: string): string {
  if (text.length <= TOOL_RESULT_LIMIT) return text;
  return `${text.slice(0, TOOL_RESULT_LIMIT)}\n…[truncated, ${text.length - TOOL_RESULT_LIMIT} more chars]`;
}

export function failureText(err: unknown, fallback: string): string {
  if (err instanceof Error) return err.message || fallback;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message || fallback;
  }
  if (typeof err === "string") return err || fallback;
  return fallback;
}

class Stopped extends Error {}

export class ChatSession {
  private view: ChatView;
  private readonly listeners = new Set<Listener>();
  private readonly storage: ChatStorage;
  private abort: AbortController | null = null;
  private stopped = false;
  private pendingQuestion: { conversation: string; index: number } | null = null;
  // The document the running turn's client calls belong to.
  private turnDocument: string | null = null;
  // After a failed turn whose client calls ran: the message keeping their record.
  private failedRecord: { conversation: string; index: number } | null = null;
  // Approval tokens of action requests, for this run only.
  private readonly approvalTokens = new Map<string, unknown>();

  constructor(private deps: ChatDeps) {
    this.storage = new ChatStorage(deps.storagePrefix);
    let conversations = this.storage.conversations();
    let activeId = this.storage.activeId();
    if (!conversations.length) {
      const fresh = this.emptyConversation();
      conversations = [fresh];
      activeId = fresh.id;
      this.storage.saveConversations(conversations);
    } else if (!conversations.some((c) => c.id === activeId)) {
      activeId = conversations[0].id;
    }
    this.view = {
      conversations,
      activeId,
      mode: this.storage.mode(),
      effort: this.storage.effort(),
      modelId: null,
      busy: false,
      error: null,
      liveText: "",
      liveTools: [],
      confirmation: null,
      composerText: "",
      attachments: [],
      tags: [],
      typing: null,
    };
    this.setModels(deps.models);
  }

  // ---- observation ----
  subscribe = (fn: Listener): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };
  getView = (): ChatView => this.view;
  private patch(fields: Partial<ChatView>): void {
    this.view = { ...this.view, ...fields };
    for (const fn of [...this.listeners]) fn();
  }

  get active(): ChatConversation | null {
    return this.view.conversations.find((c) => c.id === this.view.activeId) ?? null;
  }

  /** Whether an action request's approval token is still held (this run). */
  canDecide(actionId: unknown): boolean {
    return this.approvalTokens.has(String(actionId));
  }

  // ---- choices ----
  setModels(models: ModelInfo[] | undefined): void {
    this.deps = { ...this.deps, models };
    const stored = this.storage.model();
    const modelId = models?.length && stored && models.some((m) => m.id === stored) ? stored : null;
    if (this.view) this.patch({ modelId });
  }
  setMode(mode: ChatMode): void {
    this.storage.saveMode(mode);
    this.patch({ mode });
  }
  setEffort(effort: Effort): void {
    this.storage.saveEffort(effort);
    this.patch({ effort });
  }
  setModel(id: string): void {
    this.storage.saveModel(id);
    this.patch({ modelId: id });
  }
  setComposerText(text: string): void {
    this.patch({ composerText: text });
  }
  addAttachments(files: File[]): void {
    this.patch({ attachments: [...this.view.attachments, ...files] });
  }
  removeAttachment(index: number): void {
    this.patch({ attachments: this.view.attachments.filter((_, i) => i !== index) });
  }
  addTag(label: string): void {
    const text = label.trim();
    if (!text) return;
    let tail = "";
    for (let i = 0; i < 4; i++) tail += Math.floor(Math.random() * 36).toString(36);
    this.patch({ tags: [...this.view.tags, { id: `user-${Date.now()}-${tail}`, label: text, type: "manual" }] });
  }
  removeTag(id: string): void {
    this.patch({ tags: this.view.tags.filter((x) => x.id !== id) });
  }

  // ---- conversations ----
  private emptyConversation(): ChatConversation {
    return { id: conversationId(), title: this.deps.t("new_conversation"), messages: [], updatedAt: new Date().toISOString() };
  }

  private saveList(conversations: ChatConversation[], activeId = this.view.activeId): void {
    this.storage.saveConversations(conversations);
    if (activeId && activeId !== this.view.activeId) this.storage.saveActiveId(activeId);
    this.patch({ conversations, activeId });
  }

  private updateActive(change: (messages: ChatMessage[]) => ChatMessage[]): void {
    const active = this.active;
    if (!active) return;
    const messages = change(active.messages);
    const updated: ChatConversation = {
      ...active,
      messages,
      title: titleOf(messages, this.deps.t("new_conversation")),
      updatedAt: new Date().toISOString(),
    };
    this.saveList(this.view.conversations.map((c) => (c.id === active.id ? updated : c)));
  }

  newConversation(): void {
    const fresh = this.emptyConversation();
    this.pendingQuestion = null;
    this.saveList([fresh, ...this.view.conversations], fresh.id);
    this.storage.saveActiveId(fresh.id);
    this.patch({ composerText: "", error: null, liveText: "", liveTools: [] });
  }

  openConversation(id: string): void {
    if (!this.view.conversations.some((c) => c.id === id)) return;
    this.pendingQuestion = null;
    this.storage.saveActiveId(id);
    this.patch({ activeId: id, error: null, liveText: "", liveTools: [] });
  }

  deleteConversation(id: string): void {
    const rest = this.view.conversations.filter((c) => c.id !== id);
    const activeId = id === this.view.activeId ? (rest[0]?.id ?? null) : this.view.activeId;
    if (id === this.view.activeId) this.pendingQuestion = null;
    this.storage.saveConversations(rest);
    if (activeId) this.storage.saveActiveId(activeId);
    this.patch({ conversations: rest, activeId });
  }

  /** The message waiting for an answer to its question, if any. */
  pendingQuestionMessage(): ChatMessage | null {
    const q = this.pendingQuestion;
    if (!q || q.conversation !== this.view.activeId) return null;
    return this.active?.messages[q.index] ?? null;
  }

  // ---- a turn ----
  /** Sends the composer's text, or `again` (a regenerated question) keeping the composer's text. */
  async send(again?: string): Promise<void> {
    const text = (again ?? this.view.composerText).trim();
    if (!text || this.view.busy) return;
    const files = this.view.attachments;
    if (files.reduce((sum, f) => sum + f.size, 0) > MAX_ATTACHMENT_BYTES) {
      this.patch({ error: this.deps.t("attachment_too_large") });
      return;
    }
    if (!this.active) {
      const fresh = this.emptyConversation();
      this.saveList([fresh, ...this.view.conversations], fresh.id);
      this.storage.saveActiveId(fresh.id);
    }
    const question = this.pendingQuestionMessage()?.question;
    const askedAt = this.pendingQuestion?.index;
    const tags = this.view.tags;
    this.updateActive((messages) => {
      const next = messages.map((m, i) => (i === askedAt && question ? { ...m, questionAnswered: true } : m));
      const user: ChatMessage = { role: "user", content: text };
      if (files.length) user.attachments = files.map((f) => ({ name: f.name, size: f.size, type: f.type }));
      if (tags.length) user.contextTags = tags;
      return [...next, user];
    });
    this.pendingQuestion = null;
    this.patch({
      composerText: again === undefined ? "" : this.view.composerText,
      attachments: [],
      error: null,
      liveText: "",
      liveTools: [],
      busy: true,
    });
    this.beginTurn();
    let attachments: ChatRequest["attachments"];
    try {
      const data = await Promise.all(files.map((f) => this.deps.readBase64(f)));
      attachments = files.map((f, i) => ({ name: f.name, size: f.size, type: f.type, dataBase64: data[i] }));
    } catch (err) {
      this.failTurn(failureText(err, "File read failed"));
      return;
    }
    const effort = this.view.effort;
    const request: ChatRequest = {
      messages: this.active!.messages,
      locale: this.deps.locale,
      mode: this.view.mode,
      effort,
      reasoning: effort === "high" || effort === "max",
      attachments,
      contextTags: tags,
      model: this.chosenModel(),
      questionAnswer: question ? { questionId: question.id, answer: text } : undefined,
      clientTools: toolOffer(this.deps.clientTools, this.view.mode),
    };
    await this.streamTurn(request, this.view.mode);
  }

  private chosenModel(): string | undefined {
    const models = this.deps.models;
    if (!models?.length) return undefined;
    const id = this.view.modelId;
    return id && models.some((m) => m.id === id) ? id : models[0].id;
  }

  private beginTurn(): AbortSignal {
    this.stopped = false;
    this.failedRecord = null;
    this.turnDocument = this.deps.documents?.current() ?? null;
    this.abort = new AbortController();
    return this.abort.signal;
  }

  private async streamTurn(first: ChatRequest, mode: ChatMode): Promise<void> {
    const signal = this.abort!.signal;
    let request = first;
    let followUps = 0;
    const prefixes: string[] = [];
    const keptCalls: ToolCallRecord[] = [];
    const ranCalls: ToolCallRecord[] = [];
    try {
      for (;;) {
        let done: (ChatStreamEvent & { type: "done" }) | null = null;
        let failure: string | null = null;
        const onEvent = (event: ChatStreamEvent) => {
          if (this.stopped) return;
          switch (event.type) {
            case "delta":
              // Past the limit the rest is not shown; the closing answer is cut the same way.
              if (this.view.liveText.length <= REPLY_LIMIT) this.patch({ liveText: capReply(this.view.liveText + (event.text ?? ""), this.deps.t) });
              break;
            case "tool":
              this.toolEvent(event);
              break;
            case "client_tool_call":
              this.patch({
                liveTools: [...this.view.liveTools, { id: event.id, name: event.name, arguments: event.arguments ?? "", durationMs: 0 }],
              });
              break;
            case "done":
              done = event;
              break;
            case "error":
              failure = event.error;
              break;
          }
        };
        await this.deps.chatStream(request, signal, onEvent, this.turnDocument ?? undefined);
        if (this.stopped) return;
        if (failure !== null) throw new Error(failure || "Request failed");
        const answer = done as (ChatStreamEvent & { type: "done" }) | null;
        if (!answer) return;
        if (answer.pendingClientCalls?.length && answer.continuation !== undefined) {
          keptCalls.push(...((answer.toolCalls as ToolCallRecord[] | undefined) ?? []));
          if (answer.reply) prefixes.push(`${answer.reply}\n\n`);
          if (followUps >= MAX_CLIENT_TOOL_SEGMENTS) throw new Error(this.deps.t("client_tool_limit"));
          const results = await this.runClientCalls(answer.pendingClientCalls, mode, signal, ranCalls);
          if (this.stopped) return;
          followUps++;
          const { attachments: _a, context: _c, ...rest } = first;
          void _a;
          void _c;
          request = { ...rest, continuation: answer.continuation, clientToolResults: results };
          continue;
        }
        this.finishTurn(answer, prefixes.join(""), keptCalls);
        return;
      }
    } catch (err) {
      if (this.stopped || err instanceof Stopped) return;
      this.keepRan(prefixes.join(""), [...keptCalls, ...ranCalls]);
      this.failTurn(failureText(err, "Request failed"));
    }
  }

  /**
   * A failed turn whose client calls ran keeps their record as an answer, so
   * that the service, asked again, knows what was already done and does not
   * repeat a write.
   */
  private keepRan(text: string, calls: ToolCallRecord[]): void {
    if (!calls.length || !this.active) return;
    const message: ChatMessage = { role: "assistant", content: text.trim(), toolCalls: settled(calls, this.deps.t) };
    this.updateActive((messages) => [...messages, message]);
    this.failedRecord = { conversation: this.view.activeId!, index: this.active.messages.length - 1 };
  }

  private toolEvent(event: Extract<ChatStreamEvent, { type: "tool" }>): void {
    const live = this.view.liveTools;
    if (event.status === "running") {
      const id = event.id || `${event.name}-${live.length}`;
      this.patch({ liveTools: [...live, { id, name: event.name, arguments: "", durationMs: 0 }] });
      return;
    }
    const at = live.findIndex(
      (e) => (event.id ? e.id === event.id : e.name === event.name) && e.durationMs === 0 && !e.result && !e.error,
    );
    if (at < 0) return;
    const ended = { ...live[at], durationMs: -1, ...(event.error ? { error: event.error } : {}) };
    this.patch({ liveTools: live.map((e, i) => (i === at ? ended : e)) });
  }

  private mergeCalls(answerCalls: ToolCallRecord[]): ToolCallRecord[] {
    const live = this.view.liveTools;
    const merged = live.map((e) => answerCalls.find((a) => a.id === e.id) ?? e);
    return [...merged, ...answerCalls.filter((a) => !live.some((e) => e.id === a.id))];
  }

  private finishTurn(answer: ChatResponse, prefix: string, keptCalls: ToolCallRecord[]): void {
    const toolCalls = this.mergeCalls([...keptCalls, ...((answer.toolCalls as ToolCallRecord[] | undefined) ?? [])]);
    const message: ChatMessage = { role: "assistant", content: capReply(prefix + (answer.reply ?? ""), this.deps.t) };
    if (answer.reasoning) message.reasoning = answer.reasoning;
    if (answer.reasoningDurationMs !== undefined) message.reasoningDurationMs = answer.reasoningDurationMs;
    if (toolCalls.length) message.toolCalls = toolCalls;
    this.keepAction(message, answer);
    const note = this.navigate(answer);
    this.updateActive((messages) => [...messages, message, ...(note ? [note] : [])]);
    if (answer.question) this.pendingQuestion = { conversation: this.view.activeId!, index: this.active!.messages.indexOf(message) };
    this.endBusy();
  }

  private keepAction(message: ChatMessage, answer: ChatResponse): void {
    if (answer.actionRequest) {
      const { approvalToken, ...rest } = answer.actionRequest;
      if (rest.actionId !== undefined) this.approvalTokens.set(String(rest.actionId), approvalToken);
      message.actionRequest = rest;
    }
    if (answer.actionResult !== undefined) message.actionResult = answer.actionResult;
    if (answer.stepUp) message.stepUp = answer.stepUp;
    if (answer.question) message.question = answer.question;
  }

  private navigate(answer: ChatResponse): ChatMessage | null {
    if (!answer.navigateTo) return null;
    this.deps.onNavigate(answer.navigateTo);
    return { role: "assistant", content: this.deps.t("voice.navigated", { path: answer.navigateLabel || answer.navigateTo }) };
  }

  /**
   * A failed turn keeps the user's message and drops what streamed before the
   * failure: a broken answer is neither shown as an answer nor sent back as
   * history.
   */
  private failTurn(text: string): void {
    this.patch({ error: text });
    this.endBusy();
  }

  /** The record kept of a failed turn's client calls, when it ends the conversation. */
  private failedRecordMessage(): ChatMessage | null {
    const r = this.failedRecord;
    const messages = this.active?.messages ?? [];
    if (!r || r.conversation !== this.view.activeId || r.index !== messages.length - 1) return null;
    return messages[r.index - 1]?.role === "user" ? messages[r.index] : null;
  }

  /**
   * After a failed turn: sends the user's last message again. When client
   * calls had run, their record stays before it, so they are not run again.
   */
  async retry(): Promise<void> {
    if (!this.canRetry()) return;
    this.pendingQuestion = null;
    const messages = this.active!.messages;
    if (this.failedRecordMessage()) {
      await this.send(messages[messages.length - 2].content);
      return;
    }
    const last = messages[messages.length - 1];
    this.updateActive((m) => m.slice(0, -1));
    await this.send(last.content);
  }

  /** Whether the last turn failed and can be sent again. */
  canRetry(): boolean {
    if (this.view.busy || this.view.error === null) return false;
    return this.active?.messages.at(-1)?.role === "user" || this.failedRecordMessage() !== null;
  }

  private keepReceived(): void {
    const text = this.view.liveText;
    if (!text) return;
    const message: ChatMessage = { role: "assistant", content: text };
    if (this.view.liveTools.length) message.toolCalls = settled(this.view.liveTools, this.deps.t);
    this.updateActive((messages) => [...messages, message]);
  }

  private endBusy(): void {
    this.abort = null;
    this.patch({ busy: false, liveText: "", liveTools: [], confirmation: null, typing: null });
  }

  stop(): void {
    if (!this.view.busy) return;
    this.stopped = true;
    this.view.confirmation?.decide(false);
    this.abort?.abort();
    this.keepReceived();
    this.endBusy();
  }

  private async runClientCalls(
    calls: PendingClientCall[],
    mode: ChatMode,
    signal: AbortSignal,
    ran: ToolCallRecord[] = [],
  ): Promise<NonNullable<ChatRequest["clientToolResults"]>> {
    const results: NonNullable<ChatRequest["clientToolResults"]> = [];
    for (const call of calls) {
      if (this.stopped) throw new Stopped();
      const started = Date.now();
      const record: ToolCallRecord = { id: call.id, name: call.name, arguments: call.arguments ?? "", durationMs: 0 };
      let sentError: string | undefined;
      const tool = this.deps.clientTools.find((x) => x.name === call.name);
      let args: Record<string, unknown> | null = null;
      if (!tool) record.error = `Unknown client tool: ${call.name}`;
      else {
        try {
          args = call.arguments?.trim() ? (JSON.parse(call.arguments) as Record<string, unknown>) : {};
          if (!args || typeof args !== "object" || Array.isArray(args)) throw new Error();
        } catch {
          args = null;
          record.error = `Invalid JSON arguments for ${call.name}`;
        }
      }
      const document = this.turnDocument;
      const documents = this.deps.documents;
      if (tool && args) {
        const decision: Decision = !toolAllowed(tool, mode)
          ? { approved: false }
          : needsConfirmation(tool, mode)
            ? await this.confirm(tool, args, document)
            : { approved: true };
        if (this.stopped) throw new Stopped();
        // The call runs on the document of its request, shown again if the user moved on.
        const gone = decision.approved && document && documents ? documents.bringBack(document) : null;
        if (!toolAllowed(tool, mode)) record.error = refusalText(tool, mode);
        else if (!decision.approved && decision.why) record.error = decision.why;
        else if (!decision.approved) {
          record.error = this.deps.t("client_tool_rejected");
          sentError = DECLINED_TEXT;
        } else if (gone) record.error = gone;
        else {
          try {
            const value: unknown = await tool.execute(args, signal, document ?? undefined);
            record.result = capToolResult(
              typeof value === "string" ? value : value === undefined ? JSON.stringify({ ok: true }) : JSON.stringify(value),
            );
          } catch (err) {
            record.error = failureText(err, String(err));
          }
          // A write may move the document to another of its files (the working
          // copy, a saved copy): the turn follows it there, never to the tab shown.
          if (tool.kind === "write" && document && documents) this.turnDocument = documents.follow(document);
          ran.push(record);
        }
      }
      if (this.stopped) throw new Stopped();
      record.durationMs = Date.now() - started;
      const live = this.view.liveTools;
      const at = live.findIndex((e) => e.id === call.id);
      this.patch({ liveTools: at >= 0 ? live.map((e, i) => (i === at ? record : e)) : [...live, record] });
      results.push({
        id: call.id,
        name: call.name,
        result: record.result,
        error: sentError ?? record.error,
        durationMs: record.durationMs,
      });
    }
    return results;
  }

  /**
   * The confirmation card of a call, naming the document it belongs to; the
   * card is cancelled when that document is closed.
   */
  private async confirm(tool: ClientTool, args: Record<string, unknown>, document: string | null): Promise<Decision> {
    let summary: string;
    try {
      summary = tool.confirm ? await tool.confirm(markValues(args) as Record<string, unknown>, document ?? undefined) : "";
    } catch {
      summary = "";
    }
    if (this.stopped) return { approved: false };
    if (!summary) summary = this.deps.t("client_tool_confirm", { tool: tool.label || tool.name });
    const documents = this.deps.documents;
    return new Promise((resolve) => {
      let unwatch = () => {};
      let open = true;
      const finish = (decision: Decision) => {
        if (!open) return;
        open = false;
        unwatch();
        this.patch({ confirmation: null });
        resolve(decision);
      };
      if (document && documents) unwatch = documents.onClosed(document, (why) => finish({ approved: false, why }));
      if (!open) return;
      this.patch({
        confirmation: {
          tool,
          summary,
          risk: (tool.risk || "medium").toUpperCase(),
          document: document && documents ? documents.name(document) : null,
          decide: (approved) => finish(approved ? { approved: true } : { approved: false }),
        },
      });
    });
  }

  // ---- service action requests ----
  async decideAction(
    messageIndex: number,
    approved: boolean,
    reason: string,
    stepUp?: { method: string; response: string },
  ): Promise<void> {
    const active = this.active;
    const message = active?.messages[messageIndex];
    const action = message?.actionRequest;
    if (!active || !action || this.view.busy || !this.canDecide(action.actionId)) return;
    const challenge = message.stepUp;
    const decision: Record<string, unknown> = {
      actionId: action.actionId,
      approvalToken: this.approvalTokens.get(String(action.actionId)),
      approved,
      tool: action.tool,
      arguments: action.arguments,
    };
    if (reason.trim()) decision.decisionReason = reason.trim();
    if (approved && challenge && stepUp) {
      decision.stepUp = { challengeId: challenge.challengeId, method: stepUp.method, response: stepUp.response };
    }
    this.patch({ busy: true, error: null, liveText: "", liveTools: [] });
    const signal = this.beginTurn();
    const mode = this.view.mode;
    const base: ChatRequest = {
      messages: active.messages,
      locale: this.deps.locale,
      mode,
      effort: this.view.effort,
      clientTools: toolOffer(this.deps.clientTools, mode),
    };
    try {
      let answer = await this.deps.chat({ ...base, approval: decision }, signal);
      const calls: ToolCallRecord[] = [];
      for (let followUps = 0; answer.pendingClientCalls?.length && answer.continuation !== undefined; followUps++) {
        if (followUps >= MAX_CLIENT_TOOL_SEGMENTS) throw new Error(this.deps.t("client_tool_limit"));
        calls.push(...((answer.toolCalls as ToolCallRecord[] | undefined) ?? []));
        const results = await this.runClientCalls(answer.pendingClientCalls, mode, signal);
        answer = await this.deps.chat({ ...base, continuation: answer.continuation, clientToolResults: results }, signal);
      }
      if (this.stopped) return;
      if (answer.stepUp) {
        this.updateActive((messages) => messages.map((m, i) => (i === messageIndex ? { ...m, stepUp: answer.stepUp } : m)));
        this.endBusy();
        return;
      }
      this.approvalTokens.delete(String(action.actionId));
      this.updateActive((messages) =>
        messages.map((m, i) => {
          if (i !== messageIndex) return m;
          const { actionRequest: _r, stepUp: _s, ...rest } = m;
          void _r;
          void _s;
          return rest;
        }),
      );
      const note = this.navigate(answer);
      const reply: ChatMessage = { role: "assistant", content: answer.reply ?? "" };
      if (answer.reasoning) reply.reasoning = answer.reasoning;
      if (answer.reasoningDurationMs !== undefined) reply.reasoningDurationMs = answer.reasoningDurationMs;
      this.keepAction(reply, answer);
      const toolCalls = [...calls, ...this.view.liveTools, ...((answer.toolCalls as ToolCallRecord[] | undefined) ?? [])];
      if (toolCalls.length) reply.toolCalls = toolCalls;
      await this.typeOut(reply.content);
      if (this.stopped) return;
      this.updateActive((messages) => [...messages, reply, ...(note ? [note] : [])]);
      this.endBusy();
    } catch (err) {
      if (this.stopped || err instanceof Stopped) return;
      this.failTurn(failureText(err, "Action approval failed"));
    }
  }

  /** Types a non-streamed reply out: at once above 1,200 characters, else within 4 s. */
  private async typeOut(text: string): Promise<void> {
    if (text.length > 1200 || typeof window === "undefined" || !window.requestAnimationFrame) return;
    await new Promise((r) => setTimeout(r, 80));
    const rate = Math.max(1 / 35, text.length / 4000);
    const start = performance.now();
    await new Promise<void>((resolve) => {
      const step = () => {
        if (this.stopped) return resolve();
        const shown = Math.min(text.length, Math.floor((performance.now() - start) * rate) + 1);
        this.patch({ typing: text.slice(0, shown) });
        if (shown >= text.length) resolve();
        else requestAnimationFrame(step);
      };
      step();
    });
  }

  // ---- editing the end of the conversation ----
  private lastPair(): boolean {
    const m = this.active?.messages ?? [];
    return m.length >= 2 && m[m.length - 2].role === "user" && m[m.length - 1].role === "assistant";
  }

  /** Removes the last exchange and gives back the user's text of it. */
  private takeBackLastPair(): string | null {
    if (this.view.busy || !this.lastPair()) return null;
    const messages = this.active!.messages;
    const text = messages[messages.length - 2].content;
    this.pendingQuestion = null;
    this.updateActive((m) => m.slice(0, -2));
    return text;
  }

  /** Sends the last question again; files and tags waiting in the composer go with it. */
  async regenerate(): Promise<void> {
    // A failed turn's record stays: what ran is not run again.
    if (this.failedRecordMessage()) return this.retry();
    const text = this.takeBackLastPair();
    if (text !== null) await this.send(text);
  }

  editAndResend(): void {
    const last = this.active?.messages.at(-1);
    if (this.view.busy || !last) return;
    if (last.role === "assistant") {
      const text = this.takeBackLastPair();
      if (text !== null) this.patch({ composerText: text });
    } else {
      this.pendingQuestion = null;
      this.updateActive((m) => m.slice(0, -1));
      this.patch({ composerText: last.content });
    }
  }

  undoLast(): void {
    const text = this.takeBackLastPair();
    if (text !== null) this.patch({ composerText: text });
  }
}
