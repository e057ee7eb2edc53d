// A control is clicked only where it will stay: panels that open or close
// slide their neighbours for a few frames, and a click aimed from a box read
// during that slide lands beside the control. Both engines' harnesses read a
// box through `settled`, which waits until the box stood still across
// consecutive reads a frame or more apart and no finite animation or
// transition runs in the page.

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A box as the page reports it, with whether anything in the page still moves. */
export interface BoxReading extends Box {
  moving: boolean;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const same = (a: Box, b: Box) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

/**
 * Reads `read` until two readings 40 ms apart agree and nothing moves; the
 * last reading after `timeout` (a page that never settles still gets its
 * click, as before).
 */
export async function settled(read: () => Promise<BoxReading>, timeout = 5000): Promise<Box> {
  const deadline = Date.now() + timeout;
  let last = await read();
  for (;;) {
    await sleep(40);
    const now = await read();
    if (!now.moving && !last.moving && same(now, last)) return { x: now.x, y: now.y, width: now.width, height: now.height };
    if (Date.now() > deadline) return { x: now.x, y: now.y, width: now.width, height: now.height };
    last = now;
  }
}

/**
 * The page side of a reading, as the body of a function of one element (the
 * WebDriver form; Playwright passes `readBox`). Spinners run forever and
 * move nothing, so only finite animations count.
 */
export function readBox(el: Element): BoxReading {
  const r = el.getBoundingClientRect();
  const moving = document.getAnimations().some((a) => a.playState === "running" && a.effect?.getComputedTiming().iterations !== Infinity);
  return { x: r.x, y: r.y, width: r.width, height: r.height, moving };
}
