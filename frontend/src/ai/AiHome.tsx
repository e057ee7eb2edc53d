// The two homes of the assistant: the dock beside the document and the full
// view. Both ask for sign-in when nobody is signed in, show what the last
// request put into context, and host a chat panel of their own.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { invoke } from "../shell/native";
import { describeError } from "../lib/errors";
import { currentLanguage, plural, t } from "../i18n";
import { useAppStore } from "../stores/app";
import { ChatPanel } from "./ChatPanel";
import { useAssistantBinding } from "./assistantBinding";
import { CONTEXT_EVENT, type ContextSummary } from "./context";
import { workingCopySummary } from "./documentState";
import { useFirstPageShown } from "../frame/firstPage";

export const DOCK_MIN = 280;
export const DOCK_MAX = 620;
export const DOCK_START = 360;

/** The dock's width after a drag: dragging left widens it, within its limits. */
export function dockWidth(startWidth: number, dx: number): number {
  return Math.min(DOCK_MAX, Math.max(DOCK_MIN, startWidth - dx));
}

function ContextStrip() {
  const currentFile = useAppStore((s) => s.currentFile);
  const [summary, setSummary] = useState<ContextSummary & { dirty: boolean }>({ pages: [], pageCount: 0, scanned: false, dirty: false });
  const [indexing, setIndexing] = useState(false);
  useEffect(() => setSummary({ pages: [], pageCount: 0, scanned: false, dirty: false }), [currentFile]);
  useEffect(() => {
    const onContext = (e: Event) => {
      const detail = (e as CustomEvent<ContextSummary>).detail;
      setSummary({ ...detail, dirty: workingCopySummary()?.dirty ?? false });
    };
    const onIndexing = (e: Event) => setIndexing((e as CustomEvent<boolean>).detail === true);
    window.addEventListener(CONTEXT_EVENT, onContext);
    window.addEventListener("kavro-ai-indexing", onIndexing);
    return () => {
      window.removeEventListener(CONTEXT_EVENT, onContext);
      window.removeEventListener("kavro-ai-indexing", onIndexing);
    };
  }, []);
  if (summary.pageCount === 0 && !indexing) return null;
  return (
    <div className="flex flex-wrap gap-2 border-b border-[var(--border)] px-2 py-1 text-xs" data-testid="ai-context-strip">
      {indexing ? (
        <span>{t("ai.context_indexing")}</span>
      ) : (
        <span>
          {plural("ai.context_pages", summary.pages.length)} {t("ai.context_of_total", { total: summary.pageCount })}
        </span>
      )}
      {summary.scanned && <span>{t("ai.context_scanned")}</span>}
      {summary.dirty && <span className="font-semibold">{t("ai.unsaved_changes")}</span>}
    </div>
  );
}

function SignIn({ hintKey }: { hintKey: string }) {
  const [pending, setPending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const onError = (e: Event) => {
      setPending(false);
      setError(String((e as CustomEvent).detail ?? ""));
    };
    window.addEventListener("kavro-auth-error", onError);
    return () => window.removeEventListener("kavro-auth-error", onError);
  }, []);
  const start = async () => {
    setError(null);
    setPending(true);
    try {
      await invoke("start_login");
    } catch (err) {
      setError(describeError(err));
      setPending(false);
    }
  };
  return (
    <div className="p-4 text-sm">
      <p className="mb-2">{t(hintKey)}</p>
      {pending ? (
        <div>
          <span className="mr-2 inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent" aria-hidden />
          {t("ai.login_pending")}{" "}
          <button type="button" className="underline" onClick={() => setPending(false)}>
            {t("ai.cancel")}
          </button>
        </div>
      ) : (
        <button type="button" className="rounded bg-[var(--accent,#c2410c)] px-3 py-1 text-white" onClick={() => void start()}>
          {t("ai.login_button")}
        </button>
      )}
      {error && (
        <p className="mt-2 rounded bg-[var(--error-bg)] px-1 text-[var(--error-text)]" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

function Content({ prefix, hintKey, onFullWidth }: { prefix: string; hintKey: string; onFullWidth?: (on: boolean) => void }) {
  const user = useAppStore((s) => s.user);
  const binding = useAssistantBinding(prefix);
  if (!user) return <SignIn hintKey={hintKey} />;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <ContextStrip />
      <div className="min-h-0 flex-1">
        <ChatPanel key={binding.locale} {...binding} onFullWidth={onFullWidth} />
      </div>
    </div>
  );
}

export function AiDock() {
  const open = useAppStore((s) => s.aiDockOpen);
  // Its panel mounts once the document's first page is on screen.
  const mounted = useFirstPageShown();
  const [width, setWidth] = useState(DOCK_START);
  // The panel's full-width toggle: the dock takes its widest size, and gets
  // its own width back when the toggle is left.
  const [fullWidth, setFullWidth] = useState(false);
  const user = useAppStore((s) => s.user);
  const locale = currentLanguage();
  // A new panel (another language, a new sign-in) starts narrow.
  useEffect(() => setFullWidth(false), [user, locale]);
  const drag = useRef<{ x: number; width: number } | null>(null);
  const onDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    drag.current = { x: e.clientX, width };
    e.currentTarget.setPointerCapture(e.pointerId);
  };
  const onMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (drag.current) setWidth(dockWidth(drag.current.width, e.clientX - drag.current.x));
  };
  return (
    <aside
      data-kavro-ai-host
      data-testid="ai-dock"
      aria-hidden={!open}
      inert={!open}
      className="relative flex h-full shrink-0 flex-col overflow-hidden bg-[var(--panel)]"
      style={{
        width: open ? (fullWidth ? DOCK_MAX : width) : 0,
        opacity: open ? 1 : 0,
        transform: open ? "none" : "translateX(16px)",
        pointerEvents: open ? "auto" : "none",
        borderLeft: open ? "1px solid var(--border)" : "none",
        transition: "width 260ms ease, opacity 220ms ease, transform 260ms ease",
      }}
    >
      {open && !fullWidth && (
        <div
          className="absolute inset-y-0 left-0 z-10 w-1 cursor-col-resize hover:bg-[var(--accent,#c2410c)]"
          role="separator"
          aria-orientation="vertical"
          onPointerDown={onDown}
          onPointerMove={onMove}
          onPointerUp={() => (drag.current = null)}
        />
      )}
      {mounted && <Content prefix="kavro_ai_dock" hintKey="ai.login_hint" onFullWidth={setFullWidth} />}
    </aside>
  );
}

export function AiFullView() {
  const docOpen = useAppStore((s) => s.currentFile !== null);
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-kavro-ai-host data-testid="ai-full-view">
      <div className="flex items-center gap-3 border-b border-[var(--border)] px-3 py-1 text-sm">
        <button type="button" className="rounded border px-2 py-0.5" onClick={() => useAppStore.getState().setCurrentView("editor")}>
          {t("ai.back_to_pdf")}
        </button>
        <span className="text-xs opacity-70">{docOpen ? t("ai.active_pdf") : t("ai.no_pdf")}</span>
      </div>
      <Content prefix="kavro_ai_full" hintKey="ai.login_hint_short" />
    </div>
  );
}
