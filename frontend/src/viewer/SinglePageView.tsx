// One page at a time. Renders start at once when the path, page or version
// changes; a zoom-only change waits 150 ms of quiet while the old bitmap is
// scaled. Renders are numbered and only the latest answer is applied.
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { AlertTriangle, Loader2 } from "lucide-react";
import { useAppStore } from "../stores/app";
import { plural, t } from "../i18n";
import { describeError } from "../lib/errors";
import { invoke } from "../shell/native";
import { DEFAULT_PAGE_SIZE, logicalSize, RENDER_FACTOR, ZOOM_DEBOUNCE_MS } from "./zoom";
import { pngSource, renderPage, takeEarlyRender, viewImageLoaded, type TextRect } from "./render";
import { pointsToFractions } from "./pageRects";
import { showGrid, useViewportGestures, usePageAlignment } from "./gestures";
import { ViewerContextMenu, type MenuRecord } from "./ViewerContextMenu";
import { ViewportLockBadge } from "./ViewportLockBadge";
import { TextEditLayer } from "../textedit/TextEditLayer";
import { AnnotationLayer } from "../annotations/AnnotationLayer";

interface Shown {
  src: string;
  zoom: number;
  width: number;
  height: number;
}

export function SinglePageView({ path }: { path: string }) {
  const page = useAppStore((s) => s.currentPage);
  const zoom = useAppStore((s) => s.zoom);
  const version = useAppStore((s) => s.fileVersion);
  const pdfInfo = useAppStore((s) => s.pdfInfo);
  const textEditMode = useAppStore((s) => s.textEditMode);
  // A document just opened mounts with its first page when that has come.
  const [shown, setShown] = useState<Shown | null>(() => {
    const r = takeEarlyRender(path, page, zoom);
    return r && { src: pngSource(r), zoom, ...logicalSize(r, zoom) };
  });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuRecord | null>(null);
  const seq = useRef(0);
  const last = useRef<{ path: string; page: number; version: number; zoom: number } | null>(
    shown && { path, page, version, zoom },
  );
  const state = useRef({ shown, error });
  state.current = { shown, error };
  const viewport = useRef<HTMLDivElement>(null);
  const alignment = usePageAlignment();
  useViewportGestures(viewport);

  useEffect(() => {
    const prev = last.current;
    last.current = { path, page, version, zoom };
    // Mounted with this very page already shown.
    if (prev && prev.path === path && prev.page === page && prev.version === version && prev.zoom === zoom) return;
    const moved = !prev || prev.path !== path || prev.page !== page || prev.version !== version;
    const immediate = moved || !state.current.shown || state.current.error !== null;
    const run = () => {
      const n = ++seq.current;
      setError(null);
      if (immediate) setLoading(true);
      renderPage(path, page, zoom).then(
        (r) => {
          if (n !== seq.current) return;
          setShown({ src: pngSource(r), zoom, ...logicalSize(r, zoom) });
          setLoading(false);
        },
        (err) => {
          if (n !== seq.current) return;
          setError(describeError(err));
          setLoading(false);
        },
      );
    };
    if (immediate) {
      run();
      return;
    }
    const timer = setTimeout(run, ZOOM_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [path, page, zoom, version]);

  useEffect(() => setMenu(null), [zoom, page, version, textEditMode]);

  const size = shown ?? { ...DEFAULT_PAGE_SIZE, zoom };
  const renderZoom = shown?.zoom ?? zoom;
  const pageCount = pdfInfo?.page_count;

  const onContextMenu = (e: MouseEvent<HTMLDivElement>) => {
    e.preventDefault();
    const box = e.currentTarget.getBoundingClientRect();
    setMenu({
      x: e.clientX,
      y: e.clientY,
      pdfX: (e.clientX - box.left) / zoom,
      pdfY: size.height - (e.clientY - box.top) / zoom,
    });
  };

  let body;
  if (error !== null) {
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center text-sm text-neutral-600" role="alert">
        <AlertTriangle className="h-8 w-8 text-amber-500" aria-hidden />
        <div className="font-medium">{t("viewer.render_unavailable")}</div>
        <div className="max-w-[80%] break-words text-xs">{error}</div>
        {pdfInfo && (
          <div className="text-xs opacity-70">
            {plural("viewer.pages_size", pdfInfo.page_count, { pages: pdfInfo.page_count, size: Math.round(pdfInfo.file_size / 1024) })}
          </div>
        )}
      </div>
    );
  } else if (loading || !shown) {
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-2 text-sm text-neutral-500" data-testid="page-loading">
        <Loader2 className="h-6 w-6 animate-spin" aria-hidden />
        {pageCount !== undefined
          ? t("viewer.rendering_page_of", { page: page + 1, total: pageCount })
          : t("viewer.rendering_page", { page: page + 1 })}
      </div>
    );
  } else {
    body = (
      <div
        className="relative origin-top-left"
        style={{
          width: shown.width * renderZoom,
          height: shown.height * renderZoom,
          transform: `scale(${zoom / renderZoom})`,
        }}
      >
        <img src={shown.src} alt={t("common.page_alt", { page: page + 1 })} className="block h-full w-full select-none" draggable={false} data-testid="page-image" data-render-zoom={renderZoom} onLoad={() => viewImageLoaded(path)} onError={() => viewImageLoaded(path)} />
        <SearchHighlights path={path} page={page} logical={shown} boxWidth={shown.width * renderZoom} boxHeight={shown.height * renderZoom} imageSrc={shown.src} />
        <AnnotationLayer pageIndex={page} width={shown.width * RENDER_FACTOR} height={shown.height * RENDER_FACTOR} scale={renderZoom / RENDER_FACTOR} />
        {textEditMode && <TextEditLayer W={shown.width * renderZoom * 1.5} H={shown.height * renderZoom * 1.5} w={shown.width} h={shown.height} pageIndex={page} path={path} />}
      </div>
    );
  }

  return (
    <div id="pdf-viewport-single" ref={viewport} className={`${showGrid() ? "kavro-grid " : ""}relative h-full overflow-auto p-8`}>
      <div className={alignment === "center" ? "mx-auto w-fit" : "w-fit"}>
        <div
          className="pdf-page-chrome"
          style={{ width: size.width * zoom, height: size.height * zoom }}
          onContextMenu={onContextMenu}
          data-testid="page-box"
        >
          {body}
        </div>
        <div className="mt-7 text-center text-xs text-[var(--muted)]" data-testid="page-caption">
          {page + 1} / {pageCount ?? "?"}
        </div>
      </div>
      <ViewportLockBadge />
      {menu && <ViewerContextMenu menu={menu} path={path} onClose={() => setMenu(null)} />}
    </div>
  );
}

function SearchHighlights(props: {
  path: string;
  page: number;
  logical: { width: number; height: number };
  boxWidth: number;
  boxHeight: number;
  imageSrc: string;
}) {
  const { path, page, logical, boxWidth, boxHeight, imageSrc } = props;
  const open = useAppStore((s) => s.searchOpen);
  const query = useAppStore((s) => s.searchQuery);
  const mode = useAppStore((s) => s.searchMode);
  const results = useAppStore((s) => s.searchResults);
  const index = useAppStore((s) => s.searchResultIndex);
  const [rects, setRects] = useState<TextRect[]>([]);
  const trimmed = query.trim();
  const active = open && trimmed.length >= 2;

  useEffect(() => {
    if (!active) {
      setRects([]);
      return;
    }
    let live = true;
    invoke<TextRect[]>("get_search_rects", { path, pageIndex: page, query: trimmed, mode }).then(
      (r) => live && setRects(r),
      () => live && setRects([]),
    );
    return () => {
      live = false;
    };
  }, [active, path, page, trimmed, mode, imageSrc]);

  if (!active) return null;
  const current = results[index];
  const currentOnPage =
    current && current.page_index === page ? results.slice(0, index).filter((r) => r.page_index === page).length : -1;
  return (
    <>
      {rects.map((r, i) => {
        const f = pointsToFractions(r, logical);
        const w = Math.max(4, f.width * boxWidth);
        const h = Math.max(4, f.height * boxHeight);
        const isCurrent = i === currentOnPage;
        return (
          <div
            key={i}
            data-testid="search-highlight"
            className="pointer-events-none absolute"
            style={{
              left: f.x * boxWidth - 1,
              top: f.y * boxHeight - 1,
              width: w + 2,
              height: h + 2,
              background: isCurrent ? "rgba(251, 191, 36, 0.6)" : "rgba(251, 191, 36, 0.35)",
              outline: isCurrent ? "2px solid rgba(234, 179, 8, 0.9)" : undefined,
            }}
          />
        );
      })}
    </>
  );
}
