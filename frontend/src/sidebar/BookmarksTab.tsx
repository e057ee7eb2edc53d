// The document's bookmark tree: read once per file, two levels open at start;
// a title with a page makes that page current.
import { useEffect, useState } from "react";
import { ChevronDown, ChevronRight, Loader2 } from "lucide-react";
import { useAppStore, type BookmarkNode } from "../stores/app";
import { invoke } from "../shell/native";
import { t } from "../i18n";

export function BookmarksTab({ path }: { path: string }) {
  const bookmarks = useAppStore((s) => s.bookmarks);
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let live = true;
    setLoading(true);
    const apply = (list: BookmarkNode[]) => {
      // Only the answer for the document still shown applies.
      if (!live || useAppStore.getState().currentFile !== path) return;
      useAppStore.getState().setBookmarks(list);
      setLoading(false);
    };
    invoke<BookmarkNode[]>("get_bookmarks", { path }).then(
      (list) => apply(Array.isArray(list) ? list : []),
      () => apply([]),
    );
    return () => {
      live = false;
    };
  }, [path]);

  if (loading)
    return (
      <div className="flex justify-center p-4">
        <Loader2 className="h-5 w-5 animate-spin text-[var(--muted)]" aria-hidden />
      </div>
    );
  if (bookmarks.length === 0)
    return (
      <div className="p-4 text-center text-sm text-[var(--muted)]" data-testid="no-bookmarks">
        {t("sidebar.no_bookmarks")}
      </div>
    );
  return (
    <ul className="h-full overflow-y-auto py-1 text-sm" role="tree" data-testid="bookmarks">
      {bookmarks.map((node, i) => (
        <BookmarkRow key={i} node={node} depth={0} />
      ))}
    </ul>
  );
}

function BookmarkRow({ node, depth }: { node: BookmarkNode; depth: number }) {
  const [open, setOpen] = useState(depth < 2);
  const children = node.children ?? [];
  const page = node.page_index;
  return (
    <li role="treeitem" aria-expanded={children.length ? open : undefined}>
      <div className="flex items-center gap-1 pr-2 hover:bg-[var(--hover)]" style={{ paddingLeft: depth * 12 + 8 }} data-testid="bookmark-row">
        {children.length > 0 ? (
          <button type="button" className="kavro-tool-button h-5 w-5" aria-label={t(open ? "sidebar.collapse_group" : "sidebar.expand_group")} onClick={() => setOpen(!open)}>
            {open ? <ChevronDown className="h-3.5 w-3.5" /> : <ChevronRight className="h-3.5 w-3.5" />}
          </button>
        ) : (
          <span className="w-5 shrink-0" />
        )}
        <button
          type="button"
          className={`min-w-0 flex-1 truncate py-1 text-left ${page === null ? "cursor-default" : ""}`}
          title={node.title}
          data-testid="bookmark-title"
          onClick={() => page !== null && useAppStore.getState().setCurrentPage(page)}
        >
          {node.title}
        </button>
        {page !== null && <span className="text-xs tabular-nums text-[var(--muted)]">{page + 1}</span>}
      </div>
      {open && children.length > 0 && (
        <ul role="group">
          {children.map((c, i) => (
            <BookmarkRow key={i} node={c} depth={depth + 1} />
          ))}
        </ul>
      )}
    </li>
  );
}
