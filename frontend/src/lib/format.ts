// Small text helpers shared by the frame and the dialogs.

/** The text after the last "/" or "\". */
export function fileNameOf(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1];
}

/** fileNameOf without a final ".pdf" in any letter case. */
export function stemOf(path: string): string {
  return fileNameOf(path).replace(/\.pdf$/i, "");
}

/** Dialog sizes: B, KB with one decimal, MB with two. */
export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(2)} MB`;
}

/** Status-bar sizes: B without decimals, then KB..TB with one decimal. */
export function readableSize(bytes: number): string {
  if (bytes === 0) return "0 B";
  const units = ["B", "KB", "MB", "GB", "TB"];
  const n = Math.min(units.length - 1, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))));
  const value = bytes / Math.pow(1024, n);
  return `${n === 0 ? value.toFixed(0) : value.toFixed(1)} ${units[n]}`;
}

/**
 * 1-based page list text ("1-3, 5") to distinct ascending 0-based indexes,
 * or null when any part is invalid or nothing is given.
 */
export function parsePageList(text: string, total: number): number[] | null {
  const parts = text
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p !== "");
  if (parts.length === 0) return null;
  const pages = new Set<number>();
  for (const part of parts) {
    const range = /^(\d+)\s*-\s*(\d+)$/.exec(part);
    if (range) {
      const a = Number(range[1]);
      const b = Number(range[2]);
      if (a < 1 || b > total || a > b) return null;
      for (let i = a; i <= b; i++) pages.add(i - 1);
      continue;
    }
    const lead = /^\d+/.exec(part);
    if (!lead) return null;
    const n = Number(lead[0]);
    if (n < 1 || n > total) return null;
    pages.add(n - 1);
  }
  return [...pages].sort((x, y) => x - y);
}
