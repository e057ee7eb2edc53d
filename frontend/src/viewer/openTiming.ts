// Under test (a WebDriver session or the loopback bridge) the page records how
// long an open takes to put its first page on screen, as Performance API
// entries the window tests and benchmarks read:
//   mark "kavro:open-asked"          when the open is asked;
//   mark "kavro:open-answered"       when the page takes open_pdf's answer (the
//                                    round trip, plus whatever held the page's thread);
//   mark "kavro:first-page-painted"  after the frame that shows the first page image of that file;
//   measure "kavro:open-to-first-page" between the two.
// Only the latest open is kept.
import { underTest } from "../shell/native";

export const OPEN_ASKED = "kavro:open-asked";
export const OPEN_ANSWERED = "kavro:open-answered";
export const FIRST_PAGE_PAINTED = "kavro:first-page-painted";
export const OPEN_TO_FIRST_PAGE = "kavro:open-to-first-page";

let pendingPath: string | null = null;
let askedPath: string | null = null;  // kept once the image is shown: the answer may come later

const recording = () => typeof performance !== "undefined" && typeof performance.mark === "function" && underTest();

export function markOpenAsked(path: string): void {
  if (!recording()) return;
  performance.clearMarks(OPEN_ASKED);
  performance.clearMarks(OPEN_ANSWERED);
  performance.clearMarks(FIRST_PAGE_PAINTED);
  performance.clearMeasures(OPEN_TO_FIRST_PAGE);
  performance.mark(OPEN_ASKED);
  pendingPath = path;
  askedPath = path;
}

/** open_pdf has answered for `path`, the latest open. */
export function markOpenAnswered(path: string): void {
  if (askedPath !== path || !recording()) return;
  askedPath = null;
  performance.mark(OPEN_ANSWERED);
}

/** A page image of `path` has loaded; the first one after an open ends its measure. */
export function markPageImageLoaded(path: string): void {
  if (pendingPath === null || pendingPath !== path) return;
  pendingPath = null;
  // The animation frame paints the image; the task after it runs once it is painted.
  requestAnimationFrame(() =>
    setTimeout(() => {
      performance.mark(FIRST_PAGE_PAINTED);
      performance.measure(OPEN_TO_FIRST_PAGE, OPEN_ASKED, FIRST_PAGE_PAINTED);
    }, 0),
  );
}
