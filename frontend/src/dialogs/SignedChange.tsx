// A digitally signed document cannot keep valid signatures through work that
// makes a new document from it (extract, split, merge, compress, password)
// or rewrites it to remove content (deleting a page, redaction, saving with
// redaction boxes). Such work warns first on a signed file, naming the signed
// files when it works on several: go on, or cancel. Work that adds (rotating,
// moving or inserting pages, a watermark, annotations, a text edit) is
// appended as a revision and keeps them, except on a file that can be
// changed only by writing it whole: there it warns too. A certified document
// warns before any change its certification forbids, a signature included
// where it allows none.
import * as Dialog from "@radix-ui/react-dialog";
import { ShieldAlert } from "lucide-react";
import { t } from "../i18n";
import { fileNameOf } from "../lib/format";
import { invoke } from "../shell/native";
import { yesOrNo } from "./question";

/** "sign" adds a signature: appended, and allowed by a certification of level 2 or 3. */
export type SignedChange = "new_document" | "rewrite" | "append" | "sign";

/** Why the question is asked: the change's own warning, or a certification that forbids it. */
type Reason = SignedChange | "certified";

type Ask = { reason: Reason; files: string[] };

/** Thrown by work the user chose not to run on a signed file: a cancellation, not a failure. */
export class SignedChangeDeclined extends Error {
  constructor() {
    super("declined on a signed document");
    this.name = "SignedChangeDeclined";
  }
}
const goOn = yesOrNo<Ask>();

type Verified = { revision_appendable?: boolean; certification_level?: number | null };

/** The file's signature records, from the signature verification; none when it cannot be read. */
async function signaturesOf(path: string): Promise<Verified[]> {
  try {
    const signatures = await invoke<unknown[]>("verify_pdf_signature", { path });
    return Array.isArray(signatures) ? (signatures as Verified[]) : [];
  } catch {
    return [];
  }
}

/** Whether the file carries signatures; false when it cannot be read. */
export async function isSigned(path: string): Promise<boolean> {
  return (await signaturesOf(path)).length > 0;
}

/**
 * Whether a certification of `level` forbids `change`: level 1 allows no
 * change, 2 form filling and signing, 3 those and annotations. Every change
 * but a signature reaches the pages (annotations are burnt into them).
 */
function certificationForbids(level: number, change: SignedChange): boolean {
  return level === 1 || change !== "sign";
}

/** Why `change` would leave the file's signatures or certification invalid; null when it would not. */
async function breaksSignatures(path: string, change: SignedChange): Promise<Reason | null> {
  const signatures = await signaturesOf(path);
  if (signatures.length === 0) return null;
  if (change === "new_document" || change === "rewrite") return change;
  if (signatures.some((s) => s.revision_appendable === false)) return change;
  const certified = signatures.some((s) => typeof s.certification_level === "number" && certificationForbids(s.certification_level, change));
  return certified ? "certified" : null;
}

/** Resolves true when no file's signatures would break, or once the user chose to go on; false when cancelled. */
export async function confirmSignedChange(paths: string | string[], change: SignedChange): Promise<boolean> {
  const list = Array.isArray(paths) ? paths : [paths];
  const reasons = await Promise.all(list.map((p) => breaksSignatures(p, change)));
  const first = reasons.find((r) => r !== null);
  if (!first) return true;
  // Among several files (a batch, a merge), the warning says which are signed.
  const files = Array.isArray(paths) ? list.filter((_, i) => reasons[i] !== null) : [];
  // The change's own warning covers a certification too: it says more.
  const reason = reasons.some((r) => r !== null && r !== "certified") ? change : first;
  return goOn.ask({ reason, files });
}

export function SignedChangeHost() {
  const [ask, finish] = goOn.useAsked();
  return (
    <Dialog.Root open={ask !== null} onOpenChange={(o) => !o && finish(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="kavro-overlay" />
        <Dialog.Content className="kavro-dialog w-[440px]" aria-describedby={undefined} data-testid="signed-change-dialog">
          <Dialog.Title className="mb-2 text-lg font-semibold">{t("signed_warning.title")}</Dialog.Title>
          <div className="flex items-start gap-2 rounded bg-amber-500/15 p-2 text-sm text-amber-700" role="status" data-testid="signed-warning">
            <ShieldAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
            <span>{ask && t(`signed_warning.${ask.reason}`)}</span>
          </div>
          {ask && ask.files.length > 0 && (
            <div className="mt-2 text-sm">
              {t("signed_warning.files")}
              <ul className="ml-4 list-disc" data-testid="signed-files">
                {ask.files.map((f) => (
                  <li key={f} title={f}>
                    {fileNameOf(f)}
                  </li>
                ))}
              </ul>
            </div>
          )}
          <div className="mt-5 flex justify-end gap-2">
            <button type="button" className="kavro-button" onClick={() => finish(false)}>
              {t("common.cancel")}
            </button>
            <button type="button" className="kavro-button kavro-primary" data-testid="signed-change-continue" onClick={() => finish(true)}>
              {t("signed_warning.continue")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
