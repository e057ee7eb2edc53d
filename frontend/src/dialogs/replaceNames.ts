// The names the folder tools write, as the native side makes them, so the
// page can ask before any of them replaces a file that is already there.
import { exportImageName } from "./exportRange";

/** A file's name without its last extension, "document" for an empty one (the native split and batch stem). */
export function outputStem(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  if (!name) return "document";
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? name : name.slice(0, dot);
}

/** The name of split part `k` (1-based): "report_parte001.pdf". */
export function splitPartName(stem: string, k: number): string {
  return `${stem}_parte${String(k).padStart(3, "0")}.pdf`;
}

/** How many parts a split makes of `total` pages; the ranges text is one the dialog accepted (each item one part). */
export function splitPartCount(mode: "individual" | "every-n" | "ranges", total: number, everyN: number, ranges: string): number {
  if (mode === "every-n") return total === 0 ? 0 : Math.ceil(total / Math.max(1, Math.floor(everyN) || 1));
  if (mode === "ranges") return ranges.split(",").filter((item) => item.trim() !== "").length;
  return total;
}

const BATCH_SUFFIX: Record<string, string> = {
  rotate: "_ruotato.pdf",
  compress: "_compresso.pdf",
  password: "_protetto.pdf",
  watermark: "_filigrana.pdf",
};

/**
 * The files a batch writes, relative to its folder ("a_ruotato.pdf", or
 * "a/a_p001.png" for page images), in the order the batch takes them. As on
 * the native side, an input whose stem another input already took gets
 * "stem (2)", "stem (3)", ...; `pageCounts` are the inputs' page counts (for
 * page images).
 */
export function batchOutputNames(files: string[], operation: string, pageCounts: number[], folder: string): string[] {
  const full = (rel: string) => `${folder === "/" ? "" : folder}/${rel}`;
  const taken = new Set(files);
  const out: string[] = [];
  files.forEach((file, i) => {
    const pathsOf = (stem: string): string[] => {
      if (operation !== "export_images") return [`${stem}${BATCH_SUFFIX[operation] ?? ".pdf"}`];
      return [stem, ...Array.from({ length: pageCounts[i] ?? 0 }, (_, p) => `${stem}/${exportImageName(stem, p + 1)}`)];
    };
    const wanted = outputStem(file);
    for (let k = 1; ; k++) {
      const rels = pathsOf(k === 1 ? wanted : `${wanted} (${k})`);
      if (rels.some((r) => taken.has(full(r)))) continue;
      for (const r of rels) taken.add(full(r));
      // The page images' folder itself is made, not replaced.
      out.push(...(operation === "export_images" ? rels.slice(1) : rels));
      break;
    }
  });
  return out;
}
