// The markdown renderer, with its parser and code highlighter, is the largest
// part of the page's code and only the assistant's messages need it: it loads
// the first time one is shown, so the window starts without it.
import { lazy, Suspense, type ComponentProps } from "react";
import type { Markdown as Renderer } from "./Markdown";

const LoadedMarkdown = lazy(() => import("./Markdown").then((m) => ({ default: m.Markdown })));

export function Markdown(props: ComponentProps<typeof Renderer>) {
  return (
    <Suspense fallback={null}>
      <LoadedMarkdown {...props} />
    </Suspense>
  );
}
