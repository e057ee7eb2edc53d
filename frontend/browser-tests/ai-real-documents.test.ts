// The assistant against the real command core (loopback bridge) and a service
// answered by the test: a telephone number split by a line break is boxed on
// both lines and gone from the redacted copy, and a working copy is not saved
// over an original the user changed after the copy was made unless the user
// says so on the card, even when the change kept the file's size and time.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { sectionPdf, textPdf } from "./harness";
import { openAssistant, useBridgeWorld } from "./bridge";

const world = useBridgeWorld(
  ["open_pdf", "render_page", "extract_document_pages", "copy_file", "file_sha256", "rotate_page", "get_search_rects", "get_page_dimensions", "apply_redactions"],
  "kavro-ai-docs-e2e-",
);

const text = (pdf: string) => execFileSync("pdftotext", ["-layout", pdf, "-"], { encoding: "utf8" });
/** The rotation of each page, as poppler reads the file. */
const rotations = (pdf: string) =>
  [...execFileSync("pdfinfo", ["-f", "1", "-l", "1000", pdf], { encoding: "utf8" }).matchAll(/^Page\s+\d+ rot:\s+(\d+)/gm)].map((m) => Number(m[1]));
const pageCount = (pdf: string) => Number(/^Pages:\s+(\d+)/m.exec(execFileSync("pdfinfo", [pdf], { encoding: "utf8" }))![1]);

const calling = (id: string, name: string, args: unknown, s: number) => ({
  type: "done",
  pendingClientCalls: [{ id, name, arguments: JSON.stringify(args) }],
  continuation: { s },
});

async function ask(page: Page, question: string) {
  const composer = page.locator("[data-testid=ai-dock] textarea[data-kavro-ai-composer]");
  await composer.fill(question);
  await composer.press("Enter");
}

const lastAnswer = (page: Page) => page.getByTestId("assistant-message").last().textContent();

test.skipIf(world.skipReason !== null)("a telephone number split by a line break is boxed on both lines and gone from the redacted copy", async () => {
  const pdf = join(world.dir(), "recapiti.pdf");
  writeFileSync(pdf, sectionPdf([["R", 12, 700, "Chiamare il +39 347"], ["R", 12, 686, "1234567 entro venerdi"]]));
  const { bridge, dataDir } = await world.start(pdf);
  try {
    const { page, asked, errors } = await openAssistant(world.browser(), bridge, [
      calling("p1", "propose_redactions", { entities: ["telefono"] }, 1),
      { type: "done", reply: "Proposte." },
      calling("a1", "apply_redactions", {}, 2),
      { type: "done", reply: "Applicate." },
    ]);
    await ask(page, "Proponi le omissioni");
    await expect.poll(() => lastAnswer(page), { timeout: 20_000 }).toContain("Proposte.");
    const proposed = JSON.parse((asked[1].clientToolResults as { result: string }[])[0].result);
    expect(proposed).toMatchObject({ found: 1, preview_boxes: 2, hits: [{ entity: "telefono", value: "+39 347\n1234567", page: 1 }] });
    expect(proposed.not_boxed).toBeUndefined();

    await ask(page, "Applica");
    const card = page.getByRole("alertdialog");
    await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("Apply 2 redactions?");
    await card.getByRole("button", { name: "Confirm & execute" }).click();
    await expect.poll(() => lastAnswer(page), { timeout: 20_000 }).toContain("Applicate.");
    const applied = JSON.parse((asked[3].clientToolResults as { result: string }[])[0].result);
    expect(applied).toMatchObject({ redacted: 2 });
    expect(applied.not_removed).toBeUndefined();
    // The working copy (now shown) lost both lines of the number and kept the words around them.
    const copies = readdirSync(join(dataDir, "ai-working-copies"));
    expect(copies).toHaveLength(1);
    const copy = join(dataDir, "ai-working-copies", copies[0]);
    const redacted = text(copy);
    expect(redacted).not.toContain("347");
    expect(redacted).not.toContain("1234567");
    expect(redacted).toContain("Chiamare");
    expect(redacted).toContain("venerdi");
    execFileSync("qpdf", ["--check", copy]);
    // The original is untouched, and its tab shows no box over its text.
    expect(text(pdf)).toContain("1234567");
    await page.getByTestId("tab").nth(0).click();
    await page.getByTestId("annotation-layer").first().waitFor();
    expect(await page.locator('[data-annotation-type="redact"]').count()).toBe(0);
    expect(errors).toEqual([]);
  } finally {
    bridge.stop();
  }
});

test.skipIf(world.skipReason !== null)("a working copy is not saved over an original changed after the copy until the user, told so on the card, agrees", async () => {
  const pdf = join(world.dir(), "contratto.pdf");
  writeFileSync(pdf, textPdf(["Premesse", "Canone mensile", "Firme"]));
  const { bridge } = await world.start(pdf);
  try {
    const { page, asked, errors } = await openAssistant(world.browser(), bridge, [
      calling("r1", "rotate_pages", { pages: [2], degrees: 90 }, 1),
      { type: "done", reply: "Ruotata." },
      calling("s1", "save_document", {}, 2),
      { type: "done", reply: "Non salvato." },
      calling("s2", "save_document", {}, 3),
      { type: "done", reply: "Salvato." },
    ]);
    await ask(page, "Ruota la pagina 2");
    const card = page.getByRole("alertdialog");
    await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("Rotate pages 2 by 90 degrees?");
    await card.getByRole("button", { name: "Confirm & execute" }).click();
    await expect.poll(() => lastAnswer(page), { timeout: 20_000 }).toContain("Ruotata.");

    // The user saves newer work into the original meanwhile: a fourth page.
    const newer = textPdf(["Premesse", "Canone mensile", "Firme", "Nota aggiunta"]);
    writeFileSync(pdf, newer);
    await ask(page, "Salva");
    await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("contratto.pdf has changed since the assistant made its working copy");
    await card.getByRole("button", { name: "Reject" }).click();
    await expect.poll(() => lastAnswer(page), { timeout: 20_000 }).toContain("Non salvato.");
    expect(readFileSync(pdf).equals(newer)).toBe(true);

    // Asked again, the user agrees to overwrite: the working copy goes over it.
    await ask(page, "Salva comunque");
    await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("Overwrite it anyway?");
    await card.getByRole("button", { name: "Confirm & execute" }).click();
    await expect.poll(() => lastAnswer(page), { timeout: 20_000 }).toContain("Salvato.");
    expect(JSON.parse((asked[5].clientToolResults as { result: string }[])[0].result)).toMatchObject({ saved: true });
    expect(pageCount(pdf)).toBe(3);
    execFileSync("qpdf", ["--check", pdf]);
    expect(errors).toEqual([]);
  } finally {
    bridge.stop();
  }
});

test.skipIf(world.skipReason !== null)("an original replaced with the same size and time of change is not overwritten without asking", async () => {
  const pdf = join(world.dir(), "accordo.pdf");
  writeFileSync(pdf, textPdf(["Premesse", "Canone mensile", "Firme"]));
  const { bridge } = await world.start(pdf);
  try {
    const { page, errors } = await openAssistant(world.browser(), bridge, [
      calling("r1", "rotate_pages", { pages: [2], degrees: 90 }, 1),
      { type: "done", reply: "Ruotata." },
      calling("s1", "save_document", {}, 2),
      { type: "done", reply: "Non salvato." },
    ]);
    await ask(page, "Ruota la pagina 2");
    const card = page.getByRole("alertdialog");
    await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("Rotate pages 2 by 90 degrees?");
    await card.getByRole("button", { name: "Confirm & execute" }).click();
    await expect.poll(() => lastAnswer(page), { timeout: 20_000 }).toContain("Ruotata.");

    // Another program puts other content in place with the same size and keeps the time (as cp -p or rsync -t do).
    const before = statSync(pdf, { bigint: true });
    const stamp = join(world.dir(), "stamp");
    writeFileSync(stamp, "");
    execFileSync("touch", ["-r", pdf, stamp]);
    const other = textPdf(["Premesse", "Canone mensola", "Firme"]);
    expect(BigInt(other.length)).toBe(before.size);
    writeFileSync(pdf, other);
    execFileSync("touch", ["-r", stamp, pdf]);
    expect(statSync(pdf, { bigint: true }).mtimeNs).toBe(before.mtimeNs);
    await ask(page, "Salva");
    await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("accordo.pdf has changed since the assistant made its working copy");
    await card.getByRole("button", { name: "Reject" }).click();
    await expect.poll(() => lastAnswer(page), { timeout: 20_000 }).toContain("Non salvato.");
    expect(readFileSync(pdf).equals(other)).toBe(true);
    expect(text(pdf)).toContain("Canone mensola");
    expect(errors).toEqual([]);
  } finally {
    bridge.stop();
  }
});

test.skipIf(world.skipReason !== null)("a turn on another tab leaves the first document's unsaved working copy to be saved onto its own file", async () => {
  const pdf = join(world.dir(), "locazione.pdf");
  const other = join(world.dir(), "registro.pdf");
  writeFileSync(pdf, textPdf(["Premesse", "Canone mensile", "Firme"]));
  writeFileSync(other, textPdf(["Registro uno", "Registro due"]));
  const { bridge } = await world.start(pdf);
  try {
    const { page, asked, errors } = await openAssistant(world.browser(), bridge, [
      calling("r1", "rotate_pages", { pages: [2], degrees: 90 }, 1),
      { type: "done", reply: "Ruotata." },
      { type: "done", reply: "Letto." },
      calling("s1", "save_document", {}, 2),
      { type: "done", reply: "Salvato." },
    ]);
    await page.evaluate((p) => (window as unknown as { __KAVRO_EVENT__: (n: string, p: unknown) => void }).__KAVRO_EVENT__("open-file", p), other);
    const tabs = page.getByTestId("tab");
    await expect.poll(() => tabs.count(), { timeout: 20_000 }).toBe(2);
    await tabs.nth(0).click();
    await expect.poll(() => tabs.nth(0).getAttribute("aria-selected")).toBe("true");
    await ask(page, "Ruota la pagina 2");
    const card = page.getByRole("alertdialog");
    await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("Rotate pages 2 by 90 degrees?");
    await card.getByRole("button", { name: "Confirm & execute" }).click();
    await expect.poll(() => lastAnswer(page), { timeout: 20_000 }).toContain("Ruotata.");
    await expect.poll(() => tabs.count()).toBe(3);
    await expect.poll(() => tabs.nth(2).getAttribute("aria-selected")).toBe("true");

    // The user leaves the working copy for the other document and asks about it.
    const guard = page.getByRole("dialog");
    await tabs.nth(1).click();
    await guard.getByRole("button", { name: "Leave unsaved" }).click();
    await expect.poll(() => tabs.nth(1).getAttribute("aria-selected")).toBe("true");
    await ask(page, "Di cosa parla?");
    await expect.poll(() => lastAnswer(page), { timeout: 20_000 }).toContain("Letto.");
    expect(String(asked[2].context)).toContain("Registro uno");

    // Back on the working copy, leaving it still asks, and the save goes onto the user's file.
    await tabs.nth(2).click();
    await expect.poll(() => tabs.nth(2).getAttribute("aria-selected")).toBe("true");
    await tabs.nth(1).click();
    await guard.getByRole("button", { name: "Stay" }).click();
    await expect.poll(() => guard.count()).toBe(0);
    expect(await tabs.nth(2).getAttribute("aria-selected")).toBe("true");
    await ask(page, "Salva");
    await expect.poll(() => card.textContent(), { timeout: 20_000 }).toContain("Write the changes onto locazione.pdf?");
    expect(await page.getByTestId("confirmation-document").textContent()).toBe("Document: locazione.pdf");
    await card.getByRole("button", { name: "Confirm & execute" }).click();
    await expect.poll(() => lastAnswer(page), { timeout: 20_000 }).toContain("Salvato.");
    expect(JSON.parse((asked[4].clientToolResults as { result: string }[])[0].result)).toMatchObject({ saved: true, file: pdf });
    expect(rotations(pdf)).toEqual([0, 90, 0]);
    execFileSync("qpdf", ["--check", pdf]);
    expect(rotations(other)).toEqual([0, 0]);
    expect(errors).toEqual([]);
  } finally {
    bridge.stop();
  }
});
