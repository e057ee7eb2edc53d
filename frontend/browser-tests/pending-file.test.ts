import { afterAll, beforeAll, expect, test } from "vitest";
import type { Browser } from "playwright-core";
import { FakeNativePage, launchBrowser, servePage } from "./harness";

let browser: Browser;
let server: Awaited<ReturnType<typeof servePage>>;

beforeAll(async () => {
  server = await servePage();
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  await server?.close();
});

test("the page takes the pending file once and shows its name", async () => {
  const page = new FakeNativePage(await browser.newPage());
  page.handle("take_pending_file", () => "/home/u/Documenti/contratto.pdf");
  await page.open(server.url);
  await expect.poll(() => page.page.getByTestId("pending-file").textContent()).toBe("contratto.pdf");
  expect(page.callsOf("take_pending_file")).toHaveLength(1);
  await page.screenshot("pending-file");
  expect(page.consoleErrors).toEqual([]);
});
