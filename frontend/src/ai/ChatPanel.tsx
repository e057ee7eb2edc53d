// The assistant's conversation panel: messages, the streamed answer, tool
// calls, confirmations and action cards, the composer with files and tags,
// the history and the mode, effort and model pickers. The turn logic lives
// in ChatSession; this file only shows it.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { History, Maximize2, Minimize2, Paperclip, Plus, Trash2, X } from "lucide-react";
import { ChatSession, cardParts, type ChatDeps } from "./chatSession";
import { EFFORTS, MODES, type ChatMessage, type ToolCallRecord } from "./chatStorage";
import { Markdown } from "./LazyMarkdown";
import type { ChatT } from "./chatTexts";

/** How many messages are drawn at first; older ones come in steps of this size. */
export const MESSAGE_WINDOW = 60;

export interface QuickPrompt {
  icon: string;
  text: string;
}

export interface ChatPanelProps extends Omit<ChatDeps, "readBase64"> {
  productName: string;
  quickPrompts: QuickPrompt[];
  emptyTitle: string;
  emptyDescription: string;
  /** The full-width toggle changed: the host widens or narrows itself. */
  onFullWidth?(on: boolean): void;
}

export function readFileBase64(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(reader.error ?? new Error("File read failed"));
    reader.onload = () => {
      const result = reader.result;
      if (typeof result !== "string") return reject(new Error("Unexpected reader result"));
      resolve(result.slice(result.indexOf(",") + 1));
    };
    reader.readAsDataURL(file);
  });
}

/** Bytes below 1,024 as "B", else KB or MB with one decimal. */
export function sizeLabel(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

/** Reveals a growing text frame by frame: max(3, ⌈remaining ÷ 20⌉) characters a frame. */
function useRevealed(target: string): string {
  const [shown, setShown] = useState(0);
  useEffect(() => {
    if (target.length < shown) setShown(target.length);
    if (shown >= target.length) return;
    const frame = requestAnimationFrame(() => {
      const remaining = target.length - shown;
      setShown(shown + Math.max(3, Math.ceil(remaining / 20)));
    });
    return () => cancelAnimationFrame(frame);
  }, [target, shown]);
  return target.slice(0, shown);
}

function useElapsed(active: boolean): number {
  const [tenths, setTenths] = useState(0);
  useEffect(() => {
    if (!active) return setTenths(0);
    const start = Date.now();
    const timer = setInterval(() => setTenths(Math.floor((Date.now() - start) / 100)), 100);
    return () => clearInterval(timer);
  }, [active]);
  return tenths;
}

function ToolCalls({ calls, t }: { calls: ToolCallRecord[]; t: ChatT }) {
  // A call still waiting (for its confirmation, or running) is not done.
  const ok = calls.filter((c) => !c.error && (c.result !== undefined || c.durationMs !== 0)).length;
  return (
    <details className="mt-1 text-xs" data-testid="tool-calls">
      <summary className="cursor-pointer opacity-80">
        {calls.length === 1 ? t("tool_call_one") : t("tool_call_many", { n: calls.length })} · {ok}/{calls.length} ok
      </summary>
      <ul className="mt-1 space-y-1">
        {calls.map((c) => (
          <li key={c.id}>
            <details>
              <summary className="cursor-pointer">
                <span aria-hidden>{c.error ? "✗" : c.durationMs === 0 && !c.result ? "…" : "✓"}</span> {c.name}{" "}
                <span className="opacity-70">
                  {c.durationMs === 0 && !c.result && !c.error
                    ? t("client_tool_running")
                    : c.durationMs > 0
                      ? `${(c.durationMs / 1000).toFixed(1)}s`
                      : ""}
                </span>
              </summary>
              <div className="whitespace-pre-wrap break-all pl-4 opacity-80">
                <div>args: {c.arguments || "{}"}</div>
                {c.error ? <div>error: {c.error}</div> : <div>result: {c.result || "(empty)"}</div>}
              </div>
            </details>
          </li>
        ))}
      </ul>
    </details>
  );
}

function ActionCard({
  message,
  index,
  session,
  busy,
  t,
  locale,
  onNavigate,
}: {
  message: ChatMessage;
  index: number;
  session: ChatSession;
  busy: boolean;
  t: ChatT;
  locale: string;
  onNavigate(p: string): void;
}) {
  const action = message.actionRequest!;
  const challenge = message.stepUp;
  const methods = (challenge?.availableMethods as string[] | undefined) ?? [];
  const [reason, setReason] = useState("");
  const [method, setMethod] = useState(methods[0] ?? "");
  const [answer, setAnswer] = useState("");
  const live = session.canDecide(action.actionId);
  const expires = typeof action.expiresAt === "string" ? new Date(action.expiresAt) : null;
  const decide = (approved: boolean) =>
    void session.decideAction(index, approved, reason, challenge ? { method, response: answer } : undefined);
  return (
    <div className="mt-2 rounded border border-amber-500 p-2 text-xs" role="group" aria-label={t("approval_title")}>
      <div className="font-semibold">{t("approval_title")}</div>
      <Markdown text={String(action.summary ?? "")} t={t} onNavigate={onNavigate} />
      <div>
        {t("approval_risk")}: {String(action.risk ?? "medium").toUpperCase()}
      </div>
      {action.requiresStepUp === true && (
        <div>
          {t("approval_stepup")}: {String(action.requiredAcr ?? "aal2")}
        </div>
      )}
      {expires && !Number.isNaN(expires.getTime()) && (
        <div>
          {t("approval_expires")}: {expires.toLocaleString(locale)}
        </div>
      )}
      <input
        className="mt-1 w-full rounded border border-[var(--border)] bg-transparent px-1"
        placeholder={t("approval_reason")}
        aria-label={t("approval_reason")}
        value={reason}
        onChange={(e) => setReason(e.target.value)}
      />
      {challenge && (
        <div className="mt-1 space-y-1">
          <div>
            {t("approval_stepup")} ({String(challenge.requiredAcr ?? "")}) ·{" "}
            {t("challenge_expires_in", { seconds: String(challenge.expiresIn ?? "") })}
          </div>
          <select value={method} onChange={(e) => setMethod(e.target.value)} aria-label={t("approval_stepup")}>
            {methods.map((m) => (
              <option key={m} value={m}>
                {m}
              </option>
            ))}
          </select>
          <input
            className="w-full rounded border border-[var(--border)] bg-transparent px-1"
            placeholder={t("stepup_input_placeholder")}
            value={answer}
            onChange={(e) => setAnswer(e.target.value)}
          />
        </div>
      )}
      <div className="mt-1 flex gap-2">
        <button type="button" disabled={busy || !live} onClick={() => decide(true)} className="rounded bg-[var(--accent,#c2410c)] px-2 py-0.5 text-white disabled:opacity-50">
          {challenge ? t("approval_verify_stepup") : t("approval_approve")}
        </button>
        <button type="button" disabled={busy || !live} onClick={() => decide(false)} className="rounded border px-2 py-0.5 disabled:opacity-50">
          {t("approval_reject")}
        </button>
      </div>
    </div>
  );
}

/**
 * A confirmation card's text, as plain text: the page's words as they are,
 * each value the model chose on one line, set apart in its quote. Nothing in
 * it is markup or a link, so the model cannot dress the card.
 */
function ConfirmationText({ text }: { text: string }) {
  return (
    <p data-testid="confirmation-summary" className="whitespace-pre-wrap break-words">
      {cardParts(text).map((part, i) =>
        part.value ? (
          <span key={i} data-testid="model-value" className="whitespace-pre-wrap break-all rounded bg-black/10 px-0.5 font-mono">
            {part.text}
          </span>
        ) : (
          part.text
        ),
      )}
    </p>
  );
}

export function ChatPanel(props: ChatPanelProps) {
  const { t, locale, onNavigate } = props;
  const session = useMemo(() => new ChatSession({ ...props, readBase64: readFileBase64 }), []); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => session.setModels(props.models), [session, props.models]);
  const view = useSyncExternalStore(session.subscribe, session.getView);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [fullWidth, setFullWidth] = useState(false);
  const [windowWide, setWindowWide] = useState(() => window.innerWidth >= 768);
  const [drawn, setDrawn] = useState(MESSAGE_WINDOW);
  const [tagDraft, setTagDraft] = useState<string | null>(null);
  const discardTag = useRef(false);
  const [nearBottom, setNearBottom] = useState(true);
  const listRef = useRef<HTMLDivElement>(null);
  const composerRef = useRef<HTMLTextAreaElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const streamed = useRevealed(view.liveText);
  const elapsed = useElapsed(view.busy && !view.liveText);
  const active = session.active;
  const messages = active?.messages ?? [];
  const question = session.pendingQuestionMessage()?.question;

  useEffect(() => {
    const onResize = () => setWindowWide(window.innerWidth >= 768);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  useEffect(() => {
    if (!view.busy) composerRef.current?.focus();
  }, [view.busy]);
  useEffect(() => setDrawn(MESSAGE_WINDOW), [view.activeId]);
  useEffect(() => {
    const list = listRef.current;
    if (list && nearBottom) list.scrollTop = list.scrollHeight;
  }, [messages.length, streamed, view.liveTools.length, view.typing, nearBottom]);
  useEffect(() => {
    const el = composerRef.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, 320)}px`;
  }, [view.composerText]);

  const focusLater = () => setTimeout(() => composerRef.current?.focus(), 100);
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void session.send();
    }
  };
  const lastAssistant = messages.length - 1 - [...messages].reverse().findIndex((m) => m.role === "assistant");
  const lastUser = messages.length - 1 - [...messages].reverse().findIndex((m) => m.role === "user");
  const first = Math.max(0, messages.length - drawn);

  return (
    <div className="flex h-full min-h-0 flex-col text-sm" data-ai-panel>
      <header className="flex items-center gap-2 border-b border-[var(--border)] px-2 py-1">
        <div className="min-w-0 flex-1">
          <div className="font-semibold">{props.productName}</div>
          <div className="text-xs opacity-70">{fullWidth ? t("subtitle_fullscreen") : t("subtitle_default")}</div>
        </div>
        <button type="button" className="rounded px-1 hover:bg-black/10" onClick={() => (session.newConversation(), focusLater())} title={t("new_conversation")} aria-label={t("new_conversation")}>
          <Plus className="h-4 w-4" />
        </button>
        <button
          type="button"
          className="rounded px-1 hover:bg-black/10"
          aria-expanded={historyOpen}
          aria-label={historyOpen ? t("history_close") : t("history_open")}
          onClick={() => setHistoryOpen(!historyOpen)}
        >
          <History className="h-4 w-4" />
        </button>
        {windowWide && (
          <button
            type="button"
            className="rounded px-1 hover:bg-black/10"
            aria-label={fullWidth ? t("exit_fullscreen") : t("enter_fullscreen")}
            onClick={() => {
              if (fullWidth) setHistoryOpen(false);
              setFullWidth(!fullWidth);
              props.onFullWidth?.(!fullWidth);
            }}
          >
            {fullWidth ? <Minimize2 className="h-4 w-4" /> : <Maximize2 className="h-4 w-4" />}
          </button>
        )}
      </header>

      <div className="flex flex-wrap gap-2 border-b border-[var(--border)] px-2 py-1 text-xs">
        <label title={t("mode_hint")}>
          {t("mode_label")}{" "}
          <select value={view.mode} onChange={(e) => session.setMode(e.target.value as never)} aria-label={t("mode_label")}>
            {MODES.map((m) => (
              <option key={m} value={m} title={t(`mode_${m}_desc`)}>
                {t(`mode_${m}`)}
              </option>
            ))}
          </select>
        </label>
        <label title={t("effort_hint")}>
          {t("effort_label")}{" "}
          <select value={view.effort} onChange={(e) => session.setEffort(e.target.value as never)} aria-label={t("effort_label")}>
            {EFFORTS.map((m) => (
              <option key={m} value={m} title={t(`effort_${m}_desc`)}>
                {t(`effort_${m}`)}
              </option>
            ))}
          </select>
        </label>
        {props.models && props.models.length > 0 && (
          <label>
            {t("model_label")}{" "}
            <select
              value={view.modelId ?? props.models[0].id}
              onChange={(e) => session.setModel(e.target.value)}
              aria-label={t("model_label")}
            >
              {props.models.map((m) => (
                <option key={m.id} value={m.id} title={m.description}>
                  {m.name}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>

      <div className="relative min-h-0 flex-1">
        {historyOpen && (
          <nav className="absolute inset-0 z-10 overflow-y-auto bg-[var(--bg)] p-2" aria-label={t("history_title")}>
            <div className="mb-1 font-semibold">{t("history_title")}</div>
            {view.conversations.length === 0 && <div className="opacity-70">{t("history_empty")}</div>}
            <ul>
              {view.conversations.map((c) => (
                <li key={c.id} className="flex items-center gap-1">
                  <button
                    type="button"
                    className={`min-w-0 flex-1 truncate rounded px-1 text-left hover:bg-black/10 ${c.id === view.activeId ? "font-semibold" : ""}`}
                    onClick={() => {
                      session.openConversation(c.id);
                      if (!fullWidth) setHistoryOpen(false);
                      focusLater();
                    }}
                  >
                    {c.title}
                    <span className="block text-xs opacity-70">
                      {c.messages.length} {c.messages.length === 1 ? t("message_label_one") : t("messages_label")} ·{" "}
                      {new Date(c.updatedAt).toLocaleString(locale)}
                    </span>
                  </button>
                  <button type="button" aria-label={t("delete_conversation")} title={t("delete_conversation")} onClick={() => session.deleteConversation(c.id)}>
                    <Trash2 className="h-3.5 w-3.5" />
                  </button>
                </li>
              ))}
            </ul>
          </nav>
        )}
        <div
          ref={listRef}
          className="h-full overflow-y-auto px-2 py-2"
          role="log"
          aria-live="polite"
          onScroll={(e) => {
            const el = e.currentTarget;
            setNearBottom(el.scrollHeight - el.scrollTop - el.clientHeight <= 80);
          }}
        >
          {messages.length === 0 && !view.busy && !historyOpen && (
            <div className="p-2">
              <div className="font-semibold">{props.emptyTitle}</div>
              <p className="mb-2 opacity-80">{props.emptyDescription}</p>
              {props.quickPrompts.map((q) => (
                <button key={q.text} type="button" className="mb-1 block w-full rounded border border-[var(--border)] px-2 py-1 text-left hover:bg-black/5" onClick={() => session.setComposerText(q.text)}>
                  {q.icon} {q.text}
                </button>
              ))}
            </div>
          )}
          {first > 0 && (
            <button type="button" className="mb-2 text-xs underline" onClick={() => setDrawn(drawn + MESSAGE_WINDOW)}>
              {t("earlier_messages")}
            </button>
          )}
          {messages.slice(first).map((m, offset) => {
            const i = first + offset;
            return m.role === "user" ? (
              <div key={i} className="mb-2 flex justify-end">
                <div className={`rounded bg-[var(--accent-soft,#fde7d8)] px-2 py-1 text-black ${fullWidth ? "max-w-[72%]" : "max-w-[85%]"}`}>
                  <div className="whitespace-pre-wrap break-words">{m.content}</div>
                  {(m.contextTags ?? []).map((tag) => (
                    <span key={tag.id} className="mr-1 rounded bg-black/10 px-1 text-xs">
                      #{tag.label}
                    </span>
                  ))}
                  {(m.attachments ?? []).map((a) => (
                    <span key={a.name} className="mr-1 rounded bg-black/10 px-1 text-xs" title={`${a.name} · ${sizeLabel(a.size)}`}>
                      <Paperclip className="inline h-3 w-3" /> {a.name}
                    </span>
                  ))}
                  {i === lastUser && !view.busy && i === messages.length - 1 && (
                    <button type="button" className="ml-1 text-xs underline" onClick={() => (session.editAndResend(), focusLater())}>
                      {t("chat_edit_resend")}
                    </button>
                  )}
                </div>
              </div>
            ) : (
              <div key={i} className="mb-3" data-testid="assistant-message">
                <Markdown text={m.content} t={t} onNavigate={onNavigate} />
                {m.toolCalls && m.toolCalls.length > 0 && <ToolCalls calls={m.toolCalls} t={t} />}
                {m.reasoning && (
                  <details className="mt-1 text-xs opacity-80">
                    <summary className="cursor-pointer">
                      {t("reasoning_label")}
                      {m.reasoningDurationMs !== undefined ? ` · ${(m.reasoningDurationMs / 1000).toFixed(1)}s` : ""}
                    </summary>
                    <Markdown text={m.reasoning} t={t} onNavigate={onNavigate} />
                  </details>
                )}
                {m.actionRequest && (
                  <ActionCard message={m} index={i} session={session} busy={view.busy} t={t} locale={locale} onNavigate={onNavigate} />
                )}
                <div className="mt-1 flex gap-2 text-xs opacity-80">
                  <button type="button" onClick={() => void navigator.clipboard?.writeText(m.content)}>
                    {t("chat_copy")}
                  </button>
                  {i === lastAssistant && !view.busy && i === messages.length - 1 && (
                    <>
                      <button type="button" onClick={() => void session.regenerate()}>
                        {t("chat_regenerate")}
                      </button>
                      <button type="button" onClick={() => session.undoLast()}>
                        {t("undo_last")}
                      </button>
                      <button type="button" onClick={() => (session.editAndResend(), focusLater())}>
                        {t("chat_edit_resend")}
                      </button>
                    </>
                  )}
                </div>
              </div>
            );
          })}
          {question && !view.busy && (
            <div className="mb-2 rounded border border-[var(--border)] p-2 text-xs" role="group" aria-label={t("question_title")}>
              <div className="font-semibold">{t("question_title")}</div>
              <div className="mb-1">{question.text}</div>
              {(question.suggestedAnswers ?? []).map((a) => (
                <button key={a} type="button" className="mr-1 rounded border px-1" onClick={() => session.setComposerText(a)}>
                  {a}
                </button>
              ))}
            </div>
          )}
          {view.busy && (
            <div className="mb-2" data-testid="live-answer">
              {streamed || view.typing ? (
                <Markdown text={view.typing ?? streamed} t={t} onNavigate={onNavigate} />
              ) : (
                <div className="text-xs opacity-70">
                  {view.effort === "high" || view.effort === "max" ? t("thinking") : t("working")} {(elapsed / 10).toFixed(1)}s
                </div>
              )}
              {view.liveTools.length > 0 && <ToolCalls calls={view.liveTools} t={t} />}
            </div>
          )}
          {view.confirmation && (
            <div className="mb-2 rounded border border-amber-500 p-2 text-xs" role="alertdialog" aria-label={t("approval_title")}>
              <div className="font-semibold">{t("approval_title")}</div>
              {view.confirmation.document !== null && (
                <div data-testid="confirmation-document">{t("confirm_document", { file: view.confirmation.document })}</div>
              )}
              <ConfirmationText text={view.confirmation.summary} />
              <div>
                {t("approval_risk")}: {view.confirmation.risk}
              </div>
              <div className="mt-1 flex gap-2">
                <button type="button" autoFocus className="rounded bg-[var(--accent,#c2410c)] px-2 py-0.5 text-white" onClick={() => view.confirmation?.decide(true)}>
                  {t("approval_approve")}
                </button>
                <button type="button" className="rounded border px-2 py-0.5" onClick={() => view.confirmation?.decide(false)}>
                  {t("approval_reject")}
                </button>
              </div>
            </div>
          )}
        </div>
        {!nearBottom && (
          <button
            type="button"
            className="absolute bottom-2 right-2 rounded bg-black/70 px-2 py-0.5 text-xs text-white"
            onClick={() => {
              const list = listRef.current;
              if (list) list.scrollTop = list.scrollHeight;
              setNearBottom(true);
            }}
          >
            {t("chat_jump_latest")}
          </button>
        )}
      </div>

      {view.error && (
        <div className="flex items-start gap-2 border-t border-[var(--error-border)] bg-[var(--error-bg)] px-2 py-1 text-xs text-[var(--error-text)]" data-testid="ai-error">
          <span className="min-w-0 flex-1" role="alert">
            {view.error}
          </span>
          {session.canRetry() && (
            <button type="button" className="shrink-0 rounded border border-current px-1 font-semibold" onClick={() => void session.retry()}>
              {t("chat_regenerate")}
            </button>
          )}
        </div>
      )}
      <div className="border-t border-[var(--border)] p-2">
        <div className="flex items-end gap-1">
          <button type="button" disabled={view.busy} aria-label={t("attach_file")} title={t("attach_file")} onClick={() => fileRef.current?.click()}>
            <Paperclip className="h-4 w-4" />
          </button>
          <input
            ref={fileRef}
            type="file"
            multiple
            hidden
            onChange={(e) => {
              session.addAttachments([...(e.target.files ?? [])]);
              e.target.value = "";
            }}
          />
          <textarea
            ref={composerRef}
            data-kavro-ai-composer
            rows={1}
            className="max-h-[320px] min-w-0 flex-1 resize-none rounded border border-[var(--border)] bg-transparent px-2 py-1"
            placeholder={t("input_placeholder")}
            aria-label={t("input_placeholder")}
            disabled={view.busy}
            value={view.composerText}
            onChange={(e) => session.setComposerText(e.target.value)}
            onKeyDown={onKey}
          />
          {view.busy ? (
            <button type="button" className="rounded border px-2 py-1" onClick={() => session.stop()}>
              {t("stop_generation")}
            </button>
          ) : (
            <button type="button" className="rounded bg-[var(--accent,#c2410c)] px-2 py-1 text-white" onClick={() => void session.send()}>
              {t("send")}
            </button>
          )}
        </div>
        {view.attachments.length > 0 && (
          <ul className="mt-1 text-xs">
            {view.attachments.map((f, i) => (
              <li key={`${f.name}-${i}`}>
                {f.name} ({sizeLabel(f.size)}){" "}
                <button type="button" aria-label={t("remove_attachment")} onClick={() => session.removeAttachment(i)}>
                  <X className="inline h-3 w-3" />
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="mt-1 flex flex-wrap items-center gap-1 text-xs">
          {view.tags.map((tag) => (
            <span key={tag.id} className="rounded bg-black/10 px-1">
              #{tag.label}{" "}
              <button type="button" aria-label={t("context_tag_remove")} onClick={() => session.removeTag(tag.id)}>
                <X className="inline h-3 w-3" />
              </button>
            </span>
          ))}
          {tagDraft === null ? (
            <button type="button" className="underline" onClick={() => setTagDraft("")}>
              {t("context_tag_add")}
            </button>
          ) : (
            <input
              autoFocus
              className="rounded border border-[var(--border)] bg-transparent px-1"
              placeholder={t("context_tag_placeholder")}
              value={tagDraft}
              onChange={(e) => setTagDraft(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  session.addTag(tagDraft);
                  discardTag.current = true;
                  setTagDraft(null);
                } else if (e.key === "Escape") {
                  e.stopPropagation();
                  discardTag.current = true;
                  setTagDraft(null);
                }
              }}
              onBlur={() => {
                if (!discardTag.current && tagDraft !== null) session.addTag(tagDraft);
                discardTag.current = false;
                setTagDraft(null);
              }}
            />
          )}
        </div>
      </div>
    </div>
  );
}
