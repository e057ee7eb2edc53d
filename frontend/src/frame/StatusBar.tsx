import { useAppStore } from "../stores/app";
import { t } from "../i18n";
import { fileNameOf, readableSize } from "../lib/format";

export function StatusBar() {
  const file = useAppStore((s) => s.currentFile);
  const info = useAppStore((s) => s.pdfInfo);
  const page = useAppStore((s) => s.currentPage);
  const zoom = useAppStore((s) => s.zoom);
  const notice = useAppStore((s) => s.statusNotice);
  if (!file || !info) return <footer className="h-6 shrink-0 border-t border-[var(--border)] bg-[var(--chrome)]" />;
  return (
    <footer className="flex h-6 shrink-0 items-center gap-4 border-t border-[var(--border)] bg-[var(--chrome)] px-3 text-xs text-[var(--muted)]" data-testid="status-bar">
      <span className="truncate">{fileNameOf(file)}</span>
      <span data-testid="status-page">
        {t("status_bar.page")} {page + 1} / {info.page_count}
      </span>
      <span data-testid="status-zoom">{Math.round(zoom * 100)}%</span>
      <span>{readableSize(info.file_size)}</span>
      <span role="status" aria-live="polite" className="ml-auto text-emerald-500" data-testid="status-notice">
        {notice ?? ""}
      </span>
    </footer>
  );
}
