import { expect, test } from "vitest";
import { PNG } from "pngjs";
import { FakeNativePage, useBrowser } from "./harness";

const env = useBrowser();

// The page box's shadow is an image (cheaper to paint than a blurred
// box-shadow); it must look like the three-layer box-shadow it stands for.
test("the page box's shadow draws the three-layer drop shadow, on a dark and on a light ground", async () => {
  const page = new FakeNativePage(await env.browser().newPage({ viewport: { width: 1400, height: 1000 } }));
  page.handle("take_pending_file", () => null);
  await page.open(env.url());
  const p = page.page;
  await p.getByTestId("empty-state").waitFor();
  for (const ground of ["#1e1e1e", "#e8e8e8"]) {
    await p.evaluate((bg) => {
      document.getElementById("chrome-check")?.remove();
      const box = (left: number) => `position:absolute;left:${left}px;top:60px;width:595px;height:842px`;
      const shadow = "0 1px 2px rgba(0,0,0,0.12), 0 4px 10px rgba(0,0,0,0.12), 0 12px 28px rgba(0,0,0,0.16)";
      document.body.insertAdjacentHTML(
        "beforeend",
        `<div id="chrome-check" style="position:fixed;inset:0;z-index:9999;background:${bg}">` +
          `<div style="${box(60)};background:#fff;border-radius:1px;box-shadow:${shadow}"></div>` +
          `<div class="pdf-page-chrome" style="${box(760)}"></div></div>`,
      );
    }, ground);
    // The shadow's image has loaded once the box paints it.
    await p.waitForFunction(() => {
      const url = getComputedStyle(document.querySelector("#chrome-check .pdf-page-chrome")!).borderImageSource.slice(5, -2);
      const img = new Image();
      img.src = url;
      return img.complete && img.naturalWidth > 0;
    });
    await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const shot = PNG.sync.read(await p.screenshot());
    // Everything around and under the two boxes, pixel by pixel.
    let differing = 0;
    let worst = 0;
    for (let y = 10; y < 960; y++)
      for (let x = 10; x < 700; x++) {
        const a = (y * shot.width + x) * 4;
        const b = a + 700 * 4;
        const d = Math.max(...[0, 1, 2].map((c) => Math.abs(shot.data[a + c] - shot.data[b + c])));
        worst = Math.max(worst, d);
        if (d > 3) differing += 1;
      }
    // Only the rounded corners' outer pixels may differ, and by little.
    expect({ ground, differing: differing <= 4, worst: worst <= 16 }).toEqual({ ground, differing: true, worst: true });
    // And there is a shadow: the ground below the box is darker than further away.
    const below = shot.data[((902 + 4) * shot.width + 1000) * 4];
    const far = shot.data[((902 + 60) * shot.width + 1000) * 4];
    expect(far - below).toBeGreaterThan(ground === "#1e1e1e" ? 4 : 20);
  }
  expect(page.consoleErrors).toEqual([]);
});
