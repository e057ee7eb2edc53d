import { expect, test } from "vitest";
import { FakeNativePage, fakeDocuments, useBrowser } from "./harness";

const env = useBrowser();

test("the pending file is taken once, opened in a tab and page 1 rendered at zoom × 1.5", async () => {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1280, height: 800 } })), {
    "/home/u/Documenti/contratto.pdf": 3,
  });
  page.handle("take_pending_file", () => "/home/u/Documenti/contratto.pdf");
  await page.open(env.url());
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  expect(page.callsOf("take_pending_file")).toHaveLength(1);
  // Asked before the window's first render, so the open runs while it renders.
  expect(page.calls[0]).toMatchObject({ cmd: "take_pending_file" });
  expect(page.callsOf("open_pdf")).toEqual([{ path: "/home/u/Documenti/contratto.pdf" }]);
  expect(page.viewRenders()).toEqual([{ path: "/home/u/Documenti/contratto.pdf", pageIndex: 0, options: { scale: 1.5 } }]);
  expect(await p.getByTestId("title-subtitle").textContent()).toBe("contratto.pdf");
  expect(await p.getByTestId("tab").count()).toBe(1);
  // Italian by default.
  expect(await p.getByTestId("status-page").textContent()).toBe("Pagina 1 / 3");
  expect(await p.getByRole("menuitem", { name: "Visualizza" }).count()).toBe(1);
  await page.screenshot("pending-file");
  expect(page.consoleErrors).toEqual([]);
});

test("the launch document's first frame already shows page 1: its loading line never appears", async () => {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1280, height: 800 } })), {
    "/home/u/Documenti/contratto.pdf": 3,
  });
  page.handle("take_pending_file", () => "/home/u/Documenti/contratto.pdf");
  // Watches every change of the page from its start for the view's loading line.
  await page.page.addInitScript(() => {
    const w = window as unknown as { __loadingSeen: boolean };
    w.__loadingSeen = false;
    new MutationObserver(() => {
      if (document.querySelector("[data-testid=page-loading]")) w.__loadingSeen = true;
    }).observe(document, { childList: true, subtree: true });
  });
  await page.open(env.url());
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  expect(await p.evaluate(() => (window as unknown as { __loadingSeen: boolean }).__loadingSeen)).toBe(false);
  // Its one render is the early one, and the view mounted with it asks no other.
  await p.waitForTimeout(300);
  expect(page.viewRenders()).toEqual([{ path: "/home/u/Documenti/contratto.pdf", pageIndex: 0, options: { scale: 1.5 } }]);
  expect(await p.getByTestId("page-image").getAttribute("data-render-zoom")).toBe("1");
  expect(page.consoleErrors).toEqual([]);
});

test("the page's text face is asked with the page itself, once, so that the first layout already has it", async () => {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage()), { "/home/u/a.pdf": 1 });
  page.handle("take_pending_file", () => "/home/u/a.pdf");
  await page.open(env.url());
  const p = page.page;
  await p.getByTestId("page-image").waitFor();
  const faces = await p.evaluate(() =>
    performance
      .getEntriesByType("resource")
      .filter((e) => /inter-latin-wght-normal.*\.woff2$/.test(e.name))
      .map((e) => (e as PerformanceResourceTiming).initiatorType),
  );
  expect(faces).toEqual(["link"]);
  expect(await p.evaluate(() => document.fonts.check("16px 'Inter Variable'"))).toBe(true);
  expect(page.consoleErrors).toEqual([]);
});

test("without a pending file the page shows its empty state and opens nothing", async () => {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage()), {});
  page.handle("take_pending_file", () => null);
  await page.open(env.url());
  await page.page.getByTestId("empty-state").waitFor();
  expect(page.callsOf("open_pdf")).toEqual([]);
});
