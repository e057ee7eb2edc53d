// Serves the built page on loopback with the product's content security
// policy, drives Debian's Chromium, and plays the native side: every message
// the page posts to the "kavro" handler is answered by a handler in the test.
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { mkdirSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";

export const distDir = join(import.meta.dirname, "..", "dist");
export const outputDir = join(import.meta.dirname, "..", "..", "test-output", "browser");

export const CSP = [
  "default-src 'self'",
  "script-src 'self'",
  "style-src 'self' 'unsafe-inline'",
  "img-src 'self' data: blob:",
  "font-src 'self' data:",
  "connect-src 'self' ipc: http://ipc.localhost",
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

export function launchBrowser(): Promise<Browser> {
  // Playwright gives every launch a fresh temporary profile.
  return chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS });
}

export type NativeHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface NativeCall {
  cmd: string;
  shell?: string;
  args: Record<string, unknown>;
}

/** A page wired to a native side played by the test. */
export class FakeNativePage {
  readonly calls: NativeCall[] = [];
  private handlers = new Map<string, NativeHandler>();
  readonly consoleErrors: string[] = [];

  constructor(readonly page: Page) {}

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
  async emit(event: string, payload: unknown): Promise<void> {
    await this.page.evaluate(([e, p]) => window.__KAVRO_EVENT__?.(e as string, p), [event, payload] as const);
  }
  async screenshot(name: string): Promise<void> {
    mkdirSync(outputDir, { recursive: true });
    await this.page.screenshot({ path: join(outputDir, `${name}.png`) });
  }

  /** Installs the fake handler (before any page script runs) and loads the page. */
  async open(url: string, localStorage: Record<string, string> = {}): Promise<void> {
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
    }, localStorage);
    await this.page.goto(url);
  }
}
