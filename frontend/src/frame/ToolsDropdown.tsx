// The toolbar's PDF-tools list. It opens in a portal above the page's layout
// (the toolbar scrolls sideways and would clip it) and is keyboard-operable.
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import {
  Combine, Scissors, Minimize2, RotateCw, Image, FileOutput, KeyRound, Droplets, EyeOff, GitCompare, ScanText,
  FileType, PenTool, ShieldCheck, Images, Layers, Wrench,
} from "lucide-react";
import type { LucideIcon } from "lucide-react";
import { useState } from "react";
import { t } from "../i18n";
import { fireMenu } from "./keys";
import { isAvailable } from "./menuIds";
import { Tip } from "./Tip";

const GROUPS: [string, string, LucideIcon][][] = [
  [["tools.merge", "merge", Combine], ["tools.split", "split", Scissors], ["tools.compress", "compress", Minimize2]],
  [["tools.rotate_all", "rotateAll", RotateCw], ["tools.export_image", "export", Image], ["tools.extract", "extract", FileOutput]],
  [["tools.password", "password", KeyRound], ["tools.watermark", "watermark", Droplets]],
  [["tools.redact", "redact", EyeOff], ["tools.compare", "compare", GitCompare], ["tools.ocr", "ocr", ScanText]],
  [["tools.convert_docx", "convertDocx", FileType], ["tools.x509_sign", "x509Sign", PenTool], ["tools.verify_signature", "verifySignature", ShieldCheck]],
  [["tools.images_to_pdf", "imagesToPdf", Images], ["tools.batch", "batch", Layers]],
];

export function ToolsDropdown() {
  const [open, setOpen] = useState(false);
  const label = t("toolbar.tools_pdf");
  return (
    <DropdownMenu.Root open={open} onOpenChange={setOpen}>
      <Tip label={label}>
        <DropdownMenu.Trigger asChild>
          <button type="button" aria-label={label} data-testid="tools-button" className={`kavro-tool-button ${open ? "kavro-active" : ""}`}>
            <Wrench className="h-4 w-4" />
          </button>
        </DropdownMenu.Trigger>
      </Tip>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="kavro-popover z-50 w-60 py-1 text-sm" align="start" sideOffset={4} collisionPadding={8} data-testid="tools-menu">
          {GROUPS.map((group, gi) => (
            <DropdownMenu.Group key={gi}>
              {gi > 0 && <DropdownMenu.Separator className="my-1 h-px bg-[var(--border)]" />}
              {group.map(([key, id, Icon]) => (
                <DropdownMenu.Item key={id} className="kavro-menu-item flex w-full items-center gap-2" disabled={!isAvailable(id)} onSelect={() => fireMenu(id)}>
                  <Icon className="h-4 w-4" aria-hidden />
                  {t(key)}
                </DropdownMenu.Item>
              ))}
            </DropdownMenu.Group>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
