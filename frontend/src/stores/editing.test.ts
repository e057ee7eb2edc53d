import { describe, expect, it } from "vitest";
import { editorOpen, holdEditor, whenNoEditor } from "./editing";

describe("open editors", () => {
  it("a wait ends only when the last editor closes, and a release counts once", async () => {
    await whenNoEditor();
    const first = holdEditor();
    const second = holdEditor();
    let done = false;
    const waited = whenNoEditor().then(() => (done = true));
    first();
    first();
    await Promise.resolve();
    expect(done).toBe(false);
    expect(editorOpen()).toBe(true);
    second();
    await waited;
    expect(done).toBe(true);
    expect(editorOpen()).toBe(false);
  });
});
