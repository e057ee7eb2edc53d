import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles.css";
import { AppShell } from "./AppShell";
import { applyThemeClass, useAppStore } from "./stores/app";
import { readExitMarker } from "./stores/autosave";
import { readSnapshot } from "./lib/storage";
import { isBlockedKey, isEditable } from "./frame/keys";
import { applyStartupSettings } from "./settings/appearance";
import { beforeFirstRender, openPendingFile } from "./shell/pendingFile";
import { installFirstActListeners } from "./frame/firstPage";
import { earlyRenderSettled } from "./viewer/render";

// Before anything renders: the last run's exit marker, the stored theme, the
// appearance settings (accent, sizes, motion) and the file named at launch.
readExitMarker();
applyThemeClass(readSnapshot("kavro-app-state")?.theme === "light" ? "light" : "dark");
applyStartupSettings();
const opening = openPendingFile((path) => useAppStore.getState().openFileFromPath(path));

installFirstActListeners();

// The web view's own context menu and developer keys stay closed.
document.addEventListener("contextmenu", (e) => e.preventDefault());
document.addEventListener(
  "keydown",
  (e) => {
    if (isBlockedKey(e)) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  },
  true,
);

// Focus rings only for keyboard users.
const root = document.documentElement;
root.dataset.inputMode = "pointer";
document.addEventListener("pointerdown", () => (root.dataset.inputMode = "pointer"), true);
document.addEventListener(
  "keydown",
  (e) => {
    const plain = !e.ctrlKey && !e.metaKey && !e.altKey;
    if (e.key === "Tab" && plain) root.dataset.inputMode = "keyboard";
    else if (plain && !e.shiftKey && !isEditable(document.activeElement) && /^(Arrow\w+|Home|End|PageUp|PageDown)$/.test(e.key)) {
      root.dataset.inputMode = "keyboard";
    }
  },
  true,
);

// The first render waits, a short while at most, for the open of the file
// named at launch and its first page, so that it shows the document at once.
await beforeFirstRender(opening.then(earlyRenderSettled));
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);
