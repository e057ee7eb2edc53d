// The root view: the native
// event listeners, autosave and its restore after an unclean exit, the timed
// save, the page-wide keys, the frame's layout and the global toasts.
import { useCallback, useEffect, useState } from "react";
import * as Dialog from "@radix-ui/react-dialog";
import { useAppStore, hasUnsavedAnnotations, type UserInfo } from "./stores/app";
import { annotationsOf, useAnnotationStore } from "./stores/annotations";
import {
  dropAutosaves,
  dropDrafts,
  earlierRunDrafts,
  identityOf,
  markCleanExit,
  markRunning,
  mergeDrafts,
  writeAutosave,
  type Draft,
} from "./stores/autosave";
import { whenNoEditor } from "./stores/editing";
import { CLOSE_REQUESTED_EVENT, FILE_DROP_EVENT, invoke, listen } from "./shell/native";
import { describeError } from "./lib/errors";
import { readKey, readNumber } from "./lib/storage";
import { fileNameOf } from "./lib/format";
import { currentLanguage, plural, t } from "./i18n";
import { TitleBar, windowCall } from "./frame/TitleBar";
import { MenuBar } from "./frame/MenuBar";
import { DocumentToolbar } from "./frame/DocumentToolbar";
import { TabStrip } from "./frame/TabStrip";
import { StatusBar } from "./frame/StatusBar";
import { ShortcutsDialog } from "./frame/ShortcutsDialog";
import { ToolDialogs } from "./dialogs/ToolDialogs";
import { RenderErrorBoundary } from "./frame/RenderErrorBoundary";
import { TipProvider } from "./frame/Tip";
import { clipboardAction, globalAction, hasTextSelection, isEditable, keysBelongToOverlay } from "./frame/keys";
import { PdfViewer } from "./viewer/PdfViewer";
import { SearchBar } from "./search/SearchBar";
import { isAvailable } from "./frame/menuIds";
import { AnnotationToolbar } from "./annotations/AnnotationToolbar";
import { PropertiesPanel } from "./annotations/PropertiesPanel";
import { AiDock, AiFullView } from "./ai/AiHome";
import { AiLeaveGuardHost, confirmCloseAi } from "./ai/leaveGuard";
import { Sidebar } from "./sidebar/Sidebar";
import { SaveAnnotationsFirstHost } from "./dialogs/SaveAnnotationsFirst";
import { SignedChangeHost } from "./dialogs/SignedChange";
import { MissingCharactersHost } from "./dialogs/MissingCharacters";
import { ReplaceFilesHost } from "./dialogs/ReplaceFiles";
import { SigningDialogsHost } from "./signing/SigningDialogsHost";
import { SettingsPage } from "./settings/SettingsPage";
import { WelcomeScreen } from "./welcome/WelcomeScreen";
import { UpdateBanner } from "./update/UpdateBanner";
import { openSharedDocument } from "./share/sharedDocument";
import { firstPageShownAfterFrame, useFirstPageShown } from "./frame/firstPage";

const isPdf = (p: unknown): p is string => typeof p === "string" && /\.pdf$/i.test(p);

/** The share token of a "kavro://share/" link: up to the first "?" or "#". */
export function shareTokenOf(url: string): string | null {
  if (!url.startsWith("kavro://share/")) return null;
  const token = url.slice("kavro://share/".length).split(/[?#]/)[0];
  return token || null;
}

// A sign-in completion is handled once, even when the link arrives twice.
const handledCallbacks = new Set<string>();

function handleDeepLink(url: string) {
  if (url.startsWith("kavro://auth/callback")) {
    if (handledCallbacks.has(url)) return;
    handledCallbacks.add(url);
    invoke("handle_callback", { url }).catch((err) => {
      console.error("Auth callback failed:", err);
      window.dispatchEvent(new CustomEvent("kavro-auth-error", { detail: describeError(err) }));
    });
    return;
  }
  const token = shareTokenOf(url);
  if (token) void openSharedDocument(token);
}

/** A "deep-link" payload is one URL or the JSON text of a list of them. */
export function deepLinkUrls(payload: unknown): string[] {
  if (Array.isArray(payload)) return payload.filter((u): u is string => typeof u === "string");
  if (typeof payload !== "string") return [];
  const text = payload.trim();
  if (text.startsWith("[")) {
    try {
      const list = JSON.parse(text) as unknown;
      if (Array.isArray(list)) return [...new Set(list.filter((u): u is string => typeof u === "string"))];
    } catch {
      /* a bare URL after all */
    }
  }
  return [payload];
}

type CloseRequest = { kind: "tab"; index: number } | { kind: "window" } | null;

export function AppShell() {
  const currentFile = useAppStore((s) => s.currentFile);
  const fileVersion = useAppStore((s) => s.fileVersion);
  const currentView = useAppStore((s) => s.currentView);
  const error = useAppStore((s) => s.error);
  const notice = useAppStore((s) => s.notice);
  const tabsCount = useAppStore((s) => s.openTabs.length);
  const loading = useAppStore((s) => s.loading);
  const afterFirstPage = useFirstPageShown();
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [shareError, setShareError] = useState<string | null>(null);
  const [timedNotice, setTimedNotice] = useState<string | null>(null);
  const [restore, setRestore] = useState<{ path: string; drafts: Draft[]; chosen: Set<string> } | null>(null);
  const [closeRequest, setCloseRequest] = useState<CloseRequest>(null);
  const [closing, setClosing] = useState(false);

  // 1. The exit marker: "false" while the page runs, "true" after a clean unload.
  useEffect(() => {
    markRunning();
    window.addEventListener("beforeunload", markCleanExit);
    window.addEventListener("pagehide", markCleanExit);
    return () => {
      window.removeEventListener("beforeunload", markCleanExit);
      window.removeEventListener("pagehide", markCleanExit);
      markCleanExit();
    };
  }, []);

  // Without a document to show (none named, or its open failed), what waits
  // for the first page mounts after this first frame.
  useEffect(() => {
    if (!currentFile && !loading) firstPageShownAfterFrame();
  }, [currentFile, loading]);

  // 2. Annotation autosave: 1.5 s after the last change of the current document.
  const annotations = useAnnotationStore((s) => s.annotations);
  const dirty = useAnnotationStore((s) => s.isDirty);
  useEffect(() => {
    if (!currentFile || !dirty || readKey("kavro-auto-save-annotations") === "false") return;
    const timer = setTimeout(() => {
      const a = useAnnotationStore.getState();
      if (a.currentPath !== currentFile) return;
      // Only a draft for crash recovery: the file itself is unchanged.
      if (writeAutosave(currentFile, fileVersion, a.annotations, identityOf(useAppStore.getState().pdfInfo))) {
        useAppStore.getState().showStatus(t("status_bar.autosaved"));
      } else {
        console.error("Auto-save failed:", "local storage refused the record");
      }
    }, 1500);
    return () => clearTimeout(timer);
  }, [currentFile, fileVersion, dirty, annotations]);

  // 3. Restore check whenever the current file or its version changes: every
  // draft an earlier run left for the file, compared with the file as it is
  // now. Drafts made on the file as it is are chosen; a stale one is offered
  // unchosen, with that said.
  useEffect(() => {
    if (!currentFile) return;
    const drafts = earlierRunDrafts(currentFile, identityOf(useAppStore.getState().pdfInfo));
    if (drafts.length > 0) setRestore({ path: currentFile, drafts, chosen: new Set(drafts.filter((d) => !d.stale).map((d) => d.key)) });
  }, [currentFile, fileVersion]);

  // 4. Timed save, set up afresh whenever its settings change.
  const [timedSaveKey, setTimedSaveKey] = useState(0);
  useEffect(() => {
    const onChange = (e: Event) => {
      const key = e instanceof StorageEvent ? e.key : (e as CustomEvent<{ key?: string }>).detail?.key;
      if (key === "kavro-auto-save" || key === "kavro-auto-save-interval" || key === null) setTimedSaveKey((n) => n + 1);
    };
    window.addEventListener("storage", onChange);
    window.addEventListener("kavro-settings-changed", onChange);
    return () => {
      window.removeEventListener("storage", onChange);
      window.removeEventListener("kavro-settings-changed", onChange);
    };
  }, []);
  useEffect(() => {
    if (readKey("kavro-auto-save") !== "true") return;
    const minutes = readNumber("kavro-auto-save-interval", 5);
    // A tick while the user types in an editor waits for it to be applied or
    // cancelled: the save reloads the views, which would close it.
    let waiting = false;
    let stopped = false;
    const timer = setInterval(() => {
      if (waiting) return;
      waiting = true;
      void whenNoEditor().then(() => {
        waiting = false;
        const s = useAppStore.getState();
        if (!stopped && s.currentFile) void s.saveFile();
      });
    }, Math.max(1, minutes) * 60_000);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [timedSaveKey]);

  // 5. Native events (the file named at launch is taken before the first render: main.tsx).
  useEffect(() => {
    const stops = [
      listen<unknown>("deep-link", (payload) => deepLinkUrls(payload).forEach(handleDeepLink)),
      listen<UserInfo | null>("auth-changed", (user) => useAppStore.getState().setUser(user ?? null)),
      listen<unknown>("open-file", (path) => {
        if (isPdf(path)) void useAppStore.getState().openFileFromPath(path);
      }),
    ];
    const onShareError = (e: Event) => setShareError(String((e as CustomEvent).detail ?? ""));
    window.addEventListener("kavro-share-error", onShareError);

    // The window's own drop: only files that carry a file-system path.
    const onDragOver = (e: DragEvent) => {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    };
    const onDrop = (e: DragEvent) => {
      e.preventDefault();
      const files = [...(e.dataTransfer?.files ?? [])] as (File & { path?: string })[];
      const file = files.find((f) => /\.pdf$/i.test(f.name) && typeof f.path === "string" && f.path);
      if (file?.path) void useAppStore.getState().openFileFromPath(file.path);
    };
    window.addEventListener("dragover", onDragOver);
    window.addEventListener("drop", onDrop);

    // Overlay rule: a press on a dialog's backdrop closes it like Escape.
    const onOverlay = (e: PointerEvent) => {
      if ((e.target as Element | null)?.classList?.contains("kavro-overlay")) {
        document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
      }
    };
    document.addEventListener("pointerdown", onOverlay);

    const onShortcuts = () => setShortcutsOpen(true);
    window.addEventListener("kavro-open-shortcuts", onShortcuts);

    // A close from the window manager: ask first when annotations are not saved.
    stops.push(
      listen(CLOSE_REQUESTED_EVENT, () => {
        const unsaved = useAppStore.getState().openTabs.some((tab) => hasUnsavedAnnotations(tab.path));
        if (unsaved) setCloseRequest({ kind: "window" });
        else markCleanExit();
        return unsaved;
      }),
    );
    stops.push(
      listen<{ paths?: unknown[] }>(FILE_DROP_EVENT, (payload) => {
        const path = (payload?.paths ?? []).find(isPdf);
        if (path) void useAppStore.getState().openFileFromPath(path);
      }),
    );
    return () => {
      stops.forEach((s) => s());
      window.removeEventListener("kavro-share-error", onShareError);
      window.removeEventListener("dragover", onDragOver);
      window.removeEventListener("drop", onDrop);
      document.removeEventListener("pointerdown", onOverlay);
      window.removeEventListener("kavro-open-shortcuts", onShortcuts);
    };
  }, []);

  // Global keys: annotation clipboard and history, settings, shortcuts.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // An open menu or dialog takes the keys; only the shortcut reference's
      // own toggle passes, so that it closes again.
      if (keysBelongToOverlay(e) && globalAction(e) !== "shortcuts") return;
      const focused = document.activeElement;
      const ann = useAnnotationStore.getState();
      const page = useAppStore.getState().currentPage;
      const clip = (action: "copy" | "cut" | "paste") => {
        if (action === "copy") ann.copySelected();
        else if (action === "cut") ann.cutSelected();
        else ann.paste(page);
      };
      if (isEditable(focused)) {
        const action = clipboardAction(e);
        if (action && !hasTextSelection(focused) && (action !== "paste" || ann.clipboard)) {
          if (action !== "paste" && !ann.selectedId) return;
          e.preventDefault();
          clip(action);
        }
        return;
      }
      const action = globalAction(e);
      if (!action) return;
      e.preventDefault();
      switch (action) {
        case "delete":
          ann.deleteSelected();
          break;
        case "copy":
        case "cut":
        case "paste":
          clip(action);
          break;
        case "undo":
          ann.undo();
          break;
        case "redo":
          ann.redo();
          break;
        case "settings":
          if (isAvailable("settings")) useAppStore.getState().setCurrentView("settings");
          break;
        case "shortcuts":
          setShortcutsOpen((o) => !o);
          break;
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Closing with annotations that are not in the file yet asks first.
  const requestCloseTab = useCallback(async (index: number) => {
    const s = useAppStore.getState();
    const tab = s.openTabs[index];
    if (!tab || !(await confirmCloseAi(tab.path))) return;
    if (!hasUnsavedAnnotations(tab.path)) {
      s.closeTab(index);
      return;
    }
    setCloseRequest({ kind: "tab", index });
  }, []);
  const requestCloseFile = useCallback(() => {
    const s = useAppStore.getState();
    if (s.activeTabIndex >= 0 && s.currentFile && hasUnsavedAnnotations(s.currentFile)) {
      setCloseRequest({ kind: "tab", index: s.activeTabIndex });
      return;
    }
    s.closeFile();
  }, []);
  const requestCloseWindow = useCallback(() => {
    const unsaved = useAppStore.getState().openTabs.some((tab) => hasUnsavedAnnotations(tab.path));
    if (unsaved) setCloseRequest({ kind: "window" });
    else closeWindow();
  }, []);

  const resolveClose = async (choice: "save" | "discard") => {
    const req = closeRequest;
    if (!req) return;
    const paths = closePaths(req);
    setClosing(true);
    try {
      for (const path of paths) {
        if (choice === "save") {
          // Saved where it is: the active tab stays the active tab. A failed
          // save keeps the document open with its annotations.
          if (!(await useAppStore.getState().saveAnnotationsOf(path))) return;
        } else {
          dropAutosaves(path);
          if (useAnnotationStore.getState().currentPath === path) useAnnotationStore.getState().clearAnnotations();
          else {
            const a = useAnnotationStore.getState();
            const byFile = new Map(a.byFile);
            byFile.delete(path);
            useAnnotationStore.setState({ byFile });
          }
        }
      }
      if (req.kind === "tab") {
        const s = useAppStore.getState();
        const index = s.openTabs.findIndex((x) => x.path === paths[0]);
        if (index >= 0) s.closeTab(index);
      } else {
        closeWindow();
      }
      setCloseRequest(null);
    } finally {
      setClosing(false);
    }
  };

  const showTimedNotice = useCallback((text: string) => {
    setTimedNotice(text);
    setTimeout(() => setTimedNotice(null), 3500);
  }, []);

  const docOpen = !!currentFile;
  return (
    <TipProvider>
      <AiLeaveGuardHost />
      <SaveAnnotationsFirstHost />
      <SignedChangeHost />
      <MissingCharactersHost />
      <ReplaceFilesHost />
      {afterFirstPage && <SigningDialogsHost />}
      <div className="flex h-screen flex-col overflow-hidden bg-[var(--bg)] text-[var(--text)]">
        <TitleBar onClose={requestCloseWindow} />
        <UpdateBanner />
        {currentView === "settings" ? (
          <SettingsPage />
        ) : currentView === "ai" ? (
          <>
            <MenuBar />
            <AiFullView />
          </>
        ) : (
          <>
            <MenuBar />
            {docOpen && <DocumentToolbar onCloseFile={requestCloseFile} onRotateError={showTimedNotice} />}
            {docOpen && afterFirstPage && <ToolDialogs />}
            {tabsCount > 0 && <TabStrip onCloseTab={requestCloseTab} />}
            <RenderErrorBoundary>
              {docOpen && <AnnotationToolbar />}
              <main className="relative min-w-0 flex-1">
                {currentFile ? (
                  <div className="flex h-full overflow-hidden">
                    <Sidebar />
                    <div className="flex min-w-0 flex-1 flex-col overflow-hidden">
                      <SearchBar />
                      <div className="relative min-h-0 flex-1">
                        <PdfViewer path={currentFile} />
                      </div>
                    </div>
                    <AiDock />
                  </div>
                ) : (
                  <WelcomeScreen />
                )}
              </main>
              {docOpen && <PropertiesPanel />}
            </RenderErrorBoundary>
            <StatusBar />
          </>
        )}
      </div>

      <div className="pointer-events-none fixed bottom-10 right-4 z-[60] flex w-96 flex-col gap-2">
        {error && <Toast title={t("common.error")} text={error} onDismiss={() => useAppStore.getState().clearError()} testId="error-toast" />}
        {notice && <Toast title={t("common.error")} text={notice} onDismiss={() => useAppStore.getState().setNotice(null)} testId="notice-toast" />}
        {shareError !== null && <Toast title={t("app.share_error_title")} text={shareError} onDismiss={() => setShareError(null)} testId="share-toast" />}
      </div>
      {timedNotice && (
        <div className="fixed right-4 top-12 z-[70] rounded bg-red-600 px-3 py-2 text-sm text-white shadow-lg" role="alert">
          {timedNotice}
        </div>
      )}

      {(afterFirstPage || shortcutsOpen) && <ShortcutsDialog open={shortcutsOpen} onOpenChange={setShortcutsOpen} />}

      <Dialog.Root open={restore !== null} onOpenChange={(o) => !o && setRestore(null)}>
        <Dialog.Portal>
          <Dialog.Overlay className="kavro-overlay" />
          <Dialog.Content className="kavro-dialog w-[440px]" data-testid="autosave-dialog">
            <Dialog.Title className="mb-2 text-lg font-semibold">{t("app.autosave_title")}</Dialog.Title>
            <Dialog.Description className="text-sm text-[var(--muted)]">
              {restore && t("app.autosave_desc", { date: localDateTime(restore.drafts[0].record.timestamp) })}
            </Dialog.Description>
            {restore && (
              <ul className="mt-3 flex flex-col gap-2" data-testid="autosave-drafts">
                {restore.drafts.map((d) => (
                  <li key={d.key}>
                    <label className="flex items-start gap-2 text-sm" data-testid="autosave-draft" data-stale={d.stale ? "true" : "false"}>
                      <input
                        type="checkbox"
                        className="mt-1"
                        checked={restore.chosen.has(d.key)}
                        onChange={(e) => {
                          const chosen = new Set(restore.chosen);
                          if (e.target.checked) chosen.add(d.key);
                          else chosen.delete(d.key);
                          setRestore({ ...restore, chosen });
                        }}
                      />
                      <span>
                        {plural("app.autosave_draft", d.record.annotations.length, { date: localDateTime(d.record.timestamp) })}
                        {d.stale && <span className="block text-[var(--danger,#dc2626)]">{t("app.autosave_stale")}</span>}
                      </span>
                    </label>
                  </li>
                ))}
              </ul>
            )}
            <div className="mt-5 flex justify-end gap-2">
              <button
                type="button"
                className="kavro-button"
                data-testid="autosave-discard"
                onClick={() => {
                  // Discarded for good: the drafts go, their annotations were never restored.
                  if (restore) dropDrafts(restore.drafts);
                  setRestore(null);
                }}
              >
                {t("app.autosave_discard")}
              </button>
              <button
                type="button"
                className="kavro-button kavro-primary"
                data-testid="autosave-restore"
                disabled={restore !== null && restore.chosen.size === 0}
                onClick={() => {
                  const r = restore;
                  setRestore(null);
                  if (!r || useAnnotationStore.getState().currentPath !== r.path) return;
                  const add = useAnnotationStore.getState().addAnnotation;
                  for (const [, a] of mergeDrafts(r.drafts.filter((d) => r.chosen.has(d.key)))) add(a);
                  // The live annotations now hold them: one draft of this run
                  // replaces the earlier run's, so a deletion stays deleted.
                  const live = useAnnotationStore.getState();
                  const app = useAppStore.getState();
                  if (live.currentPath === r.path && writeAutosave(r.path, app.fileVersion, live.annotations, identityOf(app.pdfInfo))) dropDrafts(r.drafts);
                }}
              >
                {t("app.autosave_restore")}
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>

      <Dialog.Root open={closeRequest !== null} onOpenChange={(o) => !o && !closing && setCloseRequest(null)}>
        <Dialog.Portal>
          <Dialog.Overlay className="kavro-overlay" />
          <Dialog.Content className="kavro-dialog w-[420px]" aria-describedby={undefined} data-testid="unsaved-dialog">
            <Dialog.Title className="mb-2 text-lg font-semibold">{t("ai.unsaved_changes")}</Dialog.Title>
            {closeRequest && <UnsavedSummary paths={closePaths(closeRequest)} />}
            <div className="mt-5 flex justify-end gap-2">
              <button type="button" className="kavro-button" disabled={closing} onClick={() => setCloseRequest(null)}>
                {t("common.cancel")}
              </button>
              <button type="button" className="kavro-button" disabled={closing} onClick={() => void resolveClose("discard")}>
                {t("app.autosave_discard")}
              </button>
              <button type="button" className="kavro-button kavro-primary" disabled={closing} onClick={() => void resolveClose("save")}>
                {t("common.save")}
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </TipProvider>
  );
}

/** The documents a close request would lose annotations of. */
function closePaths(req: Exclude<CloseRequest, null>): string[] {
  const app = useAppStore.getState();
  if (req.kind === "tab") return [app.openTabs[req.index]?.path].filter(Boolean) as string[];
  return app.openTabs.map((x) => x.path).filter(hasUnsavedAnnotations);
}

/** Names the documents and how many annotations a discard loses. */
function UnsavedSummary({ paths }: { paths: string[] }) {
  const count = paths.reduce((n, p) => n + annotationsOf(p).size, 0);
  return (
    <p className="text-sm text-[var(--muted)]" data-testid="unsaved-summary">
      {plural("app.unsaved_desc", count, { names: paths.map(fileNameOf).join(", ") })}
    </p>
  );
}

function localDateTime(ms: number): string {
  try {
    return new Date(ms).toLocaleString(currentLanguage());
  } catch {
    return new Date(ms).toLocaleString();
  }
}

function closeWindow() {
  markCleanExit();
  void windowCall("close");
}

function Toast({ title, text, onDismiss, testId }: { title: string; text: string; onDismiss: () => void; testId: string }) {
  return (
    <div className="kavro-popover pointer-events-auto flex items-start gap-3 p-3" role="status" aria-live="polite" data-testid={testId}>
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold">{title}</div>
        <div className="break-words text-sm text-[var(--muted)]">{text}</div>
      </div>
      <button type="button" className="kavro-button text-xs" onClick={onDismiss}>
        {t("app.share_error_dismiss")}
      </button>
    </div>
  );
}


