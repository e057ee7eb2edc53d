// The lenient page reader of the image export: parts that name no page are
// skipped, ranges are cut to the document.

/** "1-3, 7" to distinct ascending 0-based indexes within `total` pages. */
export function parseExportRange(text: string, total: number): number[] {
  const pages = new Set<number>();
  const lead = (s: string | undefined) => {
    const m = /^\s*(\d+)/.exec(s ?? "");
    return m ? Number(m[1]) : null;
  };
  for (const raw of text.split(",")) {
    const part = raw.trim();
    if (part.includes("-")) {
      const [first, second] = part.split("-");
      const a = lead(first);
      const b = lead(second);
      if (a === null || b === null) continue;
      for (let i = Math.max(0, a - 1); i <= Math.min(total - 1, b - 1); i++) pages.add(i);
      continue;
    }
    const n = lead(part);
    if (n !== null && n >= 1 && n <= total) pages.add(n - 1);
  }
  return [...pages].sort((x, y) => x - y);
}

/** The image name of a 1-based page: "report_p007.png", "report_p1234.png". */
export function exportImageName(stem: string, page: number): string {
  return `${stem}_p${String(page).padStart(3, "0")}.png`;
}
