// The folder tools (split, batch, image export) ask before they replace
// files already in the chosen folder, while the setting "Chiedi prima di
// sostituire un file" is on (its default): the dialog names the files, and
// nothing is written until the user agrees.
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { plural, t } from "../i18n";
import { readKey } from "../lib/storage";
import { invoke, path as pathService } from "../shell/native";

/** At most this many names are listed; the rest are counted. */
const LISTED = 12;

type Ask = { names: string[]; resolve: (go: boolean) => void };
let show: ((ask: Ask) => void) | null = null;

/** Of the names (relative to `folder`, at most one subfolder deep), those something in the folder already has. */
export async function existingOutputs(folder: string, names: string[]): Promise<string[]> {
  const bySubfolder = new Map<string, string[]>();
  for (const rel of names) {
    const slash = rel.lastIndexOf("/");
    const sub = slash < 0 ? "" : rel.slice(0, slash);
    bySubfolder.set(sub, [...(bySubfolder.get(sub) ?? []), rel.slice(slash + 1)]);
  }
  const found: string[] = [];
  for (const [sub, list] of bySubfolder) {
    const dir = sub ? await pathService.join(folder, sub) : folder;
    const there = await invoke<string[]>("find_existing_files", { dirPath: dir, names: list });
    for (const name of there) found.push(sub ? `${sub}/${name}` : name);
  }
  return found;
}

/**
 * Resolves true when the tool may write: the setting is off, none of its
 * files is there yet, or the user chose to replace them; false when cancelled.
 */
export async function confirmReplace(folder: string, names: string[]): Promise<boolean> {
  if (readKey("kavro-confirm-overwrite") === "false" || names.length === 0) return true;
  const existing = await existingOutputs(folder, names);
  if (existing.length === 0) return true;
  if (!show) return false;
  const open = show;
  return new Promise((resolve) => open({ names: existing, resolve }));
}

export function ReplaceFilesHost() {
  const [ask, setAsk] = useState<Ask | null>(null);
  useEffect(() => {
    show = setAsk;
    return () => {
      show = null;
    };
  }, []);
  const answer = (go: boolean) => {
    ask?.resolve(go);
    setAsk(null);
  };
  const names = ask?.names ?? [];
  return (
    <Dialog.Root open={ask !== null} onOpenChange={(o) => !o && answer(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="kavro-overlay" />
        <Dialog.Content className="kavro-dialog w-[460px]" data-testid="replace-files-dialog">
          <Dialog.Title className="mb-2 text-lg font-semibold">{t("replace_files.title")}</Dialog.Title>
          <Dialog.Description className="text-sm text-[var(--muted)]">{plural("replace_files.desc", names.length)}</Dialog.Description>
          <ul className="mt-2 max-h-48 overflow-y-auto text-sm" data-testid="replace-files-list">
            {names.slice(0, LISTED).map((n) => (
              <li key={n} className="truncate" title={n}>
                {n}
              </li>
            ))}
          </ul>
          {names.length > LISTED && <p className="text-sm text-[var(--muted)]">{plural("replace_files.more", names.length - LISTED)}</p>}
          <div className="mt-5 flex justify-end gap-2">
            <button type="button" className="kavro-button" data-testid="replace-files-cancel" onClick={() => answer(false)}>
              {t("common.cancel")}
            </button>
            <button type="button" className="kavro-button kavro-primary" data-testid="replace-files-confirm" onClick={() => answer(true)}>
              {t("replace_files.replace")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
