import { describe, expect, it } from "vitest";
import { installFakeNative } from "../shell/fakeNative";
import { characterLabel, invokeWritingText, missingCharactersOf, MissingCharactersDeclined } from "./MissingCharacters";

const refusal = { kind: "pdf", code: "missing_characters", message: "Nessun font di questo computer contiene questi caratteri: U+E000, U+0378, U+10FFFD" };

describe("characters no font on the machine has", () => {
  it("reads the characters the writer names, and only from its own refusal", () => {
    expect(missingCharactersOf(refusal)).toEqual(["\ue000", "\u0378", "\u{10fffd}"]);
    expect(missingCharactersOf({ kind: "pdf", code: "pdf", message: "U+E000" })).toBeNull();
    expect(missingCharactersOf("U+E000")).toBeNull();
    expect(characterLabel("\u{10fffd}")).toBe("\u201c\u{10fffd}\u201d (U+10FFFD)");
    expect(characterLabel("\u0378")).toBe("\u201c\u0378\u201d (U+0378)");
  });

  it("asks the writer to check; writes nothing more unasked; other failures pass unchanged", async () => {
    const fake = installFakeNative();
    fake.handle("add_watermark", (a) => {
      if (a.watermarkText === "bad") throw { kind: "pdf", code: "pdf", message: "Salvataggio fallito" };
      if (a.checkCharacters && a.watermarkText === "\ue000") throw refusal;
      return null;
    });
    await expect(invokeWritingText("add_watermark", { watermarkText: "ok" })).resolves.toBeNull();
    // Without a dialog to ask with, the characters are not written.
    await expect(invokeWritingText("add_watermark", { watermarkText: "\ue000" })).rejects.toBeInstanceOf(MissingCharactersDeclined);
    await expect(invokeWritingText("add_watermark", { watermarkText: "bad" })).rejects.toEqual({ kind: "pdf", code: "pdf", message: "Salvataggio fallito" });
    expect(fake.callsOf("add_watermark")).toEqual([
      { watermarkText: "ok", checkCharacters: true },
      { watermarkText: "\ue000", checkCharacters: true },
      { watermarkText: "bad", checkCharacters: true },
    ]);
  });
});
