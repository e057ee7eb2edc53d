// The page's own menu bar. Items that need a document are disabled without
// one; items whose dialog is not part of the page yet stay disabled.
import * as Menubar from "@radix-ui/react-menubar";
import { ChevronRight } from "lucide-react";
import type { ReactNode } from "react";
import { useAppStore } from "../stores/app";
import { useAnnotationStore, type Tool } from "../stores/annotations";
import { BUILTIN_SHAPES, useShapeLibrary } from "../stores/shapes";
import { t } from "../i18n";
import { fireMenu } from "./keys";
import { menuZoomIn, menuZoomOut } from "../viewer/zoom";
import { isAvailable } from "./menuIds";

interface ItemProps {
  label: string;
  shortcut?: string;
  disabled?: boolean;
  onSelect: () => void;
  /** The choice puts the focus somewhere itself: the closing menu leaves it there. */
  movesFocus?: boolean;
}

// Set by a chosen item that moves the focus, read once by its closing menu.
let focusMoved = false;

function Item({ label, shortcut, disabled, onSelect, movesFocus }: ItemProps) {
  const select = () => {
    focusMoved = !!movesFocus;
    onSelect();
  };
  return (
    <Menubar.Item className="kavro-menu-item flex items-center justify-between gap-6" disabled={disabled} onSelect={select}>
      <span>{label}</span>
      {shortcut && <span className="text-xs text-[var(--muted)]">{shortcut}</span>}
    </Menubar.Item>
  );
}

const Sep = () => <Menubar.Separator className="my-1 h-px bg-[var(--border)]" />;

function Menu({ label, children }: { label: string; children: ReactNode }) {
  return (
    <Menubar.Menu>
      <Menubar.Trigger className="kavro-menu-trigger">{label}</Menubar.Trigger>
      <Menubar.Portal>
        <Menubar.Content
          className="kavro-popover z-50 min-w-56 py-1 text-sm"
          align="start"
          sideOffset={2}
          onCloseAutoFocus={(e) => {
            if (focusMoved) e.preventDefault();
            focusMoved = false;
          }}
        >
          {children}
        </Menubar.Content>
      </Menubar.Portal>
    </Menubar.Menu>
  );
}

export function MenuBar() {
  const app = useAppStore();
  const ann = useAnnotationStore();
  const setShape = useShapeLibrary((s) => s.setActiveShape);
  const noDoc = !app.currentFile;
  // A menu id acts only once its dialog is part of the page.
  const tool = (id: string, always = false) => ({
    disabled: (!always && noDoc) || !isAvailable(id),
    onSelect: () => fireMenu(id),
  });
  const noAnnotations = noDoc || !isAvailable("annotations");
  const annTool = (tl: Tool) => ({ disabled: noAnnotations, onSelect: () => ann.setActiveTool(tl) });
  const shape = (id: string, tl: Tool, drawing = false) => ({
    disabled: noAnnotations,
    onSelect: () => {
      setShape(id, drawing);
      ann.setActiveTool(tl);
    },
  });

  return (
    <Menubar.Root className="flex h-8 shrink-0 items-center gap-0.5 border-b border-[var(--border)] bg-[var(--chrome)] px-2 text-sm">
      <Menu label={t("menu.file")}>
        <Item label={t("menu.open")} shortcut="Ctrl+O" onSelect={() => void app.openFile()} />
        <Item label={t("menu.save")} shortcut="Ctrl+S" disabled={noDoc} onSelect={() => void app.saveFile()} />
        <Item label={t("menu.save_as")} shortcut="Ctrl+Shift+S" disabled={noDoc} onSelect={() => void app.saveFileAs()} />
        <Sep />
        <Item label={t("menu.print")} shortcut={isAvailable("print") ? "Ctrl+P" : undefined} {...tool("print")} />
        <Item label={t("menu.properties")} {...tool("properties")} />
        <Sep />
        <Item label={t("menu.settings")} shortcut={isAvailable("settings") ? "Ctrl+," : undefined} disabled={!isAvailable("settings")} onSelect={() => app.setCurrentView("settings")} />
        <Sep />
        <Item label={t("menu.close_file")} disabled={noDoc} onSelect={() => fireMenu("closeFile")} />
      </Menu>
      <Menu label={t("menu.edit")}>
        {/* These act on annotations, which only the annotation layer shows and selects. */}
        <Item label={t("menu.undo")} shortcut="Ctrl+Z" disabled={noAnnotations} onSelect={ann.undo} />
        <Item label={t("menu.redo")} shortcut="Ctrl+Y" disabled={noAnnotations} onSelect={ann.redo} />
        <Sep />
        <Item label={t("menu.copy")} shortcut="Ctrl+C" disabled={noAnnotations} onSelect={ann.copySelected} />
        <Item label={t("menu.cut")} shortcut="Ctrl+X" disabled={noAnnotations} onSelect={ann.cutSelected} />
        <Item label={t("menu.paste")} shortcut="Ctrl+V" disabled={noAnnotations} onSelect={() => ann.paste(app.currentPage)} />
        <Item label={t("menu.delete")} shortcut="Canc" disabled={noAnnotations} onSelect={ann.deleteSelected} />
        <Sep />
        <Item label={t("menu.edit_pdf_text")} disabled={noDoc || !isAvailable("textEdit")} onSelect={app.toggleTextEditMode} />
      </Menu>
      <Menu label={t("menu.view")}>
        <Item label={t("toolbar.zoom_in")} shortcut="Ctrl++" disabled={noDoc} onSelect={() => app.setZoom(menuZoomIn(app.zoom))} />
        <Item label={t("toolbar.zoom_out")} shortcut="Ctrl+-" disabled={noDoc} onSelect={() => app.setZoom(menuZoomOut(app.zoom))} />
        <Item label={t("toolbar.fit_page")} disabled={noDoc} onSelect={() => app.setZoom(1)} />
        <Sep />
        <Item label={t("settings.single_page")} disabled={noDoc} onSelect={() => app.setViewMode("single")} />
        <Item label={t("settings.continuous_scroll")} disabled={noDoc} onSelect={() => app.setViewMode("scroll")} />
        <Sep />
        <Item label={t("sidebar.move_left")} disabled={noDoc || !isAvailable("sidebar")} onSelect={() => app.setSidebarPosition("left")} />
        <Item label={t("sidebar.move_right")} disabled={noDoc || !isAvailable("sidebar")} onSelect={() => app.setSidebarPosition("right")} />
        <Sep />
        <Item label={t("toolbar.lock_viewport")} disabled={noDoc} onSelect={app.toggleViewportLocked} />
        <Item label={t("common.search")} shortcut="Ctrl+F" disabled={noDoc} onSelect={app.toggleSearch} movesFocus={!app.searchOpen} />
        <Sep />
        <Item label={t("menu.ai_chat_panel")} {...tool("ai", true)} />
        <Item label={t("menu.ai_chat_fullscreen")} disabled={!isAvailable("aiFull")} onSelect={() => app.setCurrentView("ai")} />
      </Menu>
      <Menu label={t("menu.tools")}>
        <Item label={t("menu.edit_pdf_text")} disabled={noDoc || !isAvailable("textEdit")} onSelect={app.toggleTextEditMode} />
        <Sep />
        <Item label={t("tools.merge")} {...tool("merge", true)} />
        <Item label={t("tools.split")} {...tool("split")} />
        <Item label={t("tools.compress")} {...tool("compress")} />
        <Item label={t("tools.extract")} {...tool("extract")} />
        <Sep />
        <Item label={t("tools.rotate_all")} {...tool("rotateAll")} />
        <Item label={t("tools.watermark")} {...tool("watermark")} />
        <Item label={t("tools.password")} {...tool("password")} />
        <Sep />
        <Item label={t("tools.export_image")} {...tool("export")} />
        <Item label={t("tools.convert_docx")} {...tool("convertDocx")} />
        <Item label={t("tools.images_to_pdf")} {...tool("imagesToPdf", true)} />
        <Sep />
        <Item label={t("tools.ocr")} {...tool("ocr")} />
        <Item label={t("tools.compare")} {...tool("compare", true)} />
        <Item label={t("tools.redact")} {...tool("redact")} />
        <Item label={t("tools.batch")} {...tool("batch", true)} />
        <Sep />
        <Item label={t("tools.signature")} {...tool("signature")} />
        <Item label={t("tools.x509_sign_menu")} {...tool("x509Sign")} />
        <Item label={t("tools.verify_signature_menu")} {...tool("verifySignature")} />
      </Menu>
      <Menu label={t("menu.annotations")}>
        <Item label={t("annotations_menu.select")} {...annTool("select")} />
        <Sep />
        <Item label={t("annotations_menu.highlight")} {...annTool("highlight")} />
        <Item label={t("annotations_menu.underline")} {...annTool("underline")} />
        <Item label={t("annotations_menu.strikethrough")} {...annTool("strikethrough")} />
        <Sep />
        <Menubar.Sub>
          <Menubar.SubTrigger className="kavro-menu-item flex items-center justify-between" disabled={noAnnotations}>
            {t("annotations_menu.shapes")}
            <ChevronRight className="h-3 w-3" />
          </Menubar.SubTrigger>
          <Menubar.Portal>
            <Menubar.SubContent className="kavro-popover z-50 min-w-48 py-1 text-sm" sideOffset={2}>
              <Item label={t("annotations_menu.rectangle")} {...shape("rectangle", "rectangle")} />
              <Item label={t("annotations_menu.ellipse")} {...shape("ellipse", "ellipse")} />
              <Sep />
              {BUILTIN_SHAPES.filter((s) => s.id !== "rectangle" && s.id !== "ellipse").map((s) => (
                <Item key={s.id} label={t(s.nameKey!)} {...shape(s.id, "polygon")} />
              ))}
              <Sep />
              <Item label={t("annotations_menu.draw_custom")} {...shape("custom", "polygon", true)} />
            </Menubar.SubContent>
          </Menubar.Portal>
        </Menubar.Sub>
        <Sep />
        <Item label={t("annotations_menu.arrow")} {...annTool("arrow")} />
        <Item label={t("annotations_menu.line")} {...annTool("line")} />
        <Item label={t("annotations_menu.text")} {...annTool("text")} />
        <Item label={t("annotations_menu.freehand")} {...annTool("freehand")} />
        <Sep />
        <Item label={t("annotations_menu.signature")} {...tool("signature")} />
        <Item label={t("annotations_menu.sticky_note")} {...annTool("sticky-note")} />
        <Item label={t("annotations_menu.redact")} {...annTool("redact")} />
      </Menu>
      <Menu label={t("menu.help")}>
        <Item label={t("shortcuts.title")} shortcut="Ctrl+/" onSelect={() => window.dispatchEvent(new Event("kavro-open-shortcuts"))} />
      </Menu>
    </Menubar.Root>
  );
}
