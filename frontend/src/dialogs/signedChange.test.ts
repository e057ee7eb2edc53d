import { describe, expect, it } from "vitest";
import { installFakeNative } from "../shell/fakeNative";
import { confirmSignedChange, isSigned } from "./SignedChange";

describe("the warning before work a signed file cannot keep its signatures through", () => {
  it("asks nothing for unsigned files or files it cannot read", async () => {
    const fake = installFakeNative();
    fake.handle("verify_pdf_signature", (a) => {
      if (a.path === "/d/locked.pdf") throw { kind: "io", code: "io", message: "Permesso negato (os error 13)" };
      return [];
    });
    expect(await isSigned("/d/plain.pdf")).toBe(false);
    expect(await isSigned("/d/locked.pdf")).toBe(false);
    expect(await confirmSignedChange(["/d/plain.pdf", "/d/locked.pdf"], "new_document")).toBe(true);
  });

  it("never runs on a signed file unasked: without a dialog to ask with, the work does not run", async () => {
    const fake = installFakeNative();
    fake.handle("verify_pdf_signature", (a) => (a.path === "/d/signed.pdf" ? [{ integrity: "intact" }] : []));
    expect(await isSigned("/d/signed.pdf")).toBe(true);
    // One signed file among those merged is enough.
    expect(await confirmSignedChange(["/d/plain.pdf", "/d/signed.pdf"], "new_document")).toBe(false);
    expect(await confirmSignedChange("/d/signed.pdf", "rewrite")).toBe(false);
    expect(fake.callsOf("verify_pdf_signature").map((a) => a.path)).toEqual(["/d/signed.pdf", "/d/plain.pdf", "/d/signed.pdf", "/d/signed.pdf"]);
  });

  it("asks before a change that adds only where the file cannot take it as a revision", async () => {
    const fake = installFakeNative();
    fake.handle("verify_pdf_signature", (a) => {
      if (a.path === "/d/repaired.pdf") return [{ integrity: "intact", revision_appendable: false }];
      if (a.path === "/d/signed.pdf") return [{ integrity: "intact", revision_appendable: true }];
      return [];
    });
    // Appended as a revision, the signatures stay valid: nothing to ask.
    expect(await confirmSignedChange("/d/signed.pdf", "append")).toBe(true);
    expect(await confirmSignedChange("/d/plain.pdf", "append")).toBe(true);
    // Written whole, they would not: without a dialog to ask with, it does not run.
    expect(await confirmSignedChange("/d/repaired.pdf", "append")).toBe(false);
    expect(await confirmSignedChange(["/d/signed.pdf", "/d/repaired.pdf"], "append")).toBe(false);
  });

  it("asks before a change the document's certification forbids, and before signing where it allows none", async () => {
    const fake = installFakeNative();
    const record = (level: number | null, appendable = true) => ({ integrity: "intact", revision_appendable: appendable, certification_level: level });
    fake.handle("verify_pdf_signature", (a) => {
      const m = /\/d\/(p[0-3])(-repaired)?\.pdf/.exec(a.path as string);
      if (!m) return [];
      const level = m[1] === "p0" ? null : Number(m[1].slice(1));
      // A later ordinary signature does not hide the certification.
      return [record(level, !m[2]), record(null, !m[2])];
    });
    // [file, change, runs unasked]
    const table: [string, "append" | "sign", boolean][] = [
      ["/d/p0.pdf", "append", true],
      ["/d/p0.pdf", "sign", true],
      ["/d/p1.pdf", "append", false],
      ["/d/p1.pdf", "sign", false],
      ["/d/p2.pdf", "append", false],
      ["/d/p2.pdf", "sign", true],
      ["/d/p3.pdf", "append", false],
      ["/d/p3.pdf", "sign", true],
      // A file signed without certification that needs repair: signing writes it whole.
      ["/d/p0-repaired.pdf", "sign", false],
    ];
    for (const [file, change, runs] of table) expect(await confirmSignedChange(file, change), `${file} ${change}`).toBe(runs);
    // A batch names the certified file among plain ones.
    expect(await confirmSignedChange(["/d/plain.pdf", "/d/p2.pdf"], "append")).toBe(false);
  });
});
