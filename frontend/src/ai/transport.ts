// The page's transport to the service API: the bearer token from the native
// side with one renewal on 401, the chat request (JSON answer or event
// stream) and the model list, and the texts that failed answers become.
// The token is only ever put in the Authorization header: never logged,
// stored or put into an error text.
import { invoke } from "../shell/native";
import { currentLanguage, plural, t } from "../i18n";
import { pageConfig } from "../lib/pageConfig";
import { buildContext } from "./context";

export interface ChatRequest {
  messages: unknown[];
  context?: string;
  locale?: string;
  mode?: "info" | "plan" | "agent" | "bypass";
  effort?: "low" | "medium" | "high" | "max";
  reasoning?: boolean;
  attachments?: { name: string; size: number; type: string; dataBase64: string }[];
  contextTags?: { id: string; label: string; type: string }[];
  model?: string;
  questionAnswer?: { questionId: string; answer: string };
  clientTools?: unknown[];
  continuation?: unknown;
  clientToolResults?: { id: string; name: string; result?: string; error?: string; durationMs: number }[];
  approval?: Record<string, unknown>;
}

export interface PendingClientCall {
  id: string;
  name: string;
  arguments: string;
}

export interface ChatResponse {
  reply?: string;
  reasoning?: string;
  reasoningDurationMs?: number;
  toolCalls?: unknown[];
  pendingClientCalls?: PendingClientCall[];
  continuation?: unknown;
  navigateTo?: string;
  navigateLabel?: string;
  actionRequest?: Record<string, unknown>;
  actionResult?: unknown;
  stepUp?: Record<string, unknown>;
  question?: { id: string; text: string; suggestedAnswers?: string[] };
}

export type ChatStreamEvent =
  | { type: "delta"; text: string }
  | { type: "tool"; status: string; id: string; name: string; error?: string }
  | { type: "client_tool_call"; id: string; name: string; arguments: string }
  | ({ type: "done" } & ChatResponse)
  | { type: "error"; error: string };

export interface ModelInfo {
  id: string;
  name: string;
  description: string;
}

/** Time limits: the whole of a non-streamed request, and silence within a stream. */
export const REQUEST_TIMEOUT_MS = 120_000;
export const STREAM_IDLE_TIMEOUT_MS = 90_000;
/**
 * The longest event line read, in characters: a longer one is not kept (the
 * page would hold and parse it whole) and ends the turn with its own text.
 */
export const STREAM_LINE_LIMIT = 4_000_000;

export function apiBase(): string {
  return pageConfig.apiBaseUrl.replace(/\/$/, "");
}

export const chatUrl = () => `${apiBase()}/api/v1/ai/chat`;
export const modelsUrl = () => `${apiBase()}/api/v1/ai/models`;

async function accessToken(): Promise<string> {
  const token = await invoke<string | null>("get_access_token");
  if (typeof token !== "string" || token === "") throw new Error(t("ai.error_not_authenticated"));
  return token;
}

/** A request with the user's bearer token; one renewal and repeat on a 401. */
export async function authorizedFetch(url: string, options: RequestInit = {}): Promise<Response> {
  for (let attempt = 0; ; attempt++) {
    const headers = new Headers(options.headers);
    headers.set("Authorization", `Bearer ${await accessToken()}`);
    let response: Response;
    try {
      response = await fetch(url, { ...options, headers });
    } catch (err) {
      // The engine's own text ("Load failed", "Failed to fetch") tells the user nothing.
      if (options.signal?.aborted) throw err;
      throw new Error(t("ai.error_unreachable"), { cause: err });
    }
    if (response.status !== 401 || attempt > 0) return response;
    try {
      await invoke("refresh_access_token");
    } catch {
      // The repeated request then fails with the session text.
    }
  }
}

/** The text shown for a failed answer. */
export async function serviceErrorText(response: Response): Promise<string> {
  let code: unknown;
  try {
    code = ((await response.json()) as { error?: { code?: unknown } })?.error?.code;
  } catch {
    code = undefined;
  }
  const status = response.status;
  if (status === 401 || code === "unauthorized") return t("ai.error_session_expired");
  if (status === 402 || code === "insufficient_funds") return t("ai.error_no_credit");
  if (status === 403) return t("ai.error_forbidden");
  if (status === 429) return t("ai.error_rate_limited");
  return t("ai.error_generic", { status });
}

async function withContext(request: ChatRequest, document?: string): Promise<ChatRequest> {
  if (request.continuation !== undefined) return request;
  const context = await buildContext(request as { messages?: { role: string; content: string }[] }, document);
  return context === null ? request : { ...request, context };
}

/** The page's own time limit ran out: said as such, never as a status of the service. */
export function pageTimeoutText(ms: number): string {
  const secs = Math.round(ms / 1000);
  return plural("ai.error_page_timeout", secs, { secs });
}

// One signal for the caller's cancel and our own time limit.
function timed(signal: AbortSignal | undefined, ms: number): { signal: AbortSignal; reset(): void; done(): void } {
  const controller = new AbortController();
  const onAbort = () => controller.abort(signal?.reason);
  if (signal) {
    if (signal.aborted) controller.abort(signal.reason);
    else signal.addEventListener("abort", onAbort, { once: true });
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  const reset = () => {
    clearTimeout(timer);
    timer = setTimeout(() => controller.abort(new Error(pageTimeoutText(ms))), ms);
  };
  reset();
  return {
    signal: controller.signal,
    reset,
    done() {
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
    },
  };
}

async function post(request: ChatRequest, signal: AbortSignal, stream: boolean, document?: string): Promise<Response> {
  const headers: Record<string, string> = { "Content-Type": "application/json" };
  if (stream) headers.Accept = "text/event-stream";
  return authorizedFetch(chatUrl(), {
    method: "POST",
    headers,
    body: JSON.stringify(await withContext(request, document)),
    signal,
  });
}

/** Sends a turn and gives the whole answer. */
export async function chat(request: ChatRequest, signal?: AbortSignal): Promise<ChatResponse> {
  const limit = timed(signal, REQUEST_TIMEOUT_MS);
  try {
    const response = await post(request, limit.signal, false);
    if (!response.ok) throw new Error(await serviceErrorText(response));
    let body: string;
    try {
      body = await response.text();
    } catch (err) {
      if (limit.signal.aborted) throw err;
      throw new Error(t("ai.error_interrupted"), { cause: err });
    }
    let value: unknown;
    try {
      value = JSON.parse(body);
    } catch {
      throw new Error(t("ai.error_unreadable"));
    }
    if (!readableAnswer(value)) throw new Error(t("ai.error_unreadable"));
    return value;
  } catch (err) {
    throw limit.signal.aborted && !signal?.aborted ? limit.signal.reason : err;
  } finally {
    limit.done();
  }
}

/**
 * Sends a turn and hands each event of the streamed answer on in arrival
 * order. A stream that breaks off, or ends without its "done" event, ends
 * the turn with an "error" event: "interrupted" once events had come,
 * "unreadable" when nothing in it could be read.
 */
export async function chatStream(
  request: ChatRequest,
  signal: AbortSignal | undefined,
  onEvent: (event: ChatStreamEvent) => void,
  document?: string,
): Promise<void> {
  const limit = timed(signal, STREAM_IDLE_TIMEOUT_MS);
  try {
    let response: Response;
    try {
      response = await post(request, limit.signal, true, document);
    } catch (err) {
      throw limit.signal.aborted && !signal?.aborted ? limit.signal.reason : err;
    }
    if (!response.ok) {
      onEvent({ type: "error", error: await serviceErrorText(response) });
      return;
    }
    if (!response.body) {
      onEvent({ type: "error", error: t("ai.error_generic", { status: response.status }) });
      return;
    }
    let ended = false;
    let delivered = false;
    const deliver = (event: ChatStreamEvent) => {
      if (event.type === "done" || event.type === "error") ended = true;
      delivered = true;
      onEvent(event);
    };
    const reader = response.body.getReader();
    const decoder = new TextDecoder("utf-8");
    let overlong = false;
    const lines = new LineSplitter(
      (line) => {
        const event = parseStreamLine(line);
        if (event && !overlong) deliver(event);
      },
      () => (overlong = true),
    );
    try {
      while (!overlong) {
        const { value, done } = await reader.read();
        if (done) break;
        limit.reset();
        lines.push(decoder.decode(value, { stream: true }));
      }
      if (overlong) {
        // The rest of the answer is not read: the turn ends here.
        void reader.cancel().catch(() => undefined);
        deliver({ type: "error", error: t("ai.error_answer_too_long", { limit: STREAM_LINE_LIMIT.toLocaleString(currentLanguage()) }) });
        return;
      }
      lines.push(decoder.decode());
    } catch (err) {
      if (signal?.aborted) throw err;
      const timedOut = limit.signal.aborted;
      deliver({ type: "error", error: timedOut ? pageTimeoutText(STREAM_IDLE_TIMEOUT_MS) : t("ai.error_interrupted") });
      return;
    }
    if (!ended && !signal?.aborted)
      deliver({ type: "error", error: t(delivered ? "ai.error_interrupted" : "ai.error_unreadable") });
  } finally {
    limit.done();
  }
}

/**
 * Splits text arriving in pieces into complete lines; a last line without
 * "\n" is dropped. Each piece is searched once and the open line is kept as
 * its pieces, so reading is linear in the stream's size. A line passing
 * `limit` characters is not kept: `onOverlong` hears of it once, and the
 * line is skipped up to its end.
 */
export class LineSplitter {
  private parts: string[] = [];
  private length = 0;
  private overlong = false;
  constructor(
    private readonly onLine: (line: string) => void,
    private readonly onOverlong: () => void = () => undefined,
    private readonly limit = STREAM_LINE_LIMIT,
  ) {}
  push(text: string): void {
    let from = 0;
    for (;;) {
      const at = text.indexOf("\n", from);
      if (at < 0) {
        this.keep(from === 0 ? text : text.slice(from));
        return;
      }
      this.keep(text.slice(from, at));
      const line = this.parts.length === 1 ? this.parts[0] : this.parts.join("");
      const skipped = this.overlong;
      this.parts = [];
      this.length = 0;
      this.overlong = false;
      if (!skipped) this.onLine(line);
      from = at + 1;
    }
  }
  private keep(piece: string): void {
    if (this.overlong || piece === "") return;
    if (this.length + piece.length > this.limit) {
      this.overlong = true;
      this.parts = [];
      this.length = 0;
      this.onOverlong();
      return;
    }
    this.parts.push(piece);
    this.length += piece.length;
  }
}

type Check = (v: unknown) => boolean;
const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const isText: Check = (v) => typeof v === "string";
const isNumber: Check = (v) => typeof v === "number";
const listOf = (item: Check): Check => (v) => Array.isArray(v) && v.every(item);
/** An object whose fields, where present (null counts as absent), pass their checks. */
const shaped = (fields: Record<string, Check>): Check => (v) =>
  isObject(v) && Object.entries(fields).every(([key, check]) => v[key] === undefined || v[key] === null || check(v[key]));
const textId: Check = (v) => isText(v) || isNumber(v);

const toolCall = shaped({ id: textId, name: isText, arguments: isText, result: isText, error: isText, durationMs: isNumber });
const pendingCall: Check = (v) => shaped({ id: textId, name: isText, arguments: isText })(v) && isText((v as { name?: unknown }).name);

/** The fields of an answer the page reads, each of the type it reads it as. */
const answer = shaped({
  reply: isText,
  reasoning: isText,
  reasoningDurationMs: isNumber,
  toolCalls: listOf(toolCall),
  pendingClientCalls: listOf(pendingCall),
  navigateTo: isText,
  navigateLabel: isText,
  actionRequest: shaped({ summary: isText, risk: isText, expiresAt: isText, requiredAcr: isText }),
  stepUp: shaped({ challengeId: textId, requiredAcr: isText, expiresIn: isNumber, availableMethods: listOf(isText) }),
  question: shaped({ id: textId, text: isText, suggestedAnswers: listOf(isText) }),
});

const EVENTS: Record<string, Check> = {
  delta: shaped({ text: isText }),
  tool: shaped({ status: isText, id: textId, name: isText, error: isText }),
  client_tool_call: shaped({ id: textId, name: isText, arguments: isText }),
  done: answer,
  error: shaped({ error: isText }),
};

/**
 * Whether an answer of the service has the form the page reads: a field of
 * another type is a broken answer, said with the page's own text rather than
 * failing later wherever the field is used.
 */
export function readableAnswer(value: unknown): value is ChatResponse {
  return answer(value);
}

/** One line of the event stream as an event, or null when it carries none; a known event of the wrong form reads as unreadable. */
export function parseStreamLine(raw: string): ChatStreamEvent | null {
  const line = raw.trim();
  if (!line.startsWith("data:")) return null;
  const payload = line.slice(5).trim();
  if (payload === "" || payload === "[DONE]") return null;
  let value: unknown;
  try {
    value = JSON.parse(payload);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  const check = typeof value.type === "string" ? EVENTS[value.type] : undefined;
  if (check && !check(value)) return { type: "error", error: t("ai.error_unreadable") };
  return value as ChatStreamEvent;
}

/** The service's models; empty on any failure. */
export async function listModels(): Promise<ModelInfo[]> {
  try {
    const response = await authorizedFetch(modelsUrl(), { method: "GET" });
    if (!response.ok) return [];
    const body = (await response.json()) as { data?: unknown };
    const data = Array.isArray(body?.data) ? body.data : [];
    return data.map((m: Record<string, unknown>) => ({
      id: String(m?.id ?? ""),
      name: String(m?.name ?? ""),
      description: String(m?.description ?? ""),
    }));
  } catch {
    return [];
  }
}
