// What a batch answered, as the dialog tells it: the outputs written and
// the inputs that failed with their reasons, each input its own entry (a
// file given twice that fails twice is listed twice). A batch in which
// files fail answers an error that carries both lists; an error without
// them (a refused request) has no outcome of its own.
import { describeError } from "../lib/errors";
import { fileNameOf } from "../lib/format";

export interface BatchFailure {
  file: string;
  reason: string;
}

export interface BatchOutcome {
  written: string[];
  failed: BatchFailure[];
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// The PDF library's messages begin with the file's path ("/d/x.pdf: unable
// to find trailer ..."); beside the file's own name it would name it twice.
function withoutLeadingPath(error: unknown, file: string): unknown {
  if (!isRecord(error) || typeof error.message !== "string") return error;
  const message = error.message;
  const head = `${fileNameOf(file)}: `;
  const at = message.indexOf(head);
  const before = message.slice(0, at);
  if (at < 0 || (at > 0 && !before.endsWith("/")) || /\s/.test(before)) return error;
  return { ...error, message: message.slice(at + head.length) };
}

/** The lists a failed batch's error carries, or null when it has none. */
export function failedBatchOutcome(failure: unknown): BatchOutcome | null {
  if (!isRecord(failure) || !Array.isArray(failure.written) || !Array.isArray(failure.failed)) return null;
  const written = failure.written.filter((w): w is string => typeof w === "string");
  const failed: BatchFailure[] = [];
  for (const entry of failure.failed) {
    if (!isRecord(entry) || typeof entry.file !== "string") continue;
    failed.push({ file: entry.file, reason: describeError(withoutLeadingPath(entry.error, entry.file)) });
  }
  return failed.length > 0 ? { written, failed } : null;
}

/**
 * The inputs whose compressed copy came out no smaller than the input, as
 * the single-file dialog says of its copy. `written` holds the outputs of
 * the inputs that did not fail, in the inputs' order; `sizeOf` answers a
 * file's size, or null when it cannot be read (then nothing is said of it).
 */
export async function notSmallerInputs(
  inputs: string[],
  written: string[],
  failed: BatchFailure[],
  sizeOf: (path: string) => Promise<number | null>,
): Promise<string[]> {
  const done = inputs.filter((f) => !failed.some((x) => x.file === f));
  if (done.length !== written.length) return [];
  const sizes = await Promise.all(done.flatMap((f, i) => [sizeOf(f), sizeOf(written[i])]));
  return done.filter((_, i) => {
    const before = sizes[2 * i];
    const after = sizes[2 * i + 1];
    return before !== null && after !== null && after >= before;
  });
}
