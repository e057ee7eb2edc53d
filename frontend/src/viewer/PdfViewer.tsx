import { useAppStore } from "../stores/app";
import { SinglePageView } from "./SinglePageView";
import { ScrollView } from "./ScrollView";

export function PdfViewer({ path }: { path: string }) {
  const mode = useAppStore((s) => s.viewMode);
  return mode === "scroll" ? <ScrollView path={path} /> : <SinglePageView path={path} />;
}
