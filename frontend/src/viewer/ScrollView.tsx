// Every page in one column. A page renders once it comes within 200 px of
// the visible area and is never re-rendered for zoom alone; its box has its
// final size before the render, so scrolling does not jump.
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent } from "react";
import { AlertTriangle, Loader2 } from "lucide-react";
import { useAppStore } from "../stores/app";
import { t } from "../i18n";
import { DEFAULT_PAGE_SIZE, logicalSize, RENDER_FACTOR } from "./zoom";
import { pngSource, renderPage, viewImageLoaded } from "./render";
import { showGrid, useViewportGestures, usePageAlignment } from "./gestures";
import { ViewerContextMenu, type MenuRecord } from "./ViewerContextMenu";
import { ViewportLockBadge } from "./ViewportLockBadge";
import { TextEditLayer } from "../textedit/TextEditLayer";
import { AnnotationLayer } from "../annotations/AnnotationLayer";
import { anchoredScroll, measureAnchor, pageInView, type ScrollAnchor } from "./scrollAnchor";

export function ScrollView({ path }: { path: string }) {
  const pageCount = useAppStore((s) => s.pdfInfo?.page_count ?? 0);
  const zoom = useAppStore((s) => s.zoom);
  const version = useAppStore((s) => s.fileVersion);
  const currentPage = useAppStore((s) => s.currentPage);
  const textEditMode = useAppStore((s) => s.textEditMode);
  const viewport = useRef<HTMLDivElement>(null);
  const tracked = useRef(currentPage);
  const ignoreUntil = useRef(0);
  const [menu, setMenu] = useState<MenuRecord | null>(null);
  const alignment = usePageAlignment();
  const wheelPointer = useRef<{ x: number; y: number } | null>(null);
  const anchor = useRef<ScrollAnchor | null>(null);
  useViewportGestures(viewport, useCallback((p: { x: number; y: number }) => (wheelPointer.current = p), []));

  // A zoom keeps the reading position: the anchor is measured in the old
  // layout, as the store changes and before the pages take their new size.
  useEffect(
    () =>
      useAppStore.subscribe((s, prev) => {
        const el = viewport.current;
        // A tab switch brings its own zoom and page: nothing to keep in place.
        if (s.zoom === prev.zoom || s.currentFile !== prev.currentFile || !el) return;
        anchor.current = measureAnchor(el, prev.zoom, tracked.current, wheelPointer.current);
        wheelPointer.current = null;
      }),
    [],
  );
  useLayoutEffect(() => {
    const el = viewport.current;
    const a = anchor.current;
    anchor.current = null;
    if (!el || !a) return;
    const to = anchoredScroll(el, a, zoom);
    if (to) {
      el.scrollTop = to.top;
      el.scrollLeft = to.left;
    }
    trackPageInView();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [zoom]);

  useEffect(() => setMenu(null), [zoom, currentPage, version, textEditMode]);

  // The page with the largest visible height becomes the current page.
  function trackPageInView() {
    const el = viewport.current;
    if (!el) return;
    const best = pageInView(el);
    if (best >= 0 && best !== tracked.current) {
      tracked.current = best;
      useAppStore.getState().setCurrentPage(best);
    }
  }
  const onScroll = () => {
    if (performance.now() < ignoreUntil.current) return;
    trackPageInView();
  };

  useEffect(() => {
    if (currentPage === tracked.current || textEditMode) return;
    const el = viewport.current;
    const box = el?.querySelector<HTMLElement>(`#page-${currentPage}`);
    if (!el || !box) return;
    tracked.current = currentPage;
    ignoreUntil.current = performance.now() + 700;
    el.scrollTo({ top: box.offsetTop - el.offsetTop, behavior: "smooth" });
  }, [currentPage, textEditMode]);

  const onContextMenu = (e: MouseEvent<HTMLDivElement>) => {
    e.preventDefault();
    const box = (e.target as HTMLElement).closest<HTMLElement>("[data-page-index]")?.getBoundingClientRect();
    setMenu({
      x: e.clientX,
      y: e.clientY,
      pdfX: box ? (e.clientX - box.left) / zoom : 0,
      pdfY: box ? (box.bottom - e.clientY) / zoom : 0,
    });
  };

  return (
    <div
      id="pdf-viewport-scroll"
      ref={viewport}
      className={`${showGrid() ? "kavro-grid " : ""}relative h-full overflow-auto px-8 py-10`}
      onScroll={onScroll}
      onContextMenu={onContextMenu}
    >
      <div className="flex flex-col gap-10">
        {Array.from({ length: pageCount }, (_, i) => (
          <LazyPage key={i} index={i} zoom={zoom} alignment={alignment} path={path} version={version} pageCount={pageCount} root={viewport} />
        ))}
      </div>
      <ViewportLockBadge />
      {menu && <ViewerContextMenu menu={menu} path={path} onClose={() => setMenu(null)} />}
    </div>
  );
}

interface LazyPageProps {
  index: number;
  zoom: number;
  alignment: "center" | "left";
  path: string;
  version: number;
  pageCount: number;
  root: React.RefObject<HTMLDivElement | null>;
}

export const LazyPage = memo(function LazyPage({ index, zoom, alignment, path, version, pageCount, root }: LazyPageProps) {
  const textEditMode = useAppStore((s) => s.textEditMode);
  const box = useRef<HTMLDivElement>(null);
  const [visible, setVisible] = useState(false);
  const [shown, setShown] = useState<{ src: string; zoom: number; width: number; height: number } | null>(null);
  const [failed, setFailed] = useState(false);
  const inFlight = useRef(false);
  const seq = useRef(0);

  useEffect(() => {
    const el = box.current;
    if (!el || visible) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setVisible(true);
          observer.disconnect();
        }
      },
      { root: root.current, rootMargin: "200px" },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [visible, root]);

  // A new file or version drops the image and allows a new render.
  useEffect(() => {
    seq.current += 1;
    inFlight.current = false;
    setShown(null);
    setFailed(false);
  }, [path, version]);

  useEffect(() => {
    if (!visible || shown || failed || inFlight.current) return;
    inFlight.current = true;
    const n = ++seq.current;
    const renderZoom = zoom;
    renderPage(path, index, renderZoom).then(
      (r) => {
        if (n !== seq.current) return;
        inFlight.current = false;
        setShown({ src: pngSource(r), zoom: renderZoom, ...logicalSize(r, renderZoom) });
      },
      () => {
        if (n !== seq.current) return;
        inFlight.current = false;
        setFailed(true);
      },
    );
    // Zoom is read, not watched: zoom alone never re-renders a shown page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [visible, shown, failed, path, version, index]);

  const size = shown ?? DEFAULT_PAGE_SIZE;
  return (
    <div className={alignment === "center" ? "mx-auto w-fit" : "w-fit"}>
      <div
        id={`page-${index}`}
        data-page-index={index}
        ref={box}
        className="pdf-page-chrome relative"
        style={{ width: size.width * zoom, height: size.height * zoom }}
      >
        {shown ? (
          <div
            className="relative origin-top-left"
            style={{ width: shown.width * shown.zoom, height: shown.height * shown.zoom, transform: `scale(${zoom / shown.zoom})` }}
          >
            <img src={shown.src} alt={t("common.page_alt", { page: index + 1 })} className="block h-full w-full select-none" draggable={false} onLoad={() => viewImageLoaded(path)} onError={() => viewImageLoaded(path)} />
            <AnnotationLayer pageIndex={index} width={shown.width * RENDER_FACTOR} height={shown.height * RENDER_FACTOR} scale={shown.zoom / RENDER_FACTOR} />
            {textEditMode && <TextEditLayer W={shown.width * shown.zoom * 1.5} H={shown.height * shown.zoom * 1.5} w={shown.width} h={shown.height} pageIndex={index} path={path} />}
          </div>
        ) : failed ? (
          <div className="flex h-full items-center justify-center">
            <AlertTriangle className="h-6 w-6 text-amber-500 opacity-40" aria-hidden />
          </div>
        ) : (
          <div className="flex h-full items-center justify-center text-xs text-neutral-400">
            {visible ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : "PDF"}
          </div>
        )}
      </div>
      <div className="mt-2 text-center text-xs text-[var(--muted)]">
        {index + 1} / {pageCount}
      </div>
    </div>
  );
});
