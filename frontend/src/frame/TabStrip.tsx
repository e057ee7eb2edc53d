import { useEffect, useRef, type KeyboardEvent, type WheelEvent } from "react";
import { X } from "lucide-react";
import { useAppStore } from "../stores/app";
import { t } from "../i18n";
import { confirmLeaveAi } from "../ai/leaveGuard";

export function TabStrip({ onCloseTab }: { onCloseTab: (index: number) => void }) {
  const tabs = useAppStore((s) => s.openTabs);
  const active = useAppStore((s) => s.activeTabIndex);
  const switchTo = useAppStore((s) => s.setActiveTab);
  // Leaving a document with unsaved assistant changes asks first.
  const setActiveTab = (i: number) => {
    if (i === active) return;
    void confirmLeaveAi(tabs[i].path).then((go) => go && switchTo(i));
  };
  const strip = useRef<HTMLDivElement>(null);
  // The active tab stays in view when tabs overflow the strip.
  useEffect(() => {
    const tab = strip.current?.children[active] as HTMLElement | undefined;
    tab?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [active, tabs.length]);
  // Without a scroll bar, a vertical wheel scrolls the strip sideways.
  const onWheel = (e: WheelEvent<HTMLDivElement>) => {
    if (e.deltaY !== 0 && e.deltaX === 0) e.currentTarget.scrollLeft += e.deltaY;
  };
  if (tabs.length === 0) return null;
  const onKey = (e: KeyboardEvent, i: number) => {
    // Keys on the close button are that button's own.
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      setActiveTab(i);
    }
  };
  return (
    <div
      ref={strip}
      className="kavro-tab-strip flex h-8 shrink-0 items-end gap-px overflow-x-auto overflow-y-hidden border-b border-[var(--border)] bg-[var(--chrome)] px-2"
      role="tablist"
      onWheel={onWheel}
    >
      {tabs.map((tab, i) => (
        <div
          key={`${tab.path}\u0000${i}`}
          role="tab"
          tabIndex={0}
          aria-selected={i === active}
          aria-current={i === active ? "page" : undefined}
          aria-label={tab.name}
          title={tab.path}
          data-testid="tab"
          className={`group flex h-7 min-w-[96px] max-w-[200px] shrink cursor-default items-center gap-1.5 rounded-t px-2 text-xs ${
            i === active ? "bg-[var(--panel)] text-[var(--text)]" : "text-[var(--muted)] hover:bg-[var(--hover)]"
          }`}
          onClick={() => setActiveTab(i)}
          onKeyDown={(e) => onKey(e, i)}
        >
          <span className="rounded bg-red-600 px-1 text-[9px] font-bold text-white">PDF</span>
          <span className="truncate">{tab.name}</span>
          <button
            type="button"
            className="invisible rounded p-0.5 hover:bg-[var(--hover)] group-hover:visible group-focus-within:visible focus:visible"
            aria-label={t("app.tab_close")}
            data-testid="tab-close"
            onClick={(e) => {
              e.stopPropagation();
              onCloseTab(i);
            }}
          >
            <X className="h-3 w-3" />
          </button>
        </div>
      ))}
    </div>
  );
}
