// Work that rewrites the file under the page (page operations, text edits)
// would leave unsaved annotations on the wrong page or drop them. Such work
// asks first: save the annotations into the file (they then move with their
// page) and go on, or cancel.
import * as Dialog from "@radix-ui/react-dialog";
import { useState } from "react";
import { plural, t } from "../i18n";
import { annotationsOf } from "../stores/annotations";
import { hasUnsavedAnnotations, useAppStore } from "../stores/app";
import { yesOrNo } from "./question";

const goOn = yesOrNo<string>();

/**
 * Resolves true when `path` has no unsaved annotations, or once the user chose
 * to save them and the save succeeded; false when cancelled or the save failed.
 */
export function saveAnnotationsFirst(path: string): Promise<boolean> {
  if (!hasUnsavedAnnotations(path)) return Promise.resolve(true);
  return goOn.ask(path);
}

export function SaveAnnotationsFirstHost() {
  const [path, finish] = goOn.useAsked();
  const [saving, setSaving] = useState(false);
  const save = async () => {
    if (path === null) return;
    setSaving(true);
    try {
      finish(await useAppStore.getState().saveAnnotationsOf(path));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog.Root open={path !== null} onOpenChange={(o) => !o && !saving && finish(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="kavro-overlay" />
        <Dialog.Content className="kavro-dialog w-[420px]" aria-describedby={undefined} data-testid="save-first-dialog">
          <Dialog.Title className="mb-2 text-lg font-semibold">{t("ai.unsaved_changes")}</Dialog.Title>
          <p className="text-sm text-[var(--muted)]">{path !== null && plural("sidebar.save_annotations_first", annotationsOf(path).size)}</p>
          <div className="mt-5 flex justify-end gap-2">
            <button type="button" className="kavro-button" disabled={saving} onClick={() => finish(false)}>
              {t("common.cancel")}
            </button>
            <button type="button" className="kavro-button kavro-primary" disabled={saving} onClick={() => void save()}>
              {t("sidebar.save_and_continue")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
