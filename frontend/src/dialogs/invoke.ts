// Time limits for long commands. Only the comparison is abandoned after its
// limit; compression, OCR and batch jobs only tell the user they still run.
import { invoke, type Args } from "../shell/native";

export class CommandTimeoutError extends Error {
  constructor(readonly cmd: string, readonly timeoutMs: number) {
    super(`Command ${cmd} timed out after ${timeoutMs} ms`);
    this.name = "CommandTimeoutError";
  }
}

/**
 * Invokes a command and fails with CommandTimeoutError when no answer came
 * within the limit. The native command is not cancelled; a late answer is dropped.
 */
export function invokeWithTimeout<T>(cmd: string, args: Args = {}, limitMs = 30_000): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new CommandTimeoutError(cmd, limitMs)), limitMs);
    invoke<T>(cmd, args).then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

/** Invokes a command and calls notify once if it is still running after delayMs. */
export async function invokeWithNotice<T>(cmd: string, args: Args, delayMs: number, notify: () => void): Promise<T> {
  const timer = setTimeout(notify, delayMs);
  try {
    return await invoke<T>(cmd, args);
  } finally {
    clearTimeout(timer);
  }
}

export const COMPARE_TIMEOUT_MS = 120_000;
export const COMPRESS_NOTICE_MS = 120_000;
export const OCR_NOTICE_MS = 300_000;
export const BATCH_NOTICE_MS = 600_000;
