import { afterEach, beforeEach, expect, test, vi } from "vitest";

// Each test gets the module fresh: "shown" is once per page load.
async function load() {
  vi.resetModules();
  return import("./firstPage");
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

test("a menu request before the first page is held back, then sent once more after the dialogs mounted", async () => {
  const m = await load();
  const target = new EventTarget() as unknown as Window;
  m.installFirstActListeners(target);
  const seen: unknown[] = [];
  target.addEventListener("kavro-menu", (e) => seen.push((e as CustomEvent).detail));
  const mounted: boolean[] = [];
  const off = m.subscribeFirstPageShown(() => mounted.push(m.isFirstPageShown()));
  target.dispatchEvent(new CustomEvent("kavro-menu", { detail: "split" }));
  // Not seen by the page yet, but the gate is open and the hosts re-render.
  expect(seen).toEqual([]);
  expect(m.isFirstPageShown()).toBe(true);
  expect(mounted).toEqual([true]);
  vi.runAllTimers();
  expect(seen).toEqual(["split"]);
  // From then on requests pass straight through, once each.
  target.dispatchEvent(new CustomEvent("kavro-menu", { detail: "merge" }));
  expect(seen).toEqual(["split", "merge"]);
  off();
});

test("the user's first press or key shows what waited; a later menu request is not delayed", async () => {
  for (const first of ["pointerdown", "keydown"]) {
    const m = await load();
    const target = new EventTarget() as unknown as Window;
    m.installFirstActListeners(target);
    expect(m.isFirstPageShown()).toBe(false);
    target.dispatchEvent(new Event(first));
    expect(m.isFirstPageShown()).toBe(true);
    const seen: unknown[] = [];
    target.addEventListener("kavro-menu", (e) => seen.push((e as CustomEvent).detail));
    target.dispatchEvent(new CustomEvent("kavro-menu", { detail: "ocr" }));
    expect(seen).toEqual(["ocr"]);
  }
});

test("the first page shown after a frame waits for that frame", async () => {
  const m = await load();
  m.firstPageShownAfterFrame();
  expect(m.isFirstPageShown()).toBe(false);
  vi.runAllTimers();
  expect(m.isFirstPageShown()).toBe(true);
});
