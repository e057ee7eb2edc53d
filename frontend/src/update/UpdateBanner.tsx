// The update strip: an automatic check at start (unless turned off), a
// manual one on "kavro-check-updates-now", download and install with
// progress, and closing the window to apply it.
import { useCallback, useEffect, useState } from "react";
import { Download, Loader2, X } from "lucide-react";
import { t } from "../i18n";
import { describeError } from "../lib/errors";
import { readKey } from "../lib/storage";
import { appWindow, updater } from "../shell/native";

export type UpdatePhase =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "available"; version: string; body: string }
  | { kind: "downloading"; version: string; downloaded: number; total: number | null }
  | { kind: "ready"; version: string }
  | { kind: "error"; message: string };

/** Percentage of a download, or null while its size is unknown. */
export function percentOf(downloaded: number, total: number | null): number | null {
  if (!total || total <= 0) return null;
  return Math.min(100, Math.round((downloaded * 100) / total));
}

export function UpdateBanner() {
  const [phase, setPhase] = useState<UpdatePhase>({ kind: "idle" });
  const [dismissed, setDismissed] = useState(false);

  const check = useCallback(async (manual: boolean) => {
    if (!manual && readKey("kavro-check-updates") === "false") return;
    setDismissed(false);
    if (manual) setPhase({ kind: "checking" });
    try {
      const update = await updater.check();
      if (update.available) setPhase({ kind: "available", version: update.version ?? "", body: update.body ?? "" });
      else setPhase(manual ? { kind: "error", message: t("update.up_to_date") } : { kind: "idle" });
    } catch (err) {
      setPhase(manual ? { kind: "error", message: describeError(err) } : { kind: "idle" });
    }
  }, []);

  useEffect(() => {
    void check(false);
    const onNow = () => void check(true);
    window.addEventListener("kavro-check-updates-now", onNow);
    return () => window.removeEventListener("kavro-check-updates-now", onNow);
  }, [check]);

  const install = async (version: string) => {
    setPhase({ kind: "downloading", version, downloaded: 0, total: null });
    try {
      const again = await updater.check();
      if (!again.available) return setPhase({ kind: "idle" });
      let downloaded = 0;
      let total: number | null = null;
      await updater.downloadAndInstall((p) => {
        if (p.event === "Started") {
          total = p.data.contentLength ?? null;
          downloaded = 0;
        } else if (p.event === "Progress") downloaded += p.data.chunkLength;
        if (p.event === "Finished") setPhase({ kind: "ready", version });
        else setPhase({ kind: "downloading", version, downloaded, total });
      });
      setPhase({ kind: "ready", version });
    } catch (err) {
      setPhase({ kind: "error", message: describeError(err) });
    }
  };

  if (phase.kind === "idle" || dismissed) return null;
  const error = phase.kind === "error";
  const percent = phase.kind === "downloading" ? percentOf(phase.downloaded, phase.total) : null;
  return (
    <div
      role="status"
      aria-live="polite"
      data-testid="update-banner"
      className={`flex items-center gap-3 px-4 py-1.5 text-sm ${error ? "bg-red-500/15" : "bg-[color-mix(in_srgb,var(--accent)_15%,transparent)]"}`}
    >
      {phase.kind === "checking" && (
        <>
          <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> {t("update.checking")}
        </>
      )}
      {phase.kind === "available" && (
        <>
          <Download className="h-4 w-4" aria-hidden />
          <span className="flex-1">{t("update.available", { version: phase.version })}</span>
          <button type="button" className="kavro-button kavro-primary" onClick={() => void install(phase.version)}>
            {t("update.install")}
          </button>
        </>
      )}
      {phase.kind === "downloading" && (
        <>
          <Loader2 className="h-4 w-4 animate-spin" aria-hidden />
          <span>{t("update.downloading")}</span>
          <progress className="w-40" max={100} value={percent ?? undefined} data-testid="update-progress" />
          {percent !== null && <span>{percent}%</span>}
        </>
      )}
      {phase.kind === "ready" && (
        <>
          <span className="flex-1">{t("update.ready", { version: phase.version })}</span>
          <button
            type="button"
            className="kavro-button kavro-primary"
            onClick={() => appWindow.close().catch((err) => setPhase({ kind: "error", message: describeError(err) }))}
          >
            {t("update.restart")}
          </button>
        </>
      )}
      {error && (
        <>
          <span className="flex-1">{phase.message}</span>
          <button type="button" className="kavro-button" onClick={() => void check(true)}>
            {t("update.retry")}
          </button>
        </>
      )}
      {phase.kind !== "available" && phase.kind !== "ready" && !error && <span className="flex-1" />}
      <button type="button" aria-label={t("common.close")} onClick={() => setDismissed(true)}>
        <X className="h-4 w-4" />
      </button>
    </div>
  );
}
