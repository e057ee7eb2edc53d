// The loopback test bridge to the real command core: whether it can run here,
// and starting it on a document with private folders.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll } from "vitest";
import type { Browser, Page, Route } from "playwright-core";
import { launchBrowser } from "./harness";

const root = join(import.meta.dirname, "..", "..");
export const bridgeBinary = process.env.KAVRO_TEST_BRIDGE ?? join(root, "build", "kavro-test-bridge");
export const invokeBinary = join(root, "build", "kavro-invoke");

/** Why a test that needs these commands cannot run here, or null when it can. */
export function missingNativeSide(needed: string[]): string | null {
  if (!existsSync(bridgeBinary)) return `${bridgeBinary} is not built`;
  if (!existsSync(invokeBinary)) return `${invokeBinary} is not built`;
  for (const cmd of needed) {
    let out = "";
    try {
      out = execFileSync(invokeBinary, [cmd, "{}"], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    } catch (err) {
      out = String((err as { stdout?: string }).stdout ?? "");
    }
    if (out.includes(`Command ${cmd} not found`)) return `the native side has no ${cmd} command yet`;
  }
  return null;
}

export interface Bridge {
  url: string;
  process: ChildProcess;
  stop(): void;
}

/** Starts the bridge with `pdf` as the pending file; `env` adds to its environment. */
export async function startBridge(pdf: string, env: Record<string, string> = {}): Promise<Bridge> {
  const child = spawn(bridgeBinary, [pdf], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, KAVRO_RESOURCE_DIR: join(root, "resources"), ...env },
  });
  const lines = createInterface({ input: child.stdout! });
  const first = await new Promise<string>((resolve, reject) => {
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`kavro-test-bridge exited with ${code}`)));
  });
  const { port, token } = JSON.parse(first) as { port: number; token: string };
  return {
    url: `http://127.0.0.1:${port}/index.html#bridge=${encodeURIComponent(token)}`,
    process: child,
    stop() {
      child.stdin?.end();
      child.kill();
    },
  };
}

/**
 * One end-to-end test file's world: whether it can run, a browser, a private
 * folder and the bridge it starts, all ended after the file.
 */
export function useBridgeWorld(needed: string[], prefix: string) {
  const skipReason = missingNativeSide(needed);
  if (skipReason) console.warn(`skipped: ${skipReason}`);
  let browser: Browser | undefined;
  let bridge: Bridge | undefined;
  let dir = "";
  beforeAll(async () => {
    if (skipReason) return;
    dir = realpathSync(mkdtempSync(join(tmpdir(), prefix)));
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    bridge?.stop();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });
  return {
    skipReason,
    browser: () => browser!,
    dir: () => dir,
    /** Starts the bridge on `pdf` with a private home under the world's folder; answers that home. `env` adds to its environment. */
    async start(pdf: string, env: Record<string, string> = {}): Promise<{ bridge: Bridge; home: string; dataDir: string }> {
      const home = join(dir, "home");
      bridge = await startBridge(pdf, { HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"), ...env });
      return { bridge, home, dataDir: join(home, "data", "com.mervane.kavro") };
    },
  };
}

// The signed-in user's token, answered by the page's own route, so a test
// of the assistant needs no sign-in (that flow has tests of its own); every
// other call goes on to the bridge.
export async function answerAccessToken(page: Page, token = "test-token"): Promise<void> {
  await page.route("**/invoke", async (route: Route) => {
    const body = JSON.parse(route.request().postData() ?? "{}") as { cmd?: string; shell?: string };
    if (!body.shell && body.cmd === "get_access_token") {
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ ok: true, value: token }) });
    }
    return route.continue();
  });
}

/** Seeds a page, once per tab, with the English interface and a signed-in user. */
export async function seedSignedIn(page: Page): Promise<void> {
  await page.addInitScript(() => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    localStorage.setItem("kavro-language", "en");
    localStorage.setItem("kavro-app-state", JSON.stringify({ state: { user: { id: "u1", email: "anna@example.it" } }, version: 0 }));
  });
}

/**
 * A signed-in page on the bridge, its first page shown, whose service API
 * answers each chat request with the next of `steps` as one stream event
 * (the last one repeats). Answers the page, the chat requests made and the
 * page's errors.
 */
export async function openAssistant(
  browser: Browser,
  bridge: Bridge,
  steps: unknown[],
): Promise<{ page: Page; asked: Record<string, unknown>[]; errors: string[] }> {
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await answerAccessToken(page);
  const asked: Record<string, unknown>[] = [];
  await page.route("https://api.kavro.app/api/v1/ai/**", (route: Route) => {
    if (route.request().url().endsWith("/models")) {
      return route.fulfill({ status: 200, contentType: "application/json", body: '{"data":[]}' });
    }
    asked.push(JSON.parse(route.request().postData() ?? "{}"));
    const step = steps[Math.min(asked.length - 1, steps.length - 1)];
    return route.fulfill({ status: 200, headers: { "Content-Type": "text/event-stream" }, body: `data: ${JSON.stringify(step)}\n` });
  });
  await seedSignedIn(page);
  await page.goto(bridge.url);
  await page.getByTestId("page-image").first().waitFor({ timeout: 20_000 });
  return { page, asked, errors };
}
