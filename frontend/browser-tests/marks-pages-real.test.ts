// Unsaved marks and the pages they were drawn on, against the real command
// core (loopback bridge): a tool written over the open file, rotating every
// page, the assistant deleting a page and saving, and the timed save while
// the user types. Each saved file is judged by poppler (pdftoppm, pdftotext).
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page, Route } from "playwright-core";
import { textPdf } from "./harness";
import { answerAccessToken, useBridgeWorld } from "./bridge";

const world = useBridgeWorld(["open_pdf", "render_page", "flatten_annotations", "extract_pages", "rotate_all_pages", "apply_text_edits"], "kavro-marks-e2e-");
const run = (tool: string, ...args: string[]) => execFileSync(tool, args, { encoding: "utf8" });
const pagesOf = (pdf: string) => Number(/^Pages:\s+(\d+)/m.exec(run("pdfinfo", pdf))![1]);
const pageText = (pdf: string, page: number) => run("pdftotext", "-f", String(page), "-l", String(page), pdf, "-");

/** The bounding box, in fractions of the rendered page, of the pixels of one colour; null when there are none. */
function colourBox(pdf: string, page: number, colour: "red" | "blue") {
  const ppm = execFileSync("pdftoppm", ["-r", "30", "-f", String(page), "-l", String(page), pdf]);
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 40).toString("latin1"))!;
  const [width, height] = [Number(header[1]), Number(header[2])];
  const data = ppm.subarray(header[0].length);
  let box: { x0: number; y0: number; x1: number; y1: number } | null = null;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b] = data.subarray((y * width + x) * 3, (y * width + x) * 3 + 3);
      const hit = colour === "red" ? r > 180 && g < 90 && b < 90 : b > 180 && r < 90 && g < 90;
      if (!hit) continue;
      box = box ? { x0: Math.min(box.x0, x), y0: Math.min(box.y0, y), x1: Math.max(box.x1, x), y1: Math.max(box.y1, y) } : { x0: x, y0: y, x1: x, y1: y };
    }
  }
  return box && { x0: box.x0 / width, y0: box.y0 / height, x1: (box.x1 + 1) / width, y1: (box.y1 + 1) / height };
}

/** The centre of a word on a page as shown, in fractions, from poppler (which prints a turned page's size unturned). */
function wordCentre(pdf: string, page: number, word: string, turned: boolean) {
  const xml = run("pdftotext", "-bbox", "-f", String(page), "-l", String(page), pdf, "-");
  const size = /<page width="([\d.]+)" height="([\d.]+)"/.exec(xml)!;
  const [w, h] = turned ? [Number(size[2]), Number(size[1])] : [Number(size[1]), Number(size[2])];
  const m = new RegExp(`<word xMin="([\\d.]+)" yMin="([\\d.]+)" xMax="([\\d.]+)" yMax="([\\d.]+)">${word}</word>`).exec(xml)!;
  return { x: (Number(m[1]) + Number(m[3])) / 2 / w, y: (Number(m[2]) + Number(m[4])) / 2 / h };
}

const rect = (id: string, pageIndex: number, color: string, at: { x: number; y: number; width: number; height: number }) => ({
  id,
  type: "rectangle",
  pageIndex,
  ...at,
  color,
  opacity: 1,
  createdAt: 1,
  zIndex: 1,
  strokeWidth: 4,
});
// Around the first line of a page of textPdf: 72 pt in, baseline 760 pt up an A4 page.
const AROUND_LINE = { x: 60 / 595, y: 40 / 842, width: 330 / 595, height: 70 / 842 };

let bridgeUrl: Promise<string> | null = null;
/** One bridge for the file; each page answers the pending file with its own document. */
function bridge(first: string): Promise<string> {
  if (!bridgeUrl) bridgeUrl = world.start(first).then((w) => w.bridge.url);
  return bridgeUrl;
}

interface Opened {
  page: Page;
  errors: string[];
}

/**
 * A page on the real native side showing `pdf` with `marks` restored as the
 * unsaved marks of an earlier run; its save dialogs answer from `saves`.
 */
async function openWith(pdf: string, marks: object[], options: { saves?: string[]; storage?: Record<string, string>; clock?: boolean; steps?: unknown[] } = {}): Promise<Opened & { asked: Record<string, unknown>[] }> {
  const url = await bridge(pdf);
  const page = await world.browser().newPage({ viewport: { width: 1400, height: 900 } });
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  if (options.clock) await page.clock.install();
  const record = { timestamp: Date.now(), fileVersion: 1, annotations: marks.map((m) => [(m as { id: string }).id, m]) };
  const storage: Record<string, string> = { "kavro-language": "en", [`kavro-autosave:${pdf}:1`]: JSON.stringify(record), ...options.storage };
  if (options.steps) storage["kavro-app-state"] = JSON.stringify({ state: { user: { id: "u1", email: "anna@example.it" } }, version: 0 });
  await page.addInitScript((entries) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    for (const [k, v] of entries) localStorage.setItem(k, v);
  }, Object.entries(storage));
  const saves = [...(options.saves ?? [])];
  const asked: Record<string, unknown>[] = [];
  if (options.steps) {
    await answerAccessToken(page);
    const steps = options.steps;
    await page.route("https://api.kavro.app/api/v1/ai/**", (route: Route) => {
      if (route.request().url().endsWith("/models")) return route.fulfill({ status: 200, contentType: "application/json", body: '{"data":[]}' });
      asked.push(JSON.parse(route.request().postData() ?? "{}"));
      const step = steps[Math.min(asked.length - 1, steps.length - 1)];
      return route.fulfill({ status: 200, headers: { "Content-Type": "text/event-stream" }, body: `data: ${JSON.stringify(step)}\n` });
    });
  }
  await page.route("**/invoke", async (route: Route) => {
    const body = JSON.parse(route.request().postData() ?? "{}") as { shell?: string; cmd?: string };
    if (body.shell === "dialog" && body.cmd === "save") {
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, value: saves.shift() ?? null }) });
    }
    if (!body.shell && body.cmd === "take_pending_file") {
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, value: pdf }) });
    }
    return route.fallback();
  });
  await page.goto(url);
  await page.getByTestId("page-image").first().waitFor({ timeout: 20_000 });
  await page.getByTestId("autosave-dialog").getByRole("button", { name: "Restore" }).click();
  await page.getByTestId("autosave-dialog").waitFor({ state: "detached" });
  return { page, errors, asked };
}

const menu = (page: Page, id: string) => page.evaluate((d) => window.dispatchEvent(new CustomEvent("kavro-menu", { detail: d })), id);
const status = (page: Page) => page.getByTestId("status-page").textContent();
const save = async (page: Page, pdf: string) => {
  const before = statSync(pdf).mtimeMs;
  await page.keyboard.press("Control+s");
  await expect.poll(() => statSync(pdf).mtimeMs, { timeout: 20_000 }).not.toBe(before);
  await expect.poll(() => page.getByTestId("annotation").count()).toBe(0);
};

test.skipIf(world.skipReason !== null)("extracting pages over the open file asks first, then shows the new file at once: the mark stays on its page", async () => {
  const pdf = join(world.dir(), "report.pdf");
  writeFileSync(pdf, textPdf(["Kavro one", "Kavro two", "Kavro three", "Kavro four", "Kavro five", "Kavro six", "Kavro seven", "Kavro eight"]));
  // A red mark around the line of page 2, which the extraction keeps as page 1.
  const { page, errors } = await openWith(pdf, [rect("r2", 1, "#ff0000", AROUND_LINE)], { saves: [pdf] });
  expect(await status(page)).toBe("Page 1 / 8");
  await menu(page, "extract");
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("button", { name: "Page range" }).click();
  await dialog.getByLabel("Pages", { exact: true }).fill("2, 5");
  await dialog.getByRole("button", { name: "Extract", exact: true }).click();
  const ask = page.getByTestId("save-first-dialog");
  await ask.waitFor();
  await ask.getByRole("button", { name: "Save and continue" }).click();
  await expect.poll(() => pagesOf(pdf), { timeout: 20_000 }).toBe(2);
  // The window shows the file as it is now, without a save.
  await expect.poll(() => status(page)).toBe("Page 1 / 2");
  expect(pageText(pdf, 1)).toContain("Kavro two");
  expect(pageText(pdf, 2)).toContain("Kavro five");
  // The mark went into the file on its own page, and stays with it.
  const red = colourBox(pdf, 1, "red");
  expect(red).not.toBeNull();
  const two = wordCentre(pdf, 1, "two", false);
  expect(red!.x0 < two.x && two.x < red!.x1 && red!.y0 < two.y && two.y < red!.y1, JSON.stringify({ red, two })).toBe(true);
  expect(colourBox(pdf, 2, "red")).toBeNull();
  // Paging stays within the new file.
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await page.keyboard.press("End");
  await expect.poll(() => status(page)).toBe("Page 2 / 2");
  await page.keyboard.press("End");
  expect(await status(page)).toBe("Page 2 / 2");
  expect(errors).toEqual([]);
  await page.close();
});

test.skipIf(world.skipReason !== null)("rotate all pages turns the unsaved marks with their pages", async () => {
  const pdf = join(world.dir(), "turned.pdf");
  writeFileSync(pdf, textPdf(["Kavro alpha page", "Kavro beta page"]));
  const { page, errors } = await openWith(pdf, [rect("r1", 0, "#ff0000", AROUND_LINE), rect("b2", 1, "#0000ff", AROUND_LINE)]);
  const before = statSync(pdf).mtimeMs;
  await menu(page, "rotateAll");
  await expect.poll(() => statSync(pdf).mtimeMs, { timeout: 20_000 }).not.toBe(before);
  await expect.poll(() => page.getByTestId("page-image").first().evaluate((img: HTMLImageElement) => img.naturalWidth > img.naturalHeight)).toBe(true);
  await save(page, pdf);
  for (const [n, colour, word] of [[1, "red", "alpha"], [2, "blue", "beta"]] as const) {
    const box = colourBox(pdf, n, colour);
    expect(box, `page ${n}`).not.toBeNull();
    const at = wordCentre(pdf, n, word, true);
    // The line reads top to bottom now: the mark around it is tall and holds it.
    expect(box!.y1 - box!.y0, `page ${n}`).toBeGreaterThan(box!.x1 - box!.x0);
    expect(box!.x0 < at.x && at.x < box!.x1 && box!.y0 < at.y && at.y < box!.y1, JSON.stringify({ n, box, at })).toBe(true);
  }
  expect(errors).toEqual([]);
  await page.close();
});

test.skipIf(world.skipReason !== null)("the assistant deletes page 1 and saves: the original's marks stay on their own pages", async () => {
  const pdf = join(world.dir(), "c1.pdf");
  writeFileSync(pdf, textPdf(["Kavro first", "Kavro second", "Kavro third"]));
  const steps = [
    { type: "done", pendingClientCalls: [{ id: "d1", name: "delete_pages", arguments: '{"pages":[1]}' }], continuation: { s: 0 } },
    { type: "done", pendingClientCalls: [{ id: "s1", name: "save_document", arguments: "{}" }], continuation: { s: 1 } },
    { type: "done", reply: "Salvato." },
  ];
  // Red on page 1, which the assistant deletes; blue on page 2, which becomes page 1.
  const { page, errors } = await openWith(pdf, [rect("r1", 0, "#ff0000", AROUND_LINE), rect("b2", 1, "#0000ff", AROUND_LINE)], { steps });
  const composer = page.locator("[data-testid=ai-dock] textarea[data-kavro-ai-composer]");
  await composer.fill("Elimina la prima pagina e salva");
  await composer.press("Enter");
  const card = page.getByRole("alertdialog");
  await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("Delete pages 1?");
  await card.getByRole("button", { name: "Confirm & execute" }).click();
  await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("Write the changes onto c1.pdf?");
  expect(await card.textContent()).toContain("1 unsaved annotation of c1.pdf is on a page that the changes delete: it will be removed.");
  await card.getByRole("button", { name: "Confirm & execute" }).click();
  await expect.poll(() => pagesOf(pdf), { timeout: 20_000 }).toBe(2);
  await expect.poll(() => page.getByTestId("assistant-message").last().textContent(), { timeout: 20_000 }).toContain("Salvato");
  await page.getByTestId("tab").first().click();
  await expect.poll(() => status(page)).toBe("Page 1 / 2");
  await save(page, pdf);
  expect(pageText(pdf, 1)).toContain("Kavro second");
  expect(colourBox(pdf, 1, "red")).toBeNull();
  const blue = colourBox(pdf, 1, "blue");
  const second = wordCentre(pdf, 1, "second", false);
  expect(blue && blue.x0 < second.x && second.x < blue.x1 && blue.y0 < second.y && second.y < blue.y1, JSON.stringify({ blue, second })).toBe(true);
  expect(colourBox(pdf, 2, "red")).toBeNull();
  expect(colourBox(pdf, 2, "blue")).toBeNull();
  expect(errors).toEqual([]);
  await page.close();
});

// The timed save while the user types: each case opens an editor, types,
// lets the minute pass, and finishes the edit. The editor and its text stay
// through the tick, the file is not written under it, and once the edit is
// done the timed save writes the typed text and the mark.
test.skipIf(world.skipReason !== null).each([
  ["the page's text being edited", "edit"],
  ["a text box being typed", "box"],
])("a timed save waits for %s", async (_name, kind) => {
  const pdf = join(world.dir(), `typing-${kind}.pdf`);
  writeFileSync(pdf, textPdf(["Introduction", "Second page"]));
  const marks: object[] = [rect("r1", 0, "#ff0000", { x: 0.1, y: 0.5, width: 0.3, height: 0.1 })];
  if (kind === "box") marks.push({ id: "t1", type: "text", pageIndex: 0, x: 0.1, y: 0.3, width: 0.4, height: 0.03, color: "#000000", opacity: 1, createdAt: 1, zIndex: 2, text: "ALPHA", fontSize: 14 });
  const { page, errors } = await openWith(pdf, marks, { clock: true, storage: { "kavro-auto-save": "true", "kavro-auto-save-interval": "1" } });
  const editor = page.getByTestId("text-editor");
  if (kind === "edit") {
    await page.getByTestId("document-toolbar").getByRole("button", { name: "Edit text", exact: true }).click();
    await page.getByTestId("text-block").first().dblclick();
  } else {
    await page.getByText("ALPHA", { exact: true }).click();
  }
  await expect.poll(() => editor.evaluate((el) => el === document.activeElement)).toBe(true);
  await page.keyboard.press("End");
  await page.keyboard.type(kind === "edit" ? " ZULU" : "BETA");
  const typed = kind === "edit" ? "Introduction ZULU" : "ALPHABETA";
  await expect.poll(() => editor.inputValue()).toBe(typed);
  const before = statSync(pdf).mtimeMs;

  await page.clock.runFor(61_000);
  // The tick came while typing: nothing is written (this wait only checks
  // that nothing happens), and the editor keeps the text and the keys.
  await new Promise((done) => setTimeout(done, 1500));
  expect(statSync(pdf).mtimeMs).toBe(before);
  expect(await page.evaluate(() => document.activeElement?.getAttribute("data-testid"))).toBe("text-editor");
  await page.keyboard.type("X");
  await expect.poll(() => editor.inputValue()).toBe(`${typed}X`);

  // The edit is done: the waiting save writes it all.
  if (kind === "edit") {
    // The edited page holds a mark: the edit asks to save it first, as always.
    await editor.press("Control+Enter");
    const ask = page.getByTestId("save-first-dialog");
    await ask.waitFor();
    await ask.getByRole("button", { name: "Save and continue" }).click();
  } else await editor.press("Escape");
  await expect.poll(() => pageText(pdf, 1), { timeout: 20_000 }).toContain(kind === "edit" ? "ZULUX" : "ALPHABETAX");
  await expect.poll(() => colourBox(pdf, 1, "red"), { timeout: 20_000 }).not.toBeNull();
  expect(errors).toEqual([]);
  await page.close();
});
