// Reading the PNG screenshots the engines deliver.
import { PNG } from "pngjs";

export interface RgbaImage {
  width: number;
  height: number;
  /** Four bytes a pixel, rows from the top. */
  data: Buffer;
}

export function decodePng(png: Buffer): RgbaImage {
  const image = PNG.sync.read(png);
  return { width: image.width, height: image.height, data: image.data };
}

/** The RGB of a pixel (clamped to the image). */
export function rgbAt(img: RgbaImage, x: number, y: number): [number, number, number] {
  const cx = Math.min(img.width - 1, Math.max(0, Math.round(x)));
  const cy = Math.min(img.height - 1, Math.max(0, Math.round(y)));
  const o = (cy * img.width + cx) * 4;
  return [img.data[o], img.data[o + 1], img.data[o + 2]];
}
