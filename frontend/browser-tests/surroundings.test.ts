// Settings, the welcome screen and the update banner against a native side
// played by the test.
import { expect, test } from "vitest";
import { FakeNativePage, fakeDocuments, useBrowser } from "./harness";

const env = useBrowser();

async function openPage(storage: Record<string, string> = {}, docs: Record<string, number> = {}) {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1280, height: 800 } })), docs);
  page.handle("take_pending_file", () => null);
  page.shell("updater", "check", () => ({ available: false }));
  page.handle("list_pdf_files", () => []);
  page.handle("get_home_dir", () => "/home/anna");
  await page.open(env.url(), { "kavro-language": "en", ...storage });
  return page;
}

test("settings are stored when the page opens, applied at once, and applied again at the next start", async () => {
  const page = await openPage();
  const p = page.page;
  // A key pressed before the page has mounted its listeners would be lost.
  await p.getByTestId("empty-state").waitFor();
  await p.keyboard.press("Control+,");
  await p.getByTestId("settings-page").waitFor();
  // Opening stores every setting with its value (the custom accent only once chosen).
  const stored = await p.evaluate(() => ({ ...localStorage }));
  expect(stored).toMatchObject({
    "kavro-accent": "orange",
    "kavro-font-size": "normal",
    "kavro-default-zoom": "100",
    "kavro-show-grid": "true",
    "kavro-recent-limit": "10",
    "kavro-check-updates": "true",
    "kavro-auto-save": "false",
    "kavro-auto-save-interval": "5",
    "kavro-snap-grid": "false",
    "kavro-confirm-overwrite": "true",
  });
  expect(stored["kavro-accent-custom"]).toBeUndefined();
  // The editor's and the saving section's switches write their keys at once.
  const settings = p.getByTestId("settings-page");
  for (const [section, name, key, value] of [
    ["Editor", "Snap to grid", "kavro-snap-grid", "true"],
    ["Saving", "Confirm before overwriting", "kavro-confirm-overwrite", "false"],
  ]) {
    await settings.getByRole("button", { name: section, exact: true }).click();
    await settings.getByRole("switch", { name }).click();
    expect(await p.evaluate((k) => localStorage.getItem(k), key)).toBe(value);
  }
  await settings.getByRole("button", { name: "Appearance", exact: true }).click();

  await p.getByTestId("settings-page").getByRole("button", { name: "Large", exact: true }).first().click();
  expect(await p.evaluate(() => document.documentElement.style.fontSize)).toBe("18.4px");
  await p.getByRole("button", { name: "Teal" }).click();
  expect(await p.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--primary").trim())).toBe("186 65% 30%");
  await p.getByTestId("settings-page").getByRole("button", { name: "Light", exact: true }).click();
  expect(await p.evaluate(() => document.documentElement.classList.contains("light"))).toBe(true);
  await p.getByTestId("settings-page").getByRole("button", { name: "General", exact: true }).click();
  await p.getByRole("combobox", { name: "Language" }).selectOption("de");
  await page.screenshot("settings");

  await p.reload();
  await p.getByTestId("empty-state").waitFor();
  expect(await p.evaluate(() => document.documentElement.style.fontSize)).toBe("18.4px");
  expect(await p.evaluate(() => document.documentElement.style.getPropertyValue("--primary"))).toBe("186 65% 30%");
  expect(await p.evaluate(() => document.documentElement.classList.contains("light"))).toBe(true);
  // The language applies from this start on.
  await p.getByRole("button", { name: "Zuletzt" }).or(p.getByRole("button", { name: /Zuletzt|Letzte/ })).first().waitFor({ timeout: 5000 }).catch(() => undefined);
  expect(await p.evaluate(() => document.documentElement.textContent ?? "")).not.toContain("Recommended tools");
  expect(page.consoleErrors).toEqual([]);
});

test("reset to defaults keeps the theme and starred files", async () => {
  const page = await openPage({ "kavro-accent": "red", "kavro-favorites": '["/d/a.pdf"]' });
  const p = page.page;
  // A key pressed before the page has mounted its listeners would be lost.
  await p.getByTestId("empty-state").waitFor();
  await p.keyboard.press("Control+,");
  await p.getByTestId("settings-page").getByRole("button", { name: "General", exact: true }).click();
  await p.getByRole("button", { name: "Reset to defaults" }).click();
  await p.getByRole("alert").getByRole("button", { name: "Reset to defaults" }).click();
  await p.getByTestId("empty-state").waitFor();
  const stored = await p.evaluate(() => ({ ...localStorage }));
  expect(stored["kavro-accent"]).toBeUndefined();
  expect(stored["kavro-favorites"]).toBe('["/d/a.pdf"]');
});

test("the welcome screen lists recent files up to the limit, marks missing ones, stars, and follows the limit setting", async () => {
  const now = Date.now();
  const recent = Array.from({ length: 8 }, (_, i) => ({ path: `/d/f${i}.pdf`, name: `f${i}.pdf`, openedAt: now - i * 3_600_000 }));
  const page = await openPage(
    { "kavro-app-state": JSON.stringify({ state: { recentFiles: recent }, version: 0 }), "kavro-recent-limit": "5" },
    Object.fromEntries(recent.map((r) => [r.path, 2])),
  );
  page.handle("list_pdf_files", () => recent.filter((r) => r.path !== "/d/f1.pdf").map((r) => ({ name: r.name, path: r.path, is_dir: false })));
  const p = page.page;
  const rows = p.getByTestId("recent-row");
  await expect.poll(() => rows.count()).toBe(5);
  await expect.poll(() => p.getByTestId("missing-file").count()).toBe(1);
  // A missing file is marked and not opened.
  expect(await rows.nth(1).getAttribute("aria-disabled")).toBe("true");
  await rows.nth(1).click({ force: true });
  expect(page.callsOf("open_pdf")).toEqual([]);
  await rows.nth(2).hover();
  await rows.nth(2).getByRole("button", { name: "Star or unstar" }).click();
  await p.getByRole("button", { name: /^Starred/ }).click();
  await expect.poll(() => rows.count()).toBe(1);
  await p.getByRole("button", { name: /^Recent/ }).click();
  await p.evaluate(() => window.dispatchEvent(new CustomEvent("kavro-settings-changed", { detail: { key: "kavro-recent-limit", value: "20" } })));
  await expect.poll(() => rows.count()).toBe(8);
  await rows.nth(0).click();
  await expect.poll(() => page.callsOf("open_pdf")).toEqual([{ path: "/d/f0.pdf" }]);
  await p.getByTestId("page-image").first().waitFor();
});

test("the welcome screen greys out a listed file whose name cannot be opened, and opens the others", async () => {
  const page = await openPage({}, { "/home/anna/Downloads/ok.pdf": 1 });
  // The native listing marks a name it had to repair: no path leads to that file.
  page.handle("list_pdf_files", () => [
    { name: "caf\uFFFD.pdf", path: "/home/anna/Downloads/caf\uFFFD.pdf", is_dir: false, openable: false },
    { name: "ok.pdf", path: "/home/anna/Downloads/ok.pdf", is_dir: false, openable: true },
  ]);
  const p = page.page;
  await p.getByRole("button", { name: "My computer" }).click();
  const rows = p.getByTestId("recent-row");
  await expect.poll(() => rows.count()).toBe(2);
  const bad = rows.filter({ hasText: "caf\uFFFD.pdf" });
  const good = rows.filter({ hasText: "ok.pdf" });
  expect(await bad.getByTestId("unopenable-file").textContent()).toBe(" — The file name cannot be read: rename the file to open it");
  expect(await good.getByTestId("unopenable-file").count()).toBe(0);
  expect(await bad.getAttribute("aria-disabled")).toBe("true");
  expect(await good.getAttribute("aria-disabled")).toBeNull();
  expect(await bad.evaluate((el) => getComputedStyle(el).opacity)).toBe("0.5");
  // Neither a click nor the keyboard asks the native side to open it.
  await bad.click({ force: true });
  await bad.focus();
  await p.keyboard.press("Enter");
  await p.keyboard.press(" ");
  expect(page.callsOf("open_pdf")).toEqual([]);
  expect(await p.getByTestId("empty-state").count()).toBe(1);
  await good.click();
  await expect.poll(() => page.callsOf("open_pdf")).toEqual([{ path: "/home/anna/Downloads/ok.pdf" }]);
  await p.getByTestId("page-image").first().waitFor();
  expect(page.consoleErrors).toEqual([]);
});

test("the welcome screen's drop zone opens a dropped PDF once", async () => {
  const page = await openPage({}, { "/home/anna/Downloads/x.pdf": 1 });
  const p = page.page;
  await p.getByRole("button", { name: "My computer" }).click();
  const zone = p.getByTestId("drop-zone");
  await zone.waitFor();
  await zone.evaluate((el) => {
    const file = new File(["%PDF-1.7"], "x.pdf", { type: "application/pdf" });
    Object.defineProperty(file, "path", { value: "/home/anna/Downloads/x.pdf" });
    const data = new DataTransfer();
    data.items.add(file);
    el.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  await p.getByTestId("page-image").first().waitFor();
  expect(await p.getByTestId("tab").count()).toBe(1);
});

test("the welcome card for a certificate signature opens the certificate dialog on the chosen file", async () => {
  const page = await openPage({}, { "/d/contratto.pdf": 1 });
  page.shell("dialog", "open", () => "/d/contratto.pdf");
  const p = page.page;
  await p.getByTestId("action-open-sign").click();
  await p.getByTestId("x509-dialog").waitFor({ timeout: 10_000 });
  expect(page.callsOf("open_pdf")).toEqual([{ path: "/d/contratto.pdf" }]);
  expect(await p.getByTestId("tab").textContent()).toContain("contratto.pdf");
  // Not the drawn-signature tool.
  expect(await p.evaluate(() => localStorage.getItem("kavro-annotation-preferences") ?? "")).not.toContain('"activeTool":"signature"');
});

test("the update banner goes from available through the download to ready; a manual check says up to date", async () => {
  const page = await openPage();
  const p = page.page;
  let available = true;
  page.shell("updater", "check", () => (available ? { available: true, version: "0.3.0", body: "Notes" } : { available: false }));
  let finish!: () => void;
  page.shell("updater", "download_and_install", () => new Promise<null>((resolve) => (finish = () => resolve(null))));
  await p.evaluate(() => window.dispatchEvent(new CustomEvent("kavro-check-updates-now")));
  const banner = p.getByTestId("update-banner");
  await expect.poll(() => banner.textContent()).toContain("Update available — Version 0.3.0");
  await banner.getByRole("button", { name: "Install" }).click();
  await expect.poll(() => page.callsOf("download_and_install").length + page.calls.filter((c) => c.cmd === "download_and_install").length).toBeGreaterThan(0);
  await page.emit("updater://progress", { event: "Started", data: {} });
  await expect.poll(() => banner.textContent()).toContain("Downloading the update…");
  expect(await banner.textContent()).not.toContain("%");
  await page.emit("updater://progress", { event: "Started", data: { contentLength: 200 } });
  await page.emit("updater://progress", { event: "Progress", data: { chunkLength: 50 } });
  await expect.poll(() => banner.textContent()).toContain("25%");
  await page.emit("updater://progress", { event: "Finished" });
  finish();
  await expect.poll(() => banner.textContent()).toContain("Version 0.3.0 is ready");
  await page.screenshot("update-ready");

  available = false;
  await p.evaluate(() => window.dispatchEvent(new CustomEvent("kavro-check-updates-now")));
  await expect.poll(() => banner.textContent()).toContain("Kavro is up to date.");
  await banner.getByRole("button", { name: "Close" }).click();
  await expect.poll(() => banner.count()).toBe(0);
});

test("with automatic checks off, no check runs at start", async () => {
  const page = await openPage({ "kavro-check-updates": "false" });
  await page.page.getByTestId("empty-state").waitFor();
  await page.page.waitForTimeout(300);
  expect(page.calls.filter((c) => c.shell === "updater")).toEqual([]);
});
