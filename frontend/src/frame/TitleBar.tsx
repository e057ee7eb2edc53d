// The window's own title bar (the window has no native decorations): drag
// region, title, the document's name and the window buttons.
import type { MouseEvent } from "react";
import { FileText, Minus, Moon, Square, Sun, X } from "lucide-react";
import { useAppStore } from "../stores/app";
import { t } from "../i18n";
import { appWindow } from "../shell/native";
import { fileNameOf } from "../lib/format";
import { Tip } from "./Tip";

export async function windowCall(name: "minimize" | "toggleMaximize" | "close" | "startDragging") {
  try {
    await appWindow[name]();
  } catch (err) {
    console.error(`[TitleBar] window.${name} failed:`, err);
  }
}

export function TitleBar({ onClose }: { onClose: () => void }) {
  const theme = useAppStore((s) => s.theme);
  const toggleTheme = useAppStore((s) => s.toggleTheme);
  const file = useAppStore((s) => s.currentFile);
  const drag = (e: MouseEvent) => {
    if (e.button === 0 && e.target === e.currentTarget) void windowCall("startDragging");
  };
  const themeLabel = t(theme === "dark" ? "titlebar.light_mode" : "titlebar.dark_mode");
  return (
    <header className="flex h-9 shrink-0 select-none items-center border-b border-[var(--border)] bg-[var(--chrome)]" data-kavro-drag-region onMouseDown={drag}>
      <div className="flex min-w-0 flex-1 items-center gap-2 px-3" data-kavro-drag-region onMouseDown={drag}>
        <FileText className="h-4 w-4 text-[var(--accent)]" aria-hidden />
        <span className="text-sm font-semibold" data-kavro-drag-region onMouseDown={drag}>Kavro</span>
        {file && (
          <span className="truncate text-xs text-[var(--muted)]" data-kavro-drag-region onMouseDown={drag} data-testid="title-subtitle">
            {fileNameOf(file)}
          </span>
        )}
      </div>
      <Tip label={themeLabel}>
        <button type="button" className="kavro-window-button" aria-label={themeLabel} onClick={toggleTheme}>
          {theme === "dark" ? <Sun className="h-4 w-4" /> : <Moon className="h-4 w-4" />}
        </button>
      </Tip>
      <Tip label={t("titlebar.minimize")}>
        <button type="button" className="kavro-window-button" aria-label={t("titlebar.minimize")} onClick={() => void windowCall("minimize")}>
          <Minus className="h-4 w-4" />
        </button>
      </Tip>
      <Tip label={t("titlebar.maximize")}>
        <button type="button" className="kavro-window-button" aria-label={t("titlebar.maximize")} onClick={() => void windowCall("toggleMaximize")}>
          <Square className="h-3.5 w-3.5" />
        </button>
      </Tip>
      <Tip label={t("titlebar.close")}>
        <button type="button" className="kavro-window-button hover:!bg-red-600 hover:text-white" aria-label={t("titlebar.close")} onClick={onClose}>
          <X className="h-4 w-4" />
        </button>
      </Tip>
    </header>
  );
}
