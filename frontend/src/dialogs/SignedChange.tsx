// A digitally signed document cannot keep valid signatures through work that
// makes a new document from it (extract, split, merge, compress, password)
// or rewrites it to remove content (deleting a page, redaction, saving with
// redaction boxes). Such work warns first on a signed file, naming the signed
// files when it works on several: go on, or cancel. Work that adds (rotating,
// moving or inserting pages, a watermark, annotations, a text edit) is
// appended as a revision and keeps them, except on a file that can be
// changed only by writing it whole: there it warns too.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { ShieldAlert } from "lucide-react";
import { t } from "../i18n";
import { fileNameOf } from "../lib/format";
import { invoke } from "../shell/native";

export type SignedChange = "new_document" | "rewrite" | "append";

type Ask = { change: SignedChange; files: string[]; resolve: (go: boolean) => void };

/** Thrown by work the user chose not to run on a signed file: a cancellation, not a failure. */
export class SignedChangeDeclined extends Error {
  constructor() {
    super("declined on a signed document");
    this.name = "SignedChangeDeclined";
  }
}
let show: ((ask: Ask) => void) | null = null;

type Verified = { revision_appendable?: boolean };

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

/** Whether `change` would leave the file's signatures invalid. */
async function breaksSignatures(path: string, change: SignedChange): Promise<boolean> {
  const signatures = await signaturesOf(path);
  if (change !== "append") return signatures.length > 0;
  return signatures.some((s) => s.revision_appendable === false);
}

/** Resolves true when no file's signatures would break, or once the user chose to go on; false when cancelled. */
export async function confirmSignedChange(paths: string | string[], change: SignedChange): Promise<boolean> {
  const list = Array.isArray(paths) ? paths : [paths];
  const signed = await Promise.all(list.map((p) => breaksSignatures(p, change)));
  if (!signed.some(Boolean)) return true;
  if (!show) return false;
  const open = show;
  // Among several files (a batch, a merge), the warning says which are signed.
  const files = Array.isArray(paths) ? list.filter((_, i) => signed[i]) : [];
  return new Promise((resolve) => open({ change, files, resolve }));
}

export function SignedChangeHost() {
  const [ask, setAsk] = useState<Ask | null>(null);
  useEffect(() => {
    show = (a) => setAsk(a);
    return () => {
      show = null;
    };
  }, []);
  const finish = (go: boolean) => {
    ask?.resolve(go);
    setAsk(null);
  };
  return (
    <Dialog.Root open={ask !== null} onOpenChange={(o) => !o && finish(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="kavro-overlay" />
        <Dialog.Content className="kavro-dialog w-[440px]" aria-describedby={undefined} data-testid="signed-change-dialog">
          <Dialog.Title className="mb-2 text-lg font-semibold">{t("signed_warning.title")}</Dialog.Title>
          <div className="flex items-start gap-2 rounded bg-amber-500/15 p-2 text-sm text-amber-700" role="status" data-testid="signed-warning">
            <ShieldAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
            <span>{ask && t(`signed_warning.${ask.change}`)}</span>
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
