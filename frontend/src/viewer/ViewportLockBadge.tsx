import { Lock } from "lucide-react";
import { useAppStore } from "../stores/app";
import { t } from "../i18n";

export function ViewportLockBadge() {
  const locked = useAppStore((s) => s.viewportLocked);
  if (!locked) return null;
  return (
    <div className="pointer-events-none fixed bottom-10 right-6 flex items-center gap-1 rounded bg-black/70 px-2 py-1 text-xs text-white">
      <Lock className="h-3 w-3" aria-hidden />
      {t("properties_panel.viewport_locked")}
    </div>
  );
}
