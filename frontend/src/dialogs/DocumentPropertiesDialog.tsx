// The current document's file name, metadata, page count, size and path.
import type { ReactNode } from "react";
import { BookOpen, FileText, FolderOpen, HardDrive, Heading, Tag, User } from "lucide-react";
import { t } from "../i18n";
import { fileNameOf, formatSize } from "../lib/format";
import { useAppStore } from "../stores/app";
import { DialogFrame } from "./DialogFrame";

const PLACEHOLDERS = new Set(["anonymous", "(anonymous)", "unspecified", "(unspecified)", "unknown", "none"]);

/** A metadata value as shown: "—" for a missing, empty or placeholder value. */
export function metadataText(value: string | null | undefined): string {
  const trimmed = (value ?? "").trim();
  if (trimmed === "" || PLACEHOLDERS.has(trimmed.toLowerCase())) return "—";
  return trimmed;
}

function Row({ icon, label, value }: { icon: ReactNode; label: string; value: string }) {
  return (
    <div className="flex items-start gap-3 py-1.5">
      <span className="mt-0.5 text-[var(--muted)]" aria-hidden>{icon}</span>
      <div className="min-w-0 flex-1">
        <div className="text-[10px] font-semibold uppercase tracking-wide text-[var(--muted)]">{label}</div>
        <div className="break-all text-sm" data-testid="property-value">{value}</div>
      </div>
    </div>
  );
}

export function DocumentPropertiesDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const path = useAppStore((s) => s.currentFile);
  const info = useAppStore((s) => s.pdfInfo);
  const known = path !== null && info !== null;
  const k = (key: string) => t(`tools_dialog.document_properties.${key}`);
  const i = "h-4 w-4";
  return (
    <DialogFrame open={open} onClose={onClose} title={k("title")}>
      <Row icon={<FileText className={i} />} label={k("file_name")} value={known ? fileNameOf(path) : "—"} />
      <Row icon={<Heading className={i} />} label={k("doc_title")} value={known ? metadataText(info.title) : "—"} />
      <Row icon={<User className={i} />} label={k("author")} value={known ? metadataText(info.author) : "—"} />
      <Row icon={<Tag className={i} />} label={k("subject")} value={known ? metadataText(info.subject) : "—"} />
      <Row icon={<BookOpen className={i} />} label={k("pages")} value={known ? String(info.page_count) : "—"} />
      <Row icon={<HardDrive className={i} />} label={k("size")} value={known ? formatSize(info.file_size) : "—"} />
      <Row icon={<FolderOpen className={i} />} label={k("path")} value={known ? path : "—"} />
    </DialogFrame>
  );
}
