// New text can hold characters that no font on this computer has; in the
// file they would be empty boxes. Every writer of new text (watermark, text
// edit, text boxes and notes burnt in on saving) is asked to check first: it
// then refuses, before writing anything, naming those characters, and the
// user chooses to write them anyway or to cancel.
import * as Dialog from "@radix-ui/react-dialog";
import { TriangleAlert } from "lucide-react";
import { t } from "../i18n";
import { invoke, type Args } from "../shell/native";
import { SignedChangeDeclined } from "./SignedChange";
import { yesOrNo } from "./question";

/** Thrown when the user chose not to write characters no font has: a cancellation, not a failure. */
export class MissingCharactersDeclined extends Error {
  constructor() {
    super("declined: characters without a font");
    this.name = "MissingCharactersDeclined";
  }
}

/** Whether a failure is the user's own choice not to go on, which the page does not report. */
export const declinedByUser = (failure: unknown) => failure instanceof SignedChangeDeclined || failure instanceof MissingCharactersDeclined;

const goOn = yesOrNo<string[]>();

/** The characters a writer's "missing_characters" refusal names (as U+XXXX); null for any other failure. */
export function missingCharactersOf(failure: unknown): string[] | null {
  if (typeof failure !== "object" || failure === null) return null;
  const f = failure as { code?: unknown; message?: unknown };
  if (f.code !== "missing_characters" || typeof f.message !== "string") return null;
  return [...f.message.matchAll(/U\+([0-9A-F]{4,6})\b/g)].map((m) => String.fromCodePoint(parseInt(m[1], 16)));
}

/** A character as the warning names it: itself (it may show as a box here too) and its code. */
export function characterLabel(c: string): string {
  const code = c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, "0");
  return `\u201c${c}\u201d (U+${code})`;
}

/**
 * Runs a writer of new text: first asking it to check the characters; when
 * it names some that no font has, asks the user, and runs it again without
 * the check to go on, or throws MissingCharactersDeclined.
 */
export async function invokeWritingText<T = unknown>(cmd: string, args: Args): Promise<T> {
  try {
    return await invoke<T>(cmd, { ...args, checkCharacters: true });
  } catch (failure) {
    const characters = missingCharactersOf(failure);
    if (!characters) throw failure;
    if (!(await goOn.ask(characters))) throw new MissingCharactersDeclined();
    return invoke<T>(cmd, { ...args, checkCharacters: false });
  }
}

export function MissingCharactersHost() {
  const [characters, finish] = goOn.useAsked();
  return (
    <Dialog.Root open={characters !== null} onOpenChange={(o) => !o && finish(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="kavro-overlay" />
        <Dialog.Content className="kavro-dialog w-[440px]" aria-describedby={undefined} data-testid="missing-characters-dialog">
          <Dialog.Title className="mb-2 text-lg font-semibold">{t("missing_characters.title")}</Dialog.Title>
          <div className="flex items-start gap-2 rounded bg-amber-500/15 p-2 text-sm text-amber-700" role="status">
            <TriangleAlert className="mt-0.5 h-4 w-4 shrink-0" aria-hidden />
            <span>{t("missing_characters.body")}</span>
          </div>
          <ul className="ml-4 mt-2 list-disc text-sm" data-testid="missing-characters">
            {characters?.map((c) => (
              <li key={c}>{characterLabel(c)}</li>
            ))}
          </ul>
          <div className="mt-5 flex justify-end gap-2">
            <button type="button" className="kavro-button" onClick={() => finish(false)}>
              {t("common.cancel")}
            </button>
            <button type="button" className="kavro-button kavro-primary" data-testid="missing-characters-continue" onClick={() => finish(true)}>
              {t("missing_characters.continue")}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
