// The document area's own context menu: AI questions about the text under the
// pointer, text tools, zoom, page rotation, a manual viewport position and
// zoom, and printing.
import { useEffect, useRef, useState } from "react";
import { useAppStore } from "../stores/app";
import { t } from "../i18n";
import { describeError } from "../lib/errors";
import { invoke, writeClipboardText } from "../shell/native";
import { nextZoomStep, prevZoomStep } from "./zoom";
import { isAvailable } from "../frame/menuIds";
import { useInsideWindow } from "../frame/menuPlacement";
import { confirmSignedChange } from "../dialogs/SignedChange";

export interface MenuRecord {
  x: number;
  y: number;
  pdfX: number;
  pdfY: number;
}

type AiQuestion = "explain" | "translate" | "highlight_similar" | "summarize_page";
const AI_KEYS: Record<AiQuestion, string> = {
  explain: "ai.ask_explain",
  translate: "ai.ask_translate",
  highlight_similar: "ai.ask_highlight_similar",
  summarize_page: "ai.ask_summarize_page",
};

/** The question text handed to the assistant. */
export function aiQuestionText(label: string, page: number, quote: string): string {
  const q = quote.trim().slice(0, 600);
  return `${label} (pagina ${page + 1})${q ? `: "${q}"` : ""}`;
}

/** Hands a question to the assistant's composer, if one shows up within 2 s. */
export function askAi(question: string): void {
  if (!question.trim()) return;
  const app = useAppStore.getState();
  app.setCurrentView("editor");
  if (!app.aiDockOpen) app.setAiDockOpen(true);
  const started = Date.now();
  const find = (): HTMLTextAreaElement | null => {
    for (const host of document.querySelectorAll<HTMLElement>("[data-kavro-ai-host]")) {
      if (host.offsetParent === null) continue;
      const ta = host.querySelector("textarea");
      if (ta) return ta;
    }
    return document.querySelector<HTMLTextAreaElement>("textarea[data-kavro-ai-composer], aside textarea, [data-ai-panel] textarea");
  };
  const attempt = () => {
    const ta = find();
    if (ta) {
      ta.focus();
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set?.call(ta, question);
      ta.dispatchEvent(new Event("input", { bubbles: true }));
      ta.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      return;
    }
    if (Date.now() - started < 2000) setTimeout(attempt, 60);
  };
  attempt();
}

export function ViewerContextMenu({ menu, path, onClose }: { menu: MenuRecord; path: string; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [panel, setPanel] = useState<"none" | "position" | "zoom">("none");
  const pos = useInsideWindow(ref, menu.x, menu.y, panel);
  const app = useAppStore();

  useEffect(() => {
    const outside = (e: Event) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const key = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    const close = () => onClose();
    // One signal removes every listener when the menu goes.
    const stop = new AbortController();
    const capture = { capture: true, signal: stop.signal };
    document.addEventListener("pointerdown", outside, capture);
    document.addEventListener("contextmenu", outside, capture);
    document.addEventListener("scroll", outside, capture);
    document.addEventListener("wheel", close, capture);
    window.addEventListener("resize", close, { signal: stop.signal });
    window.addEventListener("blur", close, { signal: stop.signal });
    document.addEventListener("keydown", key, { signal: stop.signal });
    return () => stop.abort();
  }, [onClose]);

  const page = app.currentPage;
  const fail = (key: string, err: unknown) => {
    console.error("Operation failed:", err);
    app.setError(t(key, { message: describeError(err) }));
  };

  const ask = async (q: AiQuestion) => {
    onClose();
    let quote = "";
    if (q !== "summarize_page") {
      try {
        const block = await invoke<{ text: string } | null>("get_text_block_at_position", {
          path,
          pageIndex: page,
          pdfX: menu.pdfX,
          pdfY: menu.pdfY,
        });
        quote = block?.text ?? "";
      } catch {
        quote = "";
      }
    }
    askAi(aiQuestionText(t(AI_KEYS[q]), page, quote));
  };

  const copyText = async () => {
    onClose();
    let text: string;
    try {
      text = await invoke<string>("extract_page_text", { path, pageIndex: page });
    } catch (err) {
      fail("viewer.copy_page_text_error", err);
      return;
    }
    try {
      await writeClipboardText(text);
      app.showStatus(t("viewer.page_text_copied"));
    } catch (err) {
      // The engine's own words would be English inside a translated message.
      console.error("Operation failed:", err);
      app.setError(t("viewer.copy_page_text_error", { message: t("errors.clipboard_failed") }));
    }
  };

  const rotate = async () => {
    onClose();
    if (!(await confirmSignedChange(path, "append"))) return;
    try {
      await invoke("rotate_page", { path, pageIndex: page, degrees: 90, outputPath: path });
      await app.openFileFromPath(path);
    } catch (err) {
      fail("viewer.rotate_page_error", err);
    }
  };

  const item = (label: string, action: () => void, testId?: string, disabled = false) => (
    <button type="button" role="menuitem" className="kavro-menu-item" onClick={action} data-testid={testId} disabled={disabled}>
      {label}
    </button>
  );
  // The assistant and the print dialog answer these once they are part of the page.
  const noAi = !isAvailable("ai");
  const sep = <div className="my-1 h-px bg-[var(--border)]" role="separator" />;

  return (
    <div
      ref={ref}
      role="menu"
      className="kavro-popover fixed z-50 min-w-56 py-1 text-sm"
      style={{ left: pos.left, top: pos.top }}
      onContextMenu={(e) => e.preventDefault()}
    >
      {panel === "position" ? (
        <PositionPanel onDone={onClose} onCancel={() => setPanel("none")} />
      ) : panel === "zoom" ? (
        <ZoomPanel onDone={onClose} onCancel={() => setPanel("none")} />
      ) : (
        <>
          {item(t("ai.ask_explain"), () => void ask("explain"), undefined, noAi)}
          {item(t("ai.ask_translate"), () => void ask("translate"), undefined, noAi)}
          {item(t("ai.ask_highlight_similar"), () => void ask("highlight_similar"), undefined, noAi)}
          {item(t("ai.ask_summarize_page"), () => void ask("summarize_page"), undefined, noAi)}
          {sep}
          {item(t(app.textEditMode ? "viewer.edit_text_off" : "viewer.edit_text"), () => {
            app.toggleTextEditMode();
            onClose();
          }, undefined, !isAvailable("textEdit"))}
          {item(t("viewer.copy_page_text"), () => void copyText())}
          {sep}
          {item(t("viewer.zoom_in"), () => {
            app.setZoom(nextZoomStep(app.zoom));
            onClose();
          }, "ctx-zoom-in")}
          {item(t("viewer.zoom_out"), () => {
            app.setZoom(prevZoomStep(app.zoom));
            onClose();
          })}
          {sep}
          {item(t("viewer.rotate_page"), () => void rotate())}
          {sep}
          {item(t("viewer.viewport_position"), () => setPanel("position"))}
          {item(t("viewer.viewport_size"), () => setPanel("zoom"))}
          {item(t("viewer.print"), () => {
            app.openPrintDialog("current");
            onClose();
          }, undefined, !isAvailable("print"))}
          <div className="mt-1 border-t border-[var(--border)] px-3 pt-1 text-xs text-[var(--muted)]">
            {t("status_bar.page")} {page + 1}
            {app.pdfInfo ? ` / ${app.pdfInfo.page_count}` : ""}
          </div>
        </>
      )}
    </div>
  );
}

function viewportElement(): HTMLElement | null {
  return document.getElementById("pdf-viewport-scroll") ?? document.getElementById("pdf-viewport-single");
}

const pct = (offset: number, range: number) => (range > 0 ? Math.round((offset / range) * 1000) / 10 : 0);
const clamp100 = (v: number) => Math.min(100, Math.max(0, v));

function PositionPanel({ onDone, onCancel }: { onDone: () => void; onCancel: () => void }) {
  const el = viewportElement();
  const rx = el ? el.scrollWidth - el.clientWidth : 0;
  const ry = el ? el.scrollHeight - el.clientHeight : 0;
  const [x, setX] = useState(String(el ? pct(el.scrollLeft, rx) : 0));
  const [y, setY] = useState(String(el ? pct(el.scrollTop, ry) : 0));
  const apply = () => {
    const nx = Number(x);
    const ny = Number(y);
    if (!Number.isFinite(nx) || !Number.isFinite(ny) || x.trim() === "" || y.trim() === "") return;
    const v = viewportElement();
    if (v) {
      v.scrollLeft = ((v.scrollWidth - v.clientWidth) * clamp100(nx)) / 100;
      v.scrollTop = ((v.scrollHeight - v.clientHeight) * clamp100(ny)) / 100;
    }
    onDone();
  };
  return (
    <div className="flex flex-col gap-2 p-3">
      <div className="text-xs font-medium">{t("viewer.viewport_position_pct")}</div>
      <div className="flex gap-2">
        <input className="kavro-input w-20" type="number" min={0} max={100} step={0.1} value={x} aria-label={t("viewer.pos_x_aria")} onChange={(e) => setX(e.target.value)} />
        <input className="kavro-input w-20" type="number" min={0} max={100} step={0.1} value={y} aria-label={t("viewer.pos_y_aria")} onChange={(e) => setY(e.target.value)} />
      </div>
      <div className="flex justify-end gap-2">
        <button type="button" className="kavro-button" onClick={onCancel}>{t("common.cancel")}</button>
        <button type="button" className="kavro-button kavro-primary" onClick={apply}>{t("viewer.apply")}</button>
      </div>
    </div>
  );
}

function ZoomPanel({ onDone, onCancel }: { onDone: () => void; onCancel: () => void }) {
  const zoom = useAppStore((s) => s.zoom);
  const [value, setValue] = useState(String(Math.round(zoom * 100)));
  const apply = () => {
    const n = Number(value);
    if (value.trim() === "" || !Number.isFinite(n)) return;
    useAppStore.getState().setZoom(Math.min(300, Math.max(25, n)) / 100);
    onDone();
  };
  return (
    <div className="flex flex-col gap-2 p-3">
      <div className="text-xs font-medium">{t("viewer.viewport_zoom_pct")}</div>
      <input className="kavro-input w-24" type="number" min={25} max={300} step={1} value={value} aria-label={t("viewer.zoom_aria")} onChange={(e) => setValue(e.target.value)} />
      <div className="flex justify-end gap-2">
        <button type="button" className="kavro-button" onClick={onCancel}>{t("common.cancel")}</button>
        <button type="button" className="kavro-button kavro-primary" onClick={apply}>{t("viewer.apply")}</button>
      </div>
    </div>
  );
}
