// The built page in the real WebKitGTK engine: Debian's WebKitWebDriver
// starts the application's test host (build/kavro-webkit-host, the shipped
// window with automation allowed) under a private X server and session bus,
// with private home and runtime folders, and this file speaks the W3C
// WebDriver protocol to it. Clicks and keys are real input events of the
// engine, so what the engine refuses (clipboard writes, focus, menus) shows.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { outputDir } from "./harness";
import { waitForStillBox, type Box } from "./settle";

const root = join(import.meta.dirname, "..", "..");
export const hostBinary = process.env.KAVRO_WEBKIT_HOST ?? join(root, "build", "kavro-webkit-host");
const driverBinary = "/usr/bin/WebKitWebDriver";
export const webkitOutputDir = join(outputDir, "..", "webkit");

/** Why the engine tests cannot run here, or null when they can. */
export function missingWebKit(): string | null {
  if (!existsSync(hostBinary)) return `${hostBinary} is not built`;
  if (!existsSync(driverBinary)) return `${driverBinary} is not installed (webkit2gtk-driver)`;
  for (const tool of ["/usr/bin/xvfb-run", "/usr/bin/dbus-run-session"]) if (!existsSync(tool)) return `${tool} is missing`;
  return null;
}

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const addr = server.address();
      const port = typeof addr === "object" && addr ? addr.port : 0;
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export const Key = {
  Control: "\uE009",
  Shift: "\uE008",
  Enter: "\uE007",
  Escape: "\uE00C",
  ArrowDown: "\uE015",
  End: "\uE010",
} as const;

export type Rect = Box;

/** One running application driven through one WebDriver session. */
export class WebKitApp {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    private readonly session: string,
    /** The private folders and environment the application runs with. */
    readonly dir: string,
    readonly env: NodeJS.ProcessEnv,
  ) {}

  /**
   * Starts the driver and the application, which opens `args` (a PDF) like a
   * launch from the desktop. Given `profile` (the `dir` of an application
   * that was stopped with `crash`), it starts again with that one's folders.
   */
  static async start(args: string[] = [], profile?: string): Promise<WebKitApp> {
    const dir = profile ?? mkdtempSync(join(tmpdir(), "kavro-webkit-"));
    const runtime = join(dir, "runtime");
    mkdirSync(runtime, { recursive: true, mode: 0o700 });
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      HOME: join(dir, "home"),
      XDG_RUNTIME_DIR: runtime,
      XDG_CONFIG_HOME: join(dir, "config"),
      XDG_DATA_HOME: join(dir, "data"),
      XDG_CACHE_HOME: join(dir, "cache"),
      KAVRO_RESOURCE_DIR: join(root, "resources"),
      LIBGL_ALWAYS_SOFTWARE: "1",
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1",
      GTK_THEME: "Adwaita",
    };
    for (const d of ["home", "config", "data", "cache"]) mkdirSync(join(dir, d), { recursive: true });
    const port = await freePort();
    const driver = spawn(
      "xvfb-run",
      ["-a", "-s", "-screen 0 1400x900x24", "dbus-run-session", "--", driverBinary, `--port=${port}`],
      { env, detached: true, stdio: ["ignore", "ignore", "pipe"] },
    );
    let driverLog = "";
    driver.stderr?.on("data", (b: Buffer) => (driverLog = (driverLog + b.toString()).slice(-4000)));
    const base = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 30_000;
    for (;;) {
      try {
        const res = await fetch(`${base}/status`);
        if (res.ok) break;
      } catch {
        /* not listening yet */
      }
      if (Date.now() > deadline || driver.exitCode !== null) {
        killGroup(driver);
        throw new Error(`WebKitWebDriver did not start: ${driverLog}`);
      }
      await sleep(100);
    }
    const created = await call(base, "POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: hostBinary, args } } },
    });
    const app = new WebKitApp(driver, base, (created as { sessionId: string }).sessionId, dir, env);
    await app.waitFor(() => app.script<boolean>("return !!document.querySelector('#root > *')"), 30_000);
    return app;
  }

  async stop(): Promise<void> {
    try {
      await call(this.base, "DELETE", `/session/${this.session}`);
    } catch {
      /* the window may already be gone */
    }
    killGroup(this.driver);
    rmSync(this.dir, { recursive: true, force: true });
  }

  /**
   * Kills the application with SIGKILL, as a crash would, and ends the
   * driver; the private folders stay for `start` with this `dir`.
   */
  async crash(): Promise<void> {
    const runtime = `XDG_RUNTIME_DIR=${join(this.dir, "runtime")}`;
    for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
      try {
        if (readlinkSync(`/proc/${pid}/exe`) !== hostBinary) continue;
        if (!readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").includes(runtime)) continue;
        process.kill(Number(pid), "SIGKILL");
      } catch {
        /* gone meanwhile, or not ours */
      }
    }
    killGroup(this.driver);
    await new Promise<void>((resolve) => (this.driver.exitCode !== null ? resolve() : this.driver.once("exit", () => resolve())));
  }

  private cmd<T>(method: string, path: string, body?: unknown): Promise<T> {
    return call(this.base, method, `/session/${this.session}${path}`, body) as Promise<T>;
  }

  /** Runs a function body in the page and answers its value. */
  script<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.cmd<T>("POST", "/execute/sync", { script: body, args });
  }

  async find(css: string): Promise<string> {
    const el = await this.cmd<Record<string, string>>("POST", "/element", { using: "css selector", value: css });
    return Object.values(el)[0];
  }

  async findAll(css: string): Promise<string[]> {
    const els = await this.cmd<Record<string, string>[]>("POST", "/elements", { using: "css selector", value: css });
    return els.map((e) => Object.values(e)[0]);
  }

  /** Waits for a selector to match a displayed element and answers it. */
  async waitForElement(css: string, timeout = 20_000): Promise<string> {
    // Found in the same turn as it is seen: a view that re-renders may
    // replace the element between a check and a later lookup.
    let found = "";
    await this.waitFor(
      async () => {
        if (!(await this.script<boolean>("const e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0", css))) return false;
        found = await this.find(css);
        return true;
      },
      timeout,
      css,
    );
    return found;
  }

  async waitFor(test: () => Promise<boolean>, timeout = 20_000, what = "condition"): Promise<void> {
    const deadline = Date.now() + timeout;
    for (;;) {
      try {
        if (await test()) return;
      } catch {
        /* the page may be reloading */
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(100);
    }
  }

  /** Clicks the element once it stands where it will stay. */
  async click(element: string): Promise<unknown> {
    await this.rect(element);
    return this.cmd("POST", `/element/${element}/click`, {});
  }

  /**
   * The element's box in the viewport once it has stopped moving (also
   * behind an open menu, which the driver would refuse).
   */
  rect(element: string): Promise<Rect> {
    const ref = { "element-6066-11e4-a52e-4f735466cecf": element };
    const body = `const done = arguments[arguments.length - 1]; (${waitForStillBox.toString()})(arguments[0]).then(done);`;
    return this.cmd<Rect>("POST", "/execute/async", { script: body, args: [ref] });
  }

  text(element: string): Promise<string> {
    return this.cmd<string>("GET", `/element/${element}/text`);
  }

  /** Types into an element (its value is replaced only if it was cleared). */
  sendKeys(element: string, text: string): Promise<unknown> {
    return this.cmd("POST", `/element/${element}/value`, { text });
  }

  /** Presses keys as one chord: every key goes down in order, then up in reverse. */
  async chord(...keys: string[]): Promise<void> {
    const down = keys.map((value) => ({ type: "keyDown", value }));
    const up = [...keys].reverse().map((value) => ({ type: "keyUp", value }));
    await this.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [...down, ...up] }] });
    await this.cmd("DELETE", "/actions");
  }

  /** A mouse click at a point of the viewport; button 2 is the right button. */
  async clickAt(x: number, y: number, button = 0): Promise<void> {
    await this.cmd("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", duration: 0, x: Math.round(x), y: Math.round(y), origin: "viewport" },
            { type: "pointerDown", button },
            { type: "pointerUp", button },
          ],
        },
      ],
    });
    await this.cmd("DELETE", "/actions");
  }

  /** A mouse double click at a point of the viewport. */
  async doubleClickAt(x: number, y: number): Promise<void> {
    const click = [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }];
    await this.cmd("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", duration: 0, x: Math.round(x), y: Math.round(y), origin: "viewport" }, ...click, ...click],
        },
      ],
    });
    await this.cmd("DELETE", "/actions");
  }

  /** A mouse drag through points of the viewport, the button held from the first to the last. */
  async dragThrough(points: { x: number; y: number }[]): Promise<void> {
    const moves = points.slice(1).map((p) => ({ type: "pointerMove", duration: 60, x: Math.round(p.x), y: Math.round(p.y), origin: "viewport" }));
    await this.cmd("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", duration: 0, x: Math.round(points[0].x), y: Math.round(points[0].y), origin: "viewport" },
            { type: "pointerDown", button: 0 },
            ...moves,
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
    await this.cmd("DELETE", "/actions");
  }

  /**
   * Saves a screenshot of the window's page under test-output/webkit. A
   * screenshot is a record, not a check: one the engine does not deliver in
   * 10 s is skipped with a warning.
   */
  async screenshot(name: string): Promise<void> {
    const data = await Promise.race([this.cmd<string>("GET", "/screenshot"), sleep(10_000).then(() => null)]);
    if (data === null) {
      console.warn(`screenshot ${name}: the engine did not deliver it within 10 s`);
      return;
    }
    mkdirSync(webkitOutputDir, { recursive: true });
    writeFileSync(join(webkitOutputDir, `${name}.png`), Buffer.from(data, "base64"));
  }

  /** Starts the application a second time with a file: the running one opens it. */
  async launchAgain(args: string[]): Promise<number> {
    // The second launch needs the first one's display only to reach it; the
    // hand-over goes through the single-instance socket in the private runtime folder.
    const child = spawn(hostBinary, args, { env: this.env, stdio: "ignore" });
    return new Promise((resolve) => child.once("exit", (code) => resolve(code ?? -1)));
  }
}

function killGroup(child: ChildProcess): void {
  if (child.pid === undefined || child.exitCode !== null) return;
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {
    /* already gone */
  }
}

async function call(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? undefined : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = (await res.json()) as { value: unknown };
  if (!res.ok) {
    const v = json.value as { error?: string; message?: string } | null;
    throw new Error(`WebDriver ${method} ${path}: ${v?.error ?? res.status}: ${v?.message ?? ""}`);
  }
  return json.value;
}
