// The narrow tool strip at the left of the document area: the annotation
// tools with their keys, the shape picker, deleting the selection and
// applying the redaction boxes to a new file.
import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  ArrowUpRight, EyeOff, Highlighter, Loader2, Minus, MousePointer2, Pencil, Shapes, Signature, StickyNote, Trash2, Type,
} from "lucide-react";
import { useAnnotationStore, type Tool } from "../stores/annotations";
import { useAppStore } from "../stores/app";
import { t } from "../i18n";
import { dialog, invoke } from "../shell/native";
import { describeError } from "../lib/errors";
import { readKey, writeKey } from "../lib/storage";
import { isEditable, keysBelongToOverlay } from "../frame/keys";
import { Tip } from "../frame/Tip";
import { ShapePicker } from "./ShapePicker";
import { startWidthDrag } from "./widthDrag";
import { confirmSignedChange } from "../dialogs/SignedChange";
import type { PageSize } from "../viewer/pageRects";
import { redactionRequest, replacedImages, shownRedactions, type RedactionAnswer } from "./redactionRequest";

const TOOLS: [Tool, string, string, ReactNode][] = [
  ["select", "annotations_menu.select", "V", <MousePointer2 key="i" className="h-4 w-4" />],
  ["highlight", "annotations_menu.highlight", "H", <Highlighter key="i" className="h-4 w-4" />],
  ["sticky-note", "annotations_menu.sticky_note", "N", <StickyNote key="i" className="h-4 w-4" />],
  ["text", "annotations_menu.text", "T", <Type key="i" className="h-4 w-4" />],
  ["freehand", "annotations_menu.freehand", "P", <Pencil key="i" className="h-4 w-4" />],
  ["arrow", "annotations_menu.arrow", "A", <ArrowUpRight key="i" className="h-4 w-4" />],
  ["line", "annotations_menu.line", "L", <Minus key="i" className="h-4 w-4" />],
  ["signature", "annotations_menu.signature", "S", <Signature key="i" className="h-4 w-4" />],
  ["redact", "annotations_menu.redact", "R", <EyeOff key="i" className="h-4 w-4" />],
];

export const TOOL_KEYS: Record<string, Tool> = {
  v: "select", h: "highlight", n: "sticky-note", t: "text", p: "freehand", a: "arrow", l: "line", s: "signature", r: "redact", q: "polygon",
};
const SHAPE_TOOLS = new Set<Tool>(["rectangle", "ellipse", "polygon"]);

export function redactedBaseName(path: string | null): string {
  const name = path ? (path.split(/[/\\]/).pop() ?? "") : "";
  return (name || "document.pdf").replace(/\.pdf$/i, "");
}

export function AnnotationToolbar() {
  const tool = useAnnotationStore((s) => s.activeTool);
  const selectedId = useAnnotationStore((s) => s.selectedId);
  const annotations = useAnnotationStore((s) => s.annotations);
  const [width, setWidth] = useState(44);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<{ kind: "error" | "info"; text: string } | null>(null);
  const shapesButton = useRef<HTMLButtonElement>(null);
  const hasRedactions = shownRedactions(annotations.values()).length > 0;

  useEffect(() => {
    if (!message) return;
    const timer = setTimeout(() => setMessage(null), message.kind === "error" ? 3500 : 7000);
    return () => clearTimeout(timer);
  }, [message]);

  // Tool keys anywhere in the window, outside fields; Escape leaves the tool.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.repeat || e.ctrlKey || e.metaKey || e.altKey) return;
      // Keys of fields, menus and dialogs are theirs.
      if (isEditable(document.activeElement) || isEditable(e.target as Element | null) || keysBelongToOverlay(e)) return;
      const store = useAnnotationStore.getState();
      if (e.key === "Escape") {
        if (store.activeTool !== "select") store.setActiveTool("select");
        setPickerOpen(false);
        return;
      }
      const next = TOOL_KEYS[e.key.toLowerCase()];
      if (!next) return;
      e.preventDefault();
      store.setActiveTool(next);
      if (e.key.toLowerCase() !== "q") setPickerOpen(false);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const applyRedactions = async () => {
    const app = useAppStore.getState();
    const source = app.currentFile;
    if (source && !(await confirmSignedChange(source, "rewrite"))) return;
    let target: string | null;
    try {
      target = await dialog.save({
        title: t("annotation_toolbar.save_redacted_title"),
        defaultPath: t("annotation_toolbar.save_default", { name: redactedBaseName(source) }),
        filters: [{ name: "PDF", extensions: ["pdf"] }],
      });
    } catch {
      return;
    }
    if (!target || !source) return;
    setBusy(true);
    try {
      const { boxes, areas } = await redactionRequest(useAnnotationStore.getState().annotations.values(), (pageIndex) =>
        invoke<PageSize>("get_page_dimensions", { path: source, pageIndex }),
      );
      if (!areas.length) return;
      const answer = await invoke<RedactionAnswer>("apply_redactions", { path: source, outputPath: target, redactions: areas });
      for (const a of boxes) useAnnotationStore.getState().deleteAnnotation(a.id);
      const lost = replacedImages(answer);
      if (lost.length) {
        const list = lost.map((r) => `${t("common.page_alt", { page: r.page })} (${r.image})`).join(", ");
        setMessage({ kind: "error", text: t("annotation_toolbar.redact_replaced", { list }) });
      } else if (!readKey("kavro-redact-image-notice-shown")) {
        writeKey("kavro-redact-image-notice-shown", "1");
        setMessage({ kind: "info", text: t("annotation_toolbar.redact_info") });
      }
      await useAppStore.getState().openFileFromPath(target);
    } catch (err) {
      setMessage({ kind: "error", text: t("annotation_toolbar.redact_error", { message: describeError(err) }) });
    } finally {
      setBusy(false);
    }
  };

  const button = (key: string, label: string, active: boolean, onClick: () => void, icon: ReactNode, testId: string, ref?: React.Ref<HTMLButtonElement>) => (
    <Tip key={key} label={label}>
      <button
        ref={ref}
        type="button"
        aria-label={label}
        aria-pressed={active}
        className={`kavro-tool-button w-full ${active ? "kavro-active" : ""}`}
        data-testid={testId}
        onClick={onClick}
      >
        {icon}
      </button>
    </Tip>
  );

  return (
    <div
      className="relative flex shrink-0 flex-col items-stretch gap-0.5 border-r border-[var(--border)] bg-[var(--chrome)] p-1"
      style={{ width }}
      role="toolbar"
      aria-orientation="vertical"
      data-testid="annotation-toolbar"
    >
      {TOOLS.map(([tl, key, letter, icon]) =>
        button(tl, `${t(key)} (${letter})`, tool === tl, () => {
          useAnnotationStore.getState().setActiveTool(tl);
          setPickerOpen(false);
        }, icon, `tool-${tl}`),
      )}
      {button("shapes", `${t("annotations_menu.shapes")} (Q)`, SHAPE_TOOLS.has(tool), () => setPickerOpen((o) => !o), <Shapes className="h-4 w-4" />, "tool-shapes", shapesButton)}
      {pickerOpen && <ShapePicker anchor={shapesButton} onClose={() => setPickerOpen(false)} />}
      {selectedId && (
        <>
          <div className="my-1 h-px bg-[var(--border)]" />
          {button("delete", t("annotation_toolbar.delete_annotation"), false, () => useAnnotationStore.getState().deleteAnnotation(selectedId), <Trash2 className="h-4 w-4" />, "delete-annotation")}
        </>
      )}
      {hasRedactions && (
        <>
          <div className="my-1 h-px bg-[var(--border)]" />
          <Tip label={busy ? t("annotation_toolbar.applying") : t("annotation_toolbar.apply_redactions")}>
            <button
              type="button"
              className="kavro-tool-button w-full text-red-500"
              aria-label={busy ? t("annotation_toolbar.applying") : t("annotation_toolbar.apply_redactions")}
              disabled={busy}
              data-testid="apply-redactions"
              onClick={() => void applyRedactions()}
            >
              {busy ? <Loader2 className="h-4 w-4 animate-spin" /> : <EyeOff className="h-4 w-4" />}
            </button>
          </Tip>
        </>
      )}
      {message && (
        <div
          role={message.kind === "error" ? "alert" : "status"}
          className={`absolute left-full top-2 z-40 ml-2 w-72 rounded p-2 text-sm shadow-lg ${message.kind === "error" ? "bg-red-600 text-white" : "kavro-popover"}`}
          data-testid="toolbar-message"
        >
          {message.text}
        </div>
      )}
      <div className="absolute right-0 top-0 h-full w-1 cursor-ew-resize" onPointerDown={(e) => startWidthDrag(e, width, 1, 36, 80, setWidth)} aria-hidden />
    </div>
  );
}
