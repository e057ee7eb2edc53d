// Redaction by the assistant end to end, on a page turned a quarter and
// cropped: the built page against the real command core (loopback bridge)
// and a service answered by the test. The model searches (the viewer
// highlights the hit), proposes the boxes, the user confirms applying them, and poppler no longer finds the detected text in
// the working copy, while the words beside it stay.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { outputDir, textPdf, settledBox } from "./harness";
import { openAssistant, useBridgeWorld } from "./bridge";

const world = useBridgeWorld(
  ["open_pdf", "render_page", "extract_document_pages", "copy_file", "get_search_rects", "get_page_dimensions", "apply_redactions"],
  "kavro-ai-redact-",
);

/** A word's box on the first page as shown (crop box, rotation applied), from poppler. */
function popplerWord(pdf: string, word: string) {
  const xml = execFileSync("pdftotext", ["-bbox", "-cropbox", "-f", "1", "-l", "1", pdf, "-"], { encoding: "utf8" });
  const size = /<page width="([\d.]+)" height="([\d.]+)"/.exec(xml)!;
  const m = new RegExp(`<word xMin="([\\d.]+)" yMin="([\\d.]+)" xMax="([\\d.]+)" yMax="([\\d.]+)">${word.replace(/\./g, "\\.")}</word>`).exec(xml)!;
  // pdftotext prints the unturned size with turned coordinates; the page here is turned a quarter.
  return { pageWidth: Number(size[2]), pageHeight: Number(size[1]), xMin: Number(m[1]), yMin: Number(m[2]), xMax: Number(m[3]), yMax: Number(m[4]) };
}

test.skipIf(world.skipReason !== null)("redactions proposed and applied on a 90° page with a crop box remove the detected text", async () => {
  const pdf = join(world.dir(), "anagrafica.pdf");
  writeFileSync(pdf, textPdf(["Email mario@rossi.it Tel 0471 234567", "Seconda pagina"], [{ rotate: 90, cropBox: [20, 30, 575, 822] }]));
  const { bridge, dataDir } = await world.start(pdf);

  const steps = [
    { type: "done", pendingClientCalls: [{ id: "f1", name: "search_document", arguments: '{"query":"mario@rossi.it"}' }], continuation: { s: 0 } },
    { type: "done", pendingClientCalls: [{ id: "p1", name: "propose_redactions", arguments: "{}" }], continuation: { s: 1 } },
    { type: "done", pendingClientCalls: [{ id: "a1", name: "apply_redactions", arguments: "{}" }], continuation: { s: 2 } },
    { type: "done", reply: "Fatto: dati personali rimossi." },
  ];
  const { page, asked, errors } = await openAssistant(world.browser(), bridge, steps);

  const composer = page.locator("[data-testid=ai-dock] textarea[data-kavro-ai-composer]");
  await composer.fill("Oscura i dati personali");
  await composer.press("Enter");
  const card = page.getByRole("alertdialog");
  await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("Apply 2 redactions?");
  const proposed = JSON.parse((asked[2].clientToolResults as { result: string }[])[0].result);
  expect(proposed).toMatchObject({ found: 2, preview_boxes: 2 });
  // The viewer's search highlight and the preview boxes lie over the words
  // poppler finds on the page as shown.
  const image = await settledBox(page.getByTestId("page-image").first());
  const centre = (word: string) => {
    const w = popplerWord(pdf, word);
    return {
      x: image.x + ((w.xMin + w.xMax) / 2 / w.pageWidth) * image.width,
      y: image.y + ((w.yMin + w.yMax) / 2 / w.pageHeight) * image.height,
    };
  };
  const inside = (b: { x: number; y: number; width: number; height: number }, c: { x: number; y: number }) =>
    b.x <= c.x && c.x <= b.x + b.width && b.y <= c.y && c.y <= b.y + b.height;
  const highlight = await settledBox(page.getByTestId("search-highlight").first());
  expect(inside(highlight, centre("mario@rossi.it")), JSON.stringify({ highlight, image, at: centre("mario@rossi.it") })).toBe(true);
  expect(highlight.width).toBeLessThan(image.width / 4);
  const boxes = await page.getByTestId("annotation").evaluateAll((els) =>
    els.map((el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    }),
  );
  expect(boxes).toHaveLength(2);
  for (const word of ["mario@rossi.it", "234567"]) expect(boxes.some((b) => inside(b, centre(word))), word).toBe(true);
  await page.screenshot({ path: join(outputDir, "ai-redact-preview-rotated.png") });
  await card.getByRole("button", { name: "Confirm & execute" }).click();

  await expect.poll(() => page.getByTestId("assistant-message").last().textContent(), { timeout: 20_000 }).toContain("rimossi");
  const applied = JSON.parse((asked[3].clientToolResults as { result: string }[])[0].result);
  expect(applied).toMatchObject({ redacted: 2, saved: false });
  expect(applied.not_removed).toBeUndefined();

  const folder = join(dataDir, "ai-working-copies");
  const [copy] = readdirSync(folder);
  const text = execFileSync("pdftotext", ["-f", "1", "-l", "1", join(folder, copy), "-"], { encoding: "utf8" });
  expect(text).not.toContain("mario@rossi.it");
  expect(text).not.toContain("rossi");
  expect(text).not.toContain("234567");
  expect(text).toContain("Email");
  expect(text).toContain("Tel");
  execFileSync("qpdf", ["--check", join(folder, copy)]);
  // The original stays as it was until the user saves.
  expect(execFileSync("pdftotext", [pdf, "-"], { encoding: "utf8" })).toContain("mario@rossi.it");
  expect(errors).toEqual([]);
});

// A three-page contract whose first two pages hold personal data; the boxes
// are proposed on the original, then the working copy's pages change before
// the user, back on the original, has them applied. Each case: the page tool
// run in between, and the answer; the copy must keep in clear the words
// beside the data and the third page's labels, which no box may black out.
const CONTRACT = ["Email mario@rossi.it Cliente", "Tel 0471 234567 Codice RSSMRA80A01H501U", "Luogo e data Firma del cliente"];
test.skipIf(world.skipReason !== null).each([
  ["the first page deleted", "delete_pages", '{"pages":[1]}', "Delete pages 1?", { redacted: 2, boxes_on_deleted_pages: 1 }],
  ["the second page turned", "rotate_pages", '{"pages":[2],"degrees":90}', "Rotate pages 2 by 90", { redacted: 3 }],
])("boxes proposed on the original follow their pages into the working copy: %s", async (name, tool, args, question, outcome) => {
  const pdf = join(world.dir(), `contratto-${tool}.pdf`);
  writeFileSync(pdf, textPdf(CONTRACT));
  const { bridge, dataDir } = await world.start(pdf);
  const steps = [
    { type: "done", pendingClientCalls: [{ id: "p1", name: "propose_redactions", arguments: "{}" }], continuation: { s: 0 } },
    { type: "done", pendingClientCalls: [{ id: "c1", name: tool, arguments: args }], continuation: { s: 1 } },
    { type: "done", reply: "Copia pronta." },
    { type: "done", pendingClientCalls: [{ id: "a1", name: "apply_redactions", arguments: "{}" }], continuation: { s: 2 } },
    { type: "done", reply: "Fatto." },
  ];
  const { page, asked, errors } = await openAssistant(world.browser(), bridge, steps);
  const composer = page.locator("[data-testid=ai-dock] textarea[data-kavro-ai-composer]");
  await composer.fill("Oscura i dati personali");
  await composer.press("Enter");
  const card = page.getByRole("alertdialog");
  await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain(question);
  await card.getByRole("button", { name: "Confirm & execute" }).click();
  await expect.poll(() => page.getByTestId("assistant-message").last().textContent(), { timeout: 20_000 }).toContain("Copia pronta");
  // The boxes are the original's: the user goes back to them and has them applied.
  await expect.poll(() => page.getByTestId("tab").count()).toBe(2);
  await page.getByTestId("tab").first().click();
  await expect.poll(() => page.getByTestId("annotation").count()).toBeGreaterThan(0);
  await composer.fill("Applica");
  await composer.press("Enter");
  await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("Apply 3 redactions?");
  await card.getByRole("button", { name: "Confirm & execute" }).click();
  await expect.poll(() => asked.length, { timeout: 20_000 }).toBe(5);

  const applied = JSON.parse((asked[4].clientToolResults as { result: string }[])[0].result);
  expect(applied, name).toMatchObject(outcome);
  expect(applied.still_in_clear, name).toBeUndefined();
  const folder = join(dataDir, "ai-working-copies");
  const copy = readdirSync(folder).find((f) => f.includes(`contratto-${tool}`))!;
  const text = execFileSync("pdftotext", [join(folder, copy), "-"], { encoding: "utf8" });
  for (const value of ["mario@rossi.it", "234567", "RSSMRA80A01H501U"]) expect(text, name).not.toContain(value);
  for (const word of ["Tel", "Codice", "Luogo e data", "Firma del cliente"]) expect(text, name).toContain(word);
  execFileSync("qpdf", ["--check", join(folder, copy)]);
  expect(errors).toEqual([]);
  await page.close();
});
