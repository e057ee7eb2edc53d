// The signing and verification dialogs against a native side played by the
// test: the certificate check, the box drawn on the page preview, the
// arguments of the signing command, a password that does not outlive the
// dialog, and the four cards of the verification with their notes.
import { expect, test } from "vitest";
import { FakeNativePage, fakeDocuments, useBrowser, settledBox } from "./harness";

const env = useBrowser();
const PATH = "/d/contratto.pdf";
const SECRET = "s3gr3t0-Unico!";
const INFO = { signer: "Mario Rossi", issuer: "Kavro Test CA", valid_from: "2026-01-01 00:00:00", valid_to: "2027-01-01 00:00:00" };

async function openPage(storage: Record<string, string> = {}) {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1280, height: 900 } })), { [PATH]: 2 });
  page.handle("take_pending_file", () => PATH);
  await page.open(env.url(), { "kavro-language": "en", ...storage });
  await page.page.getByTestId("page-image").waitFor();
  return page;
}
const menu = (page: FakeNativePage, id: string) => page.page.evaluate((d) => window.dispatchEvent(new CustomEvent("kavro-menu", { detail: d })), id);

test("signing checks the certificate, places the drawn box, sends the password once and forgets it when the dialog closes", async () => {
  const annotations = { timestamp: 1, fileVersion: 1, annotations: [["a1", { id: "a1", type: "rectangle", pageIndex: 0, x: 0.1, y: 0.1, width: 0.2, height: 0.1, color: "#ff0000", opacity: 1, createdAt: 1, zIndex: 0 }]] };
  const page = await openPage({ [`kavro-autosave:${PATH}:1`]: JSON.stringify(annotations) });
  const p = page.page;
  await p.getByTestId("autosave-dialog").getByRole("button", { name: "Restore" }).click();
  page.shell("dialog", "open", () => "/k/mario.p12");
  page.shell("dialog", "save", () => "/d/contratto_signed.pdf");
  page.handle("read_certificate_info", (args) => {
    if (args.certificatePassword !== SECRET) throw { kind: "cms", code: "cert_wrong_password", message: "Password del certificato errata" };
    return INFO;
  });
  page.handle("sign_pdf_x509", () => INFO);

  await menu(page, "x509Sign");
  const dialog = p.getByTestId("x509-dialog");
  await dialog.waitFor();
  expect(await dialog.textContent()).toContain("contratto.pdf");
  expect(await p.getByTestId("sign-unsaved-warning").textContent()).toContain("they will not be in the signed file");
  expect(await p.getByTestId("sign-submit").isDisabled()).toBe(true);
  await dialog.getByRole("button", { name: "Choose" }).click();
  // The file dialog answers asynchronously: wait for the chosen name.
  await expect.poll(() => p.getByTestId("cert-name").textContent()).toBe("mario.p12");
  const opened = page.calls.find((c) => c.shell === "dialog" && c.cmd === "open")!;
  expect(opened.args.filters).toEqual([{ name: "PKCS#12 certificates", extensions: ["p12", "pfx"] }]);

  // A wrong password shows the native message and keeps signing disabled.
  const password = p.getByTestId("cert-password");
  await password.fill("sbagliata");
  await password.press("Enter");
  expect(await p.getByTestId("cert-error").textContent()).toBe("Password del certificato errata");
  expect(await p.getByTestId("sign-submit").isDisabled()).toBe(true);
  await password.fill(SECRET);
  await p.getByTestId("cert-verify").click();
  await p.getByTestId("cert-info").waitFor();
  expect(await p.getByTestId("cert-signer").textContent()).toBe("Mario Rossi");
  expect(await p.getByTestId("cert-valid_to").textContent()).toBe("2027-01-01 00:00:00");

  // The box starts at the bottom right of page 1; the user draws another on page 2.
  const box = p.getByTestId("signature-box");
  expect(await box.evaluate((el) => [el.style.left, el.style.top, el.style.width, el.style.height])).toEqual(["55%", "85%", "40%", "12%"]);
  await dialog.getByRole("button", { name: "Increase" }).click();
  await p.getByTestId("signature-box-preview").waitFor();
  await expect.poll(() => page.callsOf("render_page").some((a) => a.pageIndex === 1 && (a.options as { scale: number }).scale === 0.4)).toBe(true);
  const area = await settledBox(p.getByTestId("signature-box-area"));
  await p.mouse.move(area.x + area.width * 0.1, area.y + area.height * 0.2);
  await p.mouse.down();
  await p.mouse.move(area.x + area.width * 0.5, area.y + area.height * 0.3, { steps: 4 });
  await p.mouse.up();
  await p.getByTestId("sign-reason").fill("Approvazione");
  await page.screenshot("sign-dialog");
  await p.getByTestId("sign-submit").click();
  await p.getByTestId("sign-success").waitFor();
  expect(await p.getByTestId("sign-success").textContent()).toContain("Signed by: Mario Rossi");
  const saved = page.calls.find((c) => c.shell === "dialog" && c.cmd === "save")!;
  expect(saved.args).toMatchObject({ title: "Save the signed PDF", defaultPath: "contratto_signed.pdf", filters: [{ name: "PDF", extensions: ["pdf"] }] });
  const [sent] = page.callsOf("sign_pdf_x509");
  expect({ ...sent, sigX: undefined, sigY: undefined, sigWidth: undefined, sigHeight: undefined }).toEqual({
    path: PATH, outputPath: "/d/contratto_signed.pdf", certificatePath: "/k/mario.p12", certificatePassword: SECRET,
    reason: "Approvazione", location: null, sigPage: 1, sigX: undefined, sigY: undefined, sigWidth: undefined, sigHeight: undefined,
  });
  for (const [k, want] of [["sigX", 0.1], ["sigY", 0.2], ["sigWidth", 0.4], ["sigHeight", 0.1]] as const) expect(Math.abs((sent[k] as number) - want), k).toBeLessThan(0.02);
  expect(await p.getByRole("dialog").getByRole("button", { name: "Sign", exact: true }).count()).toBe(0);

  // Closed: nothing of the password stays in the page, its storage or its log.
  await p.getByRole("dialog").getByRole("button", { name: "Close", exact: true }).first().click();
  await dialog.waitFor({ state: "detached" });
  const traces = await p.evaluate(() => [document.documentElement.outerHTML, JSON.stringify({ ...localStorage }), JSON.stringify({ ...sessionStorage })].join("\n"));
  expect(traces).not.toContain(SECRET);
  expect(page.consoleErrors.join("\n")).not.toContain(SECRET);
  await menu(page, "x509Sign");
  await dialog.waitFor();
  expect(await p.getByTestId("cert-name").textContent()).toBe("No certificate chosen");
  expect(await p.getByTestId("cert-password").count()).toBe(0);
});

const base = {
  trust_chain_verified: false, trust_failure: null, self_signed: false, signer: "CN=Mario Rossi", issuer: "CN=Kavro CA",
  valid_from: "2026-01-01 00:00:00", valid_to: "2027-01-01 00:00:00", signing_time: null, digest_algorithm: "SHA-256",
  sub_filter: "adbe.pkcs7.detached", detail: null,
  coverage: { covers_whole_document: true, covered_bytes: 1000, file_size: 1000, unsigned_leading_bytes: 0, unsigned_trailing_bytes: 0 },
};

test("verification shows one card per signature in its state, with the reasons and notes each one calls for", async () => {
  const page = await openPage();
  const p = page.page;
  let answer: unknown = [];
  let hold: Promise<void> | null = null;
  page.handle("verify_pdf_signature", async () => {
    const a = answer;
    if (hold) await hold;
    if (a instanceof Error) throw { kind: "pdf", message: a.message };
    return a;
  });

  // No signatures: the texts, and no trust note.
  await menu(page, "verifySignature");
  const dialog = p.getByTestId("verify-dialog");
  await p.getByTestId("verify-none").waitFor();
  expect(await p.getByTestId("verify-none").textContent()).toContain("This PDF carries no digital signature.");
  expect(await p.getByTestId("verify-trust-note").count()).toBe(0);
  expect(await p.getByTestId("verify-run").textContent()).toBe("Check again");

  answer = [
    { ...base, index: 0, integrity: "intact", trust_failure: "expired", self_signed: true, signing_time: "2026-03-01 10:00:00",
      coverage: { covers_whole_document: false, covered_bytes: 600, file_size: 1000, unsigned_leading_bytes: 0, unsigned_trailing_bytes: 400 } },
    { ...base, index: 1, integrity: "intact", trust_chain_verified: true },
    { ...base, index: 2, integrity: "broken", trust_failure: "unknown_issuer", sub_filter: "", detail: "digest mismatch" },
    { ...base, index: 3, integrity: "unverifiable", signer: null, coverage: null },
  ];
  await p.getByTestId("verify-run").click();
  const cards = p.getByTestId("signature-card");
  await expect.poll(() => cards.count()).toBe(4);
  expect(await cards.evaluateAll((c) => c.map((x) => x.getAttribute("data-state")))).toEqual(["intact", "verified", "broken", "unverifiable"]);
  expect(await p.getByTestId("card-title").allTextContents()).toEqual([
    "Signature intact — signer not verified",
    "Signature valid, signer verified",
    "The signature no longer matches the document",
    "The signature could not be checked",
  ]);
  const first = cards.nth(0);
  expect(await first.locator("h3").textContent()).toBe("Signature 1");
  // Trust reason first, then the self-signed box; the stated date has its note.
  const amber = await first.locator("[data-testid=card-trust-failure], [data-testid=card-self-signed]").allTextContents();
  expect(amber[0]).toContain("The signer's certificate has expired.");
  expect(amber[1]).toContain("Self-signed certificate");
  expect(await first.textContent()).toContain("This is the date written by whoever signed, not a certified timestamp.");
  const partial = await first.getByTestId("card-coverage-partial").textContent();
  expect(partial).toContain("The signature covers 600 of 1000 bytes: 400 bytes sit outside the signed ranges");
  expect(partial).toContain("only the last covers the whole file");
  expect(await cards.nth(1).getByTestId("card-coverage-ok").count()).toBe(1);
  // "Covers the whole file" reassures only where the signature holds: in the
  // broken card it reads in the failure's red, without the green tick.
  const okLine = (i: number) => cards.nth(i).getByTestId("card-coverage-ok");
  expect(await okLine(1).getAttribute("data-tone")).toBe("ok");
  expect(await okLine(2).getAttribute("data-tone")).toBe("failure");
  const colour = (i: number) => okLine(i).evaluate((e) => getComputedStyle(e).color);
  expect(await colour(2)).toBe(await cards.nth(2).getByTestId("card-title").evaluate((e) => getComputedStyle(e).color));
  expect(await colour(2)).not.toBe(await colour(1));
  // A broken signature shows no trust box even with a trust failure set.
  expect(await cards.nth(2).getByTestId("card-trust-failure").count()).toBe(0);
  expect(await cards.nth(2).getByTestId("card-sub_filter").textContent()).toBe("Not available");
  expect(await cards.nth(2).textContent()).toContain("Detail: digest mismatch");
  expect(await cards.nth(3).getByTestId("card-signer").textContent()).toBe("Not available");
  expect(await p.getByTestId("verify-trust-note").count()).toBe(1);
  await page.screenshot("verify-cards");

  // Only the latest check applies: an older answer that comes late is dropped.
  let release!: () => void;
  hold = new Promise<void>((r) => (release = r));
  answer = new Error("vecchia");
  await p.getByTestId("verify-run").evaluate((b: HTMLButtonElement) => b.click());
  await expect.poll(() => page.callsOf("verify_pdf_signature").length).toBe(3);
  hold = null;
  answer = [];
  await page.emit("open-file", "/d/contratto.pdf");
  await expect.poll(() => page.callsOf("verify_pdf_signature").length).toBe(4);
  await p.getByTestId("verify-none").waitFor();
  release();
  await p.waitForTimeout(150);
  expect(await p.getByTestId("verify-error").count()).toBe(0);
  expect(await p.getByTestId("verify-none").count()).toBe(1);

  // A failed check shows the error box.
  answer = new Error("file illeggibile");
  await p.getByTestId("verify-run").click();
  await p.getByTestId("verify-error").waitFor();
  expect(await p.getByTestId("verify-error").textContent()).toBe("The check could not be run:file illeggibile");
  void dialog;
});

test("signing asks first where the earlier signatures cannot stay valid: a file that needs repair, a certification that allows no change", async () => {
  const page = await openPage();
  const p = page.page;
  page.shell("dialog", "open", () => "/k/mario.p12");
  page.shell("dialog", "save", () => "/d/contratto_signed.pdf");
  page.handle("read_certificate_info", () => INFO);
  page.handle("sign_pdf_x509", () => INFO);
  let records: unknown[] = [];
  page.handle("verify_pdf_signature", () => records);

  await menu(page, "x509Sign");
  await p.getByTestId("x509-dialog").waitFor();
  await p.getByTestId("x509-dialog").getByRole("button", { name: "Choose" }).click();
  await expect.poll(() => p.getByTestId("cert-name").textContent()).toBe("mario.p12");
  await p.getByTestId("cert-password").fill(SECRET);
  await p.getByTestId("cert-verify").click();
  await p.getByTestId("cert-info").waitFor();

  // [the file's records, the question's text or null when none is asked]
  const cases: [unknown[], string | null][] = [
    [[{ ...base, index: 0, integrity: "intact", revision_appendable: false, certification_level: null }], "signing rewrites the whole document, and its earlier digital signatures will be removed"],
    [[{ ...base, index: 0, integrity: "intact", revision_appendable: true, certification_level: 1 }], "its certification does not allow this change"],
  ];
  for (const [answer, text] of cases) {
    records = answer;
    const before = page.callsOf("verify_pdf_signature").length;
    await p.getByTestId("sign-submit").click();
    const ask = p.getByTestId("signed-change-dialog");
    await ask.waitFor();
    expect(await p.getByTestId("signed-warning").textContent()).toContain(text);
    expect(page.callsOf("verify_pdf_signature").length).toBe(before + 1);
    // Cancelled: no file is chosen and nothing is signed.
    await ask.getByRole("button", { name: "Cancel" }).click();
    await ask.waitFor({ state: "detached" });
    expect(page.calls.filter((c) => c.shell === "dialog" && c.cmd === "save")).toHaveLength(0);
    expect(page.callsOf("sign_pdf_x509")).toHaveLength(0);
  }
  // Going on signs.
  await p.getByTestId("sign-submit").click();
  await p.getByTestId("signed-change-dialog").waitFor();
  await p.getByTestId("signed-change-continue").click();
  await p.getByTestId("sign-success").waitFor();
  expect(page.callsOf("sign_pdf_x509")).toHaveLength(1);

  // A certification that allows signing (level 2), on a file that takes a revision: signed unasked.
  await p.getByRole("dialog").getByRole("button", { name: "Close", exact: true }).first().click();
  records = [{ ...base, index: 0, integrity: "intact", revision_appendable: true, certification_level: 2 }];
  await menu(page, "x509Sign");
  await p.getByTestId("x509-dialog").getByRole("button", { name: "Choose" }).click();
  await expect.poll(() => p.getByTestId("cert-name").textContent()).toBe("mario.p12");
  await p.getByTestId("cert-password").fill(SECRET);
  await p.getByTestId("cert-verify").click();
  await p.getByTestId("cert-info").waitFor();
  await p.getByTestId("sign-submit").click();
  await p.getByTestId("sign-success").waitFor();
  expect(page.callsOf("sign_pdf_x509")).toHaveLength(2);
  expect(await p.getByTestId("signed-change-dialog").count()).toBe(0);
});

test("a certification's card says what it allows and when a later revision breaks it", async () => {
  const page = await openPage({ "kavro-language": "it" });
  const p = page.page;
  page.handle("verify_pdf_signature", () => [
    { ...base, index: 0, integrity: "intact", certification_level: 1, certification_broken: true,
      coverage: { covers_whole_document: false, covered_bytes: 600, file_size: 1000, unsigned_leading_bytes: 0, unsigned_trailing_bytes: 400 } },
    { ...base, index: 1, integrity: "intact", certification_level: null, certification_broken: false },
  ]);
  await menu(page, "verifySignature");
  const cards = p.getByTestId("signature-card");
  await expect.poll(() => cards.count()).toBe(2);
  expect(await cards.nth(0).getByTestId("card-certification").textContent()).toBe("Documento certificato: dopo questa firma non è consentita alcuna modifica.");
  expect(await cards.nth(0).getByTestId("card-certification-broken").textContent()).toBe("Una revisione successiva apporta una modifica che questa certificazione non consente.");
  // The signed bytes are intact: the card stays intact, the certification line says the rest.
  expect(await cards.nth(0).getAttribute("data-state")).toBe("intact");
  expect(await cards.nth(1).getByTestId("card-certification").count()).toBe(0);
  expect(await cards.nth(1).getByTestId("card-certification-broken").count()).toBe(0);
});
