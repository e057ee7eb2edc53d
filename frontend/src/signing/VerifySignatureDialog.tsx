// Checks every signature of the current document and explains each outcome.
// Every opening, and every change of document while open, runs a new check;
// only the latest check's answer applies.
import { useCallback, useEffect, useRef, useState } from "react";
import { AlertTriangle, CheckCircle2, HelpCircle, Loader2, ShieldAlert, ShieldCheck, XCircle } from "lucide-react";
import { DialogFrame } from "../dialogs/DialogFrame";
import { invoke } from "../shell/native";
import { dialogErrorText } from "../lib/errors";
import { plural, t } from "../i18n";
import { useAppStore } from "../stores/app";
import { cardState, trustReason, type CardState, type SignatureVerification } from "./verifyCards";

const k = (key: string) => `tools_dialog.verify.${key}`;

export function VerifySignatureDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  return open ? <VerifyBody onClose={onClose} /> : null;
}

function VerifyBody({ onClose }: { onClose: () => void }) {
  const currentFile = useAppStore((s) => s.currentFile);
  const [checking, setChecking] = useState(false);
  const [result, setResult] = useState<SignatureVerification[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [ran, setRan] = useState(false);
  const seq = useRef(0);

  const run = useCallback(() => {
    const path = useAppStore.getState().currentFile;
    if (!path) return;
    const n = ++seq.current;
    setChecking(true);
    setResult(null);
    setError(null);
    invoke<SignatureVerification[]>("verify_pdf_signature", { path }).then(
      (list) => {
        if (n !== seq.current) return;
        setResult(Array.isArray(list) ? list : []);
        setChecking(false);
        setRan(true);
      },
      (err) => {
        if (n !== seq.current) return;
        setError(dialogErrorText(err));
        setChecking(false);
        setRan(true);
      },
    );
  }, []);
  const version = useAppStore((s) => s.fileVersion);
  useEffect(() => run(), [run, currentFile, version]);

  const footer = (
    <>
      <button type="button" className="kavro-button" disabled={checking} onClick={onClose}>
        {t("common.close")}
      </button>
      <button type="button" className="kavro-button kavro-primary" disabled={checking || !currentFile} data-testid="verify-run" onClick={run}>
        {t(k(ran ? "recheck" : "run"))}
      </button>
    </>
  );
  const many = (result?.length ?? 0) > 1;
  return (
    <DialogFrame open onClose={onClose} title={t(k("title"))} busy={checking} footer={footer} width={560}>
      <div className="flex flex-col gap-3 text-sm" data-testid="verify-dialog">
        {checking && (
          <div className="flex items-center gap-2 text-[var(--muted)]" role="status">
            <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
            {t(k("checking"))}
          </div>
        )}
        {error !== null && (
          <div className="rounded border border-red-500/40 bg-red-500/10 p-2 text-red-600" role="alert" data-testid="verify-error">
            <div className="font-medium">{t(k("error"))}</div>
            <div className="break-words text-xs">{error}</div>
          </div>
        )}
        {result && result.length === 0 && (
          <div className="text-center" data-testid="verify-none">
            <div className="font-medium">{t(k("no_signatures"))}</div>
            <div className="text-xs text-[var(--muted)]">{t(k("no_signatures_hint"))}</div>
          </div>
        )}
        {result?.map((v, i) => <SignatureCard key={i} v={v} many={many} />)}
        {result && result.length > 0 && (
          <p className="text-xs text-[var(--muted)]" data-testid="verify-trust-note">
            {t(k("trust_note"))}
          </p>
        )}
      </div>
    </DialogFrame>
  );
}

const LOOK: Record<CardState, { box: string; text: string; Icon: typeof ShieldCheck }> = {
  broken: { box: "border-red-500/50 bg-red-500/10", text: "text-red-600", Icon: XCircle },
  verified: { box: "border-green-600/50 bg-green-600/10", text: "text-green-700", Icon: ShieldCheck },
  intact: { box: "border-blue-500/50 bg-blue-500/10", text: "text-blue-600", Icon: CheckCircle2 },
  unverifiable: { box: "border-amber-500/50 bg-amber-500/10", text: "text-amber-700", Icon: HelpCircle },
};

function Amber({ children, testId }: { children: React.ReactNode; testId: string }) {
  return (
    <div className="flex items-start gap-2 rounded border border-amber-500/40 bg-amber-500/10 p-2 text-xs text-amber-700" data-testid={testId}>
      <ShieldAlert className="mt-0.5 h-3.5 w-3.5 shrink-0" aria-hidden />
      <div>{children}</div>
    </div>
  );
}

/**
 * "Covers the whole file" reassures only on a signature that holds: in a
 * broken or unchecked card it reads in that card's own colour and icon.
 */
function CoverageOk({ state }: { state: CardState }) {
  const holds = state === "verified" || state === "intact";
  const look = LOOK[state];
  const Icon = holds ? CheckCircle2 : look.Icon;
  return (
    <p className={`flex items-center gap-1 text-xs ${holds ? "text-green-700" : look.text}`} data-testid="card-coverage-ok" data-tone={holds ? "ok" : "failure"}>
      <Icon className="h-3.5 w-3.5" aria-hidden />
      {t(k("coverage_ok"))}
    </p>
  );
}

function SignatureCard({ v, many }: { v: SignatureVerification; many: boolean }) {
  const state = cardState(v);
  const look = LOOK[state];
  const reason = trustReason(v);
  const rows: [string, string | null][] = [
    ["signer", v.signer],
    ["issuer", v.issuer],
    ["valid_from", v.valid_from],
    ["valid_to", v.valid_to],
    ["signing_time", v.signing_time],
    ["digest_algorithm", v.digest_algorithm],
    ["sub_filter", v.sub_filter],
  ];
  const c = v.coverage;
  return (
    <section className={`flex flex-col gap-2 rounded border p-3 ${look.box}`} data-testid="signature-card" data-state={state}>
      {many && <h3 className="text-xs font-semibold uppercase text-[var(--muted)]">{t(k("signature_n"), { n: v.index + 1 })}</h3>}
      <div className={`flex items-start gap-2 ${look.text}`}>
        <look.Icon className="mt-0.5 h-5 w-5 shrink-0" aria-hidden />
        <div>
          <div className="font-semibold" data-testid="card-title">{t(k(`${state}_title`))}</div>
          <div className="text-xs">{t(k(`${state}_body`))}</div>
        </div>
      </div>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5 text-xs">
        {rows.map(([key, value]) => (
          <div key={key} className="contents">
            <dt className="text-[var(--muted)]">{t(k(key))}</dt>
            <dd className="min-w-0 break-words" data-testid={`card-${key}`}>{value ? value : t(k("unknown"))}</dd>
          </div>
        ))}
      </dl>
      {v.signing_time && <p className="text-xs text-[var(--muted)]">{t(k("signing_time_note"))}</p>}
      {reason && (
        <Amber testId="card-trust-failure">
          <div className="font-medium">{t(k("trust_failure"))}</div>
          {t(k(`trust_${reason}`))}
        </Amber>
      )}
      {v.self_signed && (
        <Amber testId="card-self-signed">
          <div className="font-medium">{t(k("self_signed"))}</div>
          {t(k("self_signed_note"))}
        </Amber>
      )}
      {c &&
        (c.covers_whole_document ? (
          <CoverageOk state={state} />
        ) : (
          <Amber testId="card-coverage-partial">
            <div>{plural(k("coverage_partial"), c.unsigned_trailing_bytes, { covered: c.covered_bytes, total: c.file_size, trailing: c.unsigned_trailing_bytes })}</div>
            {c.unsigned_leading_bytes > 0 && <div>{t(k("coverage_leading"), { leading: c.unsigned_leading_bytes })}</div>}
            {many && <div>{t(k("coverage_multi_note"))}</div>}
          </Amber>
        ))}
      {typeof v.certification_level === "number" && (
        <p className="text-xs" data-testid="card-certification" data-level={v.certification_level}>
          {t(k(`certified_${v.certification_level}`))}
        </p>
      )}
      {typeof v.certification_level === "number" && v.certification_broken && (
        <Amber testId="card-certification-broken">{t(k("certification_broken"))}</Amber>
      )}
      {v.detail && (
        <p className="flex items-start gap-1 text-xs">
          <AlertTriangle className="mt-0.5 h-3.5 w-3.5 shrink-0 text-[var(--muted)]" aria-hidden />
          <span>
            <span className="font-medium">{t(k("detail"))}</span> {v.detail}
          </span>
        </p>
      )}
    </section>
  );
}
