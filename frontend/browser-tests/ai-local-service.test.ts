// The assistant against a local HTTPS service named only in the tests'
// services file (KAVRO_TEST_SERVICES): the real command core (loopback
// bridge) hands the page the service's origin, and the page's own transport
// talks to it over TLS trusted through a CA made here. Nothing in the test
// changes an address inside the page.
import { afterAll, beforeAll, expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Route } from "playwright-core";
import { launchBrowser, textPdf } from "./harness";
import { answerAccessToken, missingNativeSide, seedSignedIn, startBridge, type Bridge } from "./bridge";
import { startFakeService, type FakeService } from "./fake-service";

const tools = ["/usr/bin/openssl", "/usr/bin/certutil"];
const skipReason = missingNativeSide(["open_pdf", "render_page"]) ?? tools.map((t) => (existsSync(t) ? null : `${t} is missing`)).find(Boolean) ?? null;
if (skipReason) console.warn(`skipped: ${skipReason}`);

let dir = "";
let browser: Browser | undefined;
let bridge: Bridge | undefined;
let service: FakeService | undefined;

/** A CA and a server certificate for 127.0.0.1 that it signed. */
function makeCertificates(at: string): { ca: string; key: string; cert: string } {
  const f = (name: string) => join(at, name);
  const openssl = (...args: string[]) => execFileSync("openssl", args, { stdio: "ignore" });
  openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f("ca.key"), "-out", f("ca.pem"), "-days", "2",
    "-subj", "/CN=Kavro Test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f("server.key"), "-out", f("server.csr"), "-subj", "/CN=127.0.0.1");
  writeFileSync(f("server.ext"), "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  openssl("x509", "-req", "-in", f("server.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"), "-CAcreateserial",
    "-out", f("server.pem"), "-days", "2", "-extfile", f("server.ext"));
  return { ca: f("ca.pem"), key: f("server.key"), cert: f("server.pem") };
}

beforeAll(async () => {
  if (skipReason) return;
  dir = realpathSync(mkdtempSync(join(tmpdir(), "kavro-ai-local-")));
  const certs = makeCertificates(dir);
  // The browser trusts the test CA through its own certificate store, in a home of its own.
  const browserHome = join(dir, "browser-home");
  const nssdb = join(browserHome, ".pki", "nssdb");
  mkdirSync(nssdb, { recursive: true });
  execFileSync("certutil", ["-d", `sql:${nssdb}`, "-N", "--empty-password"], { stdio: "ignore" });
  execFileSync("certutil", ["-d", `sql:${nssdb}`, "-A", "-t", "C,,", "-n", "kavro-test-ca", "-i", certs.ca], { stdio: "ignore" });
  browser = await launchBrowser({ ...process.env, HOME: browserHome });

  const pdf = join(dir, "contratto.pdf");
  writeFileSync(pdf, textPdf(["Premesse", "Canone mensile"]));
  // The page's origin (the bridge's port) is known only once the bridge has
  // read the services file, so the service lets any origin call it.
  service = await startFakeService({ tls: { key: readFileSync(certs.key), cert: readFileSync(certs.cert) }, pageOrigin: "*" });
  const servicesFile = join(dir, "services.json");
  writeFileSync(servicesFile, JSON.stringify({ caFile: certs.ca, serviceApiOrigin: service.origin }));
  const home = join(dir, "home");
  bridge = await startBridge(pdf, {
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    KAVRO_TEST_SERVICES: servicesFile,
  });
});

afterAll(async () => {
  await browser?.close();
  bridge?.stop();
  await service?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test.skipIf(skipReason !== null)("the assistant asks the local service named in the services file, over TLS trusted through the test CA", async () => {
  service!.script({
    status: 200,
    stream: [`data: ${JSON.stringify({ type: "delta", text: "Il canone è mensile." })}\n`, `data: ${JSON.stringify({ type: "done", reply: "Il canone è mensile." })}\n`],
  });
  const page = await browser!.newPage({ viewport: { width: 1400, height: 900 } });
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await answerAccessToken(page);
  // The built-in service is never asked.
  const builtIn: string[] = [];
  await page.route("https://api.kavro.app/**", (route: Route) => {
    builtIn.push(route.request().url());
    return route.abort();
  });
  await seedSignedIn(page);
  await page.goto(bridge!.url);
  await page.getByTestId("page-image").first().waitFor({ timeout: 20_000 });

  const composer = page.locator("[data-testid=ai-dock] textarea[data-kavro-ai-composer]");
  await composer.fill("Com'è il canone?");
  await composer.press("Enter");
  await expect.poll(() => page.getByTestId("assistant-message").last().textContent(), { timeout: 20_000 }).toContain("Il canone è mensile.");

  const chat = service!.requests.filter((r) => r.url === "/api/v1/ai/chat");
  expect(chat).toHaveLength(1);
  expect(chat[0].method).toBe("POST");
  expect(chat[0].headers.authorization).toBe("Bearer test-token");
  expect(chat[0].headers.accept).toBe("text/event-stream");
  expect(JSON.parse(chat[0].body)).toMatchObject({ messages: [{ role: "user", content: "Com'è il canone?" }] });
  expect(String(JSON.parse(chat[0].body).context)).toContain("Premesse");
  expect(builtIn).toEqual([]);
  expect(errors).toEqual([]);
});

// A line that never ends, sent slowly in 64 KiB pieces after a first event.
const endlessLine = (pieces: number) => [
  `data: ${JSON.stringify({ type: "delta", text: "Inizio della risposta." })}\n`,
  'data: {"type":"done","reply":"',
  ...Array.from({ length: pieces }, () => "x".repeat(64 * 1024)),
];

// The launch's document went to the first page: later pages ask in the full view, which needs none.
async function signedInPage() {
  const page = await browser!.newPage({ viewport: { width: 1400, height: 900 } });
  await answerAccessToken(page);
  await seedSignedIn(page);
  await page.goto(bridge!.url);
  await page.getByRole("menuitem", { name: "View" }).click();
  await page.getByRole("menuitem", { name: "AI assistant (full page)" }).click();
  const composer = page.locator("[data-testid=ai-full-view] textarea[data-kavro-ai-composer]");
  await composer.waitFor({ timeout: 20_000 });
  return { page, composer };
}

test.skipIf(skipReason !== null)("Stop ends a turn at once while an endless answer line streams in", async () => {
  service!.script({ status: 200, stream: endlessLine(400), gapMs: 25 });
  const { page, composer } = await signedInPage();
  await composer.fill("Scrivi senza fine");
  await composer.press("Enter");
  await expect.poll(() => page.getByTestId("live-answer").textContent(), { timeout: 20_000 }).toContain("Inizio della risposta.");
  await page.getByRole("button", { name: "Stop generation" }).click();
  // The turn is over: the text received so far is kept and the composer takes the next question.
  await expect.poll(() => page.getByTestId("live-answer").count()).toBe(0);
  await expect.poll(() => page.getByTestId("assistant-message").last().textContent()).toContain("Inizio della risposta.");
  expect(await page.getByRole("button", { name: "Stop generation" }).count()).toBe(0);
});

test.skipIf(skipReason !== null)("an endless answer line is given up at the page's bound, before the service ends it", async () => {
  let ended = false;
  service!.script({ status: 200, stream: [...endlessLine(400), "\n"], gapMs: 25 });
  const { page, composer } = await signedInPage();
  page.on("requestfinished", (r) => {
    if (r.url().endsWith("/api/v1/ai/chat")) ended = true;
  });
  await composer.fill("Scrivi senza fine");
  await composer.press("Enter");
  await expect
    .poll(() => page.getByTestId("ai-error").textContent(), { timeout: 30_000 })
    .toContain("passes the page's limit of 4,000,000 characters a line and was not read");
  // 400 pieces at 25 ms take ten seconds; the bound is passed after some sixty.
  expect(ended).toBe(false);
});
