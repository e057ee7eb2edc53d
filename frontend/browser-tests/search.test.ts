// The search strip against a native side played by the test: query, result
// list, stepping across pages, the painted rectangles, modes and closing.
import { expect, test } from "vitest";
import { FakeNativePage, fakeDocuments, useBrowser } from "./harness";

const env = useBrowser();
const PATH = "/d/contratto.pdf";

// Two hits on page 1, one on page 3; the third snippet carries markup-like text.
const RESULTS = [
  { page_index: 0, snippet: "però è già la firma del cliente", match_start: 17, match_len: 5 },
  { page_index: 0, snippet: "seconda firma", match_start: 8, match_len: 5 },
  { page_index: 2, snippet: "<b>firma</b> finale", match_start: 3, match_len: 5 },
];
const RECTS: Record<number, { left: number; top: number; right: number; bottom: number }[]> = {
  0: [
    { left: 72, top: 770, right: 140, bottom: 750 },
    { left: 200, top: 500, right: 260, bottom: 480 },
  ],
  2: [{ left: 100, top: 300, right: 160, bottom: 280 }],
};

async function openSearchPage() {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1280, height: 800 } })), { [PATH]: 3 });
  page.handle("take_pending_file", () => PATH);
  page.handle("search_pdf", (args) => (String(args.query).includes("firma") ? RESULTS : []));
  page.handle("get_search_rects", (args) => RECTS[Number(args.pageIndex)] ?? []);
  await page.open(env.url());
  await page.page.getByTestId("page-image").waitFor();
  return page;
}

test("a query lists its hits, steps through them across pages and paints the current page's rectangles", async () => {
  const page = await openSearchPage();
  const p = page.page;
  const input = p.getByTestId("search-input");

  await p.keyboard.press("Control+f");
  await input.waitFor();
  await expect.poll(() => input.evaluate((el) => el === document.activeElement)).toBe(true);
  expect(await input.getAttribute("placeholder")).toBe("Cerca nel documento…");

  // A burst of typing sends one command, with the text as typed.
  await input.pressSequentially(" firma", { delay: 20 });
  await p.getByTestId("search-results").waitFor();
  expect(page.callsOf("search_pdf")).toEqual([{ path: PATH, query: " firma", mode: "contains" }]);
  expect(await p.getByTestId("search-counter").textContent()).toBe("1 / 3");
  expect(await p.getByTestId("search-result").allTextContents()).toEqual([
    "p. 1però è già la firma del cliente",
    "p. 1seconda firma",
    "p. 3<b>firma</b> finale",
  ]);
  // The marks cover exactly the match, accents before it included; markup stays text.
  expect(await p.getByTestId("search-match").allTextContents()).toEqual(["firma", "firma", "firma"]);
  expect(await p.getByTestId("search-results").locator("b").count()).toBe(0);

  // Page 1's two rectangles, placed from PDF points (y upwards) at zoom 1.
  const highlights = p.getByTestId("search-highlight");
  await expect.poll(() => highlights.count()).toBe(2);
  const first = await highlights.nth(0).evaluate((el) => [el.style.left, el.style.top, el.style.width, el.style.height, el.style.outlineStyle]);
  expect(first).toEqual(["71px", "71px", "70px", "22px", "solid"]);
  expect(await highlights.nth(1).evaluate((el) => el.style.outlineStyle)).toBe("");
  await page.screenshot("search-page-1");

  // Enter steps to the second hit on the same page, then to page 3.
  await input.press("Enter");
  expect(await p.getByTestId("search-counter").textContent()).toBe("2 / 3");
  await expect.poll(() => highlights.nth(1).evaluate((el) => el.style.outlineStyle)).toBe("solid");
  expect(await highlights.nth(0).evaluate((el) => el.style.outlineStyle)).toBe("");
  await input.press("Enter");
  await expect.poll(() => p.getByTestId("page-caption").textContent()).toBe("3 / 3");
  await expect.poll(() => highlights.count()).toBe(1);
  expect(await p.getByTestId("search-result").nth(2).getAttribute("aria-current")).toBe("true");
  // Wrapping both ways.
  await input.press("Enter");
  await expect.poll(() => p.getByTestId("page-caption").textContent()).toBe("1 / 3");
  expect(await p.getByTestId("search-counter").textContent()).toBe("1 / 3");
  await input.press("Shift+Enter");
  await expect.poll(() => p.getByTestId("page-caption").textContent()).toBe("3 / 3");
  expect(await p.getByTestId("search-counter").textContent()).toBe("3 / 3");

  // A click on a row goes to that hit.
  await p.getByTestId("search-result").nth(1).click();
  await expect.poll(() => p.getByTestId("page-caption").textContent()).toBe("1 / 3");
  expect(await p.getByTestId("search-counter").textContent()).toBe("2 / 3");
  expect(page.consoleErrors).toEqual([]);
});

test("a new mode empties the results and searches again; short queries and failures show no results", async () => {
  const page = await openSearchPage();
  const p = page.page;
  await p.getByRole("button", { name: "Cerca", exact: true }).click();
  const input = p.getByTestId("search-input");
  await input.fill("firma");
  await p.getByTestId("search-results").waitFor();

  // The search waits after a mode change: the list is gone before the command goes.
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  page.handle("search_pdf", async () => {
    await held;
    throw { kind: "pdf", code: "invalid_regex", message: "Espressione regolare non valida" };
  });
  await p.getByTestId("search-mode-regex").click();
  expect(await p.getByTestId("search-results").count()).toBe(0);
  expect(await p.getByTestId("search-mode-regex").getAttribute("aria-pressed")).toBe("true");
  expect(await p.getByTestId("search-mode-contains").textContent()).toBe(".*");
  await expect.poll(() => page.callsOf("search_pdf").length).toBe(2);
  expect(page.callsOf("search_pdf")[1]).toEqual({ path: PATH, query: "firma", mode: "regex" });
  release();
  await expect.poll(() => p.getByTestId("search-counter").textContent()).toBe("Nessun risultato");
  expect(await p.getByTestId("search-prev").isDisabled()).toBe(true);
  expect(await p.getByTestId("search-next").isDisabled()).toBe(true);

  // One letter between blanks: no command, yet the text is long enough for "no results".
  await input.fill(" a ");
  await p.waitForTimeout(450);
  expect(page.callsOf("search_pdf")).toHaveLength(2);
  expect(await p.getByTestId("search-counter").textContent()).toBe("Nessun risultato");
  expect(await p.getByTestId("search-highlight").count()).toBe(0);
  expect(page.consoleErrors).toEqual([]);
});

test("an older answer that arrives after a newer one is dropped; Escape closes the strip and its highlights; the View menu reopens it", async () => {
  const page = await openSearchPage();
  const p = page.page;
  let release!: () => void;
  const held = new Promise<void>((r) => (release = r));
  page.handle("search_pdf", async (args) => {
    if (args.query === "vecchio") {
      await held;
      return [{ page_index: 1, snippet: "vecchio", match_start: 0, match_len: 7 }];
    }
    return RESULTS;
  });
  await p.keyboard.press("Control+f");
  const input = p.getByTestId("search-input");
  await input.fill("vecchio");
  await expect.poll(() => page.callsOf("search_pdf").length).toBe(1);
  await input.fill("firma");
  await expect.poll(() => p.getByTestId("search-result").count()).toBe(3);
  release();
  await p.waitForTimeout(100);
  expect(await p.getByTestId("search-result").count()).toBe(3);
  await expect.poll(() => p.getByTestId("search-highlight").count()).toBe(2);

  await input.press("Escape");
  expect(await p.getByTestId("search-highlight").count()).toBe(0);
  await expect.poll(() => p.getByTestId("search-bar").count()).toBe(0);
  expect(await p.getByRole("button", { name: "Cerca", exact: true }).getAttribute("aria-pressed")).toBe("false");
  // The View menu opens it again, focused, with the query kept.
  await p.getByRole("menubar").getByRole("menuitem", { name: "Visualizza" }).click();
  await p.getByRole("menuitem", { name: /^Cerca/ }).click();
  await expect.poll(() => input.evaluate((el) => el === document.activeElement)).toBe(true);
  expect(await input.inputValue()).toBe("firma");
  await expect.poll(() => p.getByTestId("search-highlight").count()).toBe(2);
  expect(page.consoleErrors).toEqual([]);
});
