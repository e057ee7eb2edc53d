// describeError: the one rule by which any failure becomes the text shown to
// the user. A command error {kind, code, message} shows the translation of its
// code, else of its kind, else its own message.
import { t, hasText } from "../i18n";
import { nativeText } from "./nativeTexts";
import { knownFailureText, withoutFinalStop } from "./failures";

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

interface CommandError {
  kind?: string;
  code?: string;
  message?: string;
}

function asCommandError(v: Record<string, unknown>): CommandError | null {
  const text = (x: unknown) => (typeof x === "string" ? x : undefined);
  if (typeof v.kind === "string" || typeof v.code === "string" || typeof v.message === "string") {
    return { kind: text(v.kind), code: text(v.code), message: text(v.message) };
  }
  const entries = Object.entries(v);
  if (entries.length === 1 && typeof entries[0][1] === "string") {
    return { kind: entries[0][0], message: entries[0][1] };
  }
  return null;
}

// What the system's own error texts name: "... (os error 28)" carries the
// errno of the failed call.
const OS_CAUSES: Record<number, string> = {
  1: "errors.permission_denied", // EPERM
  11: "errors.file_locked", // EAGAIN: a lock another program holds
  13: "errors.permission_denied", // EACCES
  16: "errors.file_locked", // EBUSY
  26: "errors.file_locked", // ETXTBSY
  28: "errors.disk_full", // ENOSPC
  30: "errors.read_only", // EROFS
  122: "errors.disk_full", // EDQUOT
};

/** The translated cause a native message names, if any. */
export function causeOf(message: string | undefined): string | null {
  if (!message) return null;
  const os = /\(os error (\d+)\)/.exec(message);
  if (os && OS_CAUSES[Number(os[1])]) return t(OS_CAUSES[Number(os[1])]);
  if (/^Command \S+ not found$/.test(message.trim())) return t("errors.command_missing");
  return null;
}

// Kinds whose text says only that something failed.
const GENERIC_KINDS = new Set(["pdf", "io"]);

export { withoutFinalStop };

export function describeError(failure: unknown): string {
  if (typeof failure === "string") return knownFailureText(failure, null, causeOf(failure)) ?? causeOf(failure) ?? nativeText(failure);
  if (isRecord(failure)) {
    const ce = asCommandError(failure);
    if (ce) {
      // A code of its own names the cause; the kind alone ("pdf", "io") does
      // not, so a failure of a kind the page knows is told in its words, then
      // the cause the native message names, then the kind's text with that
      // message as its detail.
      if (ce.code && ce.code !== ce.kind && hasText(`errors.${ce.code}`)) return t(`errors.${ce.code}`);
      const cause = causeOf(ce.message);
      // A kind of its own ("file_not_found") has its own text already.
      // The whole record: a coded failure's members name what it is about.
      const known = !ce.kind || GENERIC_KINDS.has(ce.kind) ? knownFailureText(failure, null, cause) : null;
      if (known) return known;
      if (cause) return cause;
      for (const part of [ce.code, ce.kind]) {
        if (part && hasText(`errors.${part}`)) {
          const text = t(`errors.${part}`);
          const vague = GENERIC_KINDS.has(part) && ce.message && ce.message !== part;
          return vague ? `${withoutFinalStop(text)} (${withoutFinalStop(nativeText(ce.message!))}).` : text;
        }
      }
      if (ce.message !== undefined) return nativeText(ce.message);
    }
  }
  if (failure instanceof Error) return nativeText(failure.message);
  if (isRecord(failure)) {
    const inner = failure.error;
    if (isRecord(inner) || typeof inner === "string") {
      const text = describeError(inner);
      if (text) return text;
    }
    try {
      return JSON.stringify(failure);
    } catch {
      return t("errors.unknown");
    }
  }
  return String(failure);
}

/** "title: text", as save and Save As show their failures. */
export function titledError(titleKey: string, failure: unknown): string {
  return `${t(titleKey)}: ${describeError(failure)}`;
}

/**
 * Tool dialogs show the native message itself, not its code's translation (a
 * message whose form the page knows in the page's language); a failure of a
 * known kind in the page's words first, naming `file` (the file the dialog
 * was writing) when the message names none.
 */
export function dialogErrorText(failure: unknown, file?: string | null): string {
  const message = typeof failure === "string" ? failure : isRecord(failure) && typeof failure.message === "string" ? failure.message : undefined;
  const known = knownFailureText(failure, file, causeOf(message));
  if (known) return known;
  if (typeof failure === "string") return nativeText(failure);
  if (isRecord(failure) && typeof failure.message === "string" && failure.message !== "") return nativeText(failure.message);
  if (failure instanceof Error && failure.message) return nativeText(failure.message);
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}
