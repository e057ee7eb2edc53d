// Opens the signing and verification dialogs on their menu ids.
import { useEffect, useState } from "react";
import { MENU_EVENT } from "../frame/keys";
import { X509SignDialog } from "./X509SignDialog";
import { VerifySignatureDialog } from "./VerifySignatureDialog";

export function SigningDialogsHost() {
  const [open, setOpen] = useState<"x509Sign" | "verifySignature" | null>(null);
  useEffect(() => {
    const onMenu = (e: Event) => {
      const id = (e as CustomEvent<string>).detail;
      if (id === "x509Sign" || id === "verifySignature") setOpen(id);
    };
    window.addEventListener(MENU_EVENT, onMenu);
    return () => window.removeEventListener(MENU_EVENT, onMenu);
  }, []);
  return (
    <>
      <X509SignDialog open={open === "x509Sign"} onClose={() => setOpen(null)} />
      <VerifySignatureDialog open={open === "verifySignature"} onClose={() => setOpen(null)} />
    </>
  );
}
