import { afterEach, describe, expect, it } from "vitest";
import { reloadLanguage, type Language } from "../i18n";
import { describeError, dialogErrorText } from "./errors";
import { knownFailure } from "./failures";
import { failedBatchOutcome } from "../dialogs/batchOutcome";

afterEach(() => {
  localStorage.clear();
  reloadLanguage();
});

function inLanguage(lang: string) {
  localStorage.setItem("kavro-language", lang);
  reloadLanguage();
}

const pdf = (message: string) => ({ code: "pdf", kind: "pdf", message });

// The native side's own answers, as it gives them.
const CASES = {
  split_read_only: { failure: pdf("Impossibile scrivere /ro/report_1.pdf: Read-only file system (os error 30)"), file: null },
  image_denied: { failure: pdf("Scrittura file fallita: Permission denied (os error 13)"), file: "/ro/report_p001.png" },
  word_locked: { failure: pdf("Impossibile scrivere il file. Chiudi il documento se è aperto in Word e riprova."), file: "/ro/report.docx" },
  merge_protected: { failure: pdf("PDF load error: /d/locked.pdf: password richiesta o errata (errore PDFium 4)"), file: "/d/merged.pdf" },
  save_protected: { failure: pdf("Object model load failed (/d/contratto.pdf: invalid password)"), file: null },
  merge_gone: { failure: pdf("PDF load error: impossibile aprire /d/gone.pdf: File o directory non esistente (os error 2)"), file: null },
  update_offline: { failure: "Controllo degli aggiornamenti fallito: Could not resolve host: updates.kavro.test", file: null },
  csv_denied: { failure: pdf("Errore scrittura CSV: Permission denied (os error 13)"), file: "/ro/testo.csv" },
  txt_not_folder: { failure: pdf("Errore scrittura TXT: Non è una directory (os error 20)"), file: "/d/report.pdf/testo.txt" },
} as const;

type Case = keyof typeof CASES;

// What each language says first, then the native text in brackets.
const SAID: Record<Language, Record<Case, string>> = {
  it: {
    split_read_only: "Impossibile scrivere report_1.pdf. Il file o la sua cartella è di sola lettura.",
    image_denied: "Impossibile scrivere report_p001.png. Non hai il permesso di accedere al file o alla sua cartella.",
    word_locked: "Impossibile scrivere report.docx.",
    merge_protected: "locked.pdf è protetto da password.",
    save_protected: "contratto.pdf è protetto da password.",
    merge_gone: "gone.pdf non esiste più.",
    update_offline: "Impossibile controllare gli aggiornamenti: nessuna connessione al server degli aggiornamenti.",
    csv_denied: "Impossibile scrivere testo.csv. Non hai il permesso di accedere al file o alla sua cartella.",
    txt_not_folder: "Impossibile scrivere testo.txt.",
  },
  en: {
    split_read_only: "Could not write report_1.pdf. The file or its folder is read-only.",
    image_denied: "Could not write report_p001.png. You do not have permission to access the file or its folder.",
    word_locked: "Could not write report.docx.",
    merge_protected: "locked.pdf is protected by a password.",
    save_protected: "contratto.pdf is protected by a password.",
    merge_gone: "gone.pdf no longer exists.",
    update_offline: "Could not check for updates: no connection to the update server.",
    csv_denied: "Could not write testo.csv. You do not have permission to access the file or its folder.",
    txt_not_folder: "Could not write testo.txt.",
  },
  de: {
    split_read_only: "report_1.pdf konnte nicht geschrieben werden. Die Datei oder ihr Ordner ist schreibgeschützt.",
    image_denied: "report_p001.png konnte nicht geschrieben werden. Keine Berechtigung für die Datei oder ihren Ordner.",
    word_locked: "report.docx konnte nicht geschrieben werden.",
    merge_protected: "locked.pdf ist durch ein Passwort geschützt.",
    save_protected: "contratto.pdf ist durch ein Passwort geschützt.",
    merge_gone: "gone.pdf existiert nicht mehr.",
    update_offline: "Die Suche nach Updates ist fehlgeschlagen: keine Verbindung zum Update-Server.",
    csv_denied: "testo.csv konnte nicht geschrieben werden. Keine Berechtigung für die Datei oder ihren Ordner.",
    txt_not_folder: "testo.txt konnte nicht geschrieben werden.",
  },
  fr: {
    split_read_only: "Impossible d'écrire report_1.pdf. Le fichier ou son dossier est en lecture seule.",
    image_denied: "Impossible d'écrire report_p001.png. Vous n'avez pas l'autorisation d'accéder au fichier ou à son dossier.",
    word_locked: "Impossible d'écrire report.docx.",
    merge_protected: "locked.pdf est protégé par un mot de passe.",
    save_protected: "contratto.pdf est protégé par un mot de passe.",
    merge_gone: "gone.pdf n'existe plus.",
    update_offline: "Impossible de rechercher les mises à jour : aucune connexion au serveur de mises à jour.",
    csv_denied: "Impossible d'écrire testo.csv. Vous n'avez pas l'autorisation d'accéder au fichier ou à son dossier.",
    txt_not_folder: "Impossible d'écrire testo.txt.",
  },
  es: {
    split_read_only: "No se pudo escribir report_1.pdf. El archivo o su carpeta es de solo lectura.",
    image_denied: "No se pudo escribir report_p001.png. No tiene permiso para acceder al archivo o a su carpeta.",
    word_locked: "No se pudo escribir report.docx.",
    merge_protected: "locked.pdf está protegido con contraseña.",
    save_protected: "contratto.pdf está protegido con contraseña.",
    merge_gone: "gone.pdf ya no existe.",
    update_offline: "No se pudieron buscar actualizaciones: no hay conexión con el servidor de actualizaciones.",
    csv_denied: "No se pudo escribir testo.csv. No tiene permiso para acceder al archivo o a su carpeta.",
    txt_not_folder: "No se pudo escribir testo.txt.",
  },
};

const detailOf = (c: Case) => {
  const f = CASES[c].failure;
  const text = typeof f === "string" ? f : f.message;
  return c === "update_offline" ? text.replace(/^Controllo degli aggiornamenti fallito: /, "") : text;
};

describe("failures of a known kind are told in the page's language, with the file's name and the native detail", () => {
  const rows = (Object.keys(SAID) as Language[]).flatMap((lang) => (Object.keys(CASES) as Case[]).map((c) => [lang, c] as const));
  it.each(rows)("%s: %s", (lang, c) => {
    inLanguage(lang);
    const { failure, file } = CASES[c];
    const want = `${SAID[lang][c].replace(/\.$/, "")} (${detailOf(c).replace(/\.$/, "")}).`;
    expect(dialogErrorText(failure, file)).toBe(want);
    // Outside the dialogs (the save, the update strip) the message names the file itself.
    if (!file) expect(describeError(failure)).toBe(want);
  });

  it.each([
    ["fr", "Ce PDF nécessite un mot de passe pour être ouvert (invalid password)."],
    ["de", "Dieses PDF benötigt zum Öffnen ein Passwort (invalid password)."],
    ["es", "Este PDF necesita una contraseña para abrirse (invalid password)."],
  ])("%s: a batch's protected file is told beside its name", (lang, reason) => {
    inLanguage(lang);
    const answer = {
      ...pdf("Elaborazione non riuscita per 1 file su 2: /d/locked.pdf"),
      written: ["/out/plain_ruotato.pdf"],
      failed: [{ file: "/d/locked.pdf", error: pdf("/d/locked.pdf: invalid password") }],
    };
    expect(failedBatchOutcome(answer)?.failed).toEqual([{ file: "/d/locked.pdf", reason }]);
  });

  it("a failure of no known kind keeps the text it had", () => {
    inLanguage("en");
    expect(knownFailure(pdf("Pagina 9 non valida (totale: 3)"))).toBeNull();
    expect(dialogErrorText(pdf("Pagina 9 non valida (totale: 3)"), "/d/x.pdf")).toBe("Pagina 9 non valida (totale: 3)");
    expect(knownFailure("Controllo degli aggiornamenti fallito: il server ha risposto 503 Service Unavailable")?.kind).toBe("update_failed");
  });
});

// Failures the native side codes, as it answers them: the page's sentence
// names the file (the native one, else the one the dialog worked on) and
// says all there is, so no native text follows it.
describe("coded failures are told whole in the page's language, naming the file", () => {
  const coded = (code: string, message: string, members: Record<string, unknown> = {}) => ({ kind: "pdf", code, message, ...members });
  const PASSWORD = "La password utente contiene caratteri che i lettori PDF non leggono tutti allo stesso modo";
  const FAILURES = {
    user_password: { failure: coded("password_characters", PASSWORD, { password: "user" }), file: "/d/contratto_protetto.pdf" },
    owner_password: { failure: coded("password_characters", PASSWORD, { password: "owner" }), file: "/d/contratto_protetto.pdf" },
    picture: { failure: coded("invalid_picture", "Immagine non valida: immagine HDR troncata: mancano delle righe"), file: "/d/logo.hdr" },
    picture_named: {
      failure: coded("invalid_picture", "Decodifica immagine fallita: logo.png: immagine HDR troncata", { file: "/img/logo.png" }),
      file: "/d/out.pdf",
    },
    page_past_end: { failure: coded("invalid_page_index", "Invalid page index 6 (document has 2 pages)", { page: 7, pageCount: 2 }), file: "/d/report.pdf" },
    page_of_one: { failure: coded("invalid_page_index", "Invalid page index 1 (document has 1 pages)", { page: 2, pageCount: 1 }), file: "/d/report.pdf" },
  } as const;
  type Coded = keyof typeof FAILURES;
  const TOLD: Record<Language, Record<Coded, string>> = {
    it: {
      user_password: "La password utente di contratto_protetto.pdf contiene caratteri che i lettori PDF non leggono tutti allo stesso modo",
      owner_password: "La password del proprietario di contratto_protetto.pdf contiene caratteri",
      picture: "Impossibile leggere l'immagine logo.hdr: è danneggiata, incompleta o in un formato che Kavro non legge.",
      picture_named: "Impossibile leggere l'immagine logo.png:",
      page_past_end: "report.pdf ha 2 pagine: la pagina 7 non esiste.",
      page_of_one: "report.pdf ha 1 pagina: la pagina 2 non esiste.",
    },
    en: {
      user_password: "The user password for contratto_protetto.pdf contains characters that PDF readers do not all read the same way",
      owner_password: "The owner password for contratto_protetto.pdf contains characters",
      picture: "logo.hdr cannot be read as a picture: it is damaged, incomplete or in a format Kavro does not read.",
      picture_named: "logo.png cannot be read as a picture:",
      page_past_end: "report.pdf has 2 pages: there is no page 7.",
      page_of_one: "report.pdf has 1 page: there is no page 2.",
    },
    de: {
      user_password: "Das Benutzerpasswort für contratto_protetto.pdf enthält Zeichen, die nicht alle PDF-Programme gleich lesen",
      owner_password: "Das Besitzerpasswort für contratto_protetto.pdf enthält Zeichen",
      picture: "Das Bild logo.hdr kann nicht gelesen werden: Es ist beschädigt, unvollständig oder in einem Format, das Kavro nicht liest.",
      picture_named: "Das Bild logo.png kann nicht gelesen werden:",
      page_past_end: "report.pdf hat 2 Seiten: Eine Seite 7 gibt es nicht.",
      page_of_one: "report.pdf hat 1 Seite: Eine Seite 2 gibt es nicht.",
    },
    fr: {
      user_password: "Le mot de passe utilisateur de contratto_protetto.pdf contient des caractères que les lecteurs PDF ne lisent pas tous de la même façon",
      owner_password: "Le mot de passe propriétaire de contratto_protetto.pdf contient des caractères",
      picture: "Impossible de lire l'image logo.hdr : elle est endommagée, incomplète ou dans un format que Kavro ne lit pas.",
      picture_named: "Impossible de lire l'image logo.png :",
      page_past_end: "report.pdf compte 2 pages : la page 7 n'existe pas.",
      page_of_one: "report.pdf compte 1 page : la page 2 n'existe pas.",
    },
    es: {
      user_password: "La contraseña de usuario de contratto_protetto.pdf contiene caracteres que no todos los lectores de PDF leen igual",
      owner_password: "La contraseña de propietario de contratto_protetto.pdf contiene caracteres",
      picture: "No se puede leer la imagen logo.hdr: está dañada, incompleta o en un formato que Kavro no lee.",
      picture_named: "No se puede leer la imagen logo.png:",
      page_past_end: "report.pdf tiene 2 páginas: no existe la página 7.",
      page_of_one: "report.pdf tiene 1 página: no existe la página 2.",
    },
  };
  const rows = (Object.keys(TOLD) as Language[]).flatMap((lang) => (Object.keys(FAILURES) as Coded[]).map((c) => [lang, c] as const));
  it.each(rows)("%s: %s", (lang, c) => {
    inLanguage(lang);
    const { failure, file } = FAILURES[c];
    const text = dialogErrorText(failure, file);
    expect(text.startsWith(TOLD[lang][c])).toBe(true);
    // The native text is the page's own sentence: none of it follows.
    if (lang !== "it") expect(text).not.toContain(failure.message);
    if (lang !== "it") expect(text).not.toMatch(/immagine|caratteri|Invalid page index/);
    // Outside a dialog the same failure is told too, naming what the native side names.
    const told = describeError(failure);
    if (lang !== "it") expect(told).not.toContain(failure.message);
    if ("file" in failure) expect(told).toContain("logo.png");
  });
});
