// The annotation layer, toolbar, properties panel and signature dialog in the
// built page, against a native side played by the test.
import { expect, test } from "vitest";
import type { Page } from "playwright-core";
import { FakeNativePage, fakeDocuments, useBrowser } from "./harness";

const env = useBrowser();

async function openDoc(pages = 2, storage: Record<string, string> = {}) {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1400, height: 1000 } })), { "/d/doc.pdf": pages });
  page.handle("take_pending_file", () => "/d/doc.pdf");
  await page.open(env.url(), storage);
  await page.page.getByTestId("page-image").waitFor();
  return page;
}

/** The screen point of a page fraction on the shown page. */
async function at(p: Page, fx: number, fy: number) {
  const box = (await p.getByTestId("annotation-layer").first().boundingBox())!;
  return { x: box.x + fx * box.width, y: box.y + fy * box.height };
}

async function dragOn(p: Page, from: [number, number], to: [number, number], opts: { shift?: boolean } = {}) {
  const a = await at(p, ...from);
  const b = await at(p, ...to);
  await p.mouse.move(a.x, a.y);
  if (opts.shift) await p.keyboard.down("Shift");
  await p.mouse.down();
  await p.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2, { steps: 3 });
  await p.mouse.move(b.x, b.y, { steps: 3 });
  await p.mouse.up();
  if (opts.shift) await p.keyboard.up("Shift");
}

const records = (p: Page) =>
  p.evaluate(() => (window as unknown as { __kavroAnnotations?: () => unknown[] }).__kavroAnnotations?.() ?? []);

test("smoke", async () => {
  const page = await openDoc();
  const p = page.page;
  await p.keyboard.press("r");
  await dragOn(p, [0.1, 0.1], [0.4, 0.3]);
  await page.screenshot("ann-smoke");
  console.log(await records(p));
  expect(page.consoleErrors).toEqual([]);
});
