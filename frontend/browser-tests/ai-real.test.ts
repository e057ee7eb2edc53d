// The assistant end to end: the built page against the real command core
// (loopback bridge) and a service answered by the test. The user asks to
// rotate page 2, confirms the card, then confirms the save; the file's page 2
// is rotated.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { outputDir, textPdf } from "./harness";
import { openAssistant, useBridgeWorld } from "./bridge";

const world = useBridgeWorld(["open_pdf", "render_page", "extract_document_pages", "copy_file", "rotate_page"], "kavro-ai-e2e-");

/** The rotation of each page, as poppler reads the file. */
function rotations(pdf: string): number[] {
  const info = execFileSync("pdfinfo", ["-f", "1", "-l", "1000", pdf], { encoding: "utf8" });
  return [...info.matchAll(/^Page\s+\d+ rot:\s+(\d+)/gm)].map((m) => Number(m[1]));
}

test.skipIf(world.skipReason !== null)("the assistant rotates page 2 after the user confirms, then saves it into the file", async () => {
  const pdf = join(world.dir(), "contratto.pdf");
  writeFileSync(pdf, textPdf(["Premesse", "Canone mensile", "Firme"]));
  const { bridge, dataDir } = await world.start(pdf);

  const steps = [
    { type: "done", pendingClientCalls: [{ id: "r1", name: "rotate_pages", arguments: '{"pages":[2],"degrees":90}' }], continuation: { s: 1 } },
    { type: "done", pendingClientCalls: [{ id: "s1", name: "save_document", arguments: "{}" }], continuation: { s: 2 } },
    { type: "done", reply: "Fatto: pagina 2 ruotata e salvata." },
  ];
  const { page, asked, errors } = await openAssistant(world.browser(), bridge, steps);

  const composer = page.locator("[data-testid=ai-dock] textarea[data-kavro-ai-composer]");
  await composer.fill("Ruota la pagina 2 di 90 gradi");
  await composer.press("Enter");
  const card = page.getByRole("alertdialog");
  await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("Rotate pages 2 by 90 degrees?");
  // The context that went with the question came from the real page texts.
  expect(String(asked[0].context)).toContain("[Page 1 — the one on screen]\nPremesse");
  await card.getByRole("button", { name: "Confirm & execute" }).click();

  await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("Write the changes onto contratto.pdf?");
  // Until the save, only the working copy is rotated, in the application's private folder.
  expect(rotations(pdf)).toEqual([0, 0, 0]);
  const folder = join(dataDir, "ai-working-copies");
  const copies = readdirSync(folder);
  expect(copies).toHaveLength(1);
  expect(rotations(join(folder, copies[0]))).toEqual([0, 90, 0]);
  await page.screenshot({ path: join(outputDir, "ai-real-confirm.png") });
  await card.getByRole("button", { name: "Confirm & execute" }).click();

  await expect.poll(() => page.getByTestId("assistant-message").last().textContent(), { timeout: 20_000 }).toContain("pagina 2 ruotata");
  expect(rotations(pdf)).toEqual([0, 90, 0]);
  execFileSync("qpdf", ["--check", pdf]);
  // The working copy keeps its file (and its tab) after the save.
  expect(readdirSync(folder)).toEqual(copies);
  const results = asked[1].clientToolResults as { result: string }[];
  expect(JSON.parse(results[0].result)).toEqual({ rotated: "2", degrees: 90, saved: false });
  expect(errors).toEqual([]);
});
