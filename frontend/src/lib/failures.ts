// Failures whose kind the page knows, told in its own words: the native side
// answers a write that failed, a file that needs a password or is gone, or an
// update check without a connection in Italian or in a library's English;
// the page says what happened in its language, with the file's name, and
// keeps the native text after it as the detail.
import { plural, t, type Vars } from "../i18n";
import { fileNameOf } from "./format";

export type FailureKind =
  | "write_failed"
  | "password_required"
  | "not_found"
  | "update_offline"
  | "update_failed"
  | "password_characters"
  | "invalid_picture"
  | "invalid_page_index";

export interface KnownFailure {
  kind: FailureKind;
  /** The file the native text names, if it names one. */
  file: string | null;
  /** The native text itself. */
  detail: string;
  /**
   * For a failure the native side codes: what its sentence names besides
   * the file. Its sentence says all there is to say, so the native text is
   * not shown after it.
   */
  vars?: Vars;
}

// Failures the native side codes, with what the page's sentence names.
const CODED: Partial<Record<string, (f: Record<string, unknown>) => Vars>> = {
  // Whose password: "user" or "owner".
  password_characters: (f) => ({ password: f.password === "owner" ? "owner" : "user" }),
  invalid_picture: () => ({}),
  invalid_page_index: (f) => ({ page: Number(f.page) || 0, count: Number(f.pageCount) || 0 }),
};

// The writers' own heads ("Impossibile scrivere /x/a_1.pdf: …", "Scrittura
// file fallita: …", the DOCX converter's "Impossibile scrivere il file…", the
// text export's "Errore scrittura CSV: …").
const WRITE = /(Impossibile scrivere|Impossibile salvare PDF|Salvataggio fallito|Scrittura [^:]*fallita|Errore scrittura|Copia file fallita|PDF write error)/;
// PDFium's and qpdf's words for an encrypted file opened without its password.
const PASSWORD = /password richiesta o errata|invalid password/i;
const GONE = /\(os error 2\)/;
const UPDATE_CHECK = /^Controllo degli aggiornamenti fallito: (.*)$/s;
// What the HTTP library says when it reaches no server at all.
const OFFLINE = /Could not resolve|Couldn't resolve|Failed to connect|Couldn't connect|Connection refused|Connection timed out|Timeout was reached|Network is unreachable|No route to host/i;
// A path the text names: from a slash to the file's extension.
const PATH = /(\/[^:()\n]*?\.(?:pdf|png|docx))(?=$|[:\s)])/i;

/** A text without its final full stop, to go inside another sentence. */
export const withoutFinalStop = (text: string) => text.replace(/\s*\.+\s*$/, "");

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function textOf(failure: unknown): { kind?: string; code?: string; message: string } | null {
  if (typeof failure === "string") return { message: failure };
  if (failure instanceof Error) return { message: failure.message };
  if (isRecord(failure) && typeof failure.message === "string") {
    const str = (v: unknown) => (typeof v === "string" ? v : undefined);
    return { kind: str(failure.kind), code: str(failure.code), message: failure.message };
  }
  return null;
}

/** The known kind of a failure, or null. */
export function knownFailure(failure: unknown): KnownFailure | null {
  const f = textOf(failure);
  if (!f || !f.message.trim()) return null;
  const detail = f.message.trim();
  const coded = f.code ? CODED[f.code] : undefined;
  if (coded && isRecord(failure)) {
    const named = typeof failure.file === "string" && failure.file ? failure.file : null;
    return { kind: f.code as FailureKind, file: named, detail, vars: coded(failure) };
  }
  const file = PATH.exec(detail)?.[1] ?? null;
  const update = UPDATE_CHECK.exec(detail);
  if (update) return { kind: OFFLINE.test(update[1]) ? "update_offline" : "update_failed", file: null, detail: update[1] };
  if (f.code === "password_required" || PASSWORD.test(detail)) return { kind: "password_required", file, detail };
  if (WRITE.test(detail)) return { kind: "write_failed", file, detail };
  if (f.kind === "file_not_found" || GONE.test(detail)) return { kind: "not_found", file, detail };
  return null;
}

// Without a file to name, the error table's text of the same kind.
const UNNAMED: Record<FailureKind, string> = {
  write_failed: "failures.write_failed_unnamed",
  password_required: "errors.password_required",
  not_found: "errors.file_not_found",
  update_offline: "failures.update_offline",
  update_failed: "failures.update_failed",
  password_characters: "failures.password_characters_unnamed",
  invalid_picture: "failures.invalid_picture_unnamed",
  invalid_page_index: "failures.invalid_page_index_unnamed",
};

/** The sentence of a coded failure: its key (by whose password it is), counted when it counts pages. */
function codedText(known: KnownFailure, named: string | null): string {
  const vars: Vars = { ...known.vars, ...(named ? { file: fileNameOf(named) } : {}) };
  let key = named ? `failures.${known.kind}` : UNNAMED[known.kind];
  if (known.kind === "password_characters") key = `${key}_${vars.password}`;
  return typeof vars.count === "number" ? plural(key, vars.count, vars) : t(key, vars);
}

/**
 * The page's text for a failure of a known kind, with the file the native
 * text names (else `file`, the one the caller was working on) and the
 * native text after it; null for a failure of no known kind. `cause` is
 * the translated cause the native text names (a full disk, a read-only
 * folder), said after the kind.
 */
export function knownFailureText(failure: unknown, file?: string | null, cause?: string | null): string | null {
  const known = knownFailure(failure);
  if (!known) return null;
  const named = known.file ?? file ?? null;
  if (known.vars) return codedText(known, named);
  const head = named && !known.kind.startsWith("update_") ? t(`failures.${known.kind}`, { file: fileNameOf(named) }) : t(UNNAMED[known.kind]);
  // One sentence, as the page's other failures read: the kind, its cause, then the detail in brackets.
  return `${withoutFinalStop(head)}${cause ? `. ${withoutFinalStop(cause)}` : ""} (${withoutFinalStop(known.detail)}).`;
}
