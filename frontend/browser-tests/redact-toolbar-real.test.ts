// The toolbar's redaction against the real command core: the file loses what
// the page shows covered. A box turned a quarter over a word removes that
// word, though upright it would cover only its middle letters; a box hidden
// in the sidebar removes nothing. Read back with pdftotext.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Route } from "playwright-core";
import { outputDir, textPdf } from "./harness";
import { useBridgeWorld } from "./bridge";

const world = useBridgeWorld(["open_pdf", "render_page", "get_page_dimensions", "apply_redactions"], "kavro-redact-toolbar-");

/** A word's box on page 1 in points from the top left, from poppler. */
function popplerWord(pdf: string, word: string) {
  const xml = execFileSync("pdftotext", ["-bbox", "-f", "1", "-l", "1", pdf, "-"], { encoding: "utf8" });
  const m = new RegExp(`<word xMin="([\\d.]+)" yMin="([\\d.]+)" xMax="([\\d.]+)" yMax="([\\d.]+)">${word}</word>`).exec(xml)!;
  return { xMin: Number(m[1]), yMin: Number(m[2]), xMax: Number(m[3]), yMax: Number(m[4]) };
}

test.skipIf(world.skipReason !== null)("applying redactions removes what a turned box covers and nothing under a hidden box", async () => {
  const pdf = join(world.dir(), "verbale.pdf");
  writeFileSync(pdf, textPdf(["Kavro prova pagina uno"]));
  const output = join(world.dir(), "verbale_oscurato.pdf");
  const { bridge } = await world.start(pdf);

  // Over "prova": turned 90°, the box covers the word with 3 points to spare
  // on each side; upright (tall and narrow) it would cover only its middle.
  const W = 595, H = 842;
  const w = popplerWord(pdf, "prova");
  const across = w.xMax - w.xMin + 6, down = w.yMax - w.yMin + 4;
  const cx = (w.xMin + w.xMax) / 2, cy = (w.yMin + w.yMax) / 2;
  const base = { type: "redact", pageIndex: 0, color: "#000000", opacity: 1, createdAt: 1700000000000, zIndex: 1 };
  const turned = {
    ...base, id: "ann_turned", rotation: 90,
    x: (cx - down / 2) / W, y: (cy - across / 2) / H, width: down / W, height: across / H,
  };
  const u = popplerWord(pdf, "uno");
  const hidden = {
    ...base, id: "ann_hidden", visible: false, zIndex: 2,
    x: (u.xMin - 3) / W, y: (u.yMin - 3) / H, width: (u.xMax - u.xMin + 6) / W, height: (u.yMax - u.yMin + 6) / H,
  };
  const record = { timestamp: Date.now(), fileVersion: 1, annotations: [[turned.id, turned], [hidden.id, hidden]] };

  const page = await world.browser().newPage({ viewport: { width: 1280, height: 860 } });
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.route("**/invoke", async (route: Route) => {
    const body = JSON.parse(route.request().postData() ?? "{}") as { shell?: string; cmd?: string };
    if (body.shell === "dialog" && body.cmd === "save") {
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, value: output }) });
    }
    return route.continue();
  });
  await page.addInitScript(
    ([key, value]) => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      localStorage.setItem("kavro-language", "en");
      localStorage.setItem(key, value);
    },
    [`kavro-autosave:${pdf}:1`, JSON.stringify(record)] as const,
  );
  await page.goto(bridge.url);
  await page.getByTestId("page-image").first().waitFor({ timeout: 20_000 });
  const restore = page.getByTestId("autosave-dialog");
  await restore.waitFor();
  await restore.getByRole("button", { name: "Restore" }).click();
  await page.getByTestId("page-image").first().waitFor();
  await page.screenshot({ path: join(outputDir, "redact-toolbar-turned.png") });

  await page.getByTestId("apply-redactions").click();
  await expect.poll(() => existsSync(output), { timeout: 20_000 }).toBe(true);
  await expect.poll(() => page.getByTestId("tab").count(), { timeout: 20_000 }).toBe(2);

  execFileSync("qpdf", ["--check", output]);
  const text = execFileSync("pdftotext", [output, "-"], { encoding: "utf8" }).replace(/\s+/g, " ").trim();
  // The whole word is gone, not only its middle letters; the hidden box took nothing.
  expect(text).toBe("Kavro pagina uno");
  expect(execFileSync("pdftotext", [pdf, "-"], { encoding: "utf8" })).toContain("prova");
  expect(errors).toEqual([]);
});
