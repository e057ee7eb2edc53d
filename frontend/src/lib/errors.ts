// describeError: the one rule by which any failure becomes the text shown to
// the user. A command error {kind, code, message} shows the translation of its
// code, else of its kind, else its own message.
import { t, hasText } from "../i18n";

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

export function describeError(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (isRecord(failure)) {
    const ce = asCommandError(failure);
    if (ce) {
      for (const part of [ce.code, ce.kind]) {
        if (part && hasText(`errors.${part}`)) return t(`errors.${part}`);
      }
      if (ce.message !== undefined) return ce.message;
    }
  }
  if (failure instanceof Error) return failure.message;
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

/** Tool dialogs show the native message itself, not its translation. */
export function dialogErrorText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (isRecord(failure) && typeof failure.message === "string" && failure.message !== "") return failure.message;
  if (failure instanceof Error && failure.message) return failure.message;
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}
