import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { t } from "../i18n";
import { isAvailable } from "./menuIds";

/** Key caps (alternatives), label, and the feature the keys need, if any. */
type Row = [string[][], string, string?];

const GROUPS: [string, Row[]][] = [
  ["shortcuts.group_navigation", [
    [[["←"], ["↑"], ["PageUp"]], "toolbar.prev_page"],
    [[["→"], ["↓"], ["PageDown"]], "toolbar.next_page"],
    [[["Home"]], "shortcuts.first_page"],
    [[["End"]], "shortcuts.last_page"],
    [[["Ctrl", "F"]], "common.search"],
  ]],
  ["shortcuts.group_zoom", [
    [[["Ctrl", "+"]], "toolbar.zoom_in"],
    [[["Ctrl", "-"]], "toolbar.zoom_out"],
    [[["Ctrl", "0"]], "toolbar.fit_page"],
    [[["F11"]], "toolbar.fullscreen"],
  ]],
  ["shortcuts.group_file", [
    [[["Ctrl", "O"]], "menu.open"],
    [[["Ctrl", "S"]], "menu.save"],
    [[["Ctrl", "Shift", "S"]], "menu.save_as"],
    [[["Ctrl", "P"]], "menu.print", "print"],
    [[["Ctrl", ","]], "menu.settings", "settings"],
  ]],
  ["shortcuts.group_edit", [
    [[["Ctrl", "Z"]], "menu.undo", "annotations"],
    [[["Ctrl", "Y"]], "menu.redo", "annotations"],
    [[["Ctrl", "C"]], "menu.copy", "annotations"],
    [[["Ctrl", "X"]], "menu.cut", "annotations"],
    [[["Ctrl", "V"]], "menu.paste", "annotations"],
    [[["Canc"]], "menu.delete", "annotations"],
  ]],
  ["shortcuts.group_help", [
    [[["Ctrl", "/"], ["F1"]], "shortcuts.title"],
    [[["Esc"]], "shortcuts.close_overlays"],
  ]],
];

export function ShortcutsDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="kavro-overlay" />
        <Dialog.Content className="kavro-dialog w-[720px]" aria-describedby="shortcuts-desc">
          <Dialog.Title className="text-lg font-semibold">{t("shortcuts.title")}</Dialog.Title>
          <Dialog.Description id="shortcuts-desc" className="mb-4 text-sm text-[var(--muted)]">
            {t("shortcuts.description")}
          </Dialog.Description>
          <div className="grid grid-cols-2 gap-6">
            {GROUPS.map(([heading, all]) => [heading, all.filter(([, , needs]) => !needs || isAvailable(needs))] as const).filter(([, rows]) => rows.length > 0).map(([heading, rows]) => (
              <section key={heading}>
                <h3 className="mb-2 text-xs font-semibold uppercase tracking-wide text-[var(--muted)]">{t(heading)}</h3>
                {rows.map(([alternatives, label]) => (
                  <div key={label} className="flex items-center justify-between py-1 text-sm">
                    <span>{t(label)}</span>
                    <span className="flex items-center gap-1">
                      {alternatives.map((keys, i) => (
                        <span key={i} className="flex items-center gap-1">
                          {i > 0 && <span className="text-xs text-[var(--muted)]">{t("shortcuts.or")}</span>}
                          {keys.map((k) => (
                            <kbd key={k} className="kavro-kbd">{k}</kbd>
                          ))}
                        </span>
                      ))}
                    </span>
                  </div>
                ))}
              </section>
            ))}
          </div>
          <Dialog.Close className="kavro-dialog-close" aria-label="Close">
            <X className="h-4 w-4" />
          </Dialog.Close>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
