// Signs the current document with a PKCS#12 certificate and a visible box.
// The password lives only in this dialog's state: closing unmounts the body,
// so nothing of it survives the dialog (no store, no storage, no log).
import { useState } from "react";
import { AlertTriangle, CheckCircle2, Eye, EyeOff, Loader2, PenTool } from "lucide-react";
import { DialogFrame } from "../dialogs/DialogFrame";
import { confirmSignedChange } from "../dialogs/SignedChange";
import { dialog, invoke } from "../shell/native";
import { dialogErrorText } from "../lib/errors";
import { fileNameOf, stemOf } from "../lib/format";
import { t } from "../i18n";
import { hasUnsavedAnnotations, useAppStore } from "../stores/app";
import { DEFAULT_SIGNATURE_BOX, SignatureBoxPicker, type SignatureBox } from "./SignatureBoxPicker";

export interface SignatureInfo {
  signer: string;
  issuer: string;
  valid_from: string;
  valid_to: string;
}

const k = (key: string) => `tools_dialog.x509.${key}`;

export function X509SignDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  return open ? <SignBody onClose={onClose} /> : null;
}

function SignBody({ onClose }: { onClose: () => void }) {
  const currentFile = useAppStore((s) => s.currentFile);
  const pageCount = useAppStore((s) => s.pdfInfo?.page_count ?? 1);
  const [certPath, setCertPath] = useState<string | null>(null);
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [info, setInfo] = useState<SignatureInfo | null>(null);
  const [checking, setChecking] = useState(false);
  const [certError, setCertError] = useState<string | null>(null);
  const [reason, setReason] = useState("");
  const [location, setLocation] = useState("");
  const [box, setBox] = useState<SignatureBox>(DEFAULT_SIGNATURE_BOX);
  const [signing, setSigning] = useState(false);
  const [signError, setSignError] = useState<string | null>(null);
  const [result, setResult] = useState<SignatureInfo | null>(null);

  const choose = async () => {
    let chosen: string | string[] | null;
    try {
      chosen = await dialog.open({ multiple: false, filters: [{ name: t(k("cert_filter")), extensions: ["p12", "pfx"] }] });
    } catch {
      return;
    }
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    setCertPath(path);
    setInfo(null);
    setCertError(null);
    setSignError(null);
    setResult(null);
  };

  const check = async () => {
    if (!certPath || !password || checking || signing) return;
    setChecking(true);
    setInfo(null);
    setCertError(null);
    try {
      setInfo(await invoke<SignatureInfo>("read_certificate_info", { certificatePath: certPath, certificatePassword: password }));
    } catch (err) {
      setCertError(dialogErrorText(err));
    } finally {
      setChecking(false);
    }
  };

  const sign = async () => {
    if (!info || !currentFile || !certPath || signing) return;
    setSignError(null);
    setResult(null);
    // A file that must be repaired loses its earlier signatures; a
    // certification may allow no signature after it: the user is asked.
    if (!(await confirmSignedChange(currentFile, "sign"))) return;
    let out: string | null;
    try {
      out = await dialog.save({
        title: t(k("save_title")),
        defaultPath: t(k("save_default"), { name: stemOf(currentFile) }),
        filters: [{ name: "PDF", extensions: ["pdf"] }],
      });
    } catch {
      return;
    }
    if (!out) return;
    setSigning(true);
    try {
      const answer = await invoke<SignatureInfo>("sign_pdf_x509", {
        path: currentFile,
        outputPath: out,
        certificatePath: certPath,
        certificatePassword: password,
        reason: reason.trim() ? reason : null,
        location: location.trim() ? location : null,
        sigPage: box.page,
        sigX: box.x,
        sigY: box.y,
        sigWidth: box.width,
        sigHeight: box.height,
      });
      setResult(answer);
    } catch (err) {
      setSignError(dialogErrorText(err));
    } finally {
      setSigning(false);
    }
  };

  const footer = (
    <>
      <button type="button" className="kavro-button" disabled={signing} onClick={onClose}>
        {t(result ? "common.close" : "common.cancel")}
      </button>
      {!result && (
        <button type="button" className="kavro-button kavro-primary" disabled={!info || !currentFile || signing} data-testid="sign-submit" onClick={() => void sign()}>
          {signing ? <Loader2 className="mr-1 inline h-4 w-4 animate-spin" aria-hidden /> : <PenTool className="mr-1 inline h-4 w-4" aria-hidden />}
          {t(k("submit"))}
        </button>
      )}
    </>
  );

  return (
    <DialogFrame open onClose={onClose} title={t(k("title"))} busy={signing} error={signError} footer={footer} width={520}>
      <div className="flex flex-col gap-3 text-sm" data-testid="x509-dialog">
        {currentFile && <div className="truncate font-medium" title={currentFile}>{fileNameOf(currentFile)}</div>}
        {currentFile && hasUnsavedAnnotations(currentFile) && (
          <div className="flex items-start gap-2 rounded bg-amber-500/15 p-2 text-amber-700" role="status" data-testid="sign-unsaved-warning">
            <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
            {t(k("unsaved_annotations"))}
          </div>
        )}
        <div className="flex flex-col gap-1">
          <span>{t(k("cert_label"))}</span>
          <div className="flex items-center gap-2">
            <span className="min-w-0 flex-1 truncate text-[var(--muted)]" data-testid="cert-name">{certPath ? fileNameOf(certPath) : t(k("no_cert"))}</span>
            <button type="button" className="kavro-button" disabled={signing} onClick={() => void choose()}>
              {t(k("choose"))}
            </button>
          </div>
        </div>
        {certPath && (
          <div className="flex flex-col gap-1">
            <div className="flex items-center gap-1">
              <input
                className="kavro-input min-w-0 flex-1"
                type={showPassword ? "text" : "password"}
                value={password}
                placeholder={t(k("password_placeholder"))}
                aria-label={t(k("password_aria"))}
                autoComplete="off"
                data-testid="cert-password"
                onChange={(e) => setPassword(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && password) {
                    e.preventDefault();
                    void check();
                  }
                }}
              />
              <button
                type="button"
                className="kavro-tool-button"
                aria-label={t(showPassword ? "tools_dialog.common.hide_password" : "tools_dialog.common.show_password")}
                onClick={() => setShowPassword(!showPassword)}
              >
                {showPassword ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
              </button>
              <button type="button" className="kavro-button" disabled={!password || checking || signing} data-testid="cert-verify" onClick={() => void check()}>
                {checking && <Loader2 className="mr-1 inline h-4 w-4 animate-spin" aria-hidden />}
                {t(k("verify"))}
              </button>
            </div>
            {certError && (
              <div className="flex items-start gap-1 text-xs text-red-600" role="alert" data-testid="cert-error">
                <AlertTriangle className="mt-0.5 h-3.5 w-3.5 shrink-0" aria-hidden />
                {certError}
              </div>
            )}
          </div>
        )}
        {info && (
          <>
            <div className="rounded border border-green-600/40 bg-green-600/10 p-2" data-testid="cert-info">
              <div className="mb-1 flex items-center gap-1 font-medium text-green-700">
                <CheckCircle2 className="h-4 w-4" aria-hidden />
                {t(k("cert_valid"))}
              </div>
              {(["signer", "issuer", "valid_from", "valid_to"] as const).map((f) => (
                <div key={f} className="flex gap-2 text-xs">
                  <span className="w-24 shrink-0 text-[var(--muted)]">{t(k(f))}</span>
                  <span className="min-w-0 break-words" data-testid={`cert-${f}`}>{info[f]}</span>
                </div>
              ))}
            </div>
            <label className="flex flex-col gap-1">
              <span>{t(k("reason_label"))}</span>
              <input className="kavro-input" value={reason} placeholder={t(k("reason_placeholder"))} disabled={signing} data-testid="sign-reason" onChange={(e) => setReason(e.target.value)} />
            </label>
            <label className="flex flex-col gap-1">
              <span>{t(k("location_label"))}</span>
              <input className="kavro-input" value={location} placeholder={t(k("location_placeholder"))} disabled={signing} data-testid="sign-location" onChange={(e) => setLocation(e.target.value)} />
            </label>
            {currentFile && <SignatureBoxPicker path={currentFile} pageCount={pageCount} box={box} onChange={setBox} disabled={signing} />}
          </>
        )}
        {signing && (
          <div className="flex items-center gap-2 text-[var(--muted)]" role="status">
            <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
            {t(k("signing"))}
          </div>
        )}
        {result && (
          <div className="rounded border border-green-600/40 bg-green-600/10 p-2 text-green-700" role="status" data-testid="sign-success">
            <div className="font-medium">{t(k("success"))}</div>
            <div className="text-xs">{t(k("signed_by"), { signer: result.signer })}</div>
          </div>
        )}
      </div>
    </DialogFrame>
  );
}
