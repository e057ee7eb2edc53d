// The built page against the real command core through the loopback bridge:
// a line of text is edited in place, a signature box drawn, the document
// signed with a PKCS#12 made here, and the signature verified in the page
// and by pdfsig.
import { afterAll, beforeAll, expect, test } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { launchBrowser, outputDir, textPdf, settledBox } from "./harness";
import { missingNativeSide, startBridge, type Bridge } from "./bridge";

const skipReason = missingNativeSide(["open_pdf", "render_page", "get_text_blocks", "apply_text_edits", "search_pdf", "read_certificate_info", "sign_pdf_x509", "verify_pdf_signature"]);
if (skipReason) console.warn(`skipped: ${skipReason}`);

let browser: Browser;
let bridge: Bridge | undefined;
let dir: string;
const PASSWORD = "p12-Pass!word";

beforeAll(async () => {
  if (skipReason) return;
  dir = realpathSync(mkdtempSync(join(tmpdir(), "kavro-sign-e2e-")));
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
  bridge?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

function makeIdentity(cn = "Mario Rossi"): { key: string; cert: string; p12: string } {
  const stem = join(dir, cn.replace(/\W/g, ""));
  const [key, cert, p12] = [`${stem}.key.pem`, `${stem}.cert.pem`, `${stem}.p12`];
  execFileSync("openssl", ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", `/CN=${cn}/O=Kavro Prove`], { stdio: "ignore" });
  execFileSync("openssl", ["pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout", `pass:${PASSWORD}`, "-name", "firma"], { stdio: "ignore" });
  return { key, cert, p12 };
}

test.skipIf(!!skipReason)("edit a line, draw the signature box, sign with a .p12, verify in the page and with pdfsig", async () => {
  const pdf = join(dir, "lettera.pdf");
  writeFileSync(pdf, textPdf(["Kavro prova pagina uno", "Seconda pagina"]));
  const { p12 } = makeIdentity();
  const signed = join(dir, "lettera_firmata.pdf");
  bridge = await startBridge(pdf, { HOME: dir, XDG_CONFIG_HOME: join(dir, "config"), XDG_DATA_HOME: join(dir, "data") });

  const p = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const errors: string[] = [];
  p.on("pageerror", (e) => errors.push(String(e)));
  p.on("console", (m) => m.type() === "error" && errors.push(m.text()));
  // The user's choices in the file dialogs.
  await p.route("**/invoke", async (route) => {
    const body = JSON.parse(route.request().postData() ?? "{}") as { shell?: string; cmd?: string };
    if (body.shell === "dialog" && body.cmd === "open") return route.fulfill({ body: JSON.stringify({ ok: true, value: p12 }) });
    if (body.shell === "dialog" && body.cmd === "save") return route.fulfill({ body: JSON.stringify({ ok: true, value: signed }) });
    return route.continue();
  });
  await p.addInitScript(() => localStorage.setItem("kavro-language", "en"));
  await p.goto(bridge.url);
  await p.getByTestId("page-image").waitFor({ timeout: 20_000 });

  // 1. Edit the first line in place.
  await p.getByTestId("document-toolbar").getByRole("button", { name: "Edit text", exact: true }).click();
  const block = p.getByTestId("text-block").filter({ hasText: "Kavro prova pagina uno" });
  await block.waitFor({ timeout: 10_000 });
  await block.dblclick();
  const editor = p.getByTestId("text-editor");
  await editor.fill("Kavro testo nuovo");
  await editor.press("Control+Enter");
  await p.getByTestId("text-block").filter({ hasText: "Kavro testo nuovo" }).waitFor({ timeout: 10_000 });
  await p.screenshot({ path: join(outputDir, "e2e-text-edited.png") });
  await p.getByTestId("document-toolbar").getByRole("button", { name: "Stop editing text", exact: true }).click();
  // The page's own search finds the new text in the file.
  await p.keyboard.press("Control+f");
  await p.getByTestId("search-input").fill("testo nuovo");
  await expect.poll(() => p.getByTestId("search-result").allTextContents(), { timeout: 10_000 }).toEqual(["p. 1Kavro testo nuovo"]);
  await p.getByTestId("search-close").click();
  expect(execFileSync("pdftotext", ["-f", "1", "-l", "1", pdf, "-"]).toString()).toContain("Kavro testo nuovo");

  // 2. Sign: certificate, password, a box drawn on page 1.
  await p.evaluate(() => window.dispatchEvent(new CustomEvent("kavro-menu", { detail: "x509Sign" })));
  await p.getByRole("dialog").getByRole("button", { name: "Choose" }).click();
  await p.getByTestId("cert-password").fill(PASSWORD);
  await p.getByTestId("cert-verify").click();
  await p.getByTestId("cert-info").waitFor({ timeout: 10_000 });
  expect(await p.getByTestId("cert-signer").textContent()).toContain("Mario Rossi");
  await p.getByTestId("signature-box-preview").waitFor({ timeout: 10_000 });
  const area = await settledBox(p.getByTestId("signature-box-area"));
  await p.mouse.move(area.x + area.width * 0.1, area.y + area.height * 0.2);
  await p.mouse.down();
  await p.mouse.move(area.x + area.width * 0.5, area.y + area.height * 0.3, { steps: 4 });
  await p.mouse.up();
  await p.getByTestId("sign-reason").fill("Approvazione");
  await p.getByTestId("sign-submit").click();
  await p.getByTestId("sign-success").waitFor({ timeout: 20_000 });
  await p.screenshot({ path: join(outputDir, "e2e-signed.png") });
  await p.getByRole("dialog").getByRole("button", { name: "Close", exact: true }).first().click();

  // pdfsig: one signature by Mario Rossi whose digest matches.
  const sig = execFileSync("pdfsig", [signed], { encoding: "utf8" });
  expect(sig).toContain("Signer Certificate Common Name: Mario Rossi");
  expect(sig).toContain("Signature Validation: Signature is Valid.");
  execFileSync("qpdf", ["--check", signed]);
  // The widget sits where the box was drawn: 10..50 % across, 20..30 % down the 595 × 842 page.
  const qdf = execFileSync("qpdf", ["--qdf", "--object-streams=disable", signed, "-"]).toString("latin1");
  const rect = /\/FT \/Sig[^]*?\/Rect \[\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\]/.exec(qdf);
  expect(rect).not.toBeNull();
  const want = [595 * 0.1, 842 * 0.7, 595 * 0.5, 842 * 0.8];
  rect!.slice(1).map(Number).forEach((n, i) => expect(Math.abs(n - want[i]), `rect ${i}`).toBeLessThan(4));
  expect(qdf).toContain("/Reason (Approvazione)");
  // The text edit is part of what was signed.
  expect(execFileSync("pdftotext", ["-f", "1", "-l", "1", signed, "-"]).toString()).toContain("Kavro testo nuovo");

  // 3. The signed file opened in the window: the verification card says intact.
  bridge.process.stdin!.write(JSON.stringify({ event: "open-file", payload: signed }) + "\n");
  await expect.poll(() => p.getByTestId("tab").count(), { timeout: 10_000 }).toBe(2);
  await p.evaluate(() => window.dispatchEvent(new CustomEvent("kavro-menu", { detail: "verifySignature" })));
  const card = p.getByTestId("signature-card");
  await card.waitFor({ timeout: 20_000 });
  expect(await card.count()).toBe(1);
  expect(await card.getAttribute("data-state")).toBe("intact");
  expect(await card.getByTestId("card-signer").textContent()).toContain("Mario Rossi");
  expect(await card.getByTestId("card-coverage-ok").count()).toBe(1);
  expect(await card.getByTestId("card-self-signed").count()).toBe(1);
  await p.screenshot({ path: join(outputDir, "e2e-verified.png") });
  expect(errors.filter((e) => e.includes(PASSWORD))).toEqual([]);
  expect(errors).toEqual([]);
});

const PYHANKO_SIGN = `
import sys
from pyhanko.sign import signers
from pyhanko.pdf_utils.incremental_writer import IncrementalPdfFileWriter
signer = signers.SimpleSigner.load(sys.argv[1], sys.argv[2])
with open(sys.argv[3], "rb") as f, open(sys.argv[4], "wb") as out:
    signers.sign_pdf(IncrementalPdfFileWriter(f), signers.PdfSignatureMetadata(field_name="Firma1"), signer=signer, output=out)
`;

test.skipIf(!!skipReason)("files signed by pdfsig and pyHanko show an intact card; a tampered one shows broken", async () => {
  const plain = join(dir, "altro.pdf");
  writeFileSync(plain, textPdf(["Firmato altrove"]));
  const id = makeIdentity("Altro Strumento");
  const byPyhanko = join(dir, "pyhanko.pdf");
  execFileSync("python3", ["-c", PYHANKO_SIGN, id.key, id.cert, plain, byPyhanko]);
  const nss = join(dir, "nss");
  mkdirSync(nss);
  execFileSync("certutil", ["-N", "-d", `sql:${nss}`, "--empty-password"]);
  execFileSync("pk12util", ["-i", id.p12, "-d", `sql:${nss}`, "-W", PASSWORD], { stdio: "ignore" });
  const byPdfsig = join(dir, "pdfsig.pdf");
  execFileSync("pdfsig", ["-add-signature", "-nssdir", `sql:${nss}`, "-nick", "firma", plain, byPdfsig]);
  // One byte of the signed text changed after signing.
  const tampered = join(dir, "manomesso.pdf");
  const bytes = readFileSync(byPyhanko);
  const at = bytes.indexOf("Firmato altrove");
  bytes[at] = "f".charCodeAt(0);
  writeFileSync(tampered, bytes);

  bridge?.stop();
  bridge = await startBridge(byPyhanko, { HOME: dir, XDG_CONFIG_HOME: join(dir, "config2"), XDG_DATA_HOME: join(dir, "data2") });
  const p = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await p.addInitScript(() => localStorage.setItem("kavro-language", "en"));
  await p.goto(bridge.url);
  await p.getByTestId("page-image").waitFor({ timeout: 20_000 });
  await p.evaluate(() => window.dispatchEvent(new CustomEvent("kavro-menu", { detail: "verifySignature" })));
  const card = p.getByTestId("signature-card");
  // The dialog checks again whenever another document becomes current.
  for (const [file, state] of [[byPyhanko, "intact"], [byPdfsig, "intact"], [tampered, "broken"]] as const) {
    if (file !== byPyhanko) bridge.process.stdin!.write(JSON.stringify({ event: "open-file", payload: file }) + "\n");
    await expect.poll(() => p.getByTestId("status-bar").textContent().catch(() => ""), { timeout: 10_000 }).toContain(file.split("/").pop()!);
    await expect.poll(() => card.getAttribute("data-state").catch(() => null), { timeout: 20_000 }).toBe(state);
    expect(await card.count()).toBe(1);
    expect(await card.getByTestId("card-signer").textContent()).toContain("Altro Strumento");
    await p.screenshot({ path: join(outputDir, `e2e-verify-${state}-${file.split("/").pop()}.png`) });
  }
  expect(await card.getByTestId("card-trust-failure").count()).toBe(0);
});
