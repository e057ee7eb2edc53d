import { invoke } from "../shell/native";

export interface RenderedPage {
  data: string;
  width: number;
  height: number;
  page_index: number;
}

export function renderPage(path: string, pageIndex: number, zoom: number): Promise<RenderedPage> {
  return invoke<RenderedPage>("render_page", { path, pageIndex, options: { scale: zoom * 1.5 } });
}

export const pngSource = (r: RenderedPage) => `data:image/png;base64,${r.data}`;

export interface TextRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}
