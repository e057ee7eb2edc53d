import { expect, test } from "vitest";
import { describeError } from "../lib/errors";
import { failedBatchOutcome, notSmallerInputs } from "./batchOutcome";

test("a partly failed batch gives its outputs and each failed input, with its reason", () => {
  const answer = {
    kind: "pdf",
    code: "pdf",
    message: "Elaborazione non riuscita per 3 file su 4: /in/b.pdf, /in/c.pdf, /in/c.pdf",
    written: ["/out/a_ruotato.pdf"],
    failed: [
      { file: "/in/b.pdf", error: { kind: "file_not_found", code: "file_not_found", message: "/in/b.pdf" } },
      { file: "/in/c.pdf", error: { kind: "pdf", code: "pdf", message: "/in/c.pdf: unable to find trailer dictionary" } },
      { file: "/in/c.pdf", error: { kind: "pdf", code: "pdf", message: "/in/c.pdf: unable to find trailer dictionary" } },
    ],
  };
  const outcome = failedBatchOutcome(answer);
  expect(outcome?.failed[0].reason).not.toContain("b.pdf");
  expect(outcome?.failed[1].reason).not.toContain("c.pdf");
  expect(outcome).toEqual({
    written: ["/out/a_ruotato.pdf"],
    failed: [
      // The reason as every error is told, not the path the message repeats.
      { file: "/in/b.pdf", reason: describeError({ kind: "file_not_found", code: "file_not_found", message: "/in/b.pdf" }) },
      { file: "/in/c.pdf", reason: describeError({ kind: "pdf", code: "pdf", message: "unable to find trailer dictionary" }) },
      // The same file given twice is two inputs.
      { file: "/in/c.pdf", reason: describeError({ kind: "pdf", code: "pdf", message: "unable to find trailer dictionary" }) },
    ],
  });
});

test.each([
  [{ kind: "pdf", code: "password_required", message: "Password utente richiesta" }],
  ["invalid args `params` for command `batch_process`: opacity: invalid value"],
  [{ kind: "pdf", code: "pdf", message: "x", written: [], failed: [] }],
  [null],
])("an error without failed files has no outcome %#", (failure) => {
  expect(failedBatchOutcome(failure)).toBeNull();
});

test("compressed copies no smaller than their input are named, the failed inputs skipped", async () => {
  const sizes: Record<string, number | null> = {
    "/in/a.pdf": 1000, "/out/a_compresso.pdf": 400,
    "/in/b.pdf": 1000, "/out/b_compresso.pdf": 1200,
    "/in/d.pdf": 500, "/out/d_compresso.pdf": 500,
    "/in/e.pdf": 800, "/out/e_compresso.pdf": null,
  };
  const sizeOf = async (p: string) => sizes[p] ?? null;
  const inputs = ["/in/a.pdf", "/in/b.pdf", "/in/c.pdf", "/in/d.pdf", "/in/e.pdf"];
  const written = ["/out/a_compresso.pdf", "/out/b_compresso.pdf", "/out/d_compresso.pdf", "/out/e_compresso.pdf"];
  const failed = [{ file: "/in/c.pdf", reason: "x" }];
  expect(await notSmallerInputs(inputs, written, failed, sizeOf)).toEqual(["/in/b.pdf", "/in/d.pdf"]);
  // Lists that do not pair up say nothing rather than pair the wrong files.
  expect(await notSmallerInputs(inputs, written.slice(1), failed, sizeOf)).toEqual([]);
});
