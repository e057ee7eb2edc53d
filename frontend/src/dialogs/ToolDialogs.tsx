// Mounts the tool dialogs while a document is open and opens the one a
// "kavro-menu" request names. The print dialog is opened through the store,
// which also serves the viewer's context menu.
import { useEffect, useState } from "react";
import { MENU_EVENT } from "../frame/keys";
import { isAvailable } from "../frame/menuIds";
import { useAppStore } from "../stores/app";
import { BatchDialog } from "./BatchDialog";
import { CompareDialog } from "./CompareDialog";
import { CompressDialog } from "./CompressDialog";
import { ConvertDocxDialog } from "./ConvertDocxDialog";
import { ImagesToPdfDialog } from "./ImagesToPdfDialog";
import { OcrDialog } from "./OcrDialog";
import { WatermarkDialog } from "./WatermarkDialog";
import { DocumentPropertiesDialog } from "./DocumentPropertiesDialog";
import { ExportImagesDialog } from "./ExportImagesDialog";
import { ExtractPagesDialog } from "./ExtractPagesDialog";
import { MergeDialog } from "./MergeDialog";
import { PasswordDialog } from "./PasswordDialog";
import { PrintDialog } from "./PrintDialog";
import { SplitDialog } from "./SplitDialog";

type DialogComponent = (p: { open: boolean; onClose: () => void }) => React.JSX.Element;

const DIALOGS: [string, DialogComponent][] = [
  ["properties", DocumentPropertiesDialog],
  ["merge", MergeDialog],
  ["split", SplitDialog],
  ["compress", CompressDialog],
  ["extract", ExtractPagesDialog],
  ["export", ExportImagesDialog],
  ["password", PasswordDialog],
  ["watermark", WatermarkDialog],
  ["compare", CompareDialog],
  ["imagesToPdf", ImagesToPdfDialog],
  ["batch", BatchDialog],
  ["ocr", OcrDialog],
  ["convertDocx", ConvertDocxDialog],
];

export function ToolDialogs() {
  const [openId, setOpenId] = useState<string | null>(null);
  const printOpen = useAppStore((s) => s.printDialogOpen);
  const printMode = useAppStore((s) => s.printDialogMode);
  useEffect(() => {
    const onMenu = (e: Event) => {
      const id = (e as CustomEvent<string>).detail;
      if (DIALOGS.some(([d]) => d === id) && isAvailable(id) && useAppStore.getState().currentFile) setOpenId(id);
    };
    window.addEventListener(MENU_EVENT, onMenu);
    return () => window.removeEventListener(MENU_EVENT, onMenu);
  }, []);
  const close = () => setOpenId(null);
  return (
    <>
      {DIALOGS.map(([id, Dialog]) => (
        <Dialog key={id} open={openId === id} onClose={close} />
      ))}
      <PrintDialog open={printOpen} defaultPageMode={printMode} onClose={() => useAppStore.getState().closePrintDialog()} />
    </>
  );
}
