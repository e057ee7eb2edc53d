// The search strip above the document: searches the whole document through
// search_pdf after a pause in typing, lists the hits with their context and
// steps through them. The viewer paints the current page's rectangles from
// the same store fields.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { ChevronDown, ChevronUp, Regex, WholeWord, X } from "lucide-react";
import { useAppStore, type SearchMode, type SearchResult } from "../stores/app";
import { invoke } from "../shell/native";
import { t } from "../i18n";
import { Tip } from "../frame/Tip";
import {
  isSearchable,
  MODE_DELAY_MS,
  nextResultIndex,
  previousResultIndex,
  QUERY_DELAY_MS,
  showsNoResults,
  SLIDE_MS,
  snippetParts,
} from "./steps";

const MODES: { mode: SearchMode; label: string; content: ReactNode }[] = [
  { mode: "contains", label: "search.mode_contains", content: <span className="font-mono text-xs">.*</span> },
  { mode: "whole-word", label: "search.mode_whole_word", content: <WholeWord className="h-4 w-4" /> },
  { mode: "regex", label: "search.mode_regex", content: <Regex className="h-4 w-4" /> },
];

function goToResult(j: number) {
  const s = useAppStore.getState();
  const result = s.searchResults[j];
  if (!result) return;
  s.setSearchResultIndex(j);
  s.setCurrentPage(result.page_index);
}

function stepResult(direction: "previous" | "next") {
  const s = useAppStore.getState();
  const step = direction === "next" ? nextResultIndex : previousResultIndex;
  const j = step(s.searchResultIndex, s.searchResults.length);
  if (j !== null) goToResult(j);
}

/** Runs the search after `delay` ms, with the text and mode current then. */
function useDelayedSearch() {
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const seq = useRef(0);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (delay: number) => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      const n = ++seq.current;
      const s = useAppStore.getState();
      const path = s.currentFile;
      if (!path || !isSearchable(s.searchQuery)) {
        s.setSearchResults([]);
        return;
      }
      // Only the latest search applies, and only to the document it searched.
      const apply = (results: SearchResult[]) => {
        if (n === seq.current && useAppStore.getState().currentFile === path) useAppStore.getState().setSearchResults(results);
      };
      invoke<SearchResult[]>("search_pdf", { path, query: s.searchQuery, mode: s.searchMode }).then(
        (r) => apply(Array.isArray(r) ? r : []),
        () => apply([]),
      );
    }, delay);
  };
}

export function SearchBar() {
  const open = useAppStore((s) => s.searchOpen);
  const [shown, setShown] = useState(open);
  useEffect(() => {
    if (open) {
      setShown(true);
      return;
    }
    const timer = setTimeout(() => setShown(false), SLIDE_MS);
    return () => clearTimeout(timer);
  }, [open]);
  if (!open && !shown) return null;
  return <SearchStrip closing={!open} />;
}

function SearchStrip({ closing }: { closing: boolean }) {
  const query = useAppStore((s) => s.searchQuery);
  const mode = useAppStore((s) => s.searchMode);
  const results = useAppStore((s) => s.searchResults);
  const index = useAppStore((s) => s.searchResultIndex);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const search = useDelayedSearch();

  useEffect(() => {
    if (closing) return;
    const frame = requestAnimationFrame(() => input.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, [closing]);

  useEffect(() => {
    list.current?.querySelector<HTMLElement>('[aria-current="true"]')?.scrollIntoView({ block: "nearest" });
  }, [index, results]);

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Escape") {
      e.preventDefault();
      useAppStore.getState().toggleSearch();
    } else if (e.key === "Enter") {
      e.preventDefault();
      stepResult(e.shiftKey ? "previous" : "next");
    }
  };

  const none = results.length === 0;
  return (
    <div
      className={`kavro-search-strip ${closing ? "kavro-slide-out" : "kavro-slide-in"} border-b border-[var(--border)] bg-[var(--chrome)] px-3 py-1.5`}
      role="search"
      data-testid="search-bar"
    >
      <div className="flex items-center gap-1.5">
        <input
          ref={input}
          type="text"
          className="kavro-input h-7 min-w-0 flex-1 text-sm"
          placeholder={t("search.placeholder")}
          aria-label={t("common.search")}
          value={query}
          data-testid="search-input"
          onChange={(e) => {
            useAppStore.getState().setSearchQuery(e.target.value);
            search(QUERY_DELAY_MS);
          }}
          onKeyDown={onKeyDown}
        />
        <div className="flex items-center gap-0.5" role="group">
          {MODES.map((m) => (
            <Tip key={m.mode} label={t(m.label)}>
              <button
                type="button"
                aria-label={t(m.label)}
                aria-pressed={mode === m.mode}
                className={`kavro-tool-button ${mode === m.mode ? "kavro-active" : ""}`}
                data-testid={`search-mode-${m.mode}`}
                onClick={() => {
                  useAppStore.getState().setSearchMode(m.mode);
                  search(MODE_DELAY_MS);
                }}
              >
                {m.content}
              </button>
            </Tip>
          ))}
        </div>
        <span className="min-w-16 text-center text-xs tabular-nums text-[var(--muted)]" aria-live="polite" data-testid="search-counter">
          {!none ? `${index + 1} / ${results.length}` : showsNoResults(query, 0) ? t("search.no_results") : ""}
        </span>
        <Tip label={t("search.prev_result")}>
          <button type="button" aria-label={t("search.prev_result")} className="kavro-tool-button" disabled={none} data-testid="search-prev" onClick={() => stepResult("previous")}>
            <ChevronUp className="h-4 w-4" />
          </button>
        </Tip>
        <Tip label={t("search.next_result")}>
          <button type="button" aria-label={t("search.next_result")} className="kavro-tool-button" disabled={none} data-testid="search-next" onClick={() => stepResult("next")}>
            <ChevronDown className="h-4 w-4" />
          </button>
        </Tip>
        <Tip label={t("search.close_search")}>
          <button type="button" aria-label={t("search.close_search")} className="kavro-tool-button" data-testid="search-close" onClick={() => useAppStore.getState().toggleSearch()}>
            <X className="h-4 w-4" />
          </button>
        </Tip>
      </div>
      {!none && (
        <ul ref={list} className="mt-1.5 max-h-[10rem] overflow-y-auto text-xs" data-testid="search-results">
          {results.map((r, j) => (
            <ResultRow key={j} result={r} current={j === index} onClick={() => goToResult(j)} />
          ))}
        </ul>
      )}
    </div>
  );
}

function ResultRow({ result, current, onClick }: { result: SearchResult; current: boolean; onClick: () => void }) {
  // Snippets are file text: React renders them as text, never as markup.
  const parts = snippetParts(result.snippet, result.match_start, result.match_len);
  return (
    <li>
      <button
        type="button"
        aria-current={current}
        className={`flex w-full gap-2 rounded px-2 py-1 text-left hover:bg-[var(--hover)] ${current ? "bg-[var(--hover)] font-medium" : ""}`}
        data-testid="search-result"
        onClick={onClick}
      >
        <span className="shrink-0 tabular-nums text-[var(--muted)]">p. {result.page_index + 1}</span>
        <span className="min-w-0 truncate">
          {parts.before}
          <mark className="rounded-sm bg-amber-300/70 px-px text-inherit" data-testid="search-match">
            {parts.match}
          </mark>
          {parts.after}
        </span>
      </button>
    </li>
  );
}
