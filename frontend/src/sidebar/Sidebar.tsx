// The side panel beside the document: page thumbnails, a compact page list,
// the bookmark tree and the list of annotation layers. Resizable from its
// inner edge; the tab and the side live in AppState.
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { Bookmark, Images, Layers, List, PanelLeft, PanelRight } from "lucide-react";
import { useAppStore } from "../stores/app";
import { t } from "../i18n";
import { ThumbnailsTab, PagesTab } from "./PageTabs";
import { BookmarksTab } from "./BookmarksTab";
import { AnnotationsTab } from "./AnnotationsTab";
import { useFirstPageShown } from "../frame/firstPage";

export const SIDEBAR_TABS = ["thumbnails", "bookmarks", "pages", "annotations"] as const;
const TAB_ICONS = { thumbnails: Images, bookmarks: Bookmark, pages: List, annotations: Layers };
export const SIDEBAR_WIDTH = { start: 280, min: 240, max: 450 };

export function Sidebar() {
  const path = useAppStore((s) => s.currentFile);
  const info = useAppStore((s) => s.pdfInfo);
  const tab = useAppStore((s) => s.sidebarTab);
  const position = useAppStore((s) => s.sidebarPosition);
  const [width, setWidth] = useState(SIDEBAR_WIDTH.start);
  const drag = useRef<{ x: number; width: number } | null>(null);
  const ready = !!path && !!info;
  // The lists fill once the document's first page is on screen.
  const firstPage = useFirstPageShown();
  const listed = ready && firstPage;

  const onResizeStart = (e: ReactPointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { x: e.clientX, width };
  };
  const onResizeMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d) return;
    // Dragging toward the document widens the panel.
    const delta = position === "right" ? d.x - e.clientX : e.clientX - d.x;
    setWidth(Math.min(SIDEBAR_WIDTH.max, Math.max(SIDEBAR_WIDTH.min, d.width + delta)));
  };
  const handle = (
    <div
      className="w-1 shrink-0 cursor-col-resize hover:bg-[var(--accent,#3b82f6)]/40"
      role="separator"
      aria-orientation="vertical"
      data-testid="sidebar-resize"
      onPointerDown={onResizeStart}
      onPointerMove={onResizeMove}
      onPointerUp={() => (drag.current = null)}
    />
  );

  return (
    <aside
      className={`flex shrink-0 bg-[var(--chrome)] ${position === "right" ? "order-last border-l" : "order-first border-r"} border-[var(--border)]`}
      style={{ width }}
      data-testid="sidebar"
      data-position={position}
    >
      {position === "right" && handle}
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex items-center gap-0.5 border-b border-[var(--border)] px-1 py-1" role="tablist">
          {SIDEBAR_TABS.map((id) => {
            const Icon = TAB_ICONS[id];
            return (
              <button
                key={id}
                type="button"
                role="tab"
                aria-selected={tab === id}
                aria-label={t(`sidebar.${id}`)}
                title={t(`sidebar.${id}`)}
                disabled={!ready}
                className={`kavro-tool-button flex-1 ${tab === id ? "kavro-active" : ""}`}
                data-testid={`sidebar-tab-${id}`}
                onClick={() => useAppStore.getState().setSidebarTab(id)}
              >
                <Icon className="h-4 w-4" />
              </button>
            );
          })}
          <button
            type="button"
            className="kavro-tool-button"
            aria-label={t(position === "right" ? "sidebar.move_left" : "sidebar.move_right")}
            title={t(position === "right" ? "sidebar.move_left" : "sidebar.move_right")}
            onClick={() => useAppStore.getState().toggleSidebarPosition()}
          >
            {position === "right" ? <PanelLeft className="h-4 w-4" /> : <PanelRight className="h-4 w-4" />}
          </button>
        </div>
        <div className="min-h-0 flex-1" role="tabpanel">
          {listed && tab === "thumbnails" && <ThumbnailsTab path={path} pageCount={info.page_count} />}
          {listed && tab === "pages" && <PagesTab path={path} pageCount={info.page_count} />}
          {listed && tab === "bookmarks" && <BookmarksTab path={path} />}
          {listed && tab === "annotations" && <AnnotationsTab />}
        </div>
      </div>
      {position !== "right" && handle}
    </aside>
  );
}

/** A text shown above a list for 3.2 s. */
export function useTimedError(): [string | null, (text: string | null) => void] {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (text === null) return;
    const timer = setTimeout(() => setText(null), 3200);
    return () => clearTimeout(timer);
  }, [text]);
  return [text, setText];
}
