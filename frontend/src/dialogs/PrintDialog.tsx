// Prints the current document on a printer from list_printers: all pages, the
// current page or a checked page list, with a number of copies; or hands it to
// the system print dialog.
import { useState } from "react";
import { Loader2, Minus, Plus } from "lucide-react";
import { countWord, t } from "../i18n";
import { invoke } from "../shell/native";
import { dialogErrorText } from "../lib/errors";
import { parsePageList } from "../lib/format";
import { useAppStore } from "../stores/app";
import { CancelButton, DialogFrame, SubmitButton } from "./DialogFrame";
import { useOnOpened, useToolRun } from "./toolRun";

export interface PrinterInfo {
  name: string;
  driver: string;
  port: string;
  is_default: boolean;
}

type PageMode = "all" | "current" | "range";

/** The pages to send: null for the whole document, or invalid. */
export function printPages(mode: PageMode, current: number, range: string, total: number): number[] | null | "invalid" {
  if (mode === "all") return null;
  if (mode === "current") return [current];
  const list = parsePageList(range, total);
  return list && list.length > 0 ? list : "invalid";
}

export function PrintDialog({ open, onClose, defaultPageMode }: { open: boolean; onClose: () => void; defaultPageMode: "all" | "current" }) {
  const currentFile = useAppStore((s) => s.currentFile);
  const total = useAppStore((s) => s.pdfInfo?.page_count ?? 0);
  const currentPage = useAppStore((s) => s.currentPage);
  const [printers, setPrinters] = useState<PrinterInfo[]>([]);
  const [loading, setLoading] = useState(false);
  const [printer, setPrinter] = useState<string | null>(null);
  const [mode, setMode] = useState<PageMode>(defaultPageMode);
  const [range, setRange] = useState("");
  const [copies, setCopies] = useState(1);
  const [orientation, setOrientation] = useState<"portrait" | "landscape">("portrait");
  const [collate, setCollate] = useState(false);
  const run = useToolRun();
  const k = (key: string, vars?: Record<string, string | number>) => t(`tools_dialog.print.${key}`, vars);

  useOnOpened(open, () => {
    setCopies(1);
    setOrientation("portrait");
    setCollate(false);
    setRange("");
    run.setError(null);
    setMode(defaultPageMode);
    setPrinters([]);
    setPrinter(null);
    setLoading(true);
    invoke<PrinterInfo[]>("list_printers")
      .then((list) => {
        const all = Array.isArray(list) ? list : [];
        setPrinters(all);
        setPrinter((all.find((p) => p.is_default) ?? all[0])?.name ?? null);
      })
      .catch(() => setPrinters([]))
      .finally(() => setLoading(false));
  });

  const print = () =>
    run.attempt(async (begin) => {
      if (!currentFile) return;
      const pages = printPages(mode, currentPage, range, total);
      if (pages === "invalid") throw k("invalid_range");
      begin();
      await invoke("print_pdf", { path: currentFile, pages, copies, printer });
      onClose();
    });
  const systemPrint = () =>
    run.attempt(async (begin) => {
      if (!currentFile) return;
      begin();
      let printed: boolean;
      try {
        printed = await invoke<boolean>("show_system_print_dialog", { path: currentFile, totalPages: total });
      } catch {
        try {
          await invoke("open_in_system", { path: currentFile });
        } catch (failure) {
          throw k("system_print_error", { message: dialogErrorText(failure) });
        }
        printed = true;
      }
      if (printed) onClose();
    });

  const rangeList = parsePageList(range, total);
  const pageCount = mode === "all" ? total : mode === "current" ? 1 : (rangeList?.length ?? 0);
  const sheets = pageCount * copies;
  const selected = printers.find((p) => p.name === printer);
  return (
    <DialogFrame
      open={open}
      onClose={onClose}
      title={k("title")}
      busy={run.busy}
      closableWhileBusy
      error={run.error}
      footer={
        <div className="flex w-full items-center gap-2">
          <button type="button" className="kavro-button mr-auto" disabled={run.busy || !currentFile} onClick={() => void systemPrint()}>{k("system_print")}</button>
          <CancelButton busy={run.busy} onClick={onClose} />
          <SubmitButton busy={run.busy} label={k("submit")} busyLabel={k("printing")} disabled={!currentFile || printers.length === 0} onClick={() => void print()} />
        </div>
      }
    >
      <div className="flex flex-col gap-4 text-sm">
        <div>
          <div className="mb-1 font-medium">{k("printer")}</div>
          {loading ? (
            <div className="flex items-center gap-2 text-[var(--muted)]"><Loader2 className="h-4 w-4 animate-spin" aria-hidden />{k("loading_printers")}</div>
          ) : printers.length === 0 ? (
            <div className="text-[var(--muted)]">{k("no_printers")}</div>
          ) : (
            <>
              <select className="kavro-input w-full" aria-label={k("select_printer")} value={printer ?? ""} onChange={(e) => setPrinter(e.target.value)}>
                {printers.map((p) => (
                  <option key={p.name} value={p.name}>{p.name + (p.is_default ? k("default_suffix") : "")}</option>
                ))}
              </select>
              {selected && <div className="mt-1 text-xs text-[var(--muted)]" data-testid="printer-driver">{selected.driver}</div>}
            </>
          )}
        </div>
        <fieldset className="flex flex-col gap-1">
          <legend className="mb-1 font-medium">{k("pages")}</legend>
          <label className="flex items-center gap-2"><input type="radio" name="print-pages" checked={mode === "all"} onChange={() => setMode("all")} />{k("all_count", { total })}</label>
          <label className="flex items-center gap-2"><input type="radio" name="print-pages" checked={mode === "current"} onChange={() => setMode("current")} />{k("current_count", { page: currentPage + 1 })}</label>
          <label className="flex items-center gap-2">
            <input type="radio" name="print-pages" checked={mode === "range"} onChange={() => setMode("range")} />
            {k("range")}
            <input
              className="kavro-input flex-1"
              value={range}
              placeholder={k("range_placeholder")}
              aria-label={k("range_aria")}
              onFocus={() => setMode("range")}
              onChange={(e) => {
                setMode("range");
                setRange(e.target.value);
              }}
            />
          </label>
        </fieldset>
        {/* Copies and orientation share a row while they fit; longer labels move orientation to its own. */}
        <div className="flex flex-wrap items-center gap-x-6 gap-y-3" data-testid="print-copies-orientation">
          <div className="flex items-center gap-2">
            <span className="font-medium">{k("copies")}</span>
            <button type="button" className="kavro-tool-button" aria-label={t("common.decrease")} disabled={copies <= 1} onClick={() => setCopies(Math.max(1, copies - 1))}><Minus className="h-3 w-3" /></button>
            <span className="w-6 text-center tabular-nums" data-testid="print-copies">{copies}</span>
            <button type="button" className="kavro-tool-button" aria-label={t("common.increase")} disabled={copies >= 99} onClick={() => setCopies(Math.min(99, copies + 1))}><Plus className="h-3 w-3" /></button>
          </div>
          <div className="flex flex-wrap items-center gap-1">
            <span className="mr-1 font-medium">{k("orientation")}</span>
            {(["portrait", "landscape"] as const).map((o) => (
              <button key={o} type="button" aria-pressed={orientation === o} className={`kavro-button ${orientation === o ? "kavro-primary" : ""}`} onClick={() => setOrientation(o)}>{k(o)}</button>
            ))}
          </div>
        </div>
        <label className="flex items-center gap-2"><input type="checkbox" checked={collate} onChange={(e) => setCollate(e.target.checked)} />{k("collate")}</label>
        <div className="flex justify-between rounded bg-[var(--bg)] p-2" data-testid="print-summary">
          <span>{k("summary", { pages: pageCount, pageUnit: countWord("tools_dialog.print.summary_pages", pageCount), copies, copyUnit: countWord("tools_dialog.print.summary_copies", copies) })}</span>
          <span>{`${sheets} ${countWord("tools_dialog.print.summary_sheets", sheets)}`}</span>
        </div>
      </div>
    </DialogFrame>
  );
}
