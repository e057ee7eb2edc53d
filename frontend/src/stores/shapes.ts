// The shape tool's shapes: the built-in outlines and the user's custom shapes
// (kept in local storage under "kavro_custom_shapes").
import { create } from "zustand";
import { readKey, writeKey } from "../lib/storage";
import type { Point } from "./annotations";

export interface ShapeDef {
  id: string;
  nameKey?: string;
  name?: string;
  isCustom: boolean;
  /** Outline in 0..1 of the drawn box; none for shapes drawn natively. */
  points?: Point[];
  createdAt?: number;
}

export const CUSTOM_SHAPES_KEY = "kavro_custom_shapes";

const round4 = (v: number) => Math.round(v * 10000) / 10000;

export function regularPolygonPoints(n: number, start = -Math.PI / 2): Point[] {
  return Array.from({ length: n }, (_, k) => ({
    x: round4(0.5 + 0.5 * Math.cos(start + (2 * Math.PI * k) / n)),
    y: round4(0.5 + 0.5 * Math.sin(start + (2 * Math.PI * k) / n)),
  }));
}

export function starPoints(): Point[] {
  return Array.from({ length: 10 }, (_, k) => {
    const angle = -Math.PI / 2 + (Math.PI * k) / 5;
    const r = k % 2 === 0 ? 0.48 : 0.21;
    return { x: round4(0.5 + r * Math.cos(angle)), y: round4(0.5 + r * Math.sin(angle)) };
  });
}

const pts = (...xy: number[]): Point[] => {
  const out: Point[] = [];
  for (let i = 0; i < xy.length; i += 2) out.push({ x: xy[i], y: xy[i + 1] });
  return out;
};

export const BUILTIN_SHAPES: readonly ShapeDef[] = [
  { id: "rectangle", nameKey: "shapes.rectangle", isCustom: false },
  { id: "ellipse", nameKey: "shapes.ellipse", isCustom: false },
  { id: "triangle", nameKey: "shapes.triangle", isCustom: false, points: pts(0.5, 0, 0, 1, 1, 1) },
  { id: "diamond", nameKey: "shapes.diamond", isCustom: false, points: pts(0.5, 0, 1, 0.5, 0.5, 1, 0, 0.5) },
  { id: "pentagon", nameKey: "shapes.pentagon", isCustom: false, points: regularPolygonPoints(5) },
  { id: "hexagon", nameKey: "shapes.hexagon", isCustom: false, points: regularPolygonPoints(6) },
  { id: "star", nameKey: "shapes.star", isCustom: false, points: starPoints() },
  {
    id: "arrow-block",
    nameKey: "shapes.arrow_block",
    isCustom: false,
    points: pts(0, 0.3, 0.55, 0.3, 0.55, 0, 1, 0.5, 0.55, 1, 0.55, 0.7, 0, 0.7),
  },
  {
    id: "cross",
    nameKey: "shapes.cross",
    isCustom: false,
    points: pts(0.35, 0, 0.65, 0, 0.65, 0.35, 1, 0.35, 1, 0.65, 0.65, 0.65, 0.65, 1, 0.35, 1, 0.35, 0.65, 0, 0.65, 0, 0.35, 0.35, 0.35),
  },
];

function loadCustomShapes(): ShapeDef[] {
  const text = readKey(CUSTOM_SHAPES_KEY);
  if (!text) return [];
  try {
    const list = JSON.parse(text) as unknown;
    return Array.isArray(list) ? (list as ShapeDef[]) : [];
  } catch {
    return [];
  }
}

interface ShapeLibrary {
  activeShapeId: string;
  drawingCustom: boolean;
  customShapes: ShapeDef[];
  setActiveShape(id: string, drawing?: boolean): void;
  addCustomShape(name: string, points: Point[]): string;
  deleteCustomShape(id: string): void;
  renameCustomShape(id: string, name: string): void;
  getActiveDef(): ShapeDef | undefined;
  getDefById(id: string): ShapeDef | undefined;
}

const save = (list: ShapeDef[]) => writeKey(CUSTOM_SHAPES_KEY, JSON.stringify(list));

export const useShapeLibrary = create<ShapeLibrary>()((set, get) => ({
  activeShapeId: "rectangle",
  drawingCustom: false,
  customShapes: loadCustomShapes(),
  setActiveShape: (id, drawing = false) => set({ activeShapeId: id, drawingCustom: drawing }),
  addCustomShape(name, points) {
    const now = Date.now();
    const def: ShapeDef = { id: `custom_${now}`, name, isCustom: true, points, createdAt: now };
    const list = [...get().customShapes, def];
    save(list);
    set({ customShapes: list, activeShapeId: def.id, drawingCustom: false });
    return def.id;
  },
  deleteCustomShape(id) {
    const list = get().customShapes.filter((s) => s.id !== id);
    save(list);
    set({ customShapes: list });
  },
  renameCustomShape(id, name) {
    const list = get().customShapes.map((s) => (s.id === id ? { ...s, name } : s));
    save(list);
    set({ customShapes: list });
  },
  getActiveDef: () => get().getDefById(get().activeShapeId),
  getDefById: (id) => BUILTIN_SHAPES.find((s) => s.id === id) ?? get().customShapes.find((s) => s.id === id),
}));
