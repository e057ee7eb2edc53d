import { afterEach, describe, expect, it } from "vitest";
import { reloadLanguage } from "../i18n";
import { nativeText } from "./nativeTexts";
import { describeError } from "./errors";

afterEach(() => {
  localStorage.clear();
  reloadLanguage();
});

function inLanguage(lang: string) {
  localStorage.setItem("kavro-language", lang);
  reloadLanguage();
}

describe("native texts in the page's language", () => {
  it.each([
    ["en", "Pagina 15 di 16 riconosciuta", "Page 15 of 16 recognised"],
    ["de", "Pagina 15 di 16 riconosciuta", "Seite 15 von 16 erkannt"],
    ["fr", "Pagina 3 di 4 già con testo: lasciata com'è", "La page 3 sur 4 contient déjà du texte : laissée telle quelle"],
    ["es", "Avvio OCR…", "Iniciando OCR…"],
    ["it", "Pagina 15 di 16 riconosciuta", "Pagina 15 di 16 riconosciuta"],
    ["en", "OCR completato!", "OCR complete!"],
    ["de", "Load failed", "Keine Verbindung zum Kavro-Dienst."],
    ["en", "Download failed (HTTP 503)", "Download failed (error 503)."],
    ["en", "Apertura PDF A…", "Opening PDF A…"],
    ["de", "PDF B — pagina 3/12", "PDF B — Seite 3/12"],
    // A text of no known form stays as it came.
    ["en", "Pagina 15 di 16 quasi pronta", "Pagina 15 di 16 quasi pronta"],
  ])("%s: %s", (lang, text, want) => {
    inLanguage(lang);
    expect(nativeText(text)).toBe(want);
  });

  it("the share link's network failure is told in the page's language, not the engine's words", () => {
    inLanguage("it");
    expect(describeError(new TypeError("Load failed"))).toBe("Nessuna connessione al servizio Kavro.");
    inLanguage("en");
    expect(describeError({ kind: "pdf", message: "OCR interrotto: il processore OCR non ha risposto entro il tempo limite" })).toBe(
      "The PDF could not be processed (OCR stopped: the OCR processor did not answer within the time limit).",
    );
  });
});
