import { beforeEach, describe, expect, it } from "vitest";
import { LANGUAGES, TABLES, lookupIn, reloadLanguage } from "../i18n";
import { installFakeNative } from "../shell/fakeNative";
import { useAppStore } from "../stores/app";
import { exportText, limitOf, missingPaths, relativeTime, starredOf, visibleRecent } from "./welcomeSteps";

const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);
const minutes = (m: number) => NOW - m * 60_000;

beforeEach(() => {
  localStorage.setItem("kavro-language", "en");
  reloadLanguage();
});

describe("relative times", () => {
  it.each([
    [0.5, "now"],
    [59, "59 min ago"],
    [60, "1 h ago"],
    [23 * 60 + 59, "23 h ago"],
    [30 * 60, "yesterday"],
    [4 * 24 * 60, "4 d ago"],
  ])("%f minutes ago reads %j", (m, text) => {
    expect(relativeTime(minutes(m), NOW)).toBe(text);
  });

  it("shows the date after a week", () => {
    expect(relativeTime(minutes(8 * 24 * 60), NOW, "en-GB")).toBe("08 Dec");
  });
});

describe("the recent list", () => {
  const files = Array.from({ length: 8 }, (_, i) => ({ path: `/d/${i}.pdf`, name: `${i}.pdf`, openedAt: NOW - i }));

  it("is cut to its limit; starring a file beyond it lists nothing", () => {
    expect(visibleRecent(files, 5)).toHaveLength(5);
    expect(starredOf(files, 5, ["/d/5.pdf"])).toEqual([]);
    expect(starredOf(files, 5, ["/d/1.pdf"]).map((f) => f.path)).toEqual(["/d/1.pdf"]);
  });

  it.each([
    ["5", 5],
    ["0", 10],
    ["many", 10],
    [null, 10],
  ])("a limit of %j is %i", (value, n) => {
    expect(limitOf(value)).toBe(n);
  });

  it("marks the files that are no longer in their folder", async () => {
    const fake = installFakeNative();
    fake.handle("list_pdf_files", (a) => (a.dirPath === "/d" ? [{ name: "a.pdf", path: "/d/a.pdf", is_dir: false }] : []));
    const missing = await missingPaths(["/d/a.pdf", "/d/b.pdf", "/gone/c.pdf"]);
    expect([...missing].sort()).toEqual(["/d/b.pdf", "/gone/c.pdf"]);
    expect(fake.callsOf("list_pdf_files")).toHaveLength(2);
  });
});

describe("the drop zone's two lines", () => {
  it.each(LANGUAGES)("say 'or' once in %s", (lang) => {
    const text = (key: string) => lookupIn(TABLES[lang], key)!;
    const or = text("welcome.or");
    const words = `${text("welcome.drag_pdf")} ${or} ${text("welcome.browse")}`.toLowerCase().split(/[\s,.;:!?]+/);
    expect(words.filter((w) => w === or.toLowerCase())).toHaveLength(1);
  });
});

describe("exporting the document's text", () => {
  const start = (lang: string) => {
    localStorage.setItem("kavro-language", lang);
    reloadLanguage();
    useAppStore.setState({ currentFile: "/d/report.pdf", error: null, statusNotice: null });
    const fake = installFakeNative();
    return fake;
  };

  it.each([
    ["en", "csv", "Exported to report.csv."],
    ["it", "txt", "Esportato in report.txt."],
    ["de", "csv", "Exportiert nach report.csv."],
    ["fr", "txt", "Exporté dans report.txt."],
    ["es", "csv", "Exportado a report.csv."],
  ] as const)("%s: a %s written is confirmed, naming the file", async (lang, format, said) => {
    const fake = start(lang);
    fake.shell("dialog", "save", (a) => (a.defaultPath as string));
    fake.handle(`pdf_to_${format}`, () => null);
    await exportText(format);
    expect(fake.callsOf(`pdf_to_${format}`)).toEqual([{ path: "/d/report.pdf", outputPath: `/d/report.${format}` }]);
    expect(useAppStore.getState().statusNotice).toBe(said);
    expect(useAppStore.getState().error).toBeNull();
  });

  it.each([
    ["en", "Could not export to report.csv: The destination folder does not exist."],
    ["it", "Impossibile esportare in report.csv: La cartella di destinazione non esiste."],
    ["de", "Export nach report.csv fehlgeschlagen: Der Zielordner existiert nicht."],
    ["fr", "Impossible d'exporter dans report.csv : Le dossier de destination n'existe pas."],
    ["es", "No se pudo exportar a report.csv: La carpeta de destino no existe."],
  ])("%s: a failure is shown, naming the file, and nothing is confirmed", async (lang, said) => {
    const fake = start(lang);
    fake.shell("dialog", "save", () => "/gone/report.csv");
    fake.handle("pdf_to_csv", () => {
      throw { kind: "pdf", code: "pdf", message: "Directory di destinazione non esiste" };
    });
    await exportText("csv");
    expect(useAppStore.getState().error).toBe(said);
    expect(useAppStore.getState().statusNotice).toBeNull();
  });

  it("a folder that cannot be written is told as every writer's failure is", async () => {
    const fake = start("fr");
    fake.shell("dialog", "save", () => "/ro/report.txt");
    fake.handle("pdf_to_txt", () => {
      throw { kind: "pdf", code: "pdf", message: "Impossibile scrivere /ro/report.txt: Permission denied (os error 13)" };
    });
    await exportText("txt");
    expect(useAppStore.getState().error).toMatch(/^Impossible d'écrire report\.txt\. Vous n'avez pas l'autorisation/);
  });

  it("a cancelled save dialog does nothing", async () => {
    const fake = start("en");
    fake.shell("dialog", "save", () => null);
    await exportText("csv");
    expect(fake.callsOf("pdf_to_csv")).toEqual([]);
    expect(useAppStore.getState().error).toBeNull();
    expect(useAppStore.getState().statusNotice).toBeNull();
  });
});
