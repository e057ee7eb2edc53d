// The annotation layer, toolbar, properties panel and signature dialog in the
// built page, against a native side played by the test. What a gesture made
// is read where the user's work goes: the record the page sends to
// flatten_annotations on save, and the drawing on screen.
import { expect, test } from "vitest";
import type { Page } from "playwright-core";
import { FakeNativePage, fakeDocuments, solidPng, useBrowser, settledBox } from "./harness";

const env = useBrowser();
type Sent = Record<string, unknown> & { type: string; x: number; y: number; width: number; height: number };

async function openDoc(docs: Record<string, number> = { "/d/doc.pdf": 2 }, storage: Record<string, string> = {}) {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1700, height: 1000 } })), docs);
  page.handle("take_pending_file", () => Object.keys(docs)[0]);
  page.handle("flatten_annotations", () => null);
  await page.open(env.url(), storage);
  await page.page.getByTestId("page-image").waitFor();
  return page;
}

/** The screen point of a page fraction on the shown page. */
async function at(p: Page, fx: number, fy: number) {
  const box = await settledBox(p.getByTestId("annotation-layer").first());
  return { x: box.x + fx * box.width, y: box.y + fy * box.height };
}
/** A screen point as a page fraction. */
async function fractionOf(p: Page, x: number, y: number) {
  const box = await settledBox(p.getByTestId("annotation-layer").first());
  return { x: (x - box.x) / box.width, y: (y - box.y) / box.height };
}

async function path(p: Page, points: [number, number][], opts: { shift?: boolean } = {}) {
  const screen = await Promise.all(points.map(([x, y]) => at(p, x, y)));
  await p.mouse.move(screen[0].x, screen[0].y);
  if (opts.shift) await p.keyboard.down("Shift");
  await p.mouse.down();
  for (const s of screen.slice(1)) await p.mouse.move(s.x, s.y, { steps: 4 });
  await p.mouse.up();
  if (opts.shift) await p.keyboard.up("Shift");
}
const drag = (p: Page, from: [number, number], to: [number, number], opts: { shift?: boolean } = {}) => path(p, [from, to], opts);

async function click(p: Page, fx: number, fy: number) {
  const s = await at(p, fx, fy);
  await p.mouse.click(s.x, s.y);
}

/** Saves and answers the records sent to flatten_annotations. */
async function saved(page: FakeNativePage): Promise<Sent[]> {
  const before = page.callsOf("flatten_annotations").length;
  await page.page.getByTestId("save").click();
  await expect.poll(() => page.callsOf("flatten_annotations").length).toBe(before + 1);
  return page.callsOf("flatten_annotations")[before].annotations as Sent[];
}

async function menu(p: Page, top: string, item: string, sub?: string) {
  await p.getByRole("menuitem", { name: top, exact: true }).click();
  if (sub) await p.getByRole("menuitem", { name: sub, exact: true }).hover();
  await p.getByRole("menuitem", { name: item, exact: true }).click();
}

const near = (a: number, b: number, tol = 0.004) => expect(Math.abs(a - b), `${a} ≈ ${b}`).toBeLessThanOrEqual(tol);
const drawn = (p: Page, type: string) => p.locator(`[data-annotation-type="${type}"]`);

test("every tool makes its record from its gesture, and the file is sent what flattening draws from", async () => {
  const page = await openDoc();
  const p = page.page;

  await p.keyboard.press("h");
  await drag(p, [0.05, 0.05], [0.3, 0.08]);
  await menu(p, "Annotazioni", "Sottolinea");
  await drag(p, [0.05, 0.1], [0.3, 0.13]);
  await menu(p, "Annotazioni", "Barrato");
  await drag(p, [0.05, 0.15], [0.3, 0.18]);

  await p.keyboard.press("p");
  await path(p, [
    [0.05, 0.25],
    [0.15, 0.3],
    [0.25, 0.25],
  ]);
  await p.keyboard.press("a");
  await drag(p, [0.3, 0.45], [0.05, 0.35]);
  await p.keyboard.press("l");
  await drag(p, [0.35, 0.35], [0.55, 0.45]);

  // Shapes from the picker: rectangle, ellipse, a preset outline; then a custom outline.
  for (const [shape, from, to] of [
    ["rectangle", [0.05, 0.5], [0.25, 0.6]],
    ["ellipse", [0.3, 0.5], [0.5, 0.6]],
    ["triangle", [0.55, 0.5], [0.75, 0.6]],
  ] as const) {
    await p.getByTestId("tool-shapes").click();
    await p.getByTestId(`shape-${shape}`).click();
    await drag(p, [...from], [...to]);
  }
  await p.getByTestId("tool-shapes").click();
  // The picker opens beside its button, level with it.
  const button = await settledBox(p.getByTestId("tool-shapes"));
  const picker = await settledBox(p.getByTestId("shape-picker"));
  expect(Math.abs(picker.y - button.y)).toBeLessThanOrEqual(1);
  expect(picker.x - (button.x + button.width)).toBeGreaterThanOrEqual(4);
  expect(picker.x - (button.x + button.width)).toBeLessThanOrEqual(16);
  await p.getByTestId("shape-draw-custom").click();
  for (const [x, y] of [
    [0.8, 0.5],
    [0.95, 0.55],
  ])
    await click(p, x, y);
  await p.waitForTimeout(400);
  // The last point twice in quick succession closes the shape.
  const last = await at(p, 0.85, 0.62);
  await p.mouse.dblclick(last.x, last.y);
  await p.getByTestId("save-shape-prompt").waitFor();
  await p.keyboard.type("Scudo");
  await p.keyboard.press("Enter");
  await p.getByTestId("save-shape-prompt").waitFor({ state: "detached" });

  await p.keyboard.press("n");
  await click(p, 0.6, 0.05);
  await p.keyboard.press("Escape");
  await p.keyboard.press("t");
  await click(p, 0.6, 0.3);
  // The text box takes the keys: letters type, they do not change the tool.
  await p.getByTestId("text-editor").waitFor();
  await p.keyboard.type("Prova hlt");
  await p.keyboard.press("Escape");

  await p.keyboard.press("r");
  await drag(p, [0.6, 0.7], [0.9, 0.8]);
  await p.keyboard.press("s");
  await drag(p, [0.05, 0.7], [0.35, 0.8]);
  const pad = p.getByTestId("signature-pad");
  await pad.waitFor();
  const pb = await settledBox(pad);
  await p.mouse.move(pb.x + 40, pb.y + 60);
  await p.mouse.down();
  await p.mouse.move(pb.x + 200, pb.y + 30, { steps: 5 });
  await p.mouse.move(pb.x + 350, pb.y + 80, { steps: 5 });
  await p.mouse.up();
  await p.getByTestId("signature-submit").click();
  await pad.waitFor({ state: "detached" });
  await page.screenshot("annotations-every-tool");

  const sent = await saved(page);
  const of = (type: string) => sent.filter((r) => r.type === type);
  expect(sent.map((r) => r.type).sort()).toEqual(
    ["arrow", "ellipse", "freehand", "highlight", "line", "polygon", "polygon", "rectangle", "redact", "signature", "sticky-note", "strikethrough", "text", "underline"].sort(),
  );
  for (const r of sent) expect(r.page_index).toBe(0);
  const [hl] = of("highlight");
  near(hl.x, 0.05);
  near(hl.width, 0.25);
  expect(hl.opacity).toBe(0.35);
  // Widths in PDF points: the default 2 render pixels at zoom 1.
  const [arrow] = of("arrow");
  expect(arrow.stroke_width).toBeCloseTo(2 / 1.5, 3);
  near((arrow.start_point as number[])[0], 0.3);
  near((arrow.start_point as number[])[1], 0.45);
  near((arrow.end_point as number[])[0], 0.05);
  near((arrow.end_point as number[])[1], 0.35);
  const [line] = of("line");
  near((line.end_point as number[])[0], 0.55);
  const [free] = of("freehand");
  expect((free.points as number[][]).length).toBeGreaterThanOrEqual(3);
  near((free.points as number[][])[0][0], 0.05);
  const [tri, custom] = of("polygon");
  expect(tri.points).toHaveLength(3);
  near((tri.points as number[][])[0][0], 0.65);
  near((tri.points as number[][])[0][1], 0.5);
  expect(custom.points).toHaveLength(3);
  near((custom.points as number[][])[1][0], 0.95);
  expect(of("text")[0].text).toBe("Prova hlt");
  expect(of("text")[0].font_size).toBe(10);
  expect(of("redact")[0].opacity).toBe(0.4);
  const [sig] = of("signature");
  near(sig.x, 0.05);
  near(sig.height, 0.1);
  expect(String(sig.signature_data)).toMatch(/^data:image\/png;base64,/);
  expect(of("sticky-note")[0].width).toBe(0.15);
  // The custom outline was kept as a shape of the user's.
  const shapes = JSON.parse((await p.evaluate(() => localStorage.getItem("kavro_custom_shapes")))!) as { name: string }[];
  expect(shapes.map((s) => s.name)).toEqual(["Scudo"]);
  expect(page.consoleErrors).toEqual([]);
});

test("Shift squares a shape and snaps a line to 45 degrees; tiny drags make nothing", async () => {
  const page = await openDoc();
  const p = page.page;
  await p.keyboard.press("l");
  // 30 degrees above the horizontal on screen.
  const box = await settledBox(p.getByTestId("annotation-layer"));
  const len = 200;
  const end: [number, number] = [0.1 + (len * Math.cos(Math.PI / 6)) / box.width, 0.5 - (len * Math.sin(Math.PI / 6)) / box.height];
  await drag(p, [0.1, 0.5], end, { shift: true });
  await p.getByTestId("tool-shapes").click();
  await p.getByTestId("shape-rectangle").click();
  await drag(p, [0.5, 0.5], [0.8, 0.6], { shift: true });
  await click(p, 0.3, 0.8);
  const sent = await saved(page);
  expect(sent.map((r) => r.type)).toEqual(["line", "rectangle"]);
  const e = sent[0].end_point as number[];
  const dx = (e[0] - 0.1) * box.width;
  const dy = (0.5 - e[1]) * box.height;
  expect(Math.abs(dx - dy)).toBeLessThan(2);
  expect(Math.hypot(dx, dy)).toBeCloseTo(len, -1);
  expect(Math.abs(sent[1].width * box.width - sent[1].height * box.height)).toBeLessThan(2);
});

test("a record is selected, moved within the page and resized from each handle without sliding or turning inside out", async () => {
  const page = await openDoc();
  const p = page.page;
  await p.getByTestId("tool-shapes").click();
  await p.getByTestId("shape-rectangle").click();
  await drag(p, [0.3, 0.3], [0.5, 0.4]);
  await p.keyboard.press("v");
  const rect = drawn(p, "rectangle").locator("rect").first();
  const outline = async () => {
    const b = await settledBox(p.getByTestId("selection").locator("rect").nth(1));
    const tl = await fractionOf(p, b.x, b.y);
    const br = await fractionOf(p, b.x + b.width, b.y + b.height);
    return { x: tl.x, y: tl.y, width: br.x - tl.x, height: br.y - tl.y };
  };
  // A press on the border selects it; the panel opens with its type.
  const edge = await at(p, 0.4, 0.3);
  await p.mouse.click(edge.x, edge.y);
  await expect.poll(() => p.getByTestId("properties-title").textContent()).toBe("Rettangolo");
  await rect.waitFor();

  // Move by the middle handle, then drag far off the page: it stops at the edge.
  await drag(p, [0.4, 0.35], [0.45, 0.4]);
  let b = await outline();
  near(b.x, 0.35);
  near(b.y, 0.35);
  await drag(p, [0.45, 0.4], [1.4, 0.4]);
  b = await outline();
  near(b.x + b.width, 1);
  await drag(p, [0.9, 0.4], [0.6, 0.4]);

  // Each handle moves its own edges only.
  const handle = async (name: string, dx: number, dy: number) => {
    const h = await settledBox(p.getByTestId(`handle-${name}`));
    const cx = h.x + h.width / 2;
    const cy = h.y + h.height / 2;
    const layer = await settledBox(p.getByTestId("annotation-layer"));
    await p.mouse.move(cx, cy);
    await p.mouse.down();
    await p.mouse.move(cx + (dx * layer.width) / 2, cy + (dy * layer.height) / 2, { steps: 3 });
    await p.mouse.move(cx + dx * layer.width, cy + dy * layer.height, { steps: 3 });
    await p.mouse.up();
  };
  for (const [name, dx, dy] of [
    ["w", -0.1, 0],
    ["n", 0, -0.05],
    ["e", -0.05, 0],
    ["s", 0, 0.05],
    ["nw", 0.02, 0.02],
    ["ne", 0.03, -0.02],
    ["sw", -0.02, 0.03],
    ["se", 0.02, 0.02],
  ] as const) {
    const before = await outline();
    await handle(name, dx, dy);
    const after = await outline();
    const right = (r: typeof b) => r.x + r.width;
    const bottom = (r: typeof b) => r.y + r.height;
    near(after.x, before.x + (name.includes("w") ? dx : 0));
    near(right(after), right(before) + (name.includes("e") ? dx : 0));
    near(after.y, before.y + (name.includes("n") ? dy : 0));
    near(bottom(after), bottom(before) + (name.includes("s") ? dy : 0));
  }

  // Past the opposite edge the west and north edges keep following the
  // pointer, the side held at 0.02 (and the box inside the page).
  b = await outline();
  await handle("w", b.width + 0.1, 0);
  let after = await outline();
  near(after.x, b.x + b.width + 0.1);
  near(after.width, 0.02);
  await handle("n", 0, b.height + 0.1);
  after = await outline();
  near(after.y, b.y + b.height + 0.1);
  near(after.height, 0.02);
  await page.screenshot("annotations-resized");

  const [sent] = await saved(page);
  near(sent.x, after.x);
  near(sent.width, 0.02);
  near(sent.y, after.y);
  expect(page.consoleErrors).toEqual([]);
});

test("the properties panel edits the selection, and is reached, used and left with the keyboard", async () => {
  const page = await openDoc();
  const p = page.page;
  await p.getByTestId("tool-shapes").click();
  await p.getByTestId("shape-rectangle").click();
  await drag(p, [0.2, 0.2], [0.4, 0.3]);
  await p.keyboard.press("v");
  // Tab reaches the record, which selects it; Enter moves into the panel.
  await p.getByTestId("annotation-layer").focus();
  await p.keyboard.press("Tab");
  await expect.poll(() => p.getByTestId("properties-title").textContent()).toBe("Rettangolo");
  await p.keyboard.press("Enter");
  expect(await p.evaluate(() => !!document.activeElement?.closest('[data-testid="properties-panel"]'))).toBe(true);

  const panel = p.getByTestId("properties-panel");
  await panel.getByTestId("field-color").getByTestId("color-text").fill("#00AA00");
  await p.keyboard.press("Enter");
  await panel.getByTestId("field-fill").click();
  await panel.getByTestId("field-stroke-width").fill("6");
  await panel.getByTestId("field-stroke-opacity").fill("50");
  await panel.getByTestId("field-x").getByRole("button", { name: "Aumenta" }).click();
  await panel.getByTestId("field-width").getByRole("button", { name: "Diminuisci" }).click();
  // A colour name is refused and the shown value comes back.
  const fill = panel.getByTestId("field-fill-color").getByTestId("color-text");
  await fill.fill("verde");
  await p.keyboard.press("Enter");
  expect(await fill.inputValue()).toBe("#00aa00");
  await panel.getByTestId("fx-dropShadow").click();
  await page.screenshot("annotations-properties");

  const [sent] = await saved(page);
  expect(sent).toMatchObject({ color: "#00aa00", fill: "#00aa00", fill_opacity: 0.25, stroke_opacity: 0.5 });
  expect(sent.stroke_width).toBeCloseTo(4, 3);
  near(sent.x, 0.205, 0.001);
  near(sent.width, 0.195, 0.001);

  // New records take the colour and width set in the panel.
  await p.getByTestId("tool-shapes").click();
  await p.getByTestId("shape-ellipse").click();
  await drag(p, [0.5, 0.5], [0.6, 0.6]);
  // Delete removes the selection; Escape leaves the tool.
  await p.keyboard.press("Escape");
  expect(await p.getByTestId("tool-select").getAttribute("aria-pressed")).toBe("true");
  await click(p, 0.55, 0.5);
  await expect.poll(() => p.getByTestId("properties-title").textContent()).toBe("Ellisse");
  const el = await saved(page);
  expect(el[0]).toMatchObject({ type: "ellipse", color: "#00aa00" });
  expect(el[0].stroke_width).toBeCloseTo(4, 3);
});

test("Delete removes the selected record, Escape leaves the tool, tool keys skip fields and modified keys", async () => {
  const page = await openDoc();
  const p = page.page;
  await p.keyboard.press("h");
  expect(await p.getByTestId("tool-highlight").getAttribute("aria-pressed")).toBe("true");
  await drag(p, [0.1, 0.1], [0.4, 0.14]);
  await p.keyboard.press("Control+p").catch(() => {});
  // Ctrl+P opens printing, not the tool of "p"; closing it keeps the tool.
  await p.getByRole("dialog").waitFor();
  await p.keyboard.press("Escape");
  await expect.poll(() => p.getByRole("dialog").count()).toBe(0);
  expect(await p.getByTestId("tool-highlight").getAttribute("aria-pressed")).toBe("true");
  await p.keyboard.press("q");
  expect(await p.getByTestId("tool-shapes").getAttribute("aria-pressed")).toBe("true");
  await p.keyboard.press("Escape");
  expect(await p.getByTestId("tool-select").getAttribute("aria-pressed")).toBe("true");
  await click(p, 0.2, 0.12);
  await expect.poll(() => p.getByTestId("properties-title").textContent()).toBe("Evidenziazione");
  await p.keyboard.press("Delete");
  await expect.poll(() => drawn(p, "highlight").count()).toBe(0);
  expect(await p.getByTestId("properties-panel").getAttribute("aria-hidden")).toBe("true");
});

test("a tool key followed at once by a drag, before the page draws again, makes the drag with that tool", async () => {
  const page = await openDoc();
  const p = page.page;
  // One task of input, as a busy web engine hands over a key and a drag it
  // queued: no render, no microtask of the page runs between the events.
  const made = await p.evaluate(() => {
    const layer = document.querySelector<HTMLElement>("[data-testid=annotation-layer]")!;
    const r = layer.getBoundingClientRect();
    const at = (fx: number, fy: number) => ({ clientX: r.left + fx * r.width, clientY: r.top + fy * r.height });
    const pointer = (type: string, fx: number, fy: number) =>
      layer.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: "mouse", isPrimary: true, button: 0, buttons: type === "pointerup" ? 0 : 1, ...at(fx, fy) }));
    const key = (k: string) => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: k, code: `Key${k.toUpperCase()}`, bubbles: true, cancelable: true }));
      document.body.dispatchEvent(new KeyboardEvent("keyup", { key: k, code: `Key${k.toUpperCase()}`, bubbles: true, cancelable: true }));
    };
    key("h");
    pointer("pointerdown", 0.1, 0.1);
    for (let i = 1; i <= 4; i++) pointer("pointermove", 0.1 + 0.075 * i, 0.1 + 0.01 * i);
    pointer("pointerup", 0.4, 0.14);
    // And a second tool straight after, in the same task.
    key("l");
    pointer("pointerdown", 0.1, 0.5);
    pointer("pointermove", 0.3, 0.6);
    pointer("pointerup", 0.3, 0.6);
    return true;
  });
  expect(made).toBe(true);
  await expect.poll(() => drawn(p, "highlight").count()).toBe(1);
  await expect.poll(() => drawn(p, "line").count()).toBe(1);
  expect(await p.getByTestId("tool-line").getAttribute("aria-pressed")).toBe("true");
  const sent = await saved(page);
  const highlight = sent.find((r) => r.type === "highlight")!;
  near(highlight.x, 0.1);
  near(highlight.width, 0.3);
  const line = sent.find((r) => r.type === "line")!;
  near(line.x, 0.1);
  near(line.y, 0.5);
});

test("later records lie on top, on screen and in the file; undo and redo; a save's records never come back", async () => {
  const page = await openDoc();
  const p = page.page;
  await p.getByTestId("tool-shapes").click();
  await p.getByTestId("shape-rectangle").click();
  await drag(p, [0.2, 0.2], [0.5, 0.5]);
  const panel = p.getByTestId("properties-panel");
  // A press on a record selects it whatever the tool.
  await click(p, 0.35, 0.2);
  await expect.poll(() => p.getByTestId("properties-title").textContent()).toBe("Rettangolo");
  await panel.getByTestId("field-fill").click();
  await panel.getByTestId("field-color").getByTestId("color-text").fill("#ff0000");
  await p.keyboard.press("Enter");
  await panel.getByTestId("field-fill-color").getByTestId("color-text").fill("#ff0000");
  await p.keyboard.press("Enter");
  // A copy pasted goes 0.02 right and down, above the first.
  await p.keyboard.press("Control+c");
  await p.keyboard.press("Control+v");
  await expect.poll(() => drawn(p, "rectangle").count()).toBe(2);
  const second = drawn(p, "rectangle").nth(1);
  expect(await second.getAttribute("data-annotation-id")).not.toBe(await drawn(p, "rectangle").nth(0).getAttribute("data-annotation-id"));
  await panel.getByTestId("field-fill-color").getByTestId("color-text").fill("#0000ff");
  await p.keyboard.press("Enter");
  // Where the two overlap, the later one is on top.
  const probe = await at(p, 0.4, 0.4);
  const topId = await p.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest("[data-annotation-id]")?.getAttribute("data-annotation-id"), probe);
  expect(topId).toBe(await second.getAttribute("data-annotation-id"));

  // Back on the page (the panel's field had the keys), undo takes the paste back.
  await click(p, 0.9, 0.9);
  await p.keyboard.press("Control+z");
  await expect.poll(() => drawn(p, "rectangle").count()).toBe(1);
  await p.keyboard.press("Control+y");
  await expect.poll(() => drawn(p, "rectangle").count()).toBe(2);

  const sent = await saved(page);
  expect(sent.map((r) => r.fill)).toEqual(["#ff0000", "#0000ff"]);
  await expect.poll(() => drawn(p, "rectangle").count()).toBe(0);
  // Undo after the save has nothing to bring back: the records are in the file now.
  await p.keyboard.press("Control+z");
  await p.keyboard.press("Control+y");
  await p.waitForTimeout(100);
  expect(await drawn(p, "rectangle").count()).toBe(0);
  await p.getByTestId("save").click();
  await p.waitForTimeout(200);
  expect(page.callsOf("flatten_annotations")).toHaveLength(1);
});

test("typed signatures: the bundled faces load, the chosen sample shows pressed, and each face gives its own image", async () => {
  const page = await openDoc();
  const p = page.page;
  const sub = p.getByTestId("signature-submit");
  const typed = async (face: number) => {
    await menu(p, "Strumenti", "Firma");
    await p.getByTestId("signature-tab-type").click();
    await p.getByTestId("signature-name").fill("Mario Rossi");
    const samples = p.getByTestId("signature-font");
    await samples.nth(face).click();
    expect(await samples.evaluateAll((els) => els.map((e) => e.getAttribute("aria-pressed")))).toEqual(
      [0, 1, 2, 3].map((i) => String(i === face)),
    );
    // Pressed looks pressed: the chosen sample's background is not the others'.
    const backgrounds = await samples.evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
    expect(backgrounds.filter((b) => b === backgrounds[face])).toHaveLength(1);
    await sub.click();
    await p.getByTestId("signature-name").waitFor({ state: "detached" });
  };
  for (const face of [0, 1, 2, 3]) await typed(face);
  // The three script faces come from the page itself (the CSP allows no other source).
  for (const family of ["Dancing Script", "Caveat", "Great Vibes"]) {
    const loaded = (f: string) => [...document.fonts].some((face) => face.family.replace(/["']/g, "") === f && face.status === "loaded");
    expect(await p.evaluate(loaded, family), family).toBe(true);
  }
  const sent = await saved(page);
  const images = sent.filter((r) => r.type === "signature").map((r) => r.signature_data);
  expect(images).toHaveLength(4);
  expect(new Set(images).size).toBe(4);
});

test("the signature dialog: drawn, typed and uploaded signatures; drawn and typed ones in dark ink", async () => {
  const page = await openDoc();
  const p = page.page;
  const png = solidPng(40, 20, [200, 30, 30]);
  page.shell("dialog", "open", () => "/d/firma.png");
  page.shell("fs", "read_file", (args) => {
    if (args.path !== "/d/firma.png") throw "not allowed";
    return png;
  });
  const sub = p.getByTestId("signature-submit");

  // Typed, from the Tools menu: no target, so it lands at (0.2, 0.8) on the current page.
  await menu(p, "Strumenti", "Firma");
  await p.getByTestId("signature-tab-type").click();
  expect(await sub.isDisabled()).toBe(true);
  await p.getByTestId("signature-name").fill("   ");
  expect(await sub.isDisabled()).toBe(true);
  await p.getByTestId("signature-name").fill("Mario Rossi");
  await sub.click();

  // Uploaded.
  await menu(p, "Annotazioni", "Firma");
  await p.getByTestId("signature-tab-upload").click();
  await p.getByTestId("signature-upload").click();
  await p.getByTestId("signature-image").waitFor();
  await sub.click();

  // Drawn into an area dragged with the signature tool.
  await p.keyboard.press("s");
  await drag(p, [0.5, 0.1], [0.9, 0.2]);
  await p.getByTestId("signature-tab-draw").click();
  expect(await sub.isDisabled()).toBe(true);
  const pad = await settledBox(p.getByTestId("signature-pad"));
  await p.mouse.move(pad.x + 30, pad.y + 30);
  await p.mouse.down();
  await p.mouse.move(pad.x + 300, pad.y + 90, { steps: 8 });
  await p.mouse.up();
  await sub.click();
  await p.getByTestId("signature-pad").waitFor({ state: "detached" });
  expect(await p.getByTestId("tool-select").getAttribute("aria-pressed")).toBe("true");
  await page.screenshot("annotations-signatures");

  const sent = await saved(page);
  expect(sent.map((r) => [r.type, r.x, r.y, r.width, r.height].join(" ")).slice(0, 2)).toEqual(["signature 0.2 0.8 0.3 0.1", "signature 0.2 0.8 0.3 0.1"]);
  near(sent[2].x, 0.5);
  near(sent[2].width, 0.4);
  expect(sent[1].signature_data).toBe(`data:image/png;base64,${png}`);
  // The ink: every painted pixel of the drawn and typed images is dark; the rest is transparent.
  for (const r of [sent[0], sent[2]]) {
    const ink = await p.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext("2d")!;
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(0, 0, c.width, c.height).data;
      let painted = 0;
      let brightest = 0;
      let opaqueCorners = d[3] + d[d.length - 1];
      for (let i = 0; i < d.length; i += 4) {
        if (d[i + 3] > 200) {
          painted++;
          brightest = Math.max(brightest, d[i], d[i + 1], d[i + 2]);
        }
      }
      return { painted, brightest, opaqueCorners, width: c.width, height: c.height };
    }, String(r.signature_data));
    expect(ink).toMatchObject({ width: 400, height: 120, opaqueCorners: 0 });
    expect(ink.painted).toBeGreaterThan(100);
    expect(ink.brightest).toBeLessThan(90);
  }
  expect(page.consoleErrors).toEqual([]);
});

test("a signature image that cannot be read shows its error and the dialog stays open", async () => {
  const page = await openDoc();
  const p = page.page;
  page.shell("dialog", "open", () => "/d/firma.webp");
  page.shell("fs", "read_file", () => {
    throw "path not allowed on the configured scope: /d/firma.webp";
  });
  await menu(p, "Strumenti", "Firma");
  await p.getByTestId("signature-tab-upload").click();
  await p.getByTestId("signature-upload").click();
  await expect.poll(() => p.getByTestId("dialog-error").textContent()).toContain("/d/firma.webp");
  expect(await p.getByTestId("signature-submit").isDisabled()).toBe(true);
});

test("text from the user is shown as text, never as markup", async () => {
  const page = await openDoc();
  const p = page.page;
  await p.keyboard.press("t");
  await click(p, 0.4, 0.4);
  await p.getByTestId("text-editor").waitFor();
  await p.keyboard.type('<img src=x onerror="window.__pwned=1"><b>forte</b>');
  await p.keyboard.press("Escape");
  await click(p, 0.9, 0.9);
  const shown = p.locator('[data-annotation-type="text"]');
  await expect.poll(() => shown.textContent()).toBe('<img src=x onerror="window.__pwned=1"><b>forte</b>');
  expect(await shown.locator("img, b").count()).toBe(0);
  expect(await p.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
});

test("a long word in a text box breaks inside the box, while typing and once shown", async () => {
  const page = await openDoc();
  const p = page.page;
  await p.keyboard.press("t");
  await click(p, 0.4, 0.4);
  const editor = p.getByTestId("text-editor");
  await editor.waitFor();
  const word = "Precipitevolissimevolmente".repeat(3);
  await p.keyboard.type(word);
  // Nothing scrolls out of view: the text fits the field's width.
  const field = await editor.evaluate((e: HTMLTextAreaElement) => ({ scroll: e.scrollWidth, client: e.clientWidth, left: e.scrollLeft }));
  expect(field.scroll).toBeLessThanOrEqual(field.client);
  expect(field.left).toBe(0);
  await p.keyboard.press("Escape");
  await click(p, 0.9, 0.9);
  const shown = p.locator('[data-annotation-type="text"] [data-testid="annotation"]');
  await expect.poll(() => shown.textContent()).toBe(word);
  const box = await shown.evaluate((e) => ({ scroll: e.scrollWidth, client: e.clientWidth }));
  expect(box.scroll).toBeLessThanOrEqual(box.client);
  const [rec] = await saved(page);
  expect(rec.text).toBe(word);
});

test("drawn at zoom 2 in the continuous view, a record gets the same fractions and widths as at zoom 1", async () => {
  const page = await openDoc({ "/d/doc.pdf": 3 });
  const p = page.page;
  await p.getByTestId("view-mode").click();
  await p.keyboard.press("Control+=");
  await p.keyboard.press("Control+=");
  await p.keyboard.press("Control+=");
  await p.keyboard.press("Control+=");
  await expect.poll(() => p.getByTestId("status-zoom").textContent()).toBe("200%");
  const layer = p.getByTestId("annotation-layer").first();
  await layer.waitFor();
  await p.keyboard.press("a");
  const box = await settledBox(layer);
  expect(box.width).toBeCloseTo(595 * 2, -1);
  await p.mouse.move(box.x + 0.1 * box.width, box.y + 100);
  await p.mouse.down();
  await p.mouse.move(box.x + 0.4 * box.width, box.y + 300, { steps: 5 });
  await p.mouse.up();
  const [arrow] = await saved(page);
  near((arrow.start_point as number[])[0], 0.1);
  near((arrow.end_point as number[])[1], 300 / box.height);
  expect(arrow.stroke_width).toBeCloseTo(2 / 1.5, 3);
});

test("applying redactions writes a redacted copy, opens it, and shows the notice only the first time", async () => {
  const page = await openDoc({ "/d/Report.PDF": 1, "/d/Report_oscurato.pdf": 1 });
  const p = page.page;
  let proposed = "";
  page.shell("dialog", "save", (args) => {
    proposed = String(args.defaultPath);
    return "/d/Report_oscurato.pdf";
  });
  page.handle("apply_redactions", () => null);
  await p.keyboard.press("r");
  await drag(p, [0.1, 0.1], [0.5, 0.2]);
  await p.getByTestId("apply-redactions").click();
  await expect.poll(() => p.getByTestId("tab").count()).toBe(2);
  expect(proposed).toBe("Report_oscurato.pdf");
  const [call] = page.callsOf("apply_redactions");
  expect(call.path).toBe("/d/Report.PDF");
  expect((call.redactions as Record<string, unknown>[])[0]).toMatchObject({ page: 0, color: "#000000", label: null });
  expect(await p.getByTestId("toolbar-message").textContent()).toContain("rimuove per sempre");
  expect(await p.evaluate(() => localStorage.getItem("kavro-redact-image-notice-shown"))).toBe("1");
  // The source's boxes are gone.
  await p.getByTestId("tab").nth(0).click();
  await p.getByTestId("page-image").waitFor();
  expect(await drawn(p, "redact").count()).toBe(0);
});

test("rotation snaps with Shift, line ends and width follow their handles, a drag past the top goes to the previous page", async () => {
  const page = await openDoc({ "/d/doc.pdf": 3 });
  const p = page.page;
  const dragHandle = async (name: string, to: { x: number; y: number }, shift = false) => {
    const h = await settledBox(p.getByTestId(`handle-${name}`));
    await p.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
    if (shift) await p.keyboard.down("Shift");
    await p.mouse.down();
    await p.mouse.move((h.x + to.x) / 2, (h.y + to.y) / 2, { steps: 3 });
    await p.mouse.move(to.x, to.y, { steps: 3 });
    await p.mouse.up();
    if (shift) await p.keyboard.up("Shift");
  };

  await p.keyboard.press("l");
  await drag(p, [0.2, 0.3], [0.5, 0.3]);
  await click(p, 0.35, 0.3);
  await dragHandle("end", await at(p, 0.6, 0.5));
  // The middle handle: 30 px up adds 3 to the width.
  const mid = await settledBox(p.getByTestId("handle-width"));
  await dragHandle("width", { x: mid.x + mid.width / 2, y: mid.y + mid.height / 2 - 30 });
  // Rotated with Shift: a multiple of 15 degrees.
  const centre = await at(p, 0.4, 0.4);
  await dragHandle("rotate", { x: centre.x + 120, y: centre.y - 37 }, true);
  const rotation = Number(await p.getByTestId("field-rotation").inputValue());
  expect(rotation % 15).toBe(0);
  expect(rotation).toBeGreaterThan(0);

  // Escape in the middle of a custom outline drops its corners.
  await p.getByTestId("tool-shapes").click();
  await p.getByTestId("shape-draw-custom").click();
  await click(p, 0.1, 0.7);
  await p.waitForTimeout(350);
  await click(p, 0.3, 0.75);
  await p.keyboard.press("Escape");
  expect(await p.getByTestId("preview").count()).toBe(0);

  const [line] = await saved(page);
  near((line.start_point as number[])[0], 0.2);
  near((line.end_point as number[])[0], 0.6);
  near((line.end_point as number[])[1], 0.5);
  expect(line.stroke_width).toBeCloseTo(5 / 1.5, 3);

  // Page 2: a rectangle dragged above the top edge lands on page 1 at y 0.85, and page 1 is shown.
  await p.keyboard.press("PageDown");
  await expect.poll(() => p.getByTestId("status-page").textContent()).toBe("Pagina 2 / 3");
  await p.getByTestId("page-image").waitFor();
  await p.getByTestId("tool-shapes").click();
  await p.getByTestId("shape-rectangle").click();
  await drag(p, [0.3, 0.1], [0.5, 0.2]);
  await p.keyboard.press("v");
  await click(p, 0.4, 0.1);
  const from = await at(p, 0.4, 0.15);
  const box = await settledBox(p.getByTestId("annotation-layer"));
  await p.mouse.move(from.x, from.y);
  await p.mouse.down();
  await p.mouse.move(from.x, from.y - box.height * 0.15, { steps: 4 });
  await p.mouse.move(from.x, from.y - box.height * 0.3, { steps: 4 });
  await p.mouse.up();
  await expect.poll(() => p.getByTestId("status-page").textContent()).toBe("Pagina 1 / 3");
  const [moved] = await saved(page);
  expect(moved.page_index).toBe(0);
  near(moved.y, 0.85);
});

test("a hidden record is neither drawn nor hit; a locked one is selected but not moved, resized or rotated", async () => {
  const base = { pageIndex: 0, color: "#ff0000", opacity: 1, createdAt: 1700000000000, strokeWidth: 4, type: "rectangle", y: 0.2, width: 0.2, height: 0.1 };
  const locked = { ...base, id: "ann_1700000000000_1", x: 0.1, zIndex: 1, locked: true };
  const hidden = { ...base, id: "ann_1700000000000_2", x: 0.5, zIndex: 2, visible: false };
  const record = { timestamp: 1700000000000, fileVersion: 1, annotations: [[locked.id, locked], [hidden.id, hidden]] };
  const page = await openDoc({ "/d/doc.pdf": 1 }, { "kavro-autosave:/d/doc.pdf:1": JSON.stringify(record) });
  const p = page.page;
  await p.getByTestId("autosave-dialog").getByRole("button", { name: "Ripristina" }).click();
  await expect.poll(() => drawn(p, "rectangle").count()).toBe(1);
  // Where the hidden one would be, a press is on empty page: nothing gets selected.
  await click(p, 0.6, 0.2);
  expect(await p.getByTestId("properties-panel").getAttribute("data-selected")).toBe("");
  await click(p, 0.2, 0.2);
  await expect.poll(() => p.getByTestId("properties-panel").getAttribute("data-selected")).toBe(locked.id);
  expect(await p.getByTestId("handle-move").count()).toBe(0);
  expect(await p.getByTestId("handle-se").count()).toBe(0);
  await drag(p, [0.2, 0.2], [0.4, 0.5]);
  // The locked one goes to the file where it was; the hidden one, not on the page, stays out.
  const sent = await saved(page);
  expect(sent.map((r) => [r.x, r.y])).toEqual([[0.1, 0.2]]);
});

test("on a signed document, saving redaction boxes warns first, by Ctrl+S, the menu's Save As and Ctrl+Shift+S; cancelled, nothing is written and the boxes stay", async () => {
  const page = await openDoc({ "/d/signed.pdf": 1, "/d/copy.pdf": 1 });
  const p = page.page;
  page.handle("verify_pdf_signature", (a) => (a.path === "/d/signed.pdf" ? [{ integrity: "intact" }] : []));
  page.shell("dialog", "save", () => "/d/copy.pdf");
  const warning = p.getByTestId("signed-change-dialog");
  const cancel = async () => {
    await warning.waitFor();
    expect(await warning.getByTestId("signed-warning").textContent()).toContain("riscrive il documento per intero");
    await warning.getByRole("button", { name: "Annulla" }).click();
    await expect.poll(() => warning.count()).toBe(0);
  };
  await p.keyboard.press("r");
  await drag(p, [0.1, 0.1], [0.5, 0.2]);
  await expect.poll(() => drawn(p, "redact").count()).toBe(1);
  await p.keyboard.press("Control+s");
  await cancel();
  await p.getByRole("menuitem", { name: "File", exact: true }).click();
  await p.getByRole("menuitem", { name: /^Salva con nome/ }).click();
  await cancel();
  await p.keyboard.press("Control+Shift+s");
  await cancel();
  expect(page.callsOf("flatten_annotations")).toEqual([]);
  expect(await drawn(p, "redact").count()).toBe(1);
  // Confirmed, the save runs with the box.
  await page.page.getByTestId("save").click();
  await warning.getByTestId("signed-change-continue").click();
  await expect.poll(() => page.callsOf("flatten_annotations").length).toBe(1);
  const [call] = page.callsOf("flatten_annotations");
  expect(call.path).toBe("/d/signed.pdf");
  expect((call.annotations as Sent[]).map((a) => a.type)).toEqual(["redact"]);
});

test("on a signed document, saving annotations that only add keeps the signatures: no warning", async () => {
  const page = await openDoc({ "/d/signed.pdf": 1 });
  const p = page.page;
  page.handle("verify_pdf_signature", () => [{ integrity: "intact" }]);
  await p.keyboard.press("h");
  await drag(p, [0.05, 0.05], [0.3, 0.08]);
  const [mark] = await saved(page);
  expect(mark.type).toBe("highlight");
  expect(await p.getByTestId("signed-change-dialog").count()).toBe(0);
});

test("on a signed document that can only be written whole, saving annotations that add warns too; cancelled, nothing is written", async () => {
  const page = await openDoc({ "/d/repaired.pdf": 1 });
  const p = page.page;
  page.handle("verify_pdf_signature", () => [{ integrity: "intact", revision_appendable: false }]);
  await p.keyboard.press("h");
  await drag(p, [0.05, 0.05], [0.3, 0.08]);
  await expect.poll(() => drawn(p, "highlight").count()).toBe(1);
  const warning = p.getByTestId("signed-change-dialog");
  await p.getByTestId("save").click();
  await warning.waitFor();
  expect(await warning.getByTestId("signed-warning").textContent()).toContain("riparandone la struttura");
  await warning.getByRole("button", { name: "Annulla" }).click();
  await expect.poll(() => warning.count()).toBe(0);
  expect(page.callsOf("flatten_annotations")).toEqual([]);
  expect(await drawn(p, "highlight").count()).toBe(1);
  // Confirmed, the save runs.
  await p.getByTestId("save").click();
  await warning.getByTestId("signed-change-continue").click();
  await expect.poll(() => page.callsOf("flatten_annotations").length).toBe(1);
});

test("the properties panel's Grassetto, Corsivo, Sottolineato and Barrato show pressed while on", async () => {
  const page = await openDoc();
  const p = page.page;
  await p.keyboard.press("t");
  await click(p, 0.4, 0.4);
  await p.getByTestId("text-editor").waitFor();
  await p.keyboard.type("Stile");
  await p.keyboard.press("Escape");
  await p.keyboard.press("v");
  await p.locator('[data-annotation-type="text"] [data-testid="annotation"]').click();
  const panel = p.getByTestId("properties-panel");
  const styles = ["Grassetto", "Corsivo", "Sottolineato", "Barrato"];
  const look = () =>
    Promise.all(
      styles.map((name) =>
        panel.getByRole("button", { name, exact: true }).evaluate((b) => [b.getAttribute("aria-pressed"), getComputedStyle(b).backgroundColor] as const),
      ),
    );
  await panel.getByRole("button", { name: "Grassetto", exact: true }).waitFor();
  for (const name of ["Grassetto", "Barrato"]) await panel.getByRole("button", { name, exact: true }).click();
  const [bold, italic, underline, strike] = await look();
  expect([bold[0], italic[0], underline[0], strike[0]]).toEqual(["true", "false", "false", "true"]);
  // Pressed ones share one look, unlike the ones that are off.
  expect(bold[1]).toBe(strike[1]);
  expect(italic[1]).toBe(underline[1]);
  expect(bold[1]).not.toBe(italic[1]);
});
