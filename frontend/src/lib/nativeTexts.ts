// Texts of the native side (and of the engine's network layer) that the page
// knows, shown in the page's language: the native side writes its progress
// and many errors in Italian, and the web engine names a failed request in
// English. A text the table does not know is shown as it came.
import { t } from "../i18n";

type Form = [RegExp, string, (m: RegExpExecArray) => Record<string, string>];
const none = () => ({});

const FORMS: Form[] = [
  [/^Pagina (\d+) di (\d+) riconosciuta$/, "native_texts.ocr_page_done", (m) => ({ page: m[1], total: m[2] })],
  [/^Pagina (\d+) di (\d+) già con testo: lasciata com'è$/, "native_texts.ocr_page_kept", (m) => ({ page: m[1], total: m[2] })],
  [/^Avvio OCR…$/, "native_texts.ocr_starting", none],
  [/^OCR completato!$/, "native_texts.ocr_done", none],
  [/^OCR interrotto: il processore OCR non ha risposto entro il tempo limite$/, "native_texts.ocr_timeout", none],
  [/^Processore OCR non trovato\b/, "native_texts.ocr_missing", none],
  [/^Apertura PDF ([AB])…$/, "native_texts.compare_opening", (m) => ({ doc: m[1] })],
  [/^PDF ([AB]) — pagina (\d+)\/(\d+)$/, "native_texts.compare_page", (m) => ({ doc: m[1], page: m[2], total: m[3] })],
  [/^Calcolo differenze…$/, "native_texts.compare_differences", none],
  // The path check's refusal of an output in a folder that is not there.
  [/^Directory di destinazione non esiste$/, "native_texts.target_folder_missing", none],
  // A request the engine could not make at all (WebKit, Chromium, Firefox words).
  [/^(Load failed|Failed to fetch|NetworkError when attempting to fetch resource\.?)$/, "errors.network", none],
  // The shared-link steps' own failures.
  [/^HTTP (\d{3})$/, "native_texts.share_http", (m) => ({ status: m[1] })],
  [/^Download failed \(HTTP (\d{3})\)$/, "native_texts.share_download_failed", (m) => ({ status: m[1] })],
  [/^Invalid share response$/, "native_texts.share_invalid", none],
  [/^Download too large$/, "native_texts.share_too_large", none],
  [/^Too many copies of this share$/, "native_texts.share_too_many", none],
];

/** The text in the page's language when its form is known, else the text itself. */
export function nativeText(text: string): string {
  const trimmed = text.trim();
  for (const [form, key, vars] of FORMS) {
    const m = form.exec(trimmed);
    if (m) return t(key, vars(m));
  }
  return text;
}
