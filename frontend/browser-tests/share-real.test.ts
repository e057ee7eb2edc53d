// A shared document arriving as a deep link, end to end: the built page
// against the real command core (loopback bridge, private folders), the
// service API answered by the test. The file lands in the shares folder
// under a safe name, opens, and a second delivery never replaces it.
import { expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Route } from "playwright-core";
import { textPdf } from "./harness";
import { useBridgeWorld } from "./bridge";

const world = useBridgeWorld(["open_pdf", "render_page"], "kavro-share-e2e-");

test.skipIf(world.skipReason !== null)("a share link downloads the document into the shares folder under a safe name and opens it", async () => {
  const start = join(world.dir(), "start.pdf");
  writeFileSync(start, textPdf(["Inizio"]));
  const { bridge, dataDir } = await world.start(start);
  const shared = textPdf(["Documento condiviso"]);
  const page = await world.browser().newPage({ viewport: { width: 1280, height: 800 } });
  const seen: string[] = [];
  await page.route("https://api.kavro.app/**", (route: Route) => {
    const url = route.request().url();
    seen.push(url);
    if (url === "https://api.kavro.app/api/v1/shares/token/abc123") {
      const data = { downloadUrl: "https://api.kavro.app/dl/abc123", title: "Q3: plan/draft?", documentId: "d42" };
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ data }) });
    }
    if (url === "https://api.kavro.app/dl/abc123") return route.fulfill({ status: 200, contentType: "application/pdf", body: shared });
    return route.fulfill({ status: 404, body: "{}" });
  });
  await page.goto(bridge.url);
  await page.getByTestId("page-image").first().waitFor({ timeout: 20_000 });

  const deliver = () =>
    page.evaluate(() =>
      (window as unknown as { __KAVRO_EVENT__: (n: string, p: unknown) => void }).__KAVRO_EVENT__("deep-link", "kavro://share/abc123?utm=x"),
    );
  await deliver();
  const tabs = page.getByTestId("tab");
  await expect.poll(() => tabs.count(), { timeout: 20_000 }).toBe(2);
  expect(await tabs.nth(1).getAttribute("aria-label")).toBe("d42-Q3_ plan_draft_.pdf");
  const folder = join(dataDir, "shares");
  expect(readdirSync(folder)).toEqual(["d42-Q3_ plan_draft_.pdf"]);
  expect(execFileSync("pdftotext", [join(folder, "d42-Q3_ plan_draft_.pdf"), "-"], { encoding: "utf8" })).toContain("Documento condiviso");
  expect(seen[0]).toBe("https://api.kavro.app/api/v1/shares/token/abc123");

  // The same link again: a second copy beside the first, never over it.
  await deliver();
  await expect.poll(() => tabs.count(), { timeout: 20_000 }).toBe(3);
  expect(readdirSync(folder).sort()).toEqual(["d42-Q3_ plan_draft_ (2).pdf", "d42-Q3_ plan_draft_.pdf"]);

  // A refusal of the service shows its own message.
  await page.evaluate(() =>
    (window as unknown as { __KAVRO_EVENT__: (n: string, p: unknown) => void }).__KAVRO_EVENT__("deep-link", "kavro://share/nope"),
  );
  await expect.poll(() => page.getByText("Could not open the shared link").or(page.getByText(/link condiviso/)).count(), { timeout: 10_000 }).toBeGreaterThan(0);
});
