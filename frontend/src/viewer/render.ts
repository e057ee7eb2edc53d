import { invoke } from "../shell/native";
import { markPageImageLoaded } from "./openTiming";
import { firstPageShown, firstPageShownAfterFrame } from "../frame/firstPage";

export interface RenderedPage {
  data: string;
  width: number;
  height: number;
  page_index: number;
}

// Renders of the document view in flight; side views wait until there are none
// and the last answer's image is on screen (or a second has passed, for an
// answer the view dropped), so that they never delay the page the user is
// looking at: each side answer costs the page's thread a render of its own.
let viewRenders = 0;
let idleWaiters: (() => void)[] = [];
let awaitingImage: ReturnType<typeof setTimeout> | null = null;

function wakeIfIdle(): void {
  if (viewRenders !== 0 || awaitingImage !== null) return;
  const waiting = idleWaiters;
  idleWaiters = [];
  waiting.forEach((w) => w());
}

function imageShown(): void {
  if (awaitingImage !== null) clearTimeout(awaitingImage);
  awaitingImage = null;
  firstPageShown();
  wakeIfIdle();
}

/** A page image of the document view has loaded (or failed to); `path` is its file. */
export function viewImageLoaded(path: string): void {
  markPageImageLoaded(path);
  // After the frame that paints it.
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(imageShown, 0));
  else setTimeout(imageShown, 0);
}

// The first page of a document being opened is asked beside open_pdf; the
// view that mounts once the open answers takes that answer rather than asking
// again, because mounting the document's views takes a while. Once it has
// come, the view mounts with it, so that the first frame of the document
// already shows the page. Any other render of the view drops it.
interface Early {
  path: string;
  pageIndex: number;
  zoom: number;
  answer: Promise<RenderedPage>;
  result?: RenderedPage;
}
let early: Early | null = null;

export function renderEarly(path: string, pageIndex: number, zoom: number): void {
  const answer = renderPage(path, pageIndex, zoom);
  const entry: Early = { path, pageIndex, zoom, answer };
  // A file that does not open says so through open_pdf.
  answer.then(
    (r) => {
      entry.result = r;
      preDecode(pngSource(r));
    },
    () => undefined,
  );
  early = entry;
}

// The page image's decode starts as soon as its answer is here, while the
// view mounts: the view's image of the same source then comes sooner. The
// image is held until the next early answer.
let decoding: HTMLImageElement | null = null;
function preDecode(src: string): void {
  if (typeof Image !== "function") return;
  decoding = new Image();
  decoding.src = src;
  decoding.decode().catch(() => undefined);
}

/** Settles once the early render, if there is one, has answered. */
export function earlyRenderSettled(): Promise<void> {
  return early ? early.answer.then(() => undefined, () => undefined) : Promise.resolve();
}

/** The early render's answer when it has already come for this page; taken once. */
export function takeEarlyRender(path: string, pageIndex: number, zoom: number): RenderedPage | null {
  const taken = early;
  if (!taken?.result || taken.path !== path || taken.pageIndex !== pageIndex || taken.zoom !== zoom) return null;
  early = null;
  return taken.result;
}

export function dropEarlyRender(): void {
  early = null;
}

export function renderPage(path: string, pageIndex: number, zoom: number): Promise<RenderedPage> {
  const taken = early;
  early = null;
  if (taken && taken.path === path && taken.pageIndex === pageIndex && taken.zoom === zoom) return taken.answer;
  viewRenders += 1;
  const answered = () => {
    if (awaitingImage !== null) clearTimeout(awaitingImage);
    awaitingImage = setTimeout(imageShown, 1000);
    done();
  };
  const done = () => {
    viewRenders -= 1;
    wakeIfIdle();
  };
  // A page that cannot be shown shows its error instead.
  const failed = () => {
    firstPageShownAfterFrame();
    done();
  };
  const p = invoke<RenderedPage>("render_page", { path, pageIndex, options: { scale: zoom * 1.5 } });
  p.then(answered, failed);
  return p;
}

/** Resolves once no render of the document view is in flight and its last image is on screen. */
export function whenViewIdle(): Promise<void> {
  if (viewRenders === 0 && awaitingImage === null) return Promise.resolve();
  return new Promise((resolve) => idleWaiters.push(resolve));
}

export const pngSource = (r: RenderedPage) => `data:image/png;base64,${r.data}`;

export type { PointRect as TextRect } from "./pageRects";
