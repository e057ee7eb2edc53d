// How a conversation panel keeps its conversations and choices in local
// storage, one set of keys per storage prefix. Approval tokens of action
// requests are never written: they stay in memory for this run only.

export type ChatMode = "info" | "plan" | "agent" | "bypass";
export type Effort = "low" | "medium" | "high" | "max";
export const MODES: ChatMode[] = ["info", "plan", "agent", "bypass"];
export const EFFORTS: Effort[] = ["low", "medium", "high", "max"];

export interface ToolCallRecord {
  id: string;
  name: string;
  arguments: string;
  result?: string;
  error?: string;
  durationMs: number;
}

export interface ChatMessage {
  role: "user" | "assistant";
  content: string;
  attachments?: { name: string; size: number; type: string }[];
  contextTags?: { id: string; label: string; type: string }[];
  questionAnswered?: boolean;
  reasoning?: string;
  reasoningDurationMs?: number;
  toolCalls?: ToolCallRecord[];
  actionRequest?: Record<string, unknown>;
  actionResult?: unknown;
  stepUp?: Record<string, unknown>;
  question?: { id: string; text: string; suggestedAnswers?: string[] };
}

export interface ChatConversation {
  id: string;
  title: string;
  messages: ChatMessage[];
  updatedAt: string;
}

function read(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function write(key: string, value: string | null): void {
  try {
    if (value === null) localStorage.removeItem(key);
    else localStorage.setItem(key, value);
  } catch (err) {
    console.error("Conversation not stored:", err instanceof Error ? err.message : String(err));
  }
}

const base36 = (n: number) => Math.floor(n).toString(36);

export function conversationId(now = Date.now()): string {
  let tail = "";
  for (let i = 0; i < 5; i++) tail += base36(Math.random() * 36);
  return base36(now) + tail;
}

/** The first user message's first 50 characters, "..." when longer. */
export function titleOf(messages: ChatMessage[], fallback: string): string {
  const first = messages.find((m) => m.role === "user");
  if (!first) return fallback;
  return first.content.length > 50 ? `${first.content.slice(0, 50)}...` : first.content;
}

export function withoutSecrets(conversation: ChatConversation): ChatConversation {
  return {
    ...conversation,
    messages: conversation.messages.map((m) => {
      if (!m.actionRequest || !("approvalToken" in m.actionRequest)) return m;
      const { approvalToken: _token, ...rest } = m.actionRequest;
      void _token;
      return { ...m, actionRequest: rest };
    }),
  };
}

export class ChatStorage {
  constructor(private readonly prefix: string) {}

  conversations(): ChatConversation[] {
    try {
      const value = JSON.parse(read(`${this.prefix}_conversations`) ?? "null") as unknown;
      return Array.isArray(value) ? (value as ChatConversation[]) : [];
    } catch {
      return [];
    }
  }

  saveConversations(list: ChatConversation[]): void {
    write(`${this.prefix}_conversations`, JSON.stringify(list.map(withoutSecrets)));
  }

  activeId(): string | null {
    return read(`${this.prefix}_active_id`);
  }

  saveActiveId(id: string): void {
    write(`${this.prefix}_active_id`, id);
  }

  /** The stored mode; an older key is taken once unless it says "info", and removed. */
  mode(): ChatMode {
    const current = read(`${this.prefix}_mode_v2`) as ChatMode | null;
    if (current && MODES.includes(current)) return current;
    const legacy = read(`${this.prefix}_mode`) as ChatMode | null;
    write(`${this.prefix}_mode`, null);
    if (legacy && MODES.includes(legacy) && legacy !== "info") return legacy;
    return "agent";
  }

  saveMode(mode: ChatMode): void {
    write(`${this.prefix}_mode_v2`, mode);
  }

  effort(): Effort {
    const stored = read(`${this.prefix}_effort`) as Effort | null;
    if (stored && EFFORTS.includes(stored)) return stored;
    const mode = read(`${this.prefix}_mode_v2`) as ChatMode | null;
    const acting = !mode || !MODES.includes(mode) || mode === "agent" || mode === "bypass";
    return acting ? "high" : "medium";
  }

  saveEffort(effort: Effort): void {
    write(`${this.prefix}_effort`, effort);
  }

  model(): string | null {
    return read(`${this.prefix}_model`);
  }

  saveModel(id: string): void {
    write(`${this.prefix}_model`, id);
  }
}
