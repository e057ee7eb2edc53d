// What the page can do so far: the one list every control reads to decide
// whether it is enabled. A control whose feature is not listed shows disabled,
// so no enabled control does nothing; each feature adds its id here when it
// lands.
//
// Menu ids ("kavro-menu" details) whose action exists:
//   "rotateAll", "ai" (the assistant's dock), "aiFull" (its full view),
//   "x509Sign" (signing with a certificate), "verifySignature",
//   "settings" (the settings view), "signature" (the signature dialog)
//   "print", "properties", "merge", "split", "compress", "extract",
//   "export", "password" (the page-tool dialogs), "watermark", "compare",
//   "imagesToPdf", "batch", "ocr", "convertDocx" (the conversion dialogs)
// Features that are not a menu id:
//   "annotations"  the annotation layer draws with the chosen tool (the
//                  Annotations menu, Tools > Redact, the "redact" id)
//   "textEdit"     in-place text editing ("Edit PDF text" everywhere)
//   "sidebar"      the sidebar (its position items in the View menu)
export const AVAILABLE_MENU_IDS = new Set<string>([
  "rotateAll", "ai", "aiFull", "settings", "signature", "annotations", "x509Sign", "verifySignature", "sidebar", "textEdit",
  "print", "properties", "merge", "split", "compress", "extract", "export", "password",
  "watermark", "compare", "imagesToPdf", "batch", "ocr", "convertDocx",
]);

/** Menu ids that are served by a feature rather than a dialog of their own. */
const SERVED_BY: Record<string, string> = { redact: "annotations" };

/** Whether the control for a menu id or a feature may be enabled. */
export function isAvailable(id: string): boolean {
  return AVAILABLE_MENU_IDS.has(id) || (SERVED_BY[id] !== undefined && AVAILABLE_MENU_IDS.has(SERVED_BY[id]));
}
