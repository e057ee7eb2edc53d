import { invoke } from "../shell/native";

export interface RenderedPage {
  data: string;
  width: number;
  height: number;
  page_index: number;
}

// Renders of the document view in flight; side views wait until there are none,
// so that they never delay the page the user is looking at.
let viewRenders = 0;
let idleWaiters: (() => void)[] = [];

export function renderPage(path: string, pageIndex: number, zoom: number): Promise<RenderedPage> {
  viewRenders += 1;
  const done = () => {
    viewRenders -= 1;
    if (viewRenders === 0) {
      const waiting = idleWaiters;
      idleWaiters = [];
      waiting.forEach((w) => w());
    }
  };
  const p = invoke<RenderedPage>("render_page", { path, pageIndex, options: { scale: zoom * 1.5 } });
  p.then(done, done);
  return p;
}

/** Resolves once no render of the document view is in flight. */
export function whenViewIdle(): Promise<void> {
  if (viewRenders === 0) return Promise.resolve();
  return new Promise((resolve) => idleWaiters.push(resolve));
}

export const pngSource = (r: RenderedPage) => `data:image/png;base64,${r.data}`;

export interface TextRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
