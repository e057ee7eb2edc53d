// The assistant's homes against a native side played by the test and the
// service API answered by the test (the page's real origin, intercepted).
import { expect, test } from "vitest";
import type { Page, Route } from "playwright-core";
import { FakeNativePage, fakeDocuments, useBrowser, settledBox } from "./harness";

const env = useBrowser();
const API = "https://api.kavro.app";
const USER = JSON.stringify({ state: { user: { id: "u1", email: "anna@example.it" } }, version: 0 });

function sse(events: unknown[]): string {
  return events.map((e) => `data: ${JSON.stringify(e)}\n`).join("");
}

async function serveChat(p: Page, answer: (body: Record<string, unknown>) => { status?: number; body: string }) {
  const requests: Record<string, unknown>[] = [];
  await p.route(`${API}/api/v1/ai/models`, (route: Route) =>
    route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ data: [] }) }),
  );
  await p.route(`${API}/api/v1/ai/chat`, (route: Route) => {
    const body = JSON.parse(route.request().postData() ?? "{}") as Record<string, unknown>;
    requests.push(body);
    const a = answer(body);
    return route.fulfill({
      status: a.status ?? 200,
      headers: { "Content-Type": "text/event-stream", "Access-Control-Allow-Origin": "*" },
      body: a.body,
    });
  });
  return requests;
}

type Answer = Parameters<typeof serveChat>[1];

async function openSignedIn(answer: Answer, pages = 3, theme?: "dark" | "light") {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1400, height: 900 } })), {
    "/d/contratto.pdf": pages,
  });
  const requests = await serveChat(page.page, answer);
  page.handle("take_pending_file", () => "/d/contratto.pdf");
  page.handle("get_access_token", () => "test-token");
  page.handle("extract_document_pages", (a) => {
    const r = a.request as { page_from: number; page_to: number };
    return Array.from({ length: r.page_to - r.page_from }, (_, k) => ({ page_index: r.page_from + k, text: `pagina ${r.page_from + k + 1}`, char_count: 8 }));
  });
  const state = theme ? JSON.stringify({ state: { user: JSON.parse(USER).state.user, theme }, version: 0 }) : USER;
  await page.open(env.url(), { "kavro-app-state": state, "kavro-language": "en" });
  await page.page.getByTestId("page-image").first().waitFor();
  return { page, requests };
}

const composer = (p: Page) => p.locator("[data-testid=ai-dock] textarea[data-kavro-ai-composer]");

test("the dock streams an answer, resizes within its limits and keeps the conversation apart from the full view", async () => {
  const { page, requests } = await openSignedIn(() => ({
    body: sse([{ type: "delta", text: "Il canone è " }, { type: "delta", text: "**mille euro**." }, { type: "done", reply: "Il canone è **mille euro**." }]),
  }));
  const p = page.page;
  await composer(p).fill("Quanto è il canone?");
  await composer(p).press("Enter");
  const answer = p.getByTestId("assistant-message").last();
  await expect.poll(() => answer.locator("strong").textContent()).toBe("mille euro");
  expect(requests[0]).toMatchObject({ locale: "en", mode: "agent" });
  expect(String(requests[0].context)).toContain("Document: contratto.pdf");
  await expect.poll(() => p.getByTestId("ai-context-strip").textContent()).toBe("1 page in context of 3");

  const dock = p.getByTestId("ai-dock");
  const handle = dock.getByRole("separator");
  const box = await settledBox(handle);
  await p.mouse.move(box.x + 2, box.y + 100);
  await p.mouse.down();
  await p.mouse.move(box.x - 500, box.y + 100, { steps: 5 });
  await p.mouse.up();
  await expect.poll(async () => Math.round((await settledBox(dock)).width)).toBe(620);

  // The full view has its own conversations; the dock's stays.
  await p.getByRole("menuitem", { name: "View" }).click();
  await p.getByRole("menuitem", { name: "AI assistant (full page)" }).click();
  const full = p.getByTestId("ai-full-view");
  await full.waitFor();
  expect(await full.getByTestId("assistant-message").count()).toBe(0);
  await full.getByRole("button", { name: "Back to PDF" }).click();
  await expect.poll(() => p.getByTestId("ai-dock").getByTestId("assistant-message").count()).toBe(1);
  const stored = await p.evaluate(() => localStorage.getItem("kavro_ai_dock_conversations"));
  expect(stored).toContain("Quanto è il canone?");
  expect(await p.evaluate(() => localStorage.getItem("kavro_ai_full_conversations"))).not.toContain("canone");
  await page.screenshot("ai-dock");
  expect(page.consoleErrors).toEqual([]);
});

test("raw HTML and unsafe links from the model are shown as text, never as markup or links", async () => {
  const reply =
    'Ecco <img src=x onerror="window.__pwned=1"> e <b>grassetto</b> [clicca](javascript:window.__pwned=2) [sito](https://example.org) [pagina](/page/2)';
  const { page } = await openSignedIn(() => ({ body: sse([{ type: "done", reply }]) }));
  const p = page.page;
  await composer(p).fill("ciao");
  await composer(p).press("Enter");
  const answer = p.getByTestId("assistant-message").last();
  await expect.poll(() => answer.textContent()).toContain("clicca");
  expect(await answer.locator("img, b, script").count()).toBe(0);
  const hrefs = await answer.locator("a").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
  expect(hrefs).toEqual(["https://example.org", "/page/2"]);
  expect(await p.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  // An in-page link moves the viewer, it never navigates the window.
  await answer.locator("a", { hasText: "pagina" }).click();
  await expect.poll(() => p.getByTestId("status-page").textContent()).toBe("Page 2 / 3");
  expect(p.url()).toContain("index.html");
});

test("a service error reads its own text; a critical tool asks, and stop while it asks ends the turn", async () => {
  let call = 0;
  const { page } = await openSignedIn(() => {
    call++;
    if (call === 1) return { status: 429, body: "{}" };
    return {
      body: sse([
        { type: "delta", text: "Ruoto la pagina 2." },
        { type: "done", pendingClientCalls: [{ id: "c1", name: "rotate_pages", arguments: '{"pages":[2],"degrees":90}' }], continuation: { k: 1 } },
      ]),
    };
  });
  const p = page.page;
  await composer(p).fill("ruota");
  await composer(p).press("Enter");
  await expect.poll(() => p.getByRole("alert").last().textContent()).toContain("Too many requests. Wait a moment and try again.");

  await composer(p).fill("ruota la pagina 2");
  await composer(p).press("Enter");
  const card = p.getByRole("alertdialog");
  await expect.poll(() => card.textContent()).toContain("Rotate pages 2 by 90 degrees?");
  expect(await card.textContent()).toContain("CRITICAL");
  await p.getByRole("button", { name: "Stop generation" }).click();
  await expect.poll(() => card.count()).toBe(0);
  expect(page.callsOf("rotate_page")).toEqual([]);
  await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("Ruoto la pagina 2.");
  expect(call).toBe(2);
});

test("signed out, both homes ask to sign in and start the browser sign-in", async () => {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage()), { "/d/a.pdf": 1 });
  page.handle("take_pending_file", () => "/d/a.pdf");
  page.handle("start_login", () => null);
  await page.open(env.url(), { "kavro-language": "en" });
  const dock = page.page.getByTestId("ai-dock");
  await dock.getByRole("button", { name: "Sign in with Mervane" }).click();
  await expect.poll(() => dock.textContent()).toContain("Finish signing in from your browser");
  expect(page.callsOf("start_login")).toHaveLength(1);
  await page.page.evaluate(() => window.dispatchEvent(new CustomEvent("kavro-auth-error", { detail: "Accesso negato" })));
  await expect.poll(() => dock.getByRole("alert").textContent()).toBe("Accesso negato");
});

/** WCAG contrast ratio of two computed "rgb(...)" colours. */
function contrast(a: string, b: string): number {
  const lum = (c: string) => {
    const [r, g, bl] = (c.match(/[\d.]+/g) ?? []).slice(0, 3).map((v) => {
      const s = Number(v) / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test.each(["dark", "light"] as const)(
  "%s theme: a cut answer is dropped, its error is readable and retry sends the question again",
  async (theme) => {
    let call = 0;
    const { page, requests } = await openSignedIn(() => {
      call++;
      // The first answer stops before its closing event.
      if (call === 1) return { body: sse([{ type: "delta", text: "Il canone è di" }]) };
      return { body: sse([{ type: "done", reply: "Il canone è di mille euro." }]) };
    }, 3, theme);
    const p = page.page;
    await composer(p).fill("Quanto è il canone?");
    await composer(p).press("Enter");
    const strip = p.getByTestId("ai-error");
    await expect.poll(() => strip.textContent()).toContain("The answer was interrupted before it was complete.");
    expect(await p.getByTestId("assistant-message").count()).toBe(0);
    const colours = await strip.evaluate((el) => {
      const style = getComputedStyle(el);
      return { fg: style.color, bg: style.backgroundColor };
    });
    expect(contrast(colours.fg, colours.bg)).toBeGreaterThanOrEqual(4.5);
    await page.screenshot(`ai-error-${theme}`);

    await strip.getByRole("button", { name: "Regenerate" }).click();
    await expect.poll(() => p.getByTestId("assistant-message").last().textContent()).toContain("mille euro");
    expect(await strip.count()).toBe(0);
    expect(requests[1].messages).toEqual([{ role: "user", content: "Quanto è il canone?" }]);
  },
);

test("the dock's full-width toggle widens the dock, and leaving it gives the width back", async () => {
  const { page } = await openSignedIn(() => ({ body: sse([{ type: "done", reply: "ok" }]) }));
  const p = page.page;
  const dock = p.getByTestId("ai-dock");
  const width = async () => Math.round((await settledBox(dock)).width);
  await expect.poll(width).toBe(360);
  await dock.getByRole("button", { name: "Enter fullscreen" }).click();
  await expect.poll(width).toBe(620);
  expect(await dock.textContent()).toContain("Fullscreen mode");
  await dock.getByRole("button", { name: "Exit fullscreen" }).click();
  await expect.poll(width).toBe(360);
});
