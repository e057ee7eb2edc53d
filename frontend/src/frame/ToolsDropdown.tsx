import { useEffect, useRef } from "react";
import {
  Combine, Scissors, Minimize2, RotateCw, Image, FileOutput, KeyRound, Droplets, EyeOff, GitCompare, ScanText,
  FileType, PenTool, ShieldCheck, Images, Layers,
} from "lucide-react";
import type { LucideIcon } from "lucide-react";
import { t } from "../i18n";
import { fireMenu } from "./keys";
import { AVAILABLE_MENU_IDS } from "./menuIds";

const GROUPS: [string, string, LucideIcon][][] = [
  [["tools.merge", "merge", Combine], ["tools.split", "split", Scissors], ["tools.compress", "compress", Minimize2]],
  [["tools.rotate_all", "rotateAll", RotateCw], ["tools.export_image", "export", Image], ["tools.extract", "extract", FileOutput]],
  [["tools.password", "password", KeyRound], ["tools.watermark", "watermark", Droplets]],
  [["tools.redact", "redact", EyeOff], ["tools.compare", "compare", GitCompare], ["tools.ocr", "ocr", ScanText]],
  [["tools.convert_docx", "convertDocx", FileType], ["tools.x509_sign", "x509Sign", PenTool], ["tools.verify_signature", "verifySignature", ShieldCheck]],
  [["tools.images_to_pdf", "imagesToPdf", Images], ["tools.batch", "batch", Layers]],
];

export function ToolsDropdown({ onClose }: { onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const outside = (e: MouseEvent) => {
      const el = ref.current;
      const button = el?.parentElement?.querySelector("[data-testid=tools-button]");
      if (el && !el.contains(e.target as Node) && !button?.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [onClose]);
  return (
    <div ref={ref} className="kavro-popover absolute left-0 top-8 z-50 w-60 py-1 text-sm" role="menu">
      {GROUPS.map((group, gi) => (
        <div key={gi} className={gi ? "mt-1 border-t border-[var(--border)] pt-1" : ""}>
          {group.map(([key, id, Icon]) => (
            <button
              key={id}
              type="button"
              role="menuitem"
              className="kavro-menu-item flex w-full items-center gap-2"
              disabled={!AVAILABLE_MENU_IDS.has(id)}
              onClick={() => {
                fireMenu(id);
                onClose();
              }}
            >
              <Icon className="h-4 w-4" aria-hidden />
              {t(key)}
            </button>
          ))}
        </div>
      ))}
    </div>
  );
}
