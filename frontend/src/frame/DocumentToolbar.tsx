// The document toolbar: page and zoom controls, view options and the entry
// to every tool. It is also the one listener of "kavro-menu" requests and
// handles the document keys while a document is open.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import {
  AlignCenter, Bot, ChevronLeft, ChevronRight, Columns2, FileX, FolderOpen, Info, Lock, Maximize, MoveHorizontal,
  Printer, Save, Search, Type, Unlock, ZoomIn, ZoomOut,
} from "lucide-react";
import { useAppStore } from "../stores/app";
import { useAnnotationStore } from "../stores/annotations";
import { t } from "../i18n";
import { describeError } from "../lib/errors";
import { invoke } from "../shell/native";
import { Tip } from "./Tip";
import { documentAction, fireMenu, isEditable, keysBelongToOverlay, MENU_EVENT } from "./keys";
import { fitWidthZoom, nextZoomStep, prevZoomStep, ZOOM_MAX, ZOOM_MIN } from "../viewer/zoom";
import { isAvailable } from "./menuIds";
import { ToolsDropdown } from "./ToolsDropdown";
import { SignatureDialog } from "../annotations/SignatureDialog";
import { confirmSignedChange } from "../dialogs/SignedChange";
import { carryThrough, markedPageAspects } from "../stores/pageChanges";
import { rotation } from "../stores/pageIdentity";

function ToolButton(props: { label: string; onClick: () => void; disabled?: boolean; active?: boolean; children: ReactNode; testId?: string }) {
  return (
    <Tip label={props.label}>
      <button
        type="button"
        aria-label={props.label}
        aria-pressed={props.active}
        disabled={props.disabled}
        data-testid={props.testId}
        className={`kavro-tool-button ${props.active ? "kavro-active" : ""}`}
        onClick={props.onClick}
      >
        {props.children}
      </button>
    </Tip>
  );
}

const Group = ({ children }: { children: ReactNode }) => (
  <div className="flex items-center gap-0.5 border-r border-[var(--border)] px-1.5 last:border-r-0">{children}</div>
);

/** A number that turns into a field on click; Enter or leaving applies it. */
function InlineNumber(props: { value: number; min: number; max: number; label: string; tip?: string; suffix?: string; onApply: (n: number) => void; testId: string }) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const cancelled = useRef(false);
  useEffect(() => {
    if (editing) input.current?.select();
  }, [editing]);
  const commit = () => {
    setEditing(false);
    if (cancelled.current) return;
    if (!/^\s*-?\d+\s*$/.test(text)) return;
    const n = parseInt(text, 10);
    if (n >= props.min && n <= props.max) props.onApply(n);
  };
  if (editing)
    return (
      <input
        ref={input}
        className="kavro-input h-6 w-14 text-center text-xs"
        type="number"
        min={props.min}
        max={props.max}
        aria-label={props.label}
        value={text}
        data-testid={`${props.testId}-input`}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e: KeyboardEvent) => {
          if (e.key === "Enter") commit();
          else if (e.key === "Escape") {
            cancelled.current = true;
            setEditing(false);
          }
          e.stopPropagation();
        }}
      />
    );
  const button = (
    <button
      type="button"
      className="kavro-tool-button w-auto min-w-10 px-1 text-xs tabular-nums"
      aria-label={props.label}
      data-testid={props.testId}
      onClick={() => {
        cancelled.current = false;
        setText(String(props.value));
        setEditing(true);
      }}
    >
      {props.value}
      {props.suffix}
    </button>
  );
  return props.tip ? <Tip label={props.tip}>{button}</Tip> : button;
}

export function DocumentToolbar({ onCloseFile, onRotateError }: { onCloseFile: () => void; onRotateError: (text: string) => void }) {
  const app = useAppStore();
  const pageCount = app.pdfInfo?.page_count ?? 0;
  // The signature dialog: opened by the "signature" request, or with the area drawn by the signature tool.
  const [signatureOpen, setSignatureOpen] = useState(false);
  const pendingSignature = useAnnotationStore((s) => s.pendingSignatureArea);
  const [alignment, setAlignment] = useState(() => (localStorage.getItem("kavro-pdf-page-alignment") === "center" ? "center" : "left"));

  useEffect(() => {
    const onSetting = (e: Event) => {
      const d = (e as CustomEvent<{ key?: string; value?: string }>).detail;
      if (d?.key === "kavro-pdf-page-alignment") setAlignment(d.value === "center" ? "center" : "left");
    };
    const onStorage = () => setAlignment(localStorage.getItem("kavro-pdf-page-alignment") === "center" ? "center" : "left");
    window.addEventListener("kavro-settings-changed", onSetting);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener("kavro-settings-changed", onSetting);
      window.removeEventListener("storage", onStorage);
    };
  }, []);

  // Menu requests: the ids whose action exists on the page act here.
  useEffect(() => {
    const rotateAll = async () => {
      const { currentFile, openFileFromPath, pdfInfo } = useAppStore.getState();
      if (!currentFile) return;
      if (!(await confirmSignedChange(currentFile, "append"))) return;
      try {
        // The unsaved marks turn with their pages.
        const count = pdfInfo?.page_count ?? 0;
        const aspects = await markedPageAspects(currentFile);
        await invoke("rotate_all_pages", { path: currentFile, degrees: 90, outputPath: currentFile });
        carryThrough(currentFile, rotation(count, [...Array(count).keys()], 90), aspects);
        await openFileFromPath(currentFile);
      } catch (err) {
        onRotateError(`${t("toolbar.rotate_error")}: ${describeError(err)}`);
      }
    };
    const onMenu = (e: Event) => {
      const id = (e as CustomEvent<string>).detail;
      const s = useAppStore.getState();
      switch (id) {
        case "rotateAll":
          void rotateAll();
          break;
        case "redact":
          useAnnotationStore.getState().setActiveTool("redact");
          break;
        case "signature":
          setSignatureOpen(true);
          break;
        case "settings":
          s.setCurrentView("settings");
          break;
        case "ai":
          s.setCurrentView("editor");
          s.setAiDockOpen(true);
          break;
        case "print":
          s.openPrintDialog("all");
          break;
        case "closeFile":
          onCloseFile();
          break;
      }
    };
    window.addEventListener(MENU_EVENT, onMenu);
    return () => window.removeEventListener(MENU_EVENT, onMenu);
  }, [onCloseFile, onRotateError]);

  // Document keys, ignored while typing in a field.
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.defaultPrevented || isEditable(document.activeElement) || keysBelongToOverlay(e)) return;
      const action = documentAction(e);
      if (!action) return;
      e.preventDefault();
      const s = useAppStore.getState();
      const last = (s.pdfInfo?.page_count ?? 1) - 1;
      switch (action) {
        case "prev":
          if (s.currentPage > 0) s.setCurrentPage(s.currentPage - 1);
          break;
        case "next":
          if (s.currentPage < last) s.setCurrentPage(s.currentPage + 1);
          break;
        case "first":
          s.setCurrentPage(0);
          break;
        case "last":
          s.setCurrentPage(Math.max(0, last));
          break;
        case "zoomIn":
          s.setZoom(nextZoomStep(s.zoom));
          break;
        case "zoomOut":
          s.setZoom(prevZoomStep(s.zoom));
          break;
        case "zoomReset":
          s.setZoom(1);
          break;
        case "open":
          void s.openFile();
          break;
        case "saveAs":
          void s.saveFileAs();
          break;
        case "save":
          void s.saveFile();
          break;
        case "search":
          s.toggleSearch();
          break;
        case "fullscreen":
          void s.toggleFullscreen();
          break;
        case "print":
          if (isAvailable("print")) fireMenu("print");
          break;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const setAlign = (value: string) => {
    localStorage.setItem("kavro-pdf-page-alignment", value);
    setAlignment(value === "center" ? "center" : "left");
    window.dispatchEvent(new CustomEvent("kavro-settings-changed", { detail: { key: "kavro-pdf-page-alignment", value } }));
  };
  const can = isAvailable;

  return (
    <div className="flex h-9 shrink-0 items-center overflow-x-auto border-b border-[var(--border)] bg-[var(--chrome)] px-1" role="toolbar" data-testid="document-toolbar">
      <Group>
        <ToolButton label={t("toolbar.close_file")} onClick={onCloseFile}><FileX className="h-4 w-4" /></ToolButton>
        <ToolButton label={t("toolbar.open_file")} onClick={() => void app.openFile()}><FolderOpen className="h-4 w-4" /></ToolButton>
      </Group>
      <Group>
        <ToolButton label={t("toolbar.prev_page")} disabled={app.currentPage <= 0} onClick={() => app.setCurrentPage(app.currentPage - 1)} testId="prev-page"><ChevronLeft className="h-4 w-4" /></ToolButton>
        <InlineNumber value={app.currentPage + 1} min={1} max={pageCount} label={t("toolbar.page_input_aria")} onApply={(n) => app.setCurrentPage(n - 1)} testId="page-number" />
        <span className="px-1 text-xs text-[var(--muted)]">/ {pageCount}</span>
        <ToolButton label={t("toolbar.next_page")} disabled={app.currentPage >= pageCount - 1} onClick={() => app.setCurrentPage(app.currentPage + 1)} testId="next-page"><ChevronRight className="h-4 w-4" /></ToolButton>
      </Group>
      <Group>
        <ToolButton label={t("toolbar.zoom_out")} disabled={app.zoom <= ZOOM_MIN} onClick={() => app.setZoom(prevZoomStep(app.zoom))} testId="zoom-out"><ZoomOut className="h-4 w-4" /></ToolButton>
        <InlineNumber value={Math.round(app.zoom * 100)} min={10} max={400} suffix="%" label={t("toolbar.zoom_input_aria")} tip={t("toolbar.zoom_click")} onApply={(n) => app.setZoom(n / 100)} testId="zoom-value" />
        <ToolButton label={t("toolbar.zoom_in")} disabled={app.zoom >= ZOOM_MAX} onClick={() => app.setZoom(nextZoomStep(app.zoom))} testId="zoom-in"><ZoomIn className="h-4 w-4" /></ToolButton>
      </Group>
      <Group>
        <ToolButton label={t(app.viewMode === "scroll" ? "toolbar.single_page" : "toolbar.continuous_scroll")} active={app.viewMode === "scroll"} onClick={() => app.setViewMode(app.viewMode === "scroll" ? "single" : "scroll")} testId="view-mode"><Columns2 className="h-4 w-4" /></ToolButton>
      </Group>
      <Group>
        <ToolButton label={t("toolbar.fit_width")} onClick={() => app.setZoom(fitWidthZoom(window.innerWidth))} testId="fit-width"><MoveHorizontal className="h-4 w-4" /></ToolButton>
        <ToolButton label={t("toolbar.fit_page")} onClick={() => app.setZoom(1)}><Maximize className="h-4 w-4" /></ToolButton>
        <label className="flex items-center gap-1 px-1">
          <AlignCenter className="h-4 w-4 text-[var(--muted)]" aria-hidden />
          <select className="kavro-input h-6 text-xs" aria-label={t("settings.pdf_page_alignment")} value={alignment} onChange={(e) => setAlign(e.target.value)}>
            <option value="left">{t("settings.left")}</option>
            <option value="center">{t("settings.center")}</option>
          </select>
        </label>
      </Group>
      <Group>
        <ToolButton label={t("toolbar.search")} active={app.searchOpen} onClick={app.toggleSearch}><Search className="h-4 w-4" /></ToolButton>
      </Group>
      <Group>
        <ToolsDropdown />
      </Group>
      <Group>
        <ToolButton label={t("toolbar.save")} onClick={() => void app.saveFile()} testId="save"><Save className="h-4 w-4" /></ToolButton>
        <ToolButton label={t("toolbar.print")} disabled={!can("print")} onClick={() => fireMenu("print")}><Printer className="h-4 w-4" /></ToolButton>
      </Group>
      <Group>
        <ToolButton label={t("toolbar.doc_properties")} disabled={!can("properties")} onClick={() => fireMenu("properties")}><Info className="h-4 w-4" /></ToolButton>
        <ToolButton label={t(app.viewportLocked ? "toolbar.unlock_viewport" : "toolbar.lock_viewport")} active={app.viewportLocked} onClick={app.toggleViewportLocked}>
          {app.viewportLocked ? <Lock className="h-4 w-4" /> : <Unlock className="h-4 w-4" />}
        </ToolButton>
      </Group>
      <Group>
        <ToolButton label={t(app.textEditMode ? "toolbar.edit_text_on" : "toolbar.edit_text_off")} active={app.textEditMode} disabled={!can("textEdit")} onClick={app.toggleTextEditMode}><Type className="h-4 w-4" /></ToolButton>
        <ToolButton label={t("toolbar.ai_chat")} disabled={!can("ai")} active={app.aiDockOpen && can("ai")} onClick={() => { app.toggleAiDock(); app.setCurrentView("editor"); }}><Bot className="h-4 w-4" /></ToolButton>
      </Group>
      <SignatureDialog
        open={signatureOpen || pendingSignature !== null}
        target={pendingSignature}
        onClose={() => {
          setSignatureOpen(false);
          useAnnotationStore.getState().setPendingSignatureArea(null);
        }}
      />
    </div>
  );
}
