// The text-edit layer over a rendered page: the page's text blocks as
// outlined, selectable boxes; a double click edits the line (or the run of
// one font and size) under the pointer in a text box over it, Enter the
// block's first line; leaving the box sends the fitted text to apply_text_edits
// and the file's version is raised so the page and its blocks are read again.
// A failed edit keeps the typed text in the reopened box for a retry.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useAppStore } from "../stores/app";
import { useAnnotationStore } from "../stores/annotations";
import { invoke } from "../shell/native";
import { describeError } from "../lib/errors";
import { t } from "../i18n";
import { saveAnnotationsFirst } from "../dialogs/SaveAnnotationsFirst";
import { editPayload, editTarget, fontFor, lineTurn, selectLine, selectWord, type Room, type TextBlock } from "./fit";
import { pointsToFractions } from "../viewer/pageRects";
import { confirmSignedChange } from "../dialogs/SignedChange";
import { declinedByUser, invokeWritingText } from "../dialogs/MissingCharacters";
import { holdEditor, useEditorHold } from "../stores/editing";

export interface TextEditLayerProps {
  /** The render's pixel size and the page's size in points. */
  W: number;
  H: number;
  w: number;
  h: number;
  pageIndex: number;
  path: string;
}

interface Editor {
  index: number;
  /** The line or run being edited, and the box its new text is fitted into. */
  target: TextBlock;
  room: Room;
  text: string;
}

const ERROR_MS = 3500;

export function TextEditLayer({ W, H, w, h, pageIndex, path }: TextEditLayerProps) {
  const version = useAppStore((s) => s.fileVersion);
  const [blocks, setBlocks] = useState<TextBlock[]>([]);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [hovered, setHovered] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);
  const layer = useRef<HTMLDivElement>(null);
  // An open editor holds off the timed save, whose reload would close it.
  useEditorHold(editor !== null);

  useEffect(() => {
    setEditor(null);
    const n = ++seq.current;
    invoke<TextBlock[]>("get_text_blocks", { path, pageIndex }).then(
      (b) => n === seq.current && setBlocks(Array.isArray(b) ? b : []),
      () => n === seq.current && setBlocks([]),
    );
  }, [path, pageIndex, version]);

  useEffect(() => {
    if (error === null) return;
    const timer = setTimeout(() => setError(null), ERROR_MS);
    return () => clearTimeout(timer);
  }, [error]);

  const boxW = W / 1.5;
  const boxH = H / 1.5;
  const sx = boxW / Math.max(1, w);
  const sy = boxH / Math.max(1, h);
  const m = (sx + sy) / 2;
  const boxOf = (b: TextBlock) => {
    const f = pointsToFractions({ left: b.x, right: b.x + b.width, bottom: b.y, top: b.y + b.height }, { width: Math.max(1, w), height: Math.max(1, h) });
    return { left: f.x * boxW, top: f.y * boxH, width: Math.max(f.width * boxW, 20), height: Math.max(f.height * boxH, 10) };
  };

  // The pointer in page points, y upwards (the layer covers the page box,
  // whatever the zoom does to its CSS size).
  const pointOf = (e: React.MouseEvent) => {
    const r = layer.current?.getBoundingClientRect();
    if (!r || r.width <= 0 || r.height <= 0) return { x: undefined, y: undefined };
    return { x: ((e.clientX - r.left) / r.width) * Math.max(1, w), y: (1 - (e.clientY - r.top) / r.height) * Math.max(1, h) };
  };
  const open = (index: number, x?: number, y?: number) => {
    const { target, room } = editTarget(blocks[index], x, y);
    setEditor({ index, target, room, text: target.text });
  };

  const commit = async (current: Editor, typed: string) => {
    // Until the edit is in the file (or back in the box) it is still open.
    const release = holdEditor();
    try {
      await apply(current, typed);
    } finally {
      release();
    }
  };
  const apply = async (current: Editor, typed: string) => {
    setEditor(null);
    const { index, target, room } = current;
    if (!blocks[index]) return;
    const edit = editPayload(target, typed, undefined, room);
    if (!edit) return;
    const pageHasAnnotations = [...useAnnotationStore.getState().annotations.values()].some((a) => a.pageIndex === pageIndex);
    if (pageHasAnnotations && useAnnotationStore.getState().currentPath === path && !(await saveAnnotationsFirst(path))) {
      setEditor({ ...current, text: typed });
      return;
    }
    if (!(await confirmSignedChange(path, "append"))) {
      setEditor({ ...current, text: typed });
      return;
    }
    try {
      await invokeWritingText("apply_text_edits", { path, pageIndex, edits: [edit] });
      useAppStore.getState().bumpFileVersion();
    } catch (err) {
      if (declinedByUser(err)) {
        setEditor({ ...current, text: typed });
        return;
      }
      console.error("Text edit failed:", err);
      setError(t("text_edit.edit_failed", { message: describeError(err) }));
      // The typed text waits in the box for another try.
      setEditor({ ...current, text: typed });
    }
  };

  if (blocks.length === 0) {
    return (
      <div className="absolute inset-0" data-testid="text-edit-layer">
        <div className="absolute left-1/2 top-3 flex -translate-x-1/2 items-center gap-2 rounded bg-neutral-900/85 px-3 py-1.5 text-xs text-white shadow" data-testid="text-edit-empty">
          <span>{t("text_edit.no_editable_text")}</span>
          <button type="button" className="kavro-button text-xs" onClick={() => window.dispatchEvent(new CustomEvent("kavro-menu", { detail: "ocr" }))}>
            {t("text_edit.run_ocr")}
          </button>
        </div>
      </div>
    );
  }

  return (
    <div ref={layer} className="absolute inset-0" data-testid="text-edit-layer">
      {error && (
        <div role="alert" className="absolute left-3 top-3 z-20 rounded bg-red-600 px-2 py-1 text-xs text-white shadow" data-testid="text-edit-error">
          {error}
        </div>
      )}
      <div className="pointer-events-none absolute left-3 z-20 rounded bg-neutral-900/75 px-2 py-1 text-xs text-white" style={{ top: error ? 52 : 12 }}>
        {t("text_edit.mode_hint")}
      </div>
      {blocks.map((b, i) => {
        if (editor?.index === i) return null;
        const box = boxOf(b);
        const f = fontFor(b.font_name);
        const hot = hovered === i;
        return (
          <div
            key={i}
            role="button"
            tabIndex={0}
            title={b.text}
            aria-label={t("text_edit.block_aria", { text: b.text })}
            data-testid="text-block"
            className="absolute cursor-text select-text overflow-hidden whitespace-pre"
            style={{
              ...box,
              border: `1px solid ${hot ? "rgba(80, 145, 190, 0.7)" : "rgba(118, 150, 176, 0.38)"}`,
              background: hot ? "rgba(106, 156, 194, 0.15)" : "rgba(128, 166, 194, 0.08)",
              fontFamily: f.family,
              fontWeight: f.weight,
              fontStyle: f.style,
              fontSize: Math.max(10, b.font_size * m),
              lineHeight: `${Math.max(12, b.font_size * m * 1.15)}px`,
              color: "rgba(15, 23, 42, 0.015)",
            }}
            onMouseEnter={() => setHovered(i)}
            onMouseLeave={() => setHovered((x) => (x === i ? null : x))}
            onClick={(e) => e.stopPropagation()}
            onDoubleClick={(e) => {
              e.stopPropagation();
              const at = pointOf(e);
              open(i, at.x, at.y);
            }}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                open(i);
              }
            }}
          >
            {b.text}
          </div>
        );
      })}
      {editor && blocks[editor.index] && (
        <BlockEditor
          key={`${editor.index}:${editor.target.x}:${editor.target.y}`}
          block={editor.target}
          initial={editor.text}
          box={boxOf(editor.target)}
          page={{ width: boxW, height: boxH }}
          scale={m}
          onCancel={() => setEditor(null)}
          onCommit={(text) => void commit(editor, text)}
        />
      )}
    </div>
  );
}

function BlockEditor(p: {
  block: TextBlock;
  initial: string;
  box: { left: number; top: number; width: number; height: number };
  page: { width: number; height: number };
  scale: number;
  onCancel: () => void;
  onCommit: (text: string) => void;
}) {
  const [text, setText] = useState(p.initial);
  const area = useRef<HTMLTextAreaElement>(null);
  const cancelled = useRef(false);
  useEffect(() => {
    area.current?.focus();
    area.current?.select();
  }, []);
  const f = fontFor(p.block.font_name);
  // The box lies along the line's run: a line of a turned page gets an
  // editor turned with it, over the line.
  const turn = lineTurn(p.block);
  const sideways = turn === 90 || turn === 270;
  const length = sideways ? p.box.height : p.box.width;
  const across = sideways ? p.box.width : p.box.height;
  const width = Math.max(160, Math.max(length, 180));
  const height = Math.max(across + 8, Math.min(Math.max(across + 8, 28), 180));
  let left = Math.max(4, Math.min(p.box.left, p.page.width - width - 4));
  let top = Math.max(4, Math.min(p.box.top, p.page.height - height - 4 - 28));
  if (turn !== 0) {
    left = p.box.left + p.box.width / 2 - width / 2;
    top = p.box.top + p.box.height / 2 - height / 2;
  }

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    e.stopPropagation();
    if (e.key === "Escape") {
      e.preventDefault();
      cancelled.current = true;
      p.onCancel();
    } else if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      area.current?.blur();
    }
  };
  const onClickSelect = (e: React.MouseEvent<HTMLTextAreaElement>) => {
    const el = e.currentTarget;
    if (e.detail === 2) {
      e.preventDefault();
      const [s, end] = selectWord(el.value, el.selectionStart);
      el.setSelectionRange(s, end);
    } else if (e.detail === 3) {
      e.preventDefault();
      const [s, end] = selectLine(el.value, el.selectionStart);
      el.setSelectionRange(s, end);
    }
  };
  return (
    <div
      className="absolute z-30"
      data-turn={turn}
      style={{ left, top, ...(turn !== 0 ? { transform: `rotate(${turn}deg)`, transformOrigin: `${width / 2}px ${height / 2}px` } : {}) }}
    >
      <textarea
        ref={area}
        className="kavro-input block resize-none border-blue-500 bg-white text-neutral-900 shadow-lg"
        style={{ width, height, fontFamily: f.family, fontWeight: f.weight, fontStyle: f.style, fontSize: p.block.font_size * p.scale, lineHeight: `${Math.max(16, p.block.font_size * p.scale * 1.2)}px` }}
        aria-label={t("text_edit.edit_text_label")}
        data-testid="text-editor"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKeyDown}
        onKeyUp={(e) => e.stopPropagation()}
        onMouseUp={onClickSelect}
        onBlur={() => !cancelled.current && p.onCommit(text)}
      />
      <div className="mt-1 rounded bg-neutral-900/80 px-2 py-0.5 text-[11px] text-white">{t("text_edit.editor_hint")}</div>
    </div>
  );
}
