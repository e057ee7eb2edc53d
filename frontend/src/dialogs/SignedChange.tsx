// A digitally signed document cannot keep valid signatures through work that
// makes a new document from it (extract, split, merge, compress, password)
// or rewrites it to remove content (deleting a page, redaction). Such work
// warns first on a signed file: go on, or cancel.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { ShieldAlert } from "lucide-react";
import { t } from "../i18n";
import { invoke } from "../shell/native";

export type SignedChange = "new_document" | "rewrite";

type Ask = { change: SignedChange; resolve: (go: boolean) => void };
let show: ((ask: Ask) => void) | null = null;

/** Whether the file carries signatures, from the signature verification; false when it cannot be read. */
export async function isSigned(path: string): Promise<boolean> {
  try {
    const signatures = await invoke<unknown[]>("verify_pdf_signature", { path });
    return Array.isArray(signatures) && signatures.length > 0;
  } catch {
    return false;
  }
}

/** Resolves true when no file is signed, or once the user chose to go on; false when cancelled. */
export async function confirmSignedChange(paths: string | string[], change: SignedChange): Promise<boolean> {
  const signed = await Promise.all((Array.isArray(paths) ? paths : [paths]).map(isSigned));
  if (!signed.some(Boolean)) return true;
  if (!show) return false;
  const open = show;
  return new Promise((resolve) => open({ change, resolve }));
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
