import { describe, expect, it, vi, afterEach } from "vitest";
import { fileNameOf, formatSize, parsePageList, readableSize, stemOf } from "./format";
import { describeError, dialogErrorText } from "./errors";
import { fitWidthZoom, menuZoomIn, menuZoomOut, nextZoomStep, prevZoomStep, wheelZoom, anchoredOffset } from "../viewer/zoom";
import { clipboardAction, globalAction, documentAction, isBlockedKey, keysBelongToOverlay } from "../frame/keys";
import { deepLinkUrls, shareTokenOf } from "../AppShell";
import { aiQuestionText } from "../viewer/ViewerContextMenu";
import { CommandTimeoutError, invokeWithNotice, invokeWithTimeout } from "../dialogs/invoke";
import { installFakeNative } from "../shell/fakeNative";

describe("parsePageList (total 10)", () => {
  it.each([
    ["1-3, 5", [0, 1, 2, 4]],
    ["2 - 4", [1, 2, 3]],
    ["2,2,1", [0, 1]],
    ["5x", [4]],
    ["10", [9]],
    [" 1 , , 3 ", [0, 2]],
  ])("%j gives %j", (text, want) => expect(parsePageList(text, 10)).toEqual(want));

  it.each(["3-1", "0", "11", "", " , ", "x5", "1-11", "-3"])("%j is invalid", (text) => expect(parsePageList(text, 10)).toBeNull());
});

describe("sizes", () => {
  it.each([
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1048576, "1.00 MB"],
    [0, "0 B"],
  ])("formatSize(%d) = %s", (n, want) => expect(formatSize(n)).toBe(want));

  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [123456, "120.6 KB"],
    [5 * 1024 ** 3, "5.0 GB"],
  ])("readableSize(%d) = %s", (n, want) => expect(readableSize(n)).toBe(want));
});

describe("file names", () => {
  it.each([
    ["/a/b/Contratto.PDF", "Contratto.PDF", "Contratto"],
    ["C:\\doc\\x.pdf", "x.pdf", "x"],
    ["plain", "plain", "plain"],
    ["/a/notes.pdf.txt", "notes.pdf.txt", "notes.pdf.txt"],
  ])("%s", (path, name, stem) => {
    expect(fileNameOf(path)).toBe(name);
    expect(stemOf(path)).toBe(stem);
  });
});

describe("zoom", () => {
  it.each([
    [0.8, 0.9, 0.75],
    [1.1, 1.25, 1],
    [3, 3, 2.5],
    [0.25, 0.33, 0.25],
  ])("steps around %s: in %s, out %s", (z, zin, zout) => {
    expect(nextZoomStep(z)).toBe(zin);
    expect(prevZoomStep(z)).toBe(zout);
  });

  it("menu zoom moves by 0.25 within bounds", () => {
    expect(menuZoomIn(0.8)).toBe(1.05);
    expect(menuZoomIn(2.9)).toBe(3);
    expect(menuZoomOut(0.3)).toBe(0.25);
  });

  it("fit width at 1280 px is 1.72 and never below 400 px usable", () => {
    expect(fitWidthZoom(1280)).toBe(1.72);
    expect(fitWidthZoom(300)).toBe(0.67);
  });

  it("wheel zoom stays within 0.25..3 and ignores tiny sums", () => {
    expect(wheelZoom(1, 0.001)).toBeNull();
    expect(wheelZoom(3, -1000)).toBeNull();
    expect(wheelZoom(0.3, 100000)).toBe(0.25);
    expect(wheelZoom(1, -100)).toBe(1.197);
    expect(anchoredOffset(100, 50, 1, 2)).toBe(250);
  });
});

describe("keys", () => {
  const k = (key: string, mods: Partial<KeyboardEvent> = {}) =>
    ({ key, code: "", ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods }) as KeyboardEvent;
  it.each([
    [k("Delete"), "delete"],
    [k("Backspace"), "delete"],
    [k("Canc"), "delete"],
    [k("c", { ctrlKey: true }), "copy"],
    [k("C", { metaKey: true }), "copy"],
    [k("Insert", { ctrlKey: true }), "copy"],
    [k("x", { ctrlKey: true }), "cut"],
    [k("v", { ctrlKey: true }), "paste"],
    [k("Insert", { shiftKey: true }), "paste"],
    [k("z", { ctrlKey: true }), "undo"],
    [k("y", { ctrlKey: true }), "redo"],
    [k("Z", { ctrlKey: true, shiftKey: true }), "redo"],
    [k(",", { ctrlKey: true }), "settings"],
    [k("/", { ctrlKey: true }), "shortcuts"],
    [k("F1"), "shortcuts"],
    [k("a"), null],
  ])("global %#", (e, want) => expect(globalAction(e)).toBe(want));

  it("Shift+Delete cuts inside a field", () => expect(clipboardAction(k("Delete", { shiftKey: true }))).toBe("cut"));

  it.each([
    [k("ArrowUp"), "prev"],
    [k("PageDown"), "next"],
    [k("Home"), "first"],
    [k("=", { ctrlKey: true }), "zoomIn"],
    [k("0", { ctrlKey: true }), "zoomReset"],
    [k("S", { ctrlKey: true, shiftKey: true }), "saveAs"],
    [k("s", { ctrlKey: true }), "save"],
    [k("F11"), "fullscreen"],
  ])("document %#", (e, want) => expect(documentAction(e)).toBe(want));

  // What each layout's keys report (key, code) for the shortcuts shown: every
  // one of them must act.
  it.each([
    ["it: Ctrl and the + key", k("+", { ctrlKey: true, code: "BracketRight" }), "zoomIn"],
    ["de: Ctrl and the + key", k("+", { ctrlKey: true, code: "BracketRight" }), "zoomIn"],
    ["es: Ctrl and the + key", k("+", { ctrlKey: true, code: "BracketRight" }), "zoomIn"],
    ["en: Ctrl and the =/+ key", k("=", { ctrlKey: true, code: "Equal" }), "zoomIn"],
    ["en: Ctrl, Shift and the =/+ key", k("+", { ctrlKey: true, shiftKey: true, code: "Equal" }), "zoomIn"],
    ["fr: Ctrl and the = key", k("=", { ctrlKey: true, code: "Slash" }), "zoomIn"],
    ["any: Ctrl and keypad plus", k("+", { ctrlKey: true, code: "NumpadAdd" }), "zoomIn"],
    ["it: Ctrl and the - key", k("-", { ctrlKey: true, code: "Slash" }), "zoomOut"],
    ["fr: Ctrl and the 6/- key", k("-", { ctrlKey: true, code: "Digit6" }), "zoomOut"],
    ["any: Ctrl and keypad minus", k("-", { ctrlKey: true, code: "NumpadSubtract" }), "zoomOut"],
    ["fr: Ctrl and the à/0 key", k("à", { ctrlKey: true, code: "Digit0" }), "zoomReset"],
    ["any: Ctrl and keypad 0", k("0", { ctrlKey: true, code: "Numpad0" }), "zoomReset"],
    ["Caps Lock: Ctrl+O", k("O", { ctrlKey: true, code: "KeyO" }), "open"],
    ["fr: Ctrl+F", k("f", { ctrlKey: true, code: "KeyF" }), "search"],
    ["Ctrl+P", k("p", { ctrlKey: true, code: "KeyP" }), "print"],
    ["ru: Ctrl on the S position", k("ы", { ctrlKey: true, code: "KeyS" }), "save"],
    ["AltGr combinations are not shortcuts", k("+", { ctrlKey: true, altKey: true, code: "BracketRight" }), null],
  ])("document key, %s", (_, e, want) => expect(documentAction(e)).toBe(want));

  it.each([
    ["de: Ctrl+Y sits on the KeyZ position and redoes", k("y", { ctrlKey: true, code: "KeyZ" }), "redo"],
    ["de: Ctrl+Z sits on the KeyY position and undoes", k("z", { ctrlKey: true, code: "KeyY" }), "undo"],
    ["fr: Ctrl+Z sits on the KeyW position and undoes", k("z", { ctrlKey: true, code: "KeyW" }), "undo"],
    ["ru: Ctrl on the C position copies", k("с", { ctrlKey: true, code: "KeyC" }), "copy"],
    ["it: Ctrl+Shift+7 types /", k("/", { ctrlKey: true, shiftKey: true, code: "Digit7" }), "shortcuts"],
    ["any: Ctrl and keypad /", k("/", { ctrlKey: true, code: "NumpadDivide" }), "shortcuts"],
  ])("global key, %s", (_, e, want) => expect(globalAction(e)).toBe(want));

  it("keys belong to an open menu or dialog, or to the focused menu bar", () => {
    const outside = document.createElement("button");
    document.body.append(outside);
    expect(keysBelongToOverlay({ target: outside })).toBe(false);
    const bar = document.createElement("div");
    bar.setAttribute("role", "menubar");
    const trigger = document.createElement("button");
    bar.append(trigger);
    document.body.append(bar);
    expect(keysBelongToOverlay({ target: trigger })).toBe(true);
    for (const role of ["menu", "dialog", "alertdialog"]) {
      const overlay = document.createElement("div");
      overlay.setAttribute("role", role);
      document.body.append(overlay);
      // Wherever the focus is, an open overlay takes the keys.
      expect(keysBelongToOverlay({ target: outside }), role).toBe(true);
      overlay.remove();
    }
    // A panel of the layout (an inline confirmation) takes only the keys typed in it.
    const root = document.createElement("div");
    root.id = "root";
    const inline = document.createElement("div");
    inline.setAttribute("role", "alertdialog");
    const inlineButton = document.createElement("button");
    inline.append(inlineButton);
    root.append(inline);
    document.body.append(root);
    expect(keysBelongToOverlay({ target: outside })).toBe(false);
    expect(keysBelongToOverlay({ target: inlineButton })).toBe(true);
    root.remove();
    bar.remove();
    outside.remove();
  });

  it.each([
    [k("F12"), true],
    [k("I", { ctrlKey: true, shiftKey: true }), true],
    [k("u", { ctrlKey: true }), true],
    [k("u"), false],
  ])("blocked %#", (e, want) => expect(isBlockedKey(e)).toBe(want));
});

describe("describeError", () => {
  it.each([
    ["plain text", "plain text"],
    [{ kind: "pdf", code: "last_page", message: "Impossibile eliminare l'unica pagina" }, "Non puoi eliminare l'unica pagina di un documento."],
    // The kind's text with the native message as its detail: the cause stays visible.
    [{ kind: "io", code: "weird_new_code", message: "boom" }, "Non è stato possibile leggere o scrivere il file (boom)."],
    [{ kind: "io", code: "io" }, "Non è stato possibile leggere o scrivere il file."],
    // Causes the system names are told in the user's language.
    [{ kind: "pdf", code: "pdf", message: "cannot write /d/x.pdf: No space left on device (os error 28)" }, "Il disco è pieno."],
    [{ kind: "io", code: "io", message: "Permission denied (os error 13)" }, "Non hai il permesso di accedere al file o alla sua cartella."],
    [{ kind: "pdf", code: "pdf", message: "Read-only file system (os error 30)" }, "Il file o la sua cartella è di sola lettura."],
    [{ kind: "pdf", code: "pdf", message: "Resource temporarily unavailable (os error 11)" }, "Il file è bloccato da un altro programma."],
    [{ kind: "pdf", code: "damaged_pdf", message: "Il PDF è danneggiato: xref not found" }, "Il PDF è danneggiato e non si può leggere."],
    [{ kind: "pdf", code: "password_required", message: "Il PDF è protetto da password: /a.pdf" }, "Questo PDF richiede una password per essere aperto."],
    [{ kind: "pdf", code: "pdf", message: "qpdf: object 5 0 not found." }, "Non è stato possibile elaborare il PDF (qpdf: object 5 0 not found)."],
    ["Command flatten_annotations not found", "Questa versione di Kavro non sa ancora farlo."],
    [{ kind: "odd", code: "odder", message: "Messaggio nativo" }, "Messaggio nativo"],
    [{ error: "Only text" }, "Only text"],
    [{ Pdf: "Errore PDF grezzo" }, "Errore PDF grezzo"],
    [new Error("thrown"), "thrown"],
    [{ error: { kind: "auth", code: "auth_no_refresh_token", message: "x" } }, "La sessione è scaduta. Accedi di nuovo."],
    [{ a: 1, b: 2 }, '{"a":1,"b":2}'],
    [42, "42"],
  ])("%j", (failure, want) => expect(describeError(failure)).toBe(want));

  it.each([
    ["Testo", "Testo"],
    [{ kind: "pdf", code: "pdf", message: "Salvataggio fallito: disco pieno" }, "Impossibile scrivere il file (Salvataggio fallito: disco pieno)."],
    [{ kind: "pdf", code: "pdf" }, '{"kind":"pdf","code":"pdf"}'],
  ])("dialogErrorText %j", (failure, want) => expect(dialogErrorText(failure)).toBe(want));
});

describe("deep links", () => {
  it("accepts a bare URL and the JSON text of a list, each URL once", () => {
    expect(deepLinkUrls("kavro://share/abc")).toEqual(["kavro://share/abc"]);
    expect(deepLinkUrls('["kavro://share/a","kavro://share/a","kavro://auth/callback?code=1"]')).toEqual([
      "kavro://share/a",
      "kavro://auth/callback?code=1",
    ]);
  });
  it.each([
    ["kavro://share/tok123?x=1", "tok123"],
    ["kavro://share/tok#frag", "tok"],
    ["kavro://share/", null],
    ["kavro://other/tok", null],
  ])("share token of %s", (url, want) => expect(shareTokenOf(url)).toBe(want));
});

it("AI questions name the page in Italian words and quote at most 600 characters", () => {
  expect(aiQuestionText("Explain", 2, "")).toBe("Explain (pagina 3)");
  expect(aiQuestionText("Spiega", 0, "  clausola  ")).toBe('Spiega (pagina 1): "clausola"');
  expect(aiQuestionText("X", 0, "a".repeat(700))).toBe(`X (pagina 1): "${"a".repeat(600)}"`);
});

describe("time-out wrappers", () => {
  afterEach(() => vi.useRealTimers());

  it("invokeWithTimeout fails after the limit and drops the late answer", async () => {
    vi.useFakeTimers();
    const fake = installFakeNative();
    let answer!: (v: unknown) => void;
    fake.handle("compare_pdfs", () => new Promise((r) => (answer = r)));
    const p = invokeWithTimeout("compare_pdfs", { pathA: "a", pathB: "b" }, 120_000);
    const caught = p.catch((e) => e);
    await vi.advanceTimersByTimeAsync(120_000);
    const err = await caught;
    expect(err).toBeInstanceOf(CommandTimeoutError);
    expect(err).toMatchObject({ cmd: "compare_pdfs", timeoutMs: 120_000 });
    answer({ late: true });
  });

  it("invokeWithTimeout passes an early answer and failure through unchanged", async () => {
    const fake = installFakeNative();
    fake.handle("ok", () => 7);
    fake.handle("bad", () => {
      throw { kind: "pdf", code: "pdf", message: "no" };
    });
    await expect(invokeWithTimeout("ok")).resolves.toBe(7);
    await expect(invokeWithTimeout("bad")).rejects.toEqual({ kind: "pdf", code: "pdf", message: "no" });
  });

  it("invokeWithNotice notifies once past the delay and never after the end", async () => {
    vi.useFakeTimers();
    const fake = installFakeNative();
    let finish!: (v: unknown) => void;
    fake.handle("compress_pdf", () => new Promise((r) => (finish = r)));
    const notify = vi.fn();
    const p = invokeWithNotice("compress_pdf", {}, 120_000, notify);
    await vi.advanceTimersByTimeAsync(119_000);
    expect(notify).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(notify).toHaveBeenCalledTimes(1);
    finish(1234);
    await expect(p).resolves.toBe(1234);

    const quick = vi.fn();
    fake.handle("compress_pdf", () => 5);
    await invokeWithNotice("compress_pdf", {}, 120_000, quick);
    await vi.advanceTimersByTimeAsync(200_000);
    expect(quick).not.toHaveBeenCalled();
  });
});

import { appendNew } from "../dialogs/DialogFrame";
it("file lists append new paths in order and skip those already listed", () => {
  expect(appendNew(["/a.pdf", "/b.pdf"], ["/c.pdf", "/a.pdf", "/d.pdf", "/c.pdf"])).toEqual(["/a.pdf", "/b.pdf", "/c.pdf", "/d.pdf"]);
});
