// The two page tabs of the sidebar: full-width thumbnails with a page menu,
// and a compact list of rows with page actions on hover. Both render their
// images lazily (pageImages.ts) and run page actions through pageActions.ts.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Loader2, RotateCcw, RotateCw, Trash2 } from "lucide-react";
import { useAppStore } from "../stores/app";
import { t } from "../i18n";
import { usePageImages } from "./pageImages";
import { runPageAction, type PageAction } from "./pageActions";
import { useTimedError } from "./Sidebar";
import { useInsideWindow } from "../frame/menuPlacement";

/** Render scales: thumbnails fill the panel's width, rows are 32 px wide. */
export const THUMBNAIL_SCALE = 0.5;
export const ROW_IMAGE_SCALE = 0.15;
/** The page tabs list the first pages only, so a long document does not flood the panel. */
export const PAGE_TAB_LIMIT = 50;

function ErrorLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <div role="alert" className="m-2 rounded bg-red-600/90 px-2 py-1 text-xs text-white" data-testid="sidebar-error">
      {text}
    </div>
  );
}

function usePageTab(path: string, pageCount: number, scale: number) {
  const version = useAppStore((s) => s.fileVersion);
  const current = useAppStore((s) => s.currentPage);
  const list = useRef<HTMLDivElement>(null);
  const images = usePageImages(path, pageCount, version, scale, list);
  const [error, setError] = useTimedError();
  // The current page stays in view of the panel as it changes.
  // Only the list scrolls: scrollIntoView would also move the page's other containers.
  useEffect(() => {
    const el = list.current;
    const row = el?.querySelector<HTMLElement>(`[data-page-row="${current}"]`);
    if (!el || !row) return;
    const top = row.offsetTop - el.offsetTop;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + row.offsetHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + row.offsetHeight - el.clientHeight;
  }, [current]);
  const act = async (page: number, action: PageAction, reopenAsNewTab: boolean) => {
    const failure = await runPageAction(path, page, action, reopenAsNewTab);
    if (failure) setError(failure);
  };
  return { list, images, error, current, act, listed: Math.min(pageCount, PAGE_TAB_LIMIT) };
}

export function ThumbnailsTab({ path, pageCount }: { path: string; pageCount: number }) {
  const { list, images, error, current, act, listed } = usePageTab(path, pageCount, THUMBNAIL_SCALE);
  const [menu, setMenu] = useState<{ x: number; y: number; page: number } | null>(null);
  // Reordering by dragging a thumbnail: dropped before or after the one under the pointer.
  const dragged = useRef<number | null>(null);
  const [dropAt, setDropAt] = useState<number | null>(null);
  const dropPositionOf = (e: React.DragEvent, i: number) => {
    const r = e.currentTarget.getBoundingClientRect();
    return e.clientY < r.top + r.height / 2 ? i : i + 1;
  };
  return (
    <div ref={list} className="h-full overflow-y-auto p-2" data-testid="thumbnails">
      <ErrorLine text={error} />
      {Array.from({ length: listed }, (_, i) => {
        const src = images.images.get(i);
        return (
          <div
            key={i}
            className={`mb-3 border-t-2 ${dropAt === i ? "border-blue-500" : "border-transparent"} ${dropAt === i + 1 && i === listed - 1 ? "border-b-2 border-b-blue-500" : ""}`}
            data-page-row={i}
            onDragOver={(e) => {
              if (dragged.current === null) return;
              e.preventDefault();
              e.stopPropagation();
              setDropAt(dropPositionOf(e, i));
            }}
            onDrop={(e) => {
              if (dragged.current === null) return;
              e.preventDefault();
              e.stopPropagation();
              const from = dragged.current;
              dragged.current = null;
              setDropAt(null);
              void act(from, { move: dropPositionOf(e, i), pageCount }, false);
            }}
          >
            <button
              type="button"
              draggable
              onDragStart={(e) => {
                dragged.current = i;
                e.dataTransfer.effectAllowed = "move";
                e.dataTransfer.setData("text/plain", String(i + 1));
              }}
              onDragEnd={() => {
                dragged.current = null;
                setDropAt(null);
              }}
              ref={images.observe(i)}
              className={`flex aspect-[3/4] w-full items-center justify-center overflow-hidden rounded border-2 bg-white ${i === current ? "border-blue-500" : "border-transparent"}`}
              aria-label={t("common.page_alt", { page: i + 1 })}
              aria-current={i === current}
              data-testid="thumbnail"
              onClick={() => useAppStore.getState().setCurrentPage(i)}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ x: e.clientX, y: e.clientY, page: i });
              }}
            >
              {src ? (
                <img src={src} alt="" className="max-h-full max-w-full" draggable={false} data-testid="thumbnail-image" />
              ) : images.rendering === i ? (
                <Loader2 className="h-5 w-5 animate-spin text-neutral-400" aria-hidden />
              ) : (
                <span className="text-xs text-neutral-400">PDF</span>
              )}
            </button>
            <div className="mt-1 text-center text-xs text-[var(--muted)]">{i + 1}</div>
          </div>
        );
      })}
      {menu && (
        <PageContextMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          onAction={(action) => void act(menu.page, action, true)}
        />
      )}
    </div>
  );
}

export function PageContextMenu(p: { x: number; y: number; onClose: () => void; onAction: (a: PageAction) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const pos = useInsideWindow(box, p.x, p.y);
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (!box.current?.contains(e.target as Node)) p.onClose();
    };
    const onKey = (e: globalThis.KeyboardEvent) => e.key === "Escape" && p.onClose();
    document.addEventListener("pointerdown", onDown, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onDown, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [p]);
  const item = (label: string, action: PageAction, warn = false) => (
    <button
      type="button"
      role="menuitem"
      className={`kavro-menu-item flex w-full items-center gap-2 ${warn ? "text-red-500" : ""}`}
      onClick={() => {
        p.onClose();
        p.onAction(action);
      }}
    >
      {label}
    </button>
  );
  return (
    <div ref={box} role="menu" className="kavro-popover fixed z-50 min-w-40 py-1" style={{ left: pos.left, top: pos.top }} data-testid="page-context-menu">
      {item(t("sidebar.rotate_left"), "rotate-left")}
      {item(t("sidebar.rotate_right"), "rotate-right")}
      {item(t("sidebar.insert_blank"), "insert-after")}
      {item(t("sidebar.extract_page"), "extract")}
      <div className="my-1 border-t border-[var(--border)]" role="separator" />
      {item(t("sidebar.delete_page"), "delete", true)}
    </div>
  );
}

export function PagesTab({ path, pageCount }: { path: string; pageCount: number }) {
  const { list, images, error, current, act, listed } = usePageTab(path, pageCount, ROW_IMAGE_SCALE);
  const go = (i: number) => useAppStore.getState().setCurrentPage(i);
  const actions: [PageAction, string, typeof RotateCcw][] = [
    ["rotate-left", "sidebar.rotate_left", RotateCcw],
    ["rotate-right", "sidebar.rotate_right", RotateCw],
    ["delete", "sidebar.delete_page", Trash2],
  ];
  return (
    <div ref={list} className="h-full overflow-y-auto p-1" data-testid="page-list">
      <ErrorLine text={error} />
      {Array.from({ length: listed }, (_, i) => {
        const src = images.images.get(i);
        return (
          <div
            key={i}
            role="button"
            tabIndex={0}
            data-page-row={i}
            aria-current={i === current}
            className={`group flex items-center gap-2 rounded px-2 py-1 hover:bg-[var(--hover)] ${i === current ? "bg-[var(--hover)] font-medium" : ""}`}
            data-testid="page-row"
            onClick={() => go(i)}
            onKeyDown={(e: KeyboardEvent) => {
              if (e.target !== e.currentTarget) return;
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                go(i);
              }
            }}
          >
            <div ref={images.observe(i)} className="flex h-10 w-8 shrink-0 items-center justify-center overflow-hidden border border-[var(--border)] bg-white">
              {src ? <img src={src} alt="" className="max-h-full max-w-full" draggable={false} /> : <span className="text-[8px] text-neutral-400">PDF</span>}
            </div>
            <span className="flex-1 text-xs tabular-nums">{i + 1}</span>
            <span className="hidden gap-0.5 group-hover:flex group-focus-within:flex">
              {actions.map(([action, label, Icon]) => (
                <button
                  key={label}
                  type="button"
                  className="kavro-tool-button"
                  aria-label={t(label)}
                  title={t(label)}
                  onClick={(e) => {
                    e.stopPropagation();
                    void act(i, action, false);
                  }}
                >
                  <Icon className="h-3.5 w-3.5" />
                </button>
              ))}
            </span>
          </div>
        );
      })}
    </div>
  );
}
