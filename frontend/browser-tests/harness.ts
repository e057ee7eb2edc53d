// Serves the built page on loopback with the product's content security
// policy, drives Debian's Chromium, and plays the native side: every message
// the page posts to the "kavro" handler is answered by a handler in the test.
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { mkdirSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import { chromium, type Browser, type Locator, type Page } from "playwright-core";
import { waitForStillBox, type Box } from "./settle";

export const distDir = join(import.meta.dirname, "..", "dist");
export const outputDir = join(import.meta.dirname, "..", "..", "test-output", "browser");

export const CSP = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "font-src 'self' data:",
  "connect-src 'self' ipc: http://ipc.localhost https://api.kavro.app",
  "object-src 'none'",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join("; ");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

export async function servePage(): Promise<{ url: string; close: () => Promise<void> }> {
  const server: Server = createServer(async (req, res) => {
    const rel = normalize(decodeURIComponent((req.url ?? "/").split(/[?#]/)[0])).replace(/^(\.\.[/\\])+/, "");
    const file = join(distDir, rel === "/" ? "index.html" : rel);
    if (!file.startsWith(distDir)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
        "Content-Security-Policy": CSP,
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const addr = server.address();
  const port = typeof addr === "object" && addr ? addr.port : 0;
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    close: () => new Promise((ok) => server.close(() => ok())),
  };
}

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export function launchBrowser(env?: NodeJS.ProcessEnv): Promise<Browser> {
  // Playwright gives every launch a fresh temporary profile; `env` replaces the
  // browser's environment (a HOME whose certificate store trusts a test CA).
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS, ...(env ? { env } : {}) });
}

/** A locator's box in the viewport once it has stopped moving (see settle.ts). */
export function settledBox(locator: Locator): Promise<Box> {
  return locator.evaluate(waitForStillBox);
}

/** Resolves once the page has drawn two more frames: what a scroll or a zoom set going has been laid out and observed. */
export function nextFrames(p: Page): Promise<void> {
  return p.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));
}

/**
 * What `read` answers once it stays the same across two frames of the page
 * (a view that has stopped scrolling or zooming), within `timeout` ms; it
 * fails with the last value read when it never settles.
 */
export async function steadyValue<T>(p: Page, read: () => Promise<T>, timeout = 20_000): Promise<T> {
  const until = Date.now() + timeout;
  let last = JSON.stringify(await read());
  for (;;) {
    await nextFrames(p);
    const value = await read();
    const now = JSON.stringify(value);
    if (now === last) return value;
    if (Date.now() > until) throw new Error(`still changing after ${timeout} ms: ${now}`);
    last = now;
  }
}

export type NativeHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface NativeCall {
  cmd: string;
  shell?: string;
  args: Record<string, unknown>;
}

/** Render scales of the sidebar's thumbnails and page rows. */
export const SIDEBAR_SCALES = new Set([0.5, 0.15]);

/** A page wired to a native side played by the test. */
export class FakeNativePage {
  readonly calls: NativeCall[] = [];
  private handlers = new Map<string, NativeHandler>();
  readonly consoleErrors: string[] = [];

  constructor(readonly page: Page) {
    // The folders of the played native side are empty unless a test says otherwise.
    this.handlers.set("find_existing_files", () => []);
  }

  handle(cmd: string, h: NativeHandler): this {
    this.handlers.set(cmd, h);
    return this;
  }
  shell(service: string, cmd: string, h: NativeHandler): this {
    this.handlers.set(`${service}:${cmd}`, h);
    return this;
  }
  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => !c.shell && c.cmd === cmd).map((c) => c.args);
  }
  /** The document view's renders, without the sidebar's page images. */
  viewRenders(): Record<string, unknown>[] {
    return this.callsOf("render_page").filter((a) => !SIDEBAR_SCALES.has((a.options as { scale: number }).scale));
  }
  /** Emits a native event; answers what the page's event entry answered. */
  async emit(event: string, payload: unknown): Promise<unknown> {
    return await this.page.evaluate(
      ([e, p]) => (window as unknown as { __KAVRO_EVENT__?: (n: string, v: unknown) => unknown }).__KAVRO_EVENT__?.(e as string, p),
      [event, payload] as const,
    );
  }
  async screenshot(name: string): Promise<void> {
    mkdirSync(outputDir, { recursive: true });
    await this.page.screenshot({ path: join(outputDir, `${name}.png`) });
  }

  /** Installs the fake handler (before any page script runs) and loads the page. */
  async open(url: string, seed: Record<string, string> = {}): Promise<void> {
    this.page.on("console", (m) => {
      // The browser asks for a favicon the page does not have.
      if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) this.consoleErrors.push(m.text());
    });
    this.page.on("pageerror", (e) => this.consoleErrors.push(String(e)));
    await this.page.exposeFunction("__kavroFakeNative", async (text: string) => {
      const msg = JSON.parse(text) as NativeCall;
      this.calls.push(msg);
      const h = this.handlers.get(msg.shell ? `${msg.shell}:${msg.cmd}` : msg.cmd);
      if (!h) return JSON.stringify({ ok: false, error: `Command ${msg.cmd} not found` });
      try {
        return JSON.stringify({ ok: true, value: (await h(msg.args)) ?? null });
      } catch (error) {
        return JSON.stringify({ ok: false, error });
      }
    });
    await this.page.addInitScript((storage: Record<string, string>) => {
      if (!sessionStorage.getItem("__kavro_seeded")) {
        sessionStorage.setItem("__kavro_seeded", "1");
        for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      }
      const w = window as unknown as { webkit: unknown; __kavroFakeNative: (t: string) => Promise<string> };
      w.webkit = { messageHandlers: { kavro: { postMessage: (t: string) => w.__kavroFakeNative(t) } } };
    }, seed);
    await this.page.goto(url);
  }
}

import { deflateSync } from "node:zlib";

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf: Buffer): number {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type: string, data: Buffer): Buffer {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

/** A solid-colour RGB PNG, Base64, like a rendered page. */
export function solidPng(width: number, height: number, rgb: [number, number, number]): string {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  const row = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x++) row.set(rgb, 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
  return png.toString("base64");
}

export const PAGE_COLOURS: [number, number, number][] = [
  [250, 250, 250],
  [220, 235, 255],
  [255, 230, 210],
  [225, 255, 225],
];

/** A native side with documents of A4 pages: open_pdf and render_page answer. */
export function fakeDocuments(page: FakeNativePage, docs: Record<string, number>): FakeNativePage {
  page.handle("open_pdf", (args) => {
    const count = docs[String(args.path)];
    if (count === undefined) throw { kind: "file_not_found", code: "file_not_found", message: String(args.path) };
    return { page_count: count, title: null, author: null, subject: null, file_size: 123456 };
  });
  page.handle("render_page", (args) => renderAnswer(args));
  return page;
}

export function renderAnswer(args: Record<string, unknown>) {
  const scale = Number((args.options as { scale: number }).scale);
  const index = Number(args.pageIndex);
  const width = Math.round(595 * scale);
  const height = Math.round(842 * scale);
  return { data: solidPng(width, height, PAGE_COLOURS[index % PAGE_COLOURS.length]), width, height, page_index: index };
}

import { afterAll, beforeAll } from "vitest";

/** One loopback server and one browser per test file. */
export function useBrowser(): { browser: () => Browser; url: () => string } {
  let browser: Browser | undefined;
  let server: Awaited<ReturnType<typeof servePage>> | undefined;
  beforeAll(async () => {
    server = await servePage();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  return { browser: () => browser!, url: () => server!.url };
}

export interface PageOptions {
  /** /Rotate of the page. */
  rotate?: number;
  /** /CropBox of the page, [llx lly urx ury]. */
  cropBox?: number[];
}

const pdfText = (s: string) => s.replace(/[\\()]/g, (c) => "\\" + c);

/**
 * A small real PDF: A4 pages, each with one line of Helvetica text (none for
 * an empty line), and optionally a flat outline whose entries go to the given
 * 0-based pages.
 */
export function textPdf(lines: string[], pages: PageOptions[] = [], outline: { title: string; page: number }[] = []): Buffer {
  const objects: string[] = [];
  const pageIds: number[] = [];
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  let next = 4;
  lines.forEach((line, i) => {
    const content = line ? `BT /F1 24 Tf 72 760 Td (${pdfText(line)}) Tj ET` : "";
    const contentId = next++;
    const pageId = next++;
    const opts = pages[i] ?? {};
    const extra = `${opts.rotate !== undefined ? ` /Rotate ${opts.rotate}` : ""}${opts.cropBox ? ` /CropBox [${opts.cropBox.join(" ")}]` : ""}`;
    objects[contentId] = `<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`;
    objects[pageId] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842]${extra} /Resources << /Font << /F1 3 0 R >> >> /Contents ${contentId} 0 R >>`;
    pageIds.push(pageId);
  });
  objects[2] = `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(" ")}] /Count ${pageIds.length} >>`;
  if (outline.length > 0) {
    const root = next++;
    const items = outline.map(() => next++);
    items.forEach((id, i) => {
      const links = [i > 0 ? `/Prev ${items[i - 1]} 0 R` : "", i < items.length - 1 ? `/Next ${items[i + 1]} 0 R` : ""].join(" ");
      objects[id] = `<< /Title (${pdfText(outline[i].title)}) /Parent ${root} 0 R ${links} /Dest [${pageIds[outline[i].page]} 0 R /XYZ 0 842 0] >>`;
    });
    objects[root] = `<< /Type /Outlines /First ${items[0]} 0 R /Last ${items[items.length - 1]} 0 R /Count ${items.length} >>`;
    objects[1] = `<< /Type /Catalog /Pages 2 0 R /Outlines ${root} 0 R >>`;
  }
  return pdfOfObjects(objects);
}

/** A PDF file of numbered objects (1 is the catalog), with its cross-reference table. */
export function pdfOfObjects(objects: string[]): Buffer {
  const next = objects.length;
  let out = "%PDF-1.7\n";
  const offsets: number[] = [];
  for (let id = 1; id < next; id++) {
    offsets[id] = Buffer.byteLength(out);
    out += `${id} 0 obj\n${objects[id]}\nendobj\n`;
  }
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${next}\n0000000000 65535 f \n`;
  for (let id = 1; id < next; id++) out += `${String(offsets[id]).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${next} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

/**
 * One page whose lines stand close enough for the merge to join them into
 * one block: [font, size, y, text] each, fonts Helvetica-Bold (B) and
 * Helvetica (R), all from x 72.
 */
export function sectionPdf(lines: [("B" | "R"), number, number, string][]): Buffer {
  const content = lines.map(([f, size, y, text]) => `BT /${f} ${size} Tf 72 ${y} Td (${pdfText(text)}) Tj ET`).join("\n");
  return pdfOfObjects([
    "",
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [5 0 R] /Count 1 >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /B 3 0 R /R 4 0 R >> >> /Contents 6 0 R >>",
    `<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`,
  ]);
}
