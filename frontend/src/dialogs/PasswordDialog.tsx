// Saves a copy of the current document protected with a password. The
// passwords live only in this dialog's state: never in a store, storage or a
// log line, and they are cleared when the dialog closes.
import { useState } from "react";
import { Check, Lock, X } from "lucide-react";
import { t } from "../i18n";
import { invoke } from "../shell/native";
import { stemOf } from "../lib/format";
import { useAppStore } from "../stores/app";
import { DialogFrame, PasswordField, SubmitButton } from "./DialogFrame";
import { askSavePath, cancelLabelKey, useOnClosed, useToolRun } from "./toolRun";
import { confirmSignedChange } from "./SignedChange";

export function PasswordDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const currentFile = useAppStore((s) => s.currentFile);
  const [userPassword, setUserPassword] = useState("");
  const [ownerPassword, setOwnerPassword] = useState("");
  const [success, setSuccess] = useState(false);
  const run = useToolRun();
  useOnClosed(open, () => {
    setUserPassword("");
    setOwnerPassword("");
    setSuccess(false);
    run.setError(null);
  });
  const protect = () =>
    run.attempt(async (begin, writing) => {
      if (!currentFile || userPassword === "") return;
      if (!(await confirmSignedChange(currentFile, "new_document"))) return;
      const name = stemOf(currentFile) || "document";
      const outputPath = await askSavePath(t("tools_dialog.password.save_title"), t("tools_dialog.password.save_default", { name }));
      if (!outputPath) return;
      await writing(outputPath, "same");
      begin();
      await invoke("encrypt_pdf", { path: currentFile, userPassword, ownerPassword, outputPath });
      setSuccess(true);
    });
  const k = (key: string) => t(`tools_dialog.password.${key}`);
  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={k("title")}
      busy={run.busy}
      error={run.error}
      footer={
        <>
          <button type="button" className="kavro-button" disabled={run.busy} onClick={onClose}>{t(cancelLabelKey(success))}</button>
          {!success && (
            <SubmitButton busy={run.busy} label={k("submit")} busyLabel={k("encrypting")} disabled={!currentFile || userPassword === ""} onClick={() => void protect()} />
          )}
        </>
      }
    >
      <div className="flex flex-col gap-3 text-sm">
        <p className="flex items-start gap-2 text-[var(--muted)]">
          <Lock className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
          {k("intro")}
        </p>
        <PasswordField label={k("user_password")} placeholder={k("user_password_hint")} value={userPassword} onChange={setUserPassword} />
        <PasswordField label={k("owner_password")} placeholder={k("owner_password_hint")} value={ownerPassword} onChange={setOwnerPassword} />
        <div className="rounded bg-[var(--bg)] p-2">
          <div className="mb-1 font-medium">{k("permissions")}</div>
          <div className="flex items-center gap-1"><Check className="h-4 w-4 text-green-600" aria-hidden />{k("perm_print")}</div>
          <div className="flex items-center gap-1"><X className="h-4 w-4 text-red-600" aria-hidden />{k("perm_edit")}</div>
          <div className="flex items-center gap-1"><X className="h-4 w-4 text-red-600" aria-hidden />{k("perm_copy")}</div>
        </div>
        {success && <div className="text-green-700" role="status">{k("success")}</div>}
      </div>
    </DialogFrame>
  );
}
