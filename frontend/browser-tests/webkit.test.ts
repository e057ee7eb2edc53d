// The page in the real WebKitGTK engine with the real native side: what the
// Chromium tests cannot see (the engine's clipboard rule, its menus, focus
// and keys) is checked here, on real files checked by outside tools.
import { afterAll, afterEach, beforeAll, expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { sectionPdf, textPdf } from "./harness";
import { Key, WebKitApp, missingWebKit } from "./webkit";

const skipReason = missingWebKit();
if (skipReason) console.warn(`skipped: ${skipReason}`);
const run = test.skipIf(skipReason !== null);

let dir: string;
let app: WebKitApp | undefined;

beforeAll(() => {
  dir = realpathSync(mkdtempSync(join(tmpdir(), "kavro-webkit-files-")));
});
afterEach(async () => {
  await app?.stop();
  app = undefined;
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

/** Whether a file under `root` holds `text` (as UTF-8 or UTF-16, as a database may keep it). */
function onDisk(root: string, text: string): boolean {
  const forms = [Buffer.from(text, "utf8"), Buffer.from(text, "utf16le")];
  for (const name of readdirSync(root, { recursive: true, encoding: "utf8" })) {
    const path = join(root, name);
    try {
      if (!statSync(path).isFile()) continue;
      const bytes = readFileSync(path);
      if (forms.some((f) => bytes.includes(f))) return true;
    } catch {
      // Gone meanwhile (a journal the database removed).
    }
  }
  return false;
}

function writePdf(name: string, lines: string[]): string {
  const path = join(dir, name);
  writeFileSync(path, textPdf(lines));
  return path;
}

const statusPage = () => app!.script<string>("return document.querySelector('[data-testid=status-page]')?.textContent ?? ''");
const toastText = () => app!.script<string>("return document.querySelector('[data-testid=error-toast]')?.textContent ?? ''");

run("a document given at launch opens in a tab, page 1 rendered by the native side", async () => {
  const pdf = writePdf("contratto.pdf", ["Kavro prova pagina uno", "Seconda pagina"]);
  app = await WebKitApp.start([pdf]);
  const image = await app.waitForElement("[data-testid=page-image]");
  await app.waitFor(async () => (await app!.script<number>("return document.querySelector('[data-testid=page-image]').naturalWidth")) > 0);
  const [w, h] = await app.script<[number, number]>("const i = document.querySelector('[data-testid=page-image]'); return [i.naturalWidth, i.naturalHeight]");
  expect(Math.abs(w - 892.5)).toBeLessThanOrEqual(1);
  expect(Math.abs(h - 1263)).toBeLessThanOrEqual(1);
  expect(await statusPage()).toBe("Pagina 1 / 2");
  expect(await app.script<string[]>("return [...document.querySelectorAll('[data-testid=tab]')].map((t) => t.textContent)")).toEqual([
    expect.stringContaining("contratto.pdf"),
  ]);
  expect((await app.rect(image)).width).toBeGreaterThan(500);
  await app.screenshot("opened");
  // Ctrl+S with nothing to burn writes nothing and says so.
  await app.click(await app.find("#pdf-viewport-single"));
  await app.chord(Key.Control, "s");
  await app.waitFor(async () => (await app!.script<string>("return document.querySelector('[data-testid=status-notice]')?.textContent ?? ''")) === "Nessuna modifica da salvare", 5000, "the save notice");
  // The annotation layer is there: every entry of the Annotations menu acts.
  const menus = await app.findAll("[role=menubar] > button");
  await app.click(menus[4]);
  await app.waitForElement("[role=menu]");
  const entries = await app.script<boolean[]>("return [...document.querySelectorAll('[role=menu] [role=menuitem]')].map((e) => e.hasAttribute('data-disabled'))");
  expect(entries.length).toBeGreaterThanOrEqual(12);
  expect(entries.some(Boolean)).toBe(false);
  await app.screenshot("annotations-menu");
});

run("the tools menu opens whole above the page, and works from the keyboard", async () => {
  const pdf = writePdf("strumenti.pdf", ["Uno", "Due"]);
  app = await WebKitApp.start([pdf]);
  await app.waitForElement("[data-testid=page-image]");
  await app.click(await app.find("[data-testid=tools-button]"));
  const menu = await app.waitForElement("[data-testid=tools-menu]");
  const box = await app.rect(menu);
  const toolbar = await app.rect(await app.find("[data-testid=document-toolbar]"));
  // Far taller than the 36-pixel toolbar, and every entry is what the pointer meets there.
  expect(box.height).toBeGreaterThan(300);
  expect(box.y).toBeGreaterThanOrEqual(toolbar.y + toolbar.height - 1);
  const unclipped = await app.script<boolean[]>(
    "return [...document.querySelectorAll('[data-testid=tools-menu] [role=menuitem]')].map((item) => { const r = item.getBoundingClientRect(); return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest('[role=menuitem]') === item; })",
  );
  expect(unclipped.length).toBe(16);
  expect(unclipped.every(Boolean)).toBe(true);
  await app.screenshot("tools-menu");
  // Arrow keys walk the entries: merge, split, compress, then "Ruota tutte le pagine".
  await app.chord(Key.ArrowDown);
  expect(await app.script<string>("return document.activeElement?.textContent ?? ''")).toBe("Unisci PDF");
  for (let i = 0; i < 3; i++) await app.chord(Key.ArrowDown);
  expect(await app.script<string>("return document.activeElement?.textContent ?? ''")).toBe("Ruota tutte le pagine");
  await app.chord(Key.Enter);
  await app.waitFor(async () => execFileSync("qpdf", ["--show-pages", pdf]).toString().length > 0 && /\/Rotate 90/.test(execFileSync("qpdf", ["--qdf", "--object-streams=disable", pdf, "-"]).toString("latin1")), 20_000, "the rotation in the file");
  execFileSync("qpdf", ["--check", pdf]);
  expect(await app.script<number>("return document.querySelectorAll('[data-testid=tools-menu]').length")).toBe(0);
  // The arrow keys went to the menu, not to the pages behind it.
  expect(await statusPage()).toBe("Pagina 1 / 2");
});

run("copy page text puts the page's text on the system clipboard", async () => {
  const pdf = writePdf("testo.pdf", ["Kavro prova pagina uno", "Seconda pagina"]);
  app = await WebKitApp.start([pdf]);
  const image = await app.waitForElement("[data-testid=page-image]");
  const r = await app.rect(image);
  await app.clickAt(r.x + 100, r.y + 100, 2);
  const item = await app.waitForElement("[role=menu] [role=menuitem]:nth-of-type(6)");
  expect(await app.text(item)).toBe("Copia testo della pagina");
  await app.screenshot("context-menu");
  await app.click(item);
  await app.waitFor(async () => (await app!.script<string>("return document.querySelector('[data-testid=status-notice]')?.textContent ?? ''")) === "Testo della pagina copiato", 10_000, "the copied notice");
  expect(await toastText()).toBe("");
  // Pasted into the search field by the keyboard: what the clipboard holds now.
  await app.chord(Key.Control, "f");
  const field = await app.waitForElement("[data-testid=search-input]");
  await app.click(field);
  await app.chord(Key.Control, "v");
  await app.waitFor(async () => (await app!.script<string>("return document.querySelector('[data-testid=search-input]').value")) !== "", 5000, "the pasted text");
  const pasted = await app.script<string>("return document.querySelector('[data-testid=search-input]').value");
  expect(pasted.trim()).toBe(execFileSync("pdftotext", ["-f", "1", "-l", "1", pdf, "-"]).toString().trim());
});

run("zoom in the continuous view keeps the page in view, by the toolbar and by the keys", async () => {
  const lines = Array.from({ length: 60 }, (_, i) => `Pagina numero ${i + 1}`);
  const pdf = writePdf("lungo.pdf", lines);
  app = await WebKitApp.start([pdf]);
  await app.waitForElement("[data-testid=page-image]");
  await app.click(await app.find("[data-testid=view-mode]"));
  await app.waitForElement("#pdf-viewport-scroll");
  // Page 40 through the page field.
  await app.click(await app.find("[data-testid=page-number]"));
  const field = await app.waitForElement("[data-testid=page-number-input]");
  await app.sendKeys(field, `40${Key.Enter}`);
  const topOf = (index: number) =>
    app!.script<number>(
      "const v = document.getElementById('pdf-viewport-scroll').getBoundingClientRect(); return document.getElementById('page-' + arguments[0]).getBoundingClientRect().top - v.top",
      index,
    );
  await app.waitFor(async () => Math.abs(await topOf(39)) < 4, 10_000, "page 40 at the top");
  await app.waitFor(async () => (await statusPage()) === "Pagina 40 / 60", 5000, "the page field at 40");
  const zoomIn = await app.find("[data-testid=zoom-in]");
  await app.click(zoomIn);
  await app.click(await app.find("[data-testid=zoom-in]"));
  await app.waitFor(async () => (await app!.script<string>("return document.querySelector('[data-testid=status-zoom]').textContent")) === "150%", 5000, "zoom 150%");
  expect(Math.abs(await topOf(39))).toBeLessThan(4);
  expect(await statusPage()).toBe("Pagina 40 / 60");
  // Ctrl and "+" as the keyboard types it.
  await app.click(await app.find("#pdf-viewport-scroll"));
  await app.chord(Key.Control, "+");
  await app.waitFor(async () => (await app!.script<string>("return document.querySelector('[data-testid=status-zoom]').textContent")) === "175%", 5000, "zoom 175% by the keys");
  expect(Math.abs(await topOf(39))).toBeLessThan(4);
  expect(await statusPage()).toBe("Pagina 40 / 60");
  await app.screenshot("continuous-zoomed");
});

run("a password-protected file opened while running is refused with the reason and makes no tab", async () => {
  const open = writePdf("aperto.pdf", ["Documento aperto"]);
  const locked = join(dir, "protetto.pdf");
  execFileSync("qpdf", ["--encrypt", "utente", "proprietario", "256", "--", open, locked]);
  app = await WebKitApp.start([open]);
  await app.waitForElement("[data-testid=page-image]");
  // A second launch with the file hands it to the running window.
  expect(await app.launchAgain([locked])).toBe(0);
  await app.waitFor(async () => (await toastText()) !== "", 20_000, "the error toast");
  expect(await toastText()).toContain("Impossibile aprire protetto.pdf: Questo PDF richiede una password per essere aperto.");
  expect(await app.script<number>("return document.querySelectorAll('[data-testid=tab]').length")).toBe(1);
  expect(await statusPage()).toBe("Pagina 1 / 1");
  await app.screenshot("locked-file");
});

run("keys go to the open menu or dialog only, never to the pages behind", async () => {
  const pdf = writePdf("tasti.pdf", ["Uno", "Due", "Tre", "Quattro"]);
  app = await WebKitApp.start([pdf]);
  await app.waitForElement("[data-testid=page-image]");
  // The File menu, walked with the arrow keys.
  await app.click(await app.find("[role=menubar] > button"));
  await app.waitForElement("[role=menu]");
  await app.chord(Key.ArrowDown);
  await app.chord(Key.ArrowDown);
  await app.chord(Key.End);
  expect(await statusPage()).toBe("Pagina 1 / 4");
  await app.chord(Key.Escape);
  await app.waitFor(async () => (await app!.script<number>("return document.querySelectorAll('[role=menu]').length")) === 0, 5000, "the menu to close");
  // The shortcut reference: End behind it turns no page.
  await app.click(await app.find("#pdf-viewport-single"));
  await app.chord(Key.Control, "/");
  await app.waitForElement("[role=dialog]");
  await app.chord(Key.End);
  expect(await statusPage()).toBe("Pagina 1 / 4");
  await app.screenshot("shortcuts-dialog");
  await app.chord(Key.Escape);
  await app.waitFor(async () => (await app!.script<number>("return document.querySelectorAll('[role=dialog]').length")) === 0, 5000, "the dialog to close");
  // With nothing open the same key reaches the document.
  await app.chord(Key.End);
  await app.waitFor(async () => (await statusPage()) === "Pagina 4 / 4", 5000, "the last page");
});

run("a crash after a save: the record written at a later version is offered when the file opens at version 1, restored and saved", async () => {
  const pdf = writePdf("bozza.pdf", ["Bozza con annotazioni"]);
  app = await WebKitApp.start([]);
  await app.waitForElement("[data-testid=empty-state]");
  // What a run that crashed after one save left: a record under version 2.
  const annotation = { id: "ann_1_1", type: "rectangle", pageIndex: 0, x: 0.1, y: 0.1, width: 0.5, height: 0.2, color: "#ff0000", opacity: 1, createdAt: 1, zIndex: 1, strokeWidth: 3 };
  await app.script(
    "localStorage.setItem(arguments[0], arguments[1])",
    `kavro-autosave:${pdf}:2`,
    // Written after the file was and before this run began: an earlier run's draft made on the file as it is.
    JSON.stringify({ timestamp: Math.ceil(statSync(pdf).mtimeMs) + 1, fileVersion: 2, annotations: [[annotation.id, annotation]] }),
  );
  expect(await app.launchAgain([pdf])).toBe(0);
  const dialog = await app.waitForElement("[data-testid=autosave-dialog]");
  expect(await app.text(dialog)).toContain("Ripristina annotazioni automatiche");
  await app.screenshot("restore-offered");
  const buttons = await app.findAll("[data-testid=autosave-dialog] button");
  await app.click(buttons[buttons.length - 1]);
  await app.click(await app.waitForElement("[data-testid=save]"));
  await app.waitFor(async () => (await app!.script<string>("return document.querySelector('[data-testid=status-notice]')?.textContent ?? ''")) === "Salvato", 10_000, "the saved notice");
  execFileSync("qpdf", ["--check", pdf]);
  expect(execFileSync("qpdf", ["--qdf", "--object-streams=disable", pdf, "-"]).toString("latin1")).toMatch(/1 0 0 RG/);
  expect(await app.script<string[]>("return Object.keys(localStorage).filter((k) => k.startsWith('kavro-autosave:'))")).toEqual([]);
});

const notice = () => app!.script<string>("return document.querySelector('[data-testid=status-notice]')?.textContent ?? ''");
const notes = () => app!.script<number>("return document.querySelectorAll('[data-annotation-type=sticky-note]').length");

/** A sticky note by its key and a click on page 1 of the document shown. */
async function addNote(a: WebKitApp, fx: number, fy: number): Promise<void> {
  const before = await notes();
  await a.click(await a.find("#pdf-viewport-single"));
  await a.chord("n");
  const r = await a.rect(await a.find("[data-testid=annotation-layer]"));
  await a.clickAt(r.x + fx * r.width, r.y + fy * r.height);
  await a.waitFor(async () => (await notes()) === before + 1, 5000, "the note");
  await a.chord(Key.Escape);
}

/** Opens a file in the running window (a second launch hands it over) and waits for its page. */
async function openInWindow(a: WebKitApp, pdf: string): Promise<void> {
  expect(await a.launchAgain([pdf])).toBe(0);
  const name = pdf.split("/").pop();
  await a.waitFor(async () => (await a.script<string>("return document.querySelector('[data-testid=tab][aria-selected=true]')?.getAttribute('aria-label') ?? ''")) === name, 20_000, `${name} active`);
  await a.waitForElement("[data-testid=page-image]");
  await a.waitFor(async () => (await a.script<number>("return document.querySelector('[data-testid=page-image]')?.naturalWidth ?? 0")) > 0);
}

run("a killed window's drafts are offered after a restart: the one made after a save as it is, the one of a file changed since marked stale", { timeout: 180_000 }, async () => {
  const saved = writePdf("salvato.pdf", ["Salvato una volta"]);
  const changed = writePdf("cambiato.pdf", ["Cambiato dopo"]);
  app = await WebKitApp.start([]);
  const profile = app.dir;
  await app.waitForElement("[data-testid=empty-state]");
  await app.script("localStorage.setItem('kavro-app-state', arguments[0])", JSON.stringify({ state: { aiDockOpen: false }, version: 0 }));
  await openInWindow(app, saved);
  // Drawn, saved once in this run (the version goes up), drawn again.
  await addNote(app, 0.2, 0.2);
  await app.click(await app.waitForElement("[data-testid=save]"));
  await app.waitFor(async () => (await notice()) === "Salvato", 10_000, "the saved notice");
  await app.waitFor(async () => (await notes()) === 0, 10_000, "the note burnt into the file");
  await addNote(app, 0.6, 0.4);
  await app.waitFor(async () => (await notice()) === "Bozza delle annotazioni conservata", 10_000, "the first draft");
  await openInWindow(app, changed);
  await addNote(app, 0.3, 0.3);
  await app.waitFor(
    async () => (await app!.script<number>("return Object.keys(localStorage).filter((k) => k.startsWith('kavro-autosave:')).length")) === 2,
    10_000,
    "both drafts",
  );
  // The storage process writes local storage out in the background: the
  // window is killed once both drafts' keys are in the profile's files, as
  // they would be after a minute of real use.
  const drafts = await app.script<string[]>("return Object.keys(localStorage).filter((k) => k.startsWith('kavro-autosave:'))");
  await app.waitFor(async () => drafts.every((key) => onDisk(profile, key)), 60_000, "both drafts on the disk");
  await app.crash();
  app = undefined;
  // Another program changes the second file while the window is gone.
  writeFileSync(changed, textPdf(["Cambiato dopo", "da un altro programma"]));

  try {
    app = await WebKitApp.start([], profile);
  } catch (err) {
    rmSync(profile, { recursive: true, force: true });
    throw err;
  }
  await app.waitForElement("[data-testid=empty-state]");
  await openInWindow(app, saved);
  const dialog = await app.waitForElement("[data-testid=autosave-dialog]");
  expect(await app.text(dialog)).toContain("Ripristina annotazioni automatiche");
  const draft = () => app!.script<{ stale: string; checked: boolean; text: string }[]>(
    "return [...document.querySelectorAll('[data-testid=autosave-draft]')].map((d) => ({ stale: d.dataset.stale, checked: d.querySelector('input').checked, text: d.textContent }))",
  );
  expect((await draft()).map((d) => [d.stale, d.checked])).toEqual([["false", true]]);
  expect((await draft())[0].text).toContain("1 annotazione");
  await app.screenshot("draft-after-kill");
  await app.click(await app.find("[data-testid=autosave-restore]"));
  await app.waitFor(async () => (await notes()) === 1, 5000, "the restored note");

  await openInWindow(app, changed);
  await app.waitForElement("[data-testid=autosave-dialog]");
  const stale = await draft();
  expect(stale.map((d) => [d.stale, d.checked])).toEqual([["true", false]]);
  expect(stale[0].text).toContain("Il file è cambiato da allora");
  await app.screenshot("stale-draft-after-kill");
  // Nothing is applied unless chosen: Restore waits for a choice.
  expect(await app.script<boolean>("return document.querySelector('[data-testid=autosave-restore]').disabled")).toBe(true);
  await app.click(await app.find("[data-testid=autosave-discard]"));
  await app.waitFor(async () => !(await app!.script<boolean>("return !!document.querySelector('[data-testid=autosave-dialog]')")), 5000, "the dialog to close");
  expect(await notes()).toBe(0);
  expect(await app.script<string[]>("return Object.keys(localStorage).filter((k) => k.includes('cambiato.pdf'))")).toEqual([]);
});

run("with ten tabs open, a click on the lower part of a tab switches to it", { timeout: 120_000 }, async () => {
  app = await WebKitApp.start([]);
  await app.waitForElement("[data-testid=empty-state]");
  const files = Array.from({ length: 10 }, (_, i) => writePdf(`scheda-${i + 1}.pdf`, [`Scheda ${i + 1}`]));
  for (const f of files) expect(await app.launchAgain([f])).toBe(0);
  await app.waitFor(async () => (await app!.findAll("[data-testid=tab]")).length === 10, 30_000, "ten tabs");
  await app.waitFor(async () => (await app!.script<string>("return document.querySelector('[data-testid=tab][aria-selected=true]')?.getAttribute('aria-label') ?? ''")) === "scheda-10.pdf", 20_000, "the last tab active");
  const selected = () => app!.script<string>("return document.querySelector('[data-testid=tab][aria-selected=true]').getAttribute('aria-label')");
  // Low in the tab, where a scroll bar of the strip would lie, and near its top.
  for (const [index, part] of [[2, 0.85], [6, 0.95], [4, 0.15]] as const) {
    const tab = (await app.findAll("[data-testid=tab]"))[index];
    const r = await app.rect(tab);
    await app.clickAt(r.x + r.width * 0.3, r.y + r.height * part);
    await app.waitFor(async () => (await selected()) === `scheda-${index + 1}.pdf`, 5000, `tab ${index + 1} active after a click at ${part} of its height`);
  }
  await app.screenshot("ten-tabs");
});

run("a split into a folder that holds one of its part names asks first, naming that file; cancel writes nothing, replace writes every part", { timeout: 120_000 }, async () => {
  const pdf = writePdf("relazione.pdf", ["Prima pagina", "Seconda pagina", "Terza pagina"]);
  const folder = join(dir, "parti");
  mkdirSync(folder);
  const other = join(folder, "relazione_parte002.pdf");
  writeFileSync(other, textPdf(["Un altro documento"]));
  const before = readFileSync(other);
  app = await WebKitApp.start([]);
  await app.waitForElement("[data-testid=empty-state]");
  await openInWindow(app, pdf);
  // The GTK folder dialog answers as the user would: the folder above.
  await app.script(
    "const h = window.webkit.messageHandlers.kavro; const send = h.postMessage.bind(h);" +
      "h.postMessage = (text) => { const m = JSON.parse(text); if (m.shell === 'dialog' && m.cmd === 'open') return Promise.resolve(JSON.stringify({ ok: true, value: arguments[0] })); return send(text); };",
    folder,
  );
  await app.script("window.dispatchEvent(new CustomEvent('kavro-menu', { detail: 'split' }))");
  await app.waitForElement("[data-testid=output-folder]");
  await app.click(await app.find("[data-testid=output-folder] + button"));
  await app.waitFor(async () => (await app!.text(await app!.find("[data-testid=output-folder]"))) === folder, 5000, "the chosen folder");
  const split = async () => app!.click(await app!.find("[role=dialog] button.kavro-primary"));

  await split();
  const ask = await app.waitForElement("[data-testid=replace-files-dialog]");
  expect(await app.text(ask)).toContain("1 file nella cartella scelta verrebbe sostituito");
  expect(await app.script<string[]>("return [...document.querySelectorAll('[data-testid=replace-files-list] li')].map((li) => li.textContent)")).toEqual([
    "relazione_parte002.pdf",
  ]);
  await app.screenshot("split-asks-before-replacing");
  await app.click(await app.find("[data-testid=replace-files-cancel]"));
  await app.waitFor(async () => !(await app!.script<boolean>("return !!document.querySelector('[data-testid=replace-files-dialog]')")), 5000, "the question to close");
  expect(readFileSync(other).equals(before)).toBe(true);
  expect(existsSync(join(folder, "relazione_parte001.pdf"))).toBe(false);

  await split();
  await app.click(await app.waitForElement("[data-testid=replace-files-confirm]"));
  await app.waitFor(async () => existsSync(join(folder, "relazione_parte003.pdf")), 20_000, "the parts");
  await app.waitFor(async () => !readFileSync(other).equals(before), 20_000, "the replaced part");
  execFileSync("qpdf", ["--check", other]);
  expect(execFileSync("pdftotext", [other, "-"]).toString()).toContain("Seconda pagina");
});

/** Makes a folder immutable (nothing can be created or renamed in it, root included); null where the file system refuses. */
function lockFolder(path: string): (() => void) | null {
  try {
    execFileSync("chattr", ["+i", path], { stdio: "ignore" });
  } catch {
    return null;
  }
  return () => execFileSync("chattr", ["-i", path], { stdio: "ignore" });
}

run("a save the system refuses names the cause in the user's language and keeps the annotations", async () => {
  const folder = join(dir, "bloccata");
  mkdirSync(folder);
  const pdf = join(folder, "firma.pdf");
  writeFileSync(pdf, textPdf(["Documento da firmare"]));
  const before = readFileSync(pdf);
  app = await WebKitApp.start([]);
  await app.waitForElement("[data-testid=empty-state]");
  const annotation = { id: "ann_2_1", type: "rectangle", pageIndex: 0, x: 0.2, y: 0.2, width: 0.3, height: 0.1, color: "#0000ff", opacity: 1, createdAt: 1, zIndex: 1, strokeWidth: 2 };
  await app.script("localStorage.setItem(arguments[0], arguments[1])", `kavro-autosave:${pdf}:1`, JSON.stringify({ timestamp: Math.ceil(statSync(pdf).mtimeMs) + 1, fileVersion: 1, annotations: [[annotation.id, annotation]] }));
  expect(await app.launchAgain([pdf])).toBe(0);
  await app.waitForElement("[data-testid=autosave-dialog]");
  const buttons = await app.findAll("[data-testid=autosave-dialog] button");
  await app.click(buttons[buttons.length - 1]);
  const unlock = lockFolder(folder);
  if (!unlock) {
    console.warn("skipped the refused save: chattr is refused here");
    return;
  }
  try {
    await app.click(await app.waitForElement("[data-testid=save]"));
    await app.waitFor(async () => (await toastText()) !== "", 10_000, "the error toast");
    expect(await toastText()).toContain("Non è stato possibile salvare il documento: Non hai il permesso di accedere al file o alla sua cartella.");
    await app.screenshot("save-refused");
  } finally {
    unlock();
  }
  expect(readFileSync(pdf).equals(before)).toBe(true);
  // The annotation is still there, and so is its record: a later save can burn it.
  expect(await app.script<number>("return Object.keys(localStorage).filter((k) => k.startsWith('kavro-autosave:')).length")).toBeGreaterThan(0);
  await app.click(await app.find("[data-testid=save]"));
  await app.waitFor(async () => (await app!.script<string>("return document.querySelector('[data-testid=status-notice]')?.textContent ?? ''")) === "Salvato", 10_000, "the saved notice");
  execFileSync("qpdf", ["--check", pdf]);
});

run("a long document is browsed by thumbnails and bookmarks, a line edited, signed with a .p12 and verified", { timeout: 180_000 }, async () => {
  const lines = Array.from({ length: 60 }, (_, i) => `Pagina numero ${i + 1}`);
  const pdf = join(dir, "manuale.pdf");
  writeFileSync(pdf, textPdf(lines, [], [{ title: "Introduzione", page: 0 }, { title: "Capitolo due", page: 29 }, { title: "Appendice", page: 58 }]));
  app = await WebKitApp.start([pdf]);
  await app.waitForElement("[data-testid=page-image]");
  const count = (selector: string) => app!.script<number>("return document.querySelectorAll(arguments[0]).length", selector);

  // Thumbnails of the first 50 pages: only those the panel shows get an image, also after a jump to the end.
  await app.waitFor(async () => (await count("[data-testid=thumbnail-image]")) > 0, 20_000, "the first thumbnails");
  expect(await count("[data-testid=thumbnail]")).toBe(50);
  expect(await count("[data-testid=thumbnail-image]")).toBeLessThanOrEqual(6);
  await app.script("const l = document.querySelector('[data-testid=thumbnails]'); l.scrollTop = l.scrollHeight");
  const imageOf = (i: number) => app!.script<boolean>("return !!document.querySelectorAll('[data-testid=thumbnail]')[arguments[0]].querySelector('img')", i);
  await app.waitFor(() => imageOf(49), 20_000, "the last thumbnail");
  expect(await imageOf(25)).toBe(false);
  const thumbs = await app.findAll("[data-testid=thumbnail]");
  await app.click(thumbs[49]);
  await app.waitFor(async () => (await statusPage()) === "Pagina 50 / 60", 10_000, "page 50");
  await app.screenshot("sidebar-thumbnails");

  // Bookmarks.
  await app.click(await app.find("[data-testid=sidebar-tab-bookmarks]"));
  await app.waitForElement("[data-testid=bookmark-title]");
  const titles = await app.findAll("[data-testid=bookmark-title]");
  expect(await app.script<string[]>("return [...document.querySelectorAll('[data-testid=bookmark-title]')].map((t) => t.textContent)")).toEqual(["Introduzione", "Capitolo due", "Appendice"]);
  await app.click(titles[1]);
  await app.waitFor(async () => (await statusPage()) === "Pagina 30 / 60", 10_000, "page 30");
  await app.screenshot("sidebar-bookmarks");
  await app.click(titles[0]);
  await app.waitFor(async () => (await statusPage()) === "Pagina 1 / 60", 10_000, "page 1");

  // Edit the first line in place, from the keyboard.
  await app.click(await app.find("[data-testid=document-toolbar] button[aria-label='Modifica testo']"));
  const block = await app.waitForElement("[data-testid=text-block]");
  await app.click(block);
  await app.chord(Key.Enter);
  const editor = await app.waitForElement("[data-testid=text-editor]");
  await app.chord(Key.Control, "a");
  await app.sendKeys(editor, "Pagina riscritta");
  await app.chord(Key.Control, Key.Enter);
  await app.waitFor(async () => execFileSync("pdftotext", ["-f", "1", "-l", "1", pdf, "-"]).toString().includes("Pagina riscritta"), 20_000, "the edited text in the file");
  await app.waitFor(async () => (await app!.script<string[]>("return [...document.querySelectorAll('[data-testid=text-block]')].map((b) => b.textContent)")).includes("Pagina riscritta"), 10_000, "the new block");
  await app.screenshot("text-edited");
  await app.click(await app.find("[data-testid=document-toolbar] button[aria-label='Termina modifica testo']"));
  execFileSync("qpdf", ["--check", pdf]);

  // Sign. The GTK file dialogs are answered as the user would choose.
  const key = join(dir, "key.pem");
  const cert = join(dir, "cert.pem");
  const p12 = join(dir, "firma.p12");
  const signed = join(dir, "manuale_firmato.pdf");
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=Giulia Bianchi"], { stdio: "ignore" });
  execFileSync("openssl", ["pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout", "pass:chiave-p12"], { stdio: "ignore" });
  await app.script(
    "const h = window.webkit.messageHandlers.kavro; const send = h.postMessage.bind(h);" +
      "h.postMessage = (text) => { const m = JSON.parse(text); if (m.shell === 'dialog' && (m.cmd === 'open' || m.cmd === 'save')) return Promise.resolve(JSON.stringify({ ok: true, value: m.cmd === 'open' ? arguments[0] : arguments[1] })); return send(text); };",
    p12,
    signed,
  );
  await app.script("window.dispatchEvent(new CustomEvent('kavro-menu', { detail: 'x509Sign' }))");
  await app.waitForElement("[data-testid=x509-dialog]");
  await app.click(await app.find("[data-testid=x509-dialog] button.kavro-button"));
  const password = await app.waitForElement("[data-testid=cert-password]");
  await app.sendKeys(password, `chiave-p12${Key.Enter}`);
  await app.waitForElement("[data-testid=cert-info]");
  // The box picker's page preview changes the dialog's height when it arrives:
  // click the button only once it stands still.
  await app.waitForElement("[data-testid=signature-box-preview]");
  await app.click(await app.find("[data-testid=sign-submit]"));
  const outcome = () => app!.script<string>("return document.querySelector('[data-testid=sign-success]') ? 'signed' : document.querySelector('[data-testid=dialog-error]')?.textContent ?? ''");
  await app.waitFor(async () => (await outcome()) !== "", 60_000, "the signing's outcome");
  expect(await outcome()).toBe("signed");
  await app.screenshot("signed");
  const sig = execFileSync("pdfsig", [signed], { encoding: "utf8" });
  expect(sig).toContain("Signer Certificate Common Name: Giulia Bianchi");
  expect(sig).toContain("Signature Validation: Signature is Valid.");
  expect(execFileSync("pdftotext", ["-f", "1", "-l", "1", signed, "-"]).toString()).toContain("Pagina riscritta");
  await app.chord(Key.Escape);
  await app.waitFor(async () => (await count("[data-testid=x509-dialog]")) === 0, 5000, "the dialog closed");

  // The signed copy opened in the window: its verification card.
  expect(await app.launchAgain([signed])).toBe(0);
  await app.waitFor(async () => (await count("[data-testid=tab]")) === 2, 20_000, "the signed copy's tab");
  await app.script("window.dispatchEvent(new CustomEvent('kavro-menu', { detail: 'verifySignature' }))");
  const card = await app.waitForElement("[data-testid=signature-card]");
  expect(await app.script<string>("return document.querySelector('[data-testid=signature-card]').dataset.state")).toBe("intact");
  expect(await app.text(card)).toContain("Giulia Bianchi");
  await app.screenshot("verified");
});

// No driver screenshots here: WebKitWebDriver's snapshot does not return on
// the screens without a document (the window itself paints them; checked by
// hand with an X screenshot).
run("a double click on one line of a heading and its paragraph edits that line alone; the rest keeps its place", async () => {
  const pdf = join(dir, "sezione.pdf");
  writeFileSync(pdf, sectionPdf([["B", 18, 760, "Introduzione al progetto"], ["R", 11, 738, "Il progetto nasce per rendere semplice"], ["R", 11, 724.5, "la lettura dei documenti di ogni giorno."]]));
  const words = () =>
    [...execFileSync("pdftotext", ["-bbox", pdf, "-"]).toString().matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>([^<]*)</g)].map((m) => ({ text: m[3], at: `${m[1]},${m[2]}`, top: m[2] }));
  const before = words();
  app = await WebKitApp.start([pdf]);
  await app.waitForElement("[data-testid=page-image]");
  await app.click(await app.find("[data-testid=document-toolbar] button[aria-label='Modifica testo']"));
  const block = await app.waitForElement("[data-testid=text-block]");
  expect(await app.script<number>("return document.querySelectorAll('[data-testid=text-block]').length")).toBe(1);
  // The second line: its middle lies (770 − 742) / (770 − 722) of the way down the block, whatever the zoom.
  const r = await app.rect(block);
  await app.doubleClickAt(r.x + 30, r.y + r.height * 0.6);
  const editor = await app.waitForElement("[data-testid=text-editor]");
  expect(await app.script<string>("return arguments[0].value", { "element-6066-11e4-a52e-4f735466cecf": editor })).toBe("Il progetto nasce per rendere semplice");
  await app.chord(Key.Control, "a");
  await app.sendKeys(editor, "Il progetto nasce oggi");
  await app.chord(Key.Control, Key.Enter);
  await app.waitFor(async () => execFileSync("pdftotext", [pdf, "-"]).toString().includes("Il progetto nasce oggi"), 20_000, "the edited line in the file");
  const after = words();
  // The heading and the last line keep every word where it was; the edited line lost "per rendere semplice".
  const editedTop = before.find((w) => w.text === "semplice")!.top;
  const kept = before.filter((w) => w.top !== editedTop);
  expect(kept.length).toBe(10);
  for (const w of kept) expect(after).toContainEqual(w);
  expect(after.map((w) => w.text)).toContain("oggi");
  expect(after.map((w) => w.text)).not.toContain("semplice");
  const fonts = execFileSync("pdffonts", [pdf]).toString();
  expect(fonts).toContain("Helvetica-Bold");
  execFileSync("qpdf", ["--check", pdf]);
});

run("started without a file: the welcome screen; language and theme chosen in the settings hold after a restart of the page", async () => {
  app = await WebKitApp.start([]);
  await app.waitForElement("[data-testid=empty-state]");
  expect(await app.script<string>("return document.querySelector('[data-testid=empty-state]').textContent")).toContain("Strumenti consigliati");
  await app.chord(Key.Control, ",");
  await app.waitForElement("[data-testid=settings-page]");
  // Real clicks of the engine on the light-theme card, then the General section and its language list.
  const byText = (text: string) =>
    app!.script<string>(
      "const b = [...document.querySelectorAll('[data-testid=settings-page] button')].find((x) => x.textContent.trim() === arguments[0]); return b ? null : 'missing'",
      text,
    );
  const clickText = async (text: string) => {
    expect(await byText(text)).toBeNull();
    const r = await app!.script<{ x: number; y: number }>(
      "const b = [...document.querySelectorAll('[data-testid=settings-page] button')].find((x) => x.textContent.trim() === arguments[0]); const r = b.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }",
      text,
    );
    await app!.clickAt(r.x, r.y);
  };
  await clickText("Chiaro");
  await app.waitFor(() => app!.script<boolean>("return document.documentElement.classList.contains('light')"), 5000, "the light theme");
  await clickText("Generale");
  const select = await app.waitForElement("select[aria-label='Lingua']");
  await app.click(select);
  await app.script("const s = arguments[0]; s.value = 'en'; s.dispatchEvent(new Event('change', { bubbles: true }))", {
    "element-6066-11e4-a52e-4f735466cecf": select,
  });
  await app.waitFor(() => app!.script<boolean>("return localStorage.getItem('kavro-language') === 'en'"), 5000, "the stored language");

  await app.script("location.reload()");
  await app.waitForElement("[data-testid=empty-state]");
  expect(await app.script<boolean>("return document.documentElement.classList.contains('light')")).toBe(true);
  expect(await app.script<string>("return document.querySelector('[data-testid=empty-state]').textContent")).toContain("Recommended tools");
});

async function openEachDialog(ids: string[]) {
  const pdf = writePdf("strumenti-dialoghi.pdf", ["Uno", "Due"]);
  const a = (app = await WebKitApp.start([pdf]));
  await a.waitForElement("[data-testid=page-image]");
  for (const id of ids) {
    await a.script("window.dispatchEvent(new CustomEvent('kavro-menu', { detail: arguments[0] }))", id);
    const dialog = await a.waitForElement("[role=dialog]");
    expect((await a.text(dialog)).length).toBeGreaterThan(10);
    await a.screenshot(`tool-dialog-${id}`);
    await a.chord(Key.Escape);
    await a.waitFor(async () => (await a.script<number>("return document.querySelectorAll('[role=dialog]').length")) === 0, 10_000, `${id} closed`);
  }
}

run("every page-tool dialog opens in the real engine on an open document and closes with Escape", async () => {
  await openEachDialog(["merge", "split", "extract", "compress", "export", "properties", "password", "print"]);
}, 120_000);

run("every conversion dialog opens in the real engine on an open document and closes with Escape", async () => {
  await openEachDialog(["watermark", "compare", "imagesToPdf", "batch", "ocr", "convertDocx"]);
}, 120_000);

// The welcome screen's export chooser is the only way to CSV and TXT in the
// interface: each row must take a real mouse click, not the backdrop behind it.
run("each row of the welcome screen's export chooser takes a mouse click and leads to its export", async () => {
  const pdf = writePdf("esporta.pdf", ["Kavro riga esportata", "Seconda pagina"]);
  const csv = join(dir, "esporta.csv");
  const txt = join(dir, "esporta.txt");
  const dialogs = JSON.parse(readFileSync(join(import.meta.dirname, "..", "src", "i18n", "locales", "tools_dialog.it.json"), "utf8"));
  app = await WebKitApp.start([]);
  const a = app;
  await a.waitForElement("[data-testid=empty-state]");
  // The GTK file dialogs answer as the user would: the PDF to open, then where to save.
  await a.script(
    "const h = window.webkit.messageHandlers.kavro; const send = h.postMessage.bind(h); window.kavroSaveAs = null;" +
      "h.postMessage = (text) => { const m = JSON.parse(text); if (m.shell === 'dialog' && (m.cmd === 'open' || m.cmd === 'save')) return Promise.resolve(JSON.stringify({ ok: true, value: m.cmd === 'open' ? arguments[0] : window.kavroSaveAs })); return send(text); };",
    pdf,
  );
  const centre = async (css: string, index = 0) => {
    await a.waitForElement(css);
    const r = await a.rect((await a.findAll(css))[index]);
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  };
  // A folder that is not there: the export says so, naming the file, and writes nothing.
  const nowhere = join(dir, "manca", "esporta.csv");
  // Each row: its label, its place in the chooser, where the save dialog answers, what follows.
  const rows: [string, number, string | null, () => Promise<void>][] = [
    ["Immagini", 0, null, async () => expect(await a.text(await a.waitForElement("[role=dialog] h2"))).toBe(dialogs.export.title)],
    ["Documento Word", 1, null, async () => expect(await a.text(await a.waitForElement("[role=dialog] h2"))).toBe(dialogs.convert_docx.title)],
    ["Tabella CSV", 2, csv, async () => {
      await a.waitFor(async () => existsSync(csv) && readFileSync(csv, "utf8").includes("Kavro riga esportata"), 20_000, "the CSV file");
    }],
    ["Testo semplice", 3, txt, async () => {
      await a.waitFor(async () => existsSync(txt) && readFileSync(txt, "utf8").includes("Seconda pagina"), 20_000, "the TXT file");
      expect(readFileSync(txt, "utf8")).toContain("Kavro riga esportata");
    }],
    ["Tabella CSV", 2, nowhere, async () => {
      await a.waitFor(async () => (await toastText()).includes("Impossibile esportare in esporta.csv: La cartella di destinazione non esiste."), 20_000, "the failure told");
      expect(existsSync(nowhere)).toBe(false);
      await a.script("document.querySelector('[data-testid=error-toast] button')?.click()");
    }],
  ];
  for (const [label, index, saveAs, outcome] of rows) {
    await a.script("window.kavroSaveAs = arguments[0]", saveAs);
    const card = await centre("[data-testid=action-export]");
    await a.clickAt(card.x, card.y);
    const row = await centre("[data-testid=export-chooser] button", index);
    // What the pointer meets at the row's centre is the row itself.
    expect(
      await a.script<string>("return document.elementFromPoint(arguments[0], arguments[1])?.closest('[data-testid=export-chooser] button')?.textContent ?? 'the backdrop'", row.x, row.y),
    ).toContain(label);
    await a.clickAt(row.x, row.y);
    await a.waitFor(async () => (await a.script<number>("return document.querySelectorAll('[data-testid=tab]').length")) === 1, 20_000, `${label}: the document open`);
    await outcome();
    // Back to the welcome screen for the next row.
    await a.chord(Key.Escape);
    await a.waitFor(async () => (await a.script<number>("return document.querySelectorAll('[role=dialog]').length")) === 0, 10_000, `${label}: no dialog left`);
    // The tab's close button shows under the pointer.
    const close = await centre("[data-testid=tab-close]");
    await a.clickAt(close.x, close.y);
    await a.waitForElement("[data-testid=empty-state]");
  }
}, 120_000);

run("the print dialog's orientation row and the split dialog's folder hint fit in every language, German first", async () => {
  const pdf = writePdf("lingue.pdf", ["Uno", "Due"]);
  app = await WebKitApp.start([]);
  const a = app;
  // Nothing in the open dialog runs past its box or is cut inside its own.
  const overflow = () =>
    a.script<string[]>(
      "const d = document.querySelector('[role=dialog]'); const box = d.getBoundingClientRect(); const out = [];" +
        "if (d.scrollWidth > d.clientWidth) out.push('the dialog scrolls sideways');" +
        "for (const e of d.querySelectorAll('button, label, legend, span, [data-testid=output-folder]')) {" +
        "  const r = e.getBoundingClientRect(); if (r.width === 0) continue;" +
        "  if (r.left < box.left - 0.5 || r.right > box.right + 0.5) out.push('outside: ' + e.textContent);" +
        "  else if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== 'visible') out.push('cut: ' + e.textContent);" +
        "} return out;",
    );
  // Each language at the normal and the largest interface size.
  for (const [language, size] of ["de", "it", "en", "fr", "es"].flatMap((l) => [[l, "normal"], [l, "large"]])) {
    // The language applies from the page's next start; the document then comes as from a second launch.
    await a.script(
      "localStorage.setItem('kavro-language', arguments[0]); localStorage.setItem('kavro-font-size', arguments[1]); window.kavroBeforeReload = true; location.reload()",
      language,
      size,
    );
    await a.waitFor(() => a.script<boolean>("return !window.kavroBeforeReload && !!document.querySelector('[data-testid=empty-state]')"), 20_000, `the page in ${language}`);
    expect(await a.launchAgain([pdf])).toBe(0);
    await a.waitForElement("[data-testid=page-image]");
    for (const id of ["split", "print"]) {
      await a.script("window.dispatchEvent(new CustomEvent('kavro-menu', { detail: arguments[0] }))", id);
      await a.waitForElement(id === "print" ? "[data-testid=print-copies-orientation]" : "[data-testid=output-folder]");
      expect(await overflow(), `${language} ${size} ${id}`).toEqual([]);
      if (language === "de") await a.screenshot(`fits-${id}-de-${size}`);
      await a.chord(Key.Escape);
      await a.waitFor(async () => (await a.script<number>("return document.querySelectorAll('[role=dialog]').length")) === 0, 10_000, `${id} closed`);
    }
  }
}, 120_000);
