// The frame every tool dialog shares: modal, centred, at most 85 % of the
// window's height; close requests are ignored while the command runs (unless
// the dialog lets them through); one error line; the busy spinner.
import * as Dialog from "@radix-ui/react-dialog";
import { ChevronDown, ChevronUp, Eye, EyeOff, Loader2, Minus, Plus, X } from "lucide-react";
import { useState, type ReactNode } from "react";
import { t } from "../i18n";
import { dialog, type DialogFilter } from "../shell/native";
import { fileNameOf } from "../lib/format";

export interface DialogFrameProps {
  open: boolean;
  onClose: () => void;
  title: string;
  busy?: boolean;
  /** Print and extract close even while their command runs. */
  closableWhileBusy?: boolean;
  error?: string | null;
  notice?: string | null;
  children: ReactNode;
  footer?: ReactNode;
  width?: number;
}

export function DialogFrame(p: DialogFrameProps) {
  const blocked = !!p.busy && !p.closableWhileBusy;
  const request = () => {
    if (!blocked) p.onClose();
  };
  return (
    <Dialog.Root open={p.open} onOpenChange={(o) => !o && request()}>
      <Dialog.Portal>
        <Dialog.Overlay className="kavro-overlay" />
        <Dialog.Content
          className="kavro-dialog max-h-[85vh] overflow-y-auto"
          style={{ width: p.width ?? 480 }}
          aria-describedby={undefined}
          onEscapeKeyDown={(e) => blocked && e.preventDefault()}
          onPointerDownOutside={(e) => blocked && e.preventDefault()}
          onInteractOutside={(e) => blocked && e.preventDefault()}
        >
          <Dialog.Title className="mb-4 text-lg font-semibold">{p.title}</Dialog.Title>
          {p.children}
          {p.busy && p.notice && (
            <div role="status" aria-live="polite" className="mt-3 rounded bg-amber-500/15 p-2 text-sm text-amber-600">
              {p.notice}
            </div>
          )}
          {p.error && (
            <div role="alert" className="mt-3 rounded border border-red-500/40 bg-red-500/10 p-2 text-sm text-red-600" data-testid="dialog-error">
              {p.error}
            </div>
          )}
          {p.footer && <div className="mt-5 flex justify-end gap-2">{p.footer}</div>}
          <button type="button" className="kavro-dialog-close" aria-label="Close" disabled={blocked} onClick={request}>
            <X className="h-4 w-4" />
          </button>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** The submit button: disabled with a spinner and the busy text while busy. */
/** The footer's cancel button, unavailable while the command runs. */
export function CancelButton(p: { busy: boolean; onClick: () => void; label?: string }) {
  return (
    <button type="button" className="kavro-button" disabled={p.busy} onClick={p.onClick}>
      {p.label ?? t("tools_dialog.common.cancel")}
    </button>
  );
}

export function SubmitButton(p: { busy: boolean; label: string; busyLabel: string; disabled?: boolean; onClick: () => void }) {
  return (
    <button type="button" className="kavro-button kavro-primary" disabled={p.busy || p.disabled} onClick={p.onClick}>
      {p.busy && <Loader2 className="mr-1 inline h-4 w-4 animate-spin" aria-hidden />}
      {p.busy ? p.busyLabel : p.label}
    </button>
  );
}

export function NumberField(p: { value: number; onChange: (v: number) => void; min?: number; max?: number; step?: number; unit?: string }) {
  const step = p.step ?? 1;
  const clamp = (v: number) => Math.min(p.max ?? Infinity, Math.max(p.min ?? -Infinity, v));
  return (
    <div className="inline-flex items-center gap-1">
      <button type="button" className="kavro-tool-button" aria-label={t("common.decrease")} onClick={() => p.onChange(clamp(p.value - step))}>
        <Minus className="h-3 w-3" />
      </button>
      <span className="min-w-12 text-center text-sm tabular-nums">
        {p.value}
        {p.unit ? ` ${p.unit}` : ""}
      </span>
      <button type="button" className="kavro-tool-button" aria-label={t("common.increase")} onClick={() => p.onChange(clamp(p.value + step))}>
        <Plus className="h-3 w-3" />
      </button>
    </div>
  );
}

export function PasswordField(p: { label: string; value: string; onChange: (v: string) => void; placeholder?: string }) {
  const [shown, setShown] = useState(false);
  const toggle = t(shown ? "tools_dialog.common.hide_password" : "tools_dialog.common.show_password");
  return (
    <label className="flex flex-col gap-1 text-sm">
      <span>{p.label}</span>
      <span className="flex items-center gap-1">
        <input
          className="kavro-input flex-1"
          type={shown ? "text" : "password"}
          value={p.value}
          placeholder={p.placeholder}
          aria-label={p.label}
          autoComplete="off"
          onChange={(e) => p.onChange(e.target.value)}
        />
        <button type="button" className="kavro-tool-button" aria-label={toggle} onClick={() => setShown(!shown)}>
          {shown ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
        </button>
      </span>
    </label>
  );
}

/**
 * The file list of the merge, images-to-PDF and batch dialogs: the add button
 * appends the chosen paths in order, leaving out those already listed.
 */
export function FileList(p: {
  files: string[];
  onChange: (files: string[]) => void;
  filters: DialogFilter[];
  addLabel?: string;
  emptyText: string;
  emptyHint: string;
  reorder?: boolean;
  disabled?: boolean;
}) {
  const add = async () => {
    let chosen: string | string[] | null;
    try {
      chosen = await dialog.open({ multiple: true, filters: p.filters });
    } catch {
      return;
    }
    const list = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    p.onChange(appendNew(p.files, list));
  };
  const move = (i: number, by: number) => {
    const next = [...p.files];
    [next[i], next[i + by]] = [next[i + by], next[i]];
    p.onChange(next);
  };
  return (
    <div className="flex flex-col gap-2">
      {p.files.length === 0 ? (
        <div className="rounded border border-dashed border-[var(--border)] p-4 text-center text-sm text-[var(--muted)]">
          <div>{p.emptyText}</div>
          <div className="text-xs">{p.emptyHint}</div>
        </div>
      ) : (
        <ul className="flex flex-col gap-1">
          {p.files.map((f, i) => (
            <li key={f} className="flex items-center gap-1 rounded bg-[var(--bg)] px-2 py-1 text-sm">
              <span className="min-w-0 flex-1 truncate" title={f}>{fileNameOf(f)}</span>
              {p.reorder && (
                <>
                  <button type="button" className="kavro-tool-button" aria-label={t("tools_dialog.common.move_up")} disabled={p.disabled || i === 0} onClick={() => move(i, -1)}>
                    <ChevronUp className="h-3 w-3" />
                  </button>
                  <button type="button" className="kavro-tool-button" aria-label={t("tools_dialog.common.move_down")} disabled={p.disabled || i === p.files.length - 1} onClick={() => move(i, 1)}>
                    <ChevronDown className="h-3 w-3" />
                  </button>
                </>
              )}
              <button type="button" className="kavro-tool-button" aria-label={t("tools_dialog.common.remove")} disabled={p.disabled} onClick={() => p.onChange(p.files.filter((_, j) => j !== i))}>
                <X className="h-3 w-3" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <button type="button" className="kavro-button self-start" disabled={p.disabled} onClick={() => void add()}>
        {p.addLabel ?? t("tools_dialog.common.add_files")}
      </button>
    </div>
  );
}

/** Appends paths in the order given, leaving out those already in the list. */
export function appendNew(list: string[], added: string[]): string[] {
  const out = [...list];
  for (const p of added) if (!out.includes(p)) out.push(p);
  return out;
}

/** The output folder row of the split, export and batch dialogs. */
export function OutputFolder(p: { folder: string | null; onChange: (dir: string) => void; emptyText: string; disabled?: boolean }) {
  const browse = async () => {
    let chosen: string | string[] | null;
    try {
      chosen = await dialog.open({ directory: true, title: t("tools_dialog.common.select_output_dir") });
    } catch {
      return;
    }
    const dir = Array.isArray(chosen) ? chosen[0] : chosen;
    if (dir) p.onChange(dir);
  };
  return (
    <div className="flex items-center gap-2 text-sm">
      {/* Wrapped, not cut: the hint is a sentence in some languages, and a folder is shown whole. */}
      <span className="min-w-0 flex-1 wrap-anywhere" data-testid="output-folder">{p.folder ?? p.emptyText}</span>
      <button type="button" className="kavro-button" disabled={p.disabled} onClick={() => void browse()}>
        {t("tools_dialog.common.browse")}
      </button>
    </div>
  );
}
