// The welcome screen's pure helpers and its flows: relative times, the
// recent list cut to its limit, "open a file, then apply a tool", and the
// export of the open document's text.
import { plural, t } from "../i18n";
import { dialogErrorText } from "../lib/errors";
import { knownFailure } from "../lib/failures";
import { fileNameOf } from "../lib/format";
import { dialog, invoke } from "../shell/native";
import { useAppStore, type RecentFile } from "../stores/app";

/** "now", "5 min ago", "3 h ago", "yesterday", "4 d ago", else the day and short month. */
export function relativeTime(openedAt: number, now = Date.now(), locale?: string): string {
  const m = Math.floor((now - openedAt) / 60_000);
  if (m < 1) return t("welcome.now");
  if (m < 60) return plural("welcome.min_ago", m);
  const h = Math.floor(m / 60);
  if (h < 24) return plural("welcome.h_ago", h);
  const d = Math.floor(h / 24);
  if (d === 1) return t("welcome.yesterday");
  if (d < 7) return plural("welcome.d_ago", d);
  return new Date(openedAt).toLocaleDateString(locale, { day: "2-digit", month: "short" });
}

/** The recent-files limit as a setting's text: 10 when 0 or not a number. */
export function limitOf(value: string | null | undefined): number {
  const n = Number(value);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 10;
}

export function visibleRecent(recent: RecentFile[], limit: number): RecentFile[] {
  return recent.slice(0, limit);
}

export function starredOf(recent: RecentFile[], limit: number, starred: string[]): RecentFile[] {
  return visibleRecent(recent, limit).filter((r) => starred.includes(r.path));
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Runs the open dialog; once a new document is current, applies the step.
 * A cancelled dialog ends with nothing applied after about five seconds.
 */
export async function openThenApply(step: () => void | Promise<void>): Promise<void> {
  const before = useAppStore.getState().currentFile;
  await useAppStore.getState().openFile();
  for (let i = 0; i <= 50; i++) {
    await sleep(100);
    const now = useAppStore.getState().currentFile;
    if (now && now !== before) {
      await sleep(200);
      await step();
      return;
    }
  }
}

/** Which of these paths no longer exist, by listing their folders' PDFs. */
export async function missingPaths(paths: string[]): Promise<Set<string>> {
  const byFolder = new Map<string, string[]>();
  for (const p of paths) {
    const at = p.lastIndexOf("/");
    if (at <= 0) continue;
    const folder = p.slice(0, at);
    byFolder.set(folder, [...(byFolder.get(folder) ?? []), p]);
  }
  const missing = new Set<string>();
  await Promise.all(
    [...byFolder].map(async ([folder, files]) => {
      try {
        const listed = await invoke<{ path: string }[]>("list_pdf_files", { dirPath: folder });
        const present = new Set(listed.map((e) => e.path));
        for (const f of files) if (!present.has(f)) missing.add(f);
      } catch {
        // A folder the guard refuses tells nothing either way (a vanished folder lists empty).
      }
    }),
  );
  return missing;
}

/**
 * Writes the open document's text as TXT or CSV where the user chooses; the
 * file written is confirmed in the status bar, a failure shown as every
 * dialog shows it, naming the file.
 */
export async function exportText(format: "txt" | "csv"): Promise<void> {
  const path = useAppStore.getState().currentFile;
  if (!path) return;
  let outputPath: string | null;
  try {
    outputPath = await dialog.save({
      defaultPath: path.replace(/\.pdf$/i, `.${format}`),
      filters: [{ name: format.toUpperCase(), extensions: [format] }],
    });
  } catch {
    return;
  }
  if (!outputPath) return;
  const file = fileNameOf(outputPath) || outputPath;
  try {
    await invoke(`pdf_to_${format}`, { path, outputPath });
  } catch (failure) {
    const text = dialogErrorText(failure, outputPath);
    // A failure of a known kind names the file already.
    useAppStore.getState().setError(knownFailure(failure) ? text : t("welcome.export_failed", { file, reason: text }));
    return;
  }
  useAppStore.getState().showStatus(t("welcome.export_done", { file }));
}
