// A control is clicked only where it will stay: panels that open or close
// slide their neighbours for a few frames, and a click aimed from a box read
// during that slide lands beside the control. Both engines' harnesses read a
// box through `waitForStillBox`, run in the page: it answers once the box
// stood still across two animation frames while no finite animation or
// transition ran in the page.

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * Runs in the page (Playwright passes it to `evaluate`, the WebDriver
 * harness sends its source), so it refers to nothing outside itself. Spinners
 * run forever and move nothing: only finite animations count. After 3 s the
 * box is answered as it is (a page that never settles still gets its click,
 * as before), also where the page gets no animation frames.
 */
export function waitForStillBox(el: Element): Promise<Box> {
  return new Promise((resolve) => {
    const read = () => {
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    };
    const moving = () =>
      document.getAnimations().some((a) => a.playState === "running" && a.effect?.getComputedTiming().iterations !== Infinity);
    let last = read();
    let still = 0;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      resolve(read());
    };
    const step = () => {
      if (done) return;
      const now = read();
      const same = now.x === last.x && now.y === last.y && now.width === last.width && now.height === last.height;
      still = same && !moving() ? still + 1 : 0;
      last = now;
      if (still >= 2) finish();
      else requestAnimationFrame(step);
    };
    setTimeout(finish, 3000);
    requestAnimationFrame(step);
  });
}
