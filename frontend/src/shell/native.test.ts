import { describe, expect, it } from "vitest";
import { openEnvelope, listen, deliverEvent, toBase64, fromBase64, invoke } from "./native";
import { installFakeNative } from "./fakeNative";

describe("openEnvelope", () => {
  it.each([
    ['{"ok":true,"value":{"page_count":3}}', { page_count: 3 }],
    ['{"ok":true,"value":null}', null],
    ['{"ok":true}', null],
    [{ ok: true, value: 7 }, 7],
  ])("opens %s", (reply, value) => {
    expect(openEnvelope(reply)).toEqual(value);
  });

  it.each([
    ['{"ok":false,"error":{"kind":"pdf","code":"last_page","message":"x"}}', { kind: "pdf", code: "last_page", message: "x" }],
    ['{"ok":false,"error":"Command nosuch not found"}', "Command nosuch not found"],
  ])("rejects %s with the error unchanged", (reply, error) => {
    let caught: unknown;
    try {
      openEnvelope(reply);
    } catch (e) {
      caught = e;
    }
    expect(caught).toEqual(error);
  });

  it("rejects text that is no envelope", () => {
    expect(() => openEnvelope("nonsense")).toThrow();
    expect(() => openEnvelope('{"x":1}')).toThrow();
  });
});

describe("events", () => {
  it("reaches listeners until they stop, also through the native global", () => {
    const got: unknown[] = [];
    const stop = listen("open-file", (p) => got.push(p));
    deliverEvent("open-file", "/a.pdf");
    window.__KAVRO_EVENT__!("open-file", "/b.pdf");
    stop();
    deliverEvent("open-file", "/c.pdf");
    expect(got).toEqual(["/a.pdf", "/b.pdf"]);
  });
});

it("answers true to the native side when a listener takes the event over", () => {
  expect(deliverEvent("shell://close-requested", null)).toBe(false);
  const stopA = listen("shell://close-requested", () => undefined);
  expect(deliverEvent("shell://close-requested", null)).toBe(false);
  const stopB = listen("shell://close-requested", () => true);
  expect(window.__KAVRO_EVENT__!("shell://close-requested", null)).toBe(true);
  stopA();
  stopB();
});

describe("invoke through the fake", () => {
  it("leaves undefined arguments out and passes errors unchanged", async () => {
    const fake = installFakeNative();
    fake.handle("flatten_annotations", () => {
      throw { kind: "pdf", code: "pdf", message: "busy" };
    });
    await expect(invoke("flatten_annotations", { path: "/a.pdf", outputPath: undefined })).rejects.toEqual({
      kind: "pdf",
      code: "pdf",
      message: "busy",
    });
    expect(fake.callsOf("flatten_annotations")).toEqual([{ path: "/a.pdf" }]);
    await expect(invoke("nosuch")).rejects.toBe("Command nosuch not found");
  });
});

it("Base64 round trip", () => {
  const bytes = new Uint8Array([0, 1, 2, 250, 255, 128]);
  expect(fromBase64(toBase64(bytes))).toEqual(bytes);
});
