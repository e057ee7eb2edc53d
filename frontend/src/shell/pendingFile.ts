// The PDF named at launch is asked for as soon as the page's code runs, not
// after the first render: its open (information and page 1) then runs in the
// engine while React builds the window.
import { describeError } from "../lib/errors";
import { invoke } from "./native";

/** Takes the launch's pending file once and hands it to `open` when there is one. */
export function openPendingFile(open: (path: string) => unknown): Promise<void> {
  return invoke<string | null>("take_pending_file").then(
    (path) => {
      if (path) open(path);
    },
    (err) => console.error("Pending file handoff failed:", describeError(err)),
  );
}
