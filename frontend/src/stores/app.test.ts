import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeNative, type FakeNative } from "../shell/fakeNative";
import { useAppStore, flattenRecord, burnAnnotations, APP_STATE_KEY } from "./app";
import { useAnnotationStore, type Annotation } from "./annotations";
import { autosaveKey, readAutosave, writeAutosave } from "./autosave";
import { deletion } from "./pageIdentity";
import { plural } from "../i18n";

let fake: FakeNative;
const app = () => useAppStore.getState();
const info = (pages = 3) => ({ page_count: pages, title: null, author: null, subject: null, file_size: 1000 });

const rect: Annotation = {
  id: "ann_1_1",
  type: "rectangle",
  pageIndex: 1,
  x: 0.1,
  y: 0.2,
  width: 0.3,
  height: 0.4,
  color: "#ff0000",
  opacity: 0.5,
  createdAt: 1,
  zIndex: 1,
  strokeWidth: 3,
  fill: "#00ff00",
  rotation: 30,
  effects: { blur: { enabled: true, radius: 2 } },
};

beforeEach(() => {
  localStorage.clear();
  fake = installFakeNative();
  fake.handle("open_pdf", () => info());
  useAppStore.setState({
    openTabs: [],
    activeTabIndex: -1,
    currentFile: null,
    pdfInfo: null,
    currentPage: 0,
    zoom: 1,
    fileVersion: 0,
    recentFiles: [],
    error: null,
    notice: null,
    statusNotice: null,
    loading: false,
  });
  useAnnotationStore.setState({ annotations: new Map(), byFile: new Map(), currentPath: null, undoStack: [], redoStack: [] });
});

describe("open routine", () => {
  it("opens a tab at the default zoom, then reactivates it with a raised version instead of a second tab", async () => {
    localStorage.setItem("kavro-default-zoom", "125");
    await app().openFileFromPath("/a.pdf");
    await app().openFileFromPath("/b.pdf");
    app().setCurrentPage(2);
    app().setActiveTab(0);
    app().setCurrentPage(1);
    await app().openFileFromPath("/a.pdf");
    const s = app();
    expect(s.openTabs.map((t) => t.path)).toEqual(["/a.pdf", "/b.pdf"]);
    expect(s.activeTabIndex).toBe(0);
    expect(s.fileVersion).toBe(2);
    expect(s.currentPage).toBe(1);
    expect(s.zoom).toBe(1.25);
    expect(useAnnotationStore.getState().currentPath).toBe("/a.pdf");
  });

  it("treats paths that differ in case as different documents", async () => {
    await app().openFileFromPath("/a.pdf");
    await app().openFileFromPath("/A.pdf");
    expect(app().openTabs).toHaveLength(2);
  });

  it("keeps the recent list to its limit, newest first", async () => {
    localStorage.setItem("kavro-recent-limit", "3");
    for (const p of ["/1.pdf", "/2.pdf", "/3.pdf", "/4.pdf", "/2.pdf"]) await app().openFileFromPath(p);
    expect(app().recentFiles.map((r) => r.path)).toEqual(["/2.pdf", "/4.pdf", "/3.pdf"]);
  });

  it("leaves tabs and recents as they were when open_pdf fails, and shows the error", async () => {
    await app().openFileFromPath("/a.pdf");
    fake.handle("open_pdf", () => {
      throw { kind: "file_not_found", code: "file_not_found", message: "/gone.pdf" };
    });
    await app().openFileFromPath("/gone.pdf");
    expect(app().openTabs).toHaveLength(1);
    expect(app().currentFile).toBe("/a.pdf");
    expect(app().error).toBe("Impossibile aprire gone.pdf: Il file non esiste più in quel percorso.");
    expect(app().loading).toBe(false);
  });

  it.each([
    ["password_required", "Il PDF è protetto da password: /d/x.pdf", "Impossibile aprire x.pdf: Questo PDF richiede una password per essere aperto."],
    ["not_a_pdf", "Il file non è un PDF: /d/x.pdf", "Impossibile aprire x.pdf: Il file non è un PDF."],
    ["damaged_pdf", "Il PDF è danneggiato: trailer not found", "Impossibile aprire x.pdf: Il PDF è danneggiato e non si può leggere."],
  ])("a file no reader accepts (%s) makes no tab and says why", async (code, message, want) => {
    fake.handle("open_pdf", () => {
      throw { kind: "pdf", code, message };
    });
    await app().openFileFromPath("/d/x.pdf");
    expect(app().openTabs).toEqual([]);
    expect(app().currentFile).toBeNull();
    expect(app().error).toBe(want);
  });
});

describe("closing tabs", () => {
  beforeEach(async () => {
    for (const p of ["/1.pdf", "/2.pdf", "/3.pdf"]) await app().openFileFromPath(p);
  });
  it.each([
    // [active, closed, new active path]
    [2, 0, "/3.pdf"],
    [2, 2, "/2.pdf"],
    [0, 1, "/1.pdf"],
    [1, 1, "/3.pdf"],
  ])("active %i, closing %i leaves %s active", (active, closed, want) => {
    app().setActiveTab(active);
    app().closeTab(closed);
    expect(app().currentFile).toBe(want);
    expect(app().openTabs[app().activeTabIndex].path).toBe(want);
    expect(useAnnotationStore.getState().currentPath).toBe(want);
  });

  it("closing the last tab resets the document fields", () => {
    app().closeTab(0);
    app().closeTab(0);
    app().closeTab(0);
    const s = app();
    expect([s.activeTabIndex, s.currentFile, s.pdfInfo, s.zoom, s.fileVersion]).toEqual([-1, null, null, 1, 0]);
    expect(useAnnotationStore.getState().currentPath).toBeNull();
  });
});

describe("autosave at a tab switch", () => {
  // Drawn just before the switch, so the timed autosave never ran.
  it.each([
    ["activating another tab", "true", () => app().setActiveTab(1), true],
    ["reopening another open document", "true", () => app().openFileFromPath("/b.pdf"), true],
    ["opening a new document", "true", () => app().openFileFromPath("/c.pdf"), true],
    ["activating another tab with autosave off", "false", () => app().setActiveTab(1), false],
  ] as const)("%s writes the outgoing document's record", async (_, setting, doSwitch, written) => {
    localStorage.setItem("kavro-auto-save-annotations", setting);
    await app().openFileFromPath("/a.pdf");
    await app().openFileFromPath("/b.pdf");
    app().setActiveTab(0);
    useAnnotationStore.getState().addAnnotation(rect);
    await doSwitch();
    expect(app().currentFile).not.toBe("/a.pdf");
    expect(readAutosave("/a.pdf", 1)?.annotations.map(([id]) => id) ?? []).toEqual(written ? [rect.id] : []);
  });

  it("writes no record for a document without annotations", async () => {
    await app().openFileFromPath("/a.pdf");
    await app().openFileFromPath("/b.pdf");
    expect(readAutosave("/a.pdf", 1)).toBeNull();
  });
});

describe("flatten payload", () => {
  it("maps the record to snake_case, sends opacity and rotation and leaves page-only fields out", () => {
    const rec = flattenRecord(rect);
    expect(rec).toEqual({
      type: "rectangle",
      page_index: 1,
      x: 0.1,
      y: 0.2,
      width: 0.3,
      height: 0.4,
      color: "#ff0000",
      opacity: 0.5,
      stroke_width: 2,
      text: null,
      font_size: null,
      font_family: null,
      bold: null,
      italic: null,
      signature_data: null,
      points: null,
      fill: "#00ff00",
      fill_opacity: null,
      stroke_opacity: null,
      rotation: 30,
    });
  });

  it("sends freehand and polygon points and line ends as [x, y] pairs", () => {
    expect(flattenRecord({ ...rect, type: "freehand", points: [{ x: 0.1, y: 0.2 }, { x: 0.3, y: 0.4 }] }).points).toEqual([
      [0.1, 0.2],
      [0.3, 0.4],
    ]);
    expect(flattenRecord({ ...rect, type: "polygon", shapePoints: [{ x: 0.5, y: 0.1 }] }).points).toEqual([[0.5, 0.1]]);
    const line = flattenRecord({ ...rect, type: "arrow", startPoint: { x: 0.9, y: 0.1 }, endPoint: { x: 0.1, y: 0.9 } });
    expect([line.start_point, line.end_point]).toEqual([
      [0.9, 0.1],
      [0.1, 0.9],
    ]);
  });
});

describe("flatten: what the page shows", () => {
  it.each([
    [undefined, undefined],
    [0, undefined],
    [360, undefined],
    [67, 67],
    [-45, -45],
  ])("rotation %s goes out as %s", (rotation, sent) => {
    expect(flattenRecord({ ...rect, rotation }).rotation).toBe(sent);
  });

  it("leaves hidden layers out of the file and keeps them, unsaved, after the save", async () => {
    fake.handle("flatten_annotations", () => null);
    await app().openFileFromPath("/doc.pdf");
    useAnnotationStore.getState().addAnnotation(rect);
    useAnnotationStore.getState().addAnnotation({ ...rect, id: "hidden", visible: false });
    expect(await app().saveFile()).toBe(true);
    const sent = fake.callsOf("flatten_annotations")[0].annotations as { color: string }[];
    expect(sent).toHaveLength(1);
    expect([...useAnnotationStore.getState().annotations.keys()]).toEqual(["hidden"]);
  });

  it("with every layer hidden sends nothing", async () => {
    await app().openFileFromPath("/doc.pdf");
    useAnnotationStore.getState().addAnnotation({ ...rect, visible: false });
    expect(await burnAnnotations("/doc.pdf")).toBeNull();
    expect(fake.callsOf("flatten_annotations")).toEqual([]);
  });
});

describe("flatten opacities", () => {
  // The page paints a border at strokeOpacity × opacity; flattening uses stroke_opacity alone.
  it.each([
    [{ strokeOpacity: 0.5 }, 0.25, null],
    [{ fillOpacity: 0.4 }, null, 0.2],
    [{ strokeOpacity: 1, fillOpacity: 1 }, 0.5, 0.5],
  ])("%o at opacity 0.5 goes out as the product", (fields, stroke, fill) => {
    const rec = flattenRecord({ ...rect, ...fields });
    expect([rec.stroke_opacity, rec.fill_opacity]).toEqual([stroke, fill]);
  });
});

describe("flatten order", () => {
  it("sends the annotations in layer order, so a layer moved back is burnt beneath the others", async () => {
    fake.handle("flatten_annotations", () => null);
    await app().openFileFromPath("/doc.pdf");
    const { zIndex: _, ...unlayered } = rect;
    for (const color of ["#aa0000", "#00aa00", "#0000aa"]) {
      useAnnotationStore.getState().addAnnotation({ ...unlayered, id: color, color });
    }
    useAnnotationStore.getState().reorderAnnotation("#0000aa", 0);
    expect((await burnAnnotations("/doc.pdf"))?.size).toBe(3);
    const sent = fake.callsOf("flatten_annotations")[0].annotations as { color: string }[];
    expect(sent.map((r) => r.color)).toEqual(["#0000aa", "#aa0000", "#00aa00"]);
  });
});

describe("save", () => {
  beforeEach(async () => {
    await app().openFileFromPath("/doc.pdf");
    fake.handle("flatten_annotations", () => null);
    fake.handle("copy_file", () => "/doc.pdf.bak");
  });

  it("without annotations writes nothing and does not reopen; the backup copy is still made", async () => {
    localStorage.setItem("kavro-auto-backup", "true");
    expect(await app().saveFile()).toBe(true);
    expect(fake.callsOf("copy_file")).toEqual([{ path: "/doc.pdf", outputPath: "/doc.pdf.bak" }]);
    expect(fake.callsOf("flatten_annotations")).toEqual([]);
    expect(fake.callsOf("open_pdf")).toHaveLength(1);
  });

  it("burns the annotations in place, clears them and their autosaves, and reopens", async () => {
    useAnnotationStore.getState().addAnnotation(rect);
    writeAutosave("/doc.pdf", 1, useAnnotationStore.getState().annotations);
    expect(await app().saveFile()).toBe(true);
    const [call] = fake.callsOf("flatten_annotations");
    expect(call.path).toBe("/doc.pdf");
    expect("outputPath" in call).toBe(false);
    expect((call.annotations as unknown[]).length).toBe(1);
    expect(useAnnotationStore.getState().annotations.size).toBe(0);
    expect(localStorage.getItem(autosaveKey("/doc.pdf", 1))).toBeNull();
    expect(app().fileVersion).toBe(2);
  });

  it("a tab switch while the flatten runs keeps the other document's annotations and does not bring back the burnt ones", async () => {
    await app().openFileFromPath("/b.pdf");
    useAnnotationStore.getState().addAnnotation({ ...rect, id: "ann_b" });
    app().setActiveTab(0);
    useAnnotationStore.getState().addAnnotation(rect);
    let release: () => void = () => {};
    fake.handle("flatten_annotations", () => new Promise<null>((resolve) => (release = () => resolve(null))));
    const saving = app().saveFile();
    await vi.waitFor(() => expect(fake.callsOf("flatten_annotations")).toHaveLength(1));
    app().setActiveTab(1);
    release();
    expect(await saving).toBe(true);
    expect(app().currentFile).toBe("/doc.pdf");
    expect([...useAnnotationStore.getState().annotations.keys()]).toEqual([]);
    app().setActiveTab(1);
    expect([...useAnnotationStore.getState().annotations.keys()]).toEqual(["ann_b"]);
  });

  // While the flatten runs the user changes the document; only what was sent may leave the store.
  it.each([
    ["nothing", () => {}, [], undefined, false],
    ["draws another", () => useAnnotationStore.getState().addAnnotation({ ...rect, id: "ann_new" }), ["ann_new"], 0.1, true],
    ["moves the sent one", () => useAnnotationStore.getState().updateAnnotation(rect.id, { x: 0.7 }), [rect.id], 0.7, true],
    ["deletes the sent one", () => useAnnotationStore.getState().deleteAnnotation(rect.id), [], undefined, false],
    [
      "draws another, then switches tab",
      () => {
        useAnnotationStore.getState().addAnnotation({ ...rect, id: "ann_new" });
        app().setActiveTab(1);
      },
      ["ann_new"],
      0.1,
      // Switched back in by the reopen, clean like any switch: its record was written at once.
      false,
    ],
  ] as const)("during the flatten the user %s: what was not sent stays, dirty and autosaved", async (_, during, kept, keptX, dirty) => {
    await app().openFileFromPath("/b.pdf");
    app().setActiveTab(0);
    useAnnotationStore.getState().addAnnotation(rect);
    writeAutosave("/doc.pdf", 1, useAnnotationStore.getState().annotations);
    let release: () => void = () => {};
    fake.handle("flatten_annotations", () => new Promise<null>((resolve) => (release = () => resolve(null))));
    const saving = app().saveFile();
    await vi.waitFor(() => expect(fake.callsOf("flatten_annotations")).toHaveLength(1));
    during();
    release();
    expect(await saving).toBe(true);
    expect(app().currentFile).toBe("/doc.pdf");
    const a = useAnnotationStore.getState();
    expect([...a.annotations.keys()]).toEqual(kept);
    expect(a.annotations.get(kept[0] ?? "")?.x).toBe(keptX);
    expect(a.isDirty).toBe(dirty);
    expect(localStorage.getItem(autosaveKey("/doc.pdf", 1))).toBeNull();
    const record = readAutosave("/doc.pdf", app().fileVersion);
    expect(record?.annotations.map(([id]) => id) ?? []).toEqual(kept);
  });

  it("a failed flatten keeps the annotations and autosaves and shows the titled error", async () => {
    fake.handle("flatten_annotations", () => {
      throw { kind: "pdf", code: "pdf", message: "Permission denied (os error 13)" };
    });
    useAnnotationStore.getState().addAnnotation(rect);
    writeAutosave("/doc.pdf", 1, useAnnotationStore.getState().annotations);
    expect(await app().saveFile()).toBe(false);
    expect(app().error).toBe("Non è stato possibile salvare il documento: Non hai il permesso di accedere al file o alla sua cartella.");
    expect(useAnnotationStore.getState().annotations.size).toBe(1);
    expect(localStorage.getItem(autosaveKey("/doc.pdf", 1))).not.toBeNull();
  });

  it.each([
    [{ kind: "pdf", code: "pdf", message: "Copia file fallita: disco pieno" }, "Backup non riuscito: Impossibile scrivere il file (Copia file fallita: disco pieno). Il file è stato salvato senza copia di sicurezza."],
    [{ kind: "io", code: "io", message: "No space left on device (os error 28)" }, "Backup non riuscito: Il disco è pieno. Il file è stato salvato senza copia di sicurezza."],
  ])("a backup failure is shown with its cause, in one sentence, and the save goes on", async (failure, want) => {
    localStorage.setItem("kavro-auto-backup", "true");
    fake.handle("copy_file", () => {
      throw failure;
    });
    useAnnotationStore.getState().addAnnotation(rect);
    await app().saveFile();
    expect(app().notice).toBe(want);
    expect(fake.callsOf("flatten_annotations")).toHaveLength(1);
  });

  it("a runtime without the flatten command reports the save as failed and keeps the annotations", async () => {
    fake.handle("flatten_annotations", () => {
      throw "Command flatten_annotations not found";
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    useAnnotationStore.getState().addAnnotation(rect);
    expect(await app().saveFile()).toBe(false);
    expect(app().error).toBe("Non è stato possibile salvare il documento: Questa versione di Kavro non sa ancora farlo.");
    expect(useAnnotationStore.getState().annotations.size).toBe(1);
    expect(app().statusNotice).toBeNull();
  });

  it("an explicit save says so in the status bar, also when there was nothing to write", async () => {
    await app().saveFile();
    expect(app().statusNotice).toBe("Nessuna modifica da salvare");
    useAnnotationStore.getState().addAnnotation(rect);
    await app().saveFile();
    expect(app().statusNotice).toBe("Salvato");
  });

  it("saving a background tab's annotations leaves the active tab active and the other document's annotations alone", async () => {
    useAnnotationStore.getState().addAnnotation(rect);
    writeAutosave("/doc.pdf", 1, useAnnotationStore.getState().annotations);
    await app().openFileFromPath("/other.pdf");
    useAnnotationStore.getState().addAnnotation({ ...rect, id: "ann_other" });
    expect(await app().saveAnnotationsOf("/doc.pdf")).toBe(true);
    expect(app().currentFile).toBe("/other.pdf");
    expect(fake.callsOf("flatten_annotations").map((c) => [c.path, (c.annotations as unknown[]).length])).toEqual([["/doc.pdf", 1]]);
    expect(useAnnotationStore.getState().byFile.get("/doc.pdf")?.size ?? 0).toBe(0);
    expect([...useAnnotationStore.getState().annotations.keys()]).toEqual(["ann_other"]);
    expect(localStorage.getItem(autosaveKey("/doc.pdf", 1))).toBeNull();
  });

  it("a text box with characters no font has is not burnt in unasked: the save stops, nothing is lost and no error shows", async () => {
    fake.handle("flatten_annotations", (a) => {
      if (a.checkCharacters) throw { kind: "pdf", code: "missing_characters", message: "Nessun font di questo computer contiene questi caratteri: U+E000" };
      return null;
    });
    useAnnotationStore.getState().addAnnotation({ ...rect, id: "ann_text", type: "text", text: "\ue000" });
    // Without the question's dialog on screen the answer is no.
    expect(await app().saveFile()).toBe(false);
    expect(fake.callsOf("flatten_annotations").map((c) => c.checkCharacters)).toEqual([true]);
    expect(app().error).toBeNull();
    expect(useAnnotationStore.getState().annotations.has("ann_text")).toBe(true);
  });

  it("Save As appends .pdf, copies a document without annotations and opens the copy", async () => {
    fake.shell("dialog", "save", () => "/out/copia");
    fake.handle("copy_file", () => "/out/copia.pdf");
    await app().saveFileAs();
    expect(fake.callsOf("copy_file")).toEqual([{ path: "/doc.pdf", outputPath: "/out/copia.pdf" }]);
    expect(app().openTabs.map((t) => t.path)).toEqual(["/doc.pdf", "/out/copia.pdf"]);
    expect(app().currentFile).toBe("/out/copia.pdf");
  });

  it("Save As with annotations flattens into the target and leaves the source file alone", async () => {
    fake.shell("dialog", "save", () => "/out/firmato.PDF");
    useAnnotationStore.getState().addAnnotation(rect);
    await app().saveFileAs();
    expect(fake.callsOf("flatten_annotations")[0]).toMatchObject({ path: "/doc.pdf", outputPath: "/out/firmato.PDF" });
    expect(fake.callsOf("copy_file")).toEqual([]);
    expect(app().currentFile).toBe("/out/firmato.PDF");
  });
});

describe("snapshot", () => {
  it("persists tabs only while session restore is on", async () => {
    await app().openFileFromPath("/a.pdf");
    let state = JSON.parse(localStorage.getItem(APP_STATE_KEY)!).state;
    expect(state.openTabs).toBeUndefined();
    expect(state.recentFiles).toHaveLength(1);
    localStorage.setItem("kavro-restore-session", "true");
    app().setZoom(1.5);
    state = JSON.parse(localStorage.getItem(APP_STATE_KEY)!).state;
    expect(state.openTabs[0].zoom).toBe(1.5);
    expect(state.currentFile).toBe("/a.pdf");
  });
});

describe("a document read again after its pages changed", () => {
  // Marks on pages 1 and 3 of a 3-page file; each case: what changed the
  // file, where the marks are after it is read again (null: taken out), and
  // how many the reading takes out with a notice (the page's own work tells
  // of its own).
  it.each<[string, number, (path: string) => void, (number | null)[], number]>([
    ["a save that keeps the pages", 3, () => {}, [0, 2], 0],
    ["page 1 deleted by the page's own work", 2, (path) => useAnnotationStore.getState().changePages(path, deletion(3, [0])), [null, 1], 0],
    ["pages changed by another program", 2, () => {}, [null, null], 2],
  ])("%s", async (_name, pagesAfter, change, expected, dropped) => {
    const path = `/changed-${pagesAfter}-${expected.join()}.pdf`;
    await app().openFileFromPath(path);
    useAnnotationStore.getState().addAnnotation({ ...rect, id: "m0", pageIndex: 0 });
    useAnnotationStore.getState().addAnnotation({ ...rect, id: "m2", pageIndex: 2 });
    change(path);
    fake.handle("open_pdf", () => ({ ...info(pagesAfter), file_size: 2000 }));
    await app().openFileFromPath(path);
    const marks = useAnnotationStore.getState().annotations;
    expect(["m0", "m2"].map((id) => marks.get(id)?.pageIndex ?? null)).toEqual(expected);
    expect(app().notice).toBe(dropped ? plural("app.marks_dropped", dropped) : null);
    expect(app().currentPage).toBeLessThan(pagesAfter);
  });
});
