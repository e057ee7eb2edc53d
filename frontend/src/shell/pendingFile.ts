// The PDF named at launch is asked for as soon as the page's code runs, not
// after the first render. The native side has worked out its open
// (information and page 1) while the page loaded, so the open answers at
// once and the first render can already show the document: the page waits
// for it, a short while at most, rather than render the empty window and
// then the whole window again with the document.
import { describeError } from "../lib/errors";
import { invoke } from "./native";

/** How long the first render waits for the open of the file named at launch. */
export const FIRST_RENDER_WAIT_MS = 300;

/**
 * Takes the launch's pending file once and hands it to `open` when there is
 * one; resolves once `open` has settled, or at once without a file.
 */
export function openPendingFile(open: (path: string) => unknown): Promise<void> {
  return invoke<string | null>("take_pending_file").then(
    (path) => {
      if (path) return Promise.resolve(open(path)).then(() => undefined);
    },
    (err) => console.error("Pending file handoff failed:", describeError(err)),
  );
}

/** Resolves when `opening` has, or after FIRST_RENDER_WAIT_MS, whichever comes first. */
export function beforeFirstRender(opening: Promise<void>): Promise<void> {
  return Promise.race([opening.catch(() => undefined), new Promise<void>((resolve) => setTimeout(resolve, FIRST_RENDER_WAIT_MS))]);
}
