// How the appearance settings reach the page: the accent colour, the
// interface and icon sizes and reduced motion, applied on the root element
// at start and whenever a setting changes.
import { pageConfig } from "../lib/pageConfig";
import { readKey } from "../lib/storage";

/** "#rrggbb" as an HSL triplet "h s% l%", each rounded to a whole number. */
export function hexToHslTriplet(colour: string): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour.trim());
  const [r, g, b] = m ? [m[1], m[2], m[3]].map((x) => parseInt(x, 16) / 255) : [0, 0, 0];
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  let h = 0;
  let s = 0;
  if (max !== min) {
    const d = max - min;
    s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
    if (max === r) h = ((g - b) / d + (g < b ? 6 : 0)) / 6;
    else if (max === g) h = ((b - r) / d + 2) / 6;
    else h = ((r - g) / d + 4) / 6;
  }
  return `${Math.round(h * 360)} ${Math.round(s * 100)}% ${Math.round(l * 100)}%`;
}

export function applyAccent(triplet: string): void {
  const root = document.documentElement.style;
  root.setProperty("--primary", triplet);
  root.setProperty("--color-primary", `hsl(${triplet})`);
}

export const CUSTOM_ACCENT_DEFAULT = "#aa4c0e";

/** The accent of a stored choice: a preset, "custom" with its colour, or nothing for an unknown value. */
export function accentTriplet(choice: string, custom: string | null): string | null {
  if (choice === "custom") return hexToHslTriplet(custom ?? CUSTOM_ACCENT_DEFAULT);
  return pageConfig.accentColors.find((c) => c.value === choice)?.hsl ?? null;
}

export function scaleOf(list: { value: string; scale: number }[], value: string | null, fallback: string): number {
  return list.find((x) => x.value === (value ?? fallback))?.scale ?? 1;
}

export function applyFontSize(value: string | null): void {
  document.documentElement.style.fontSize = `${scaleOf(pageConfig.fontSizes, value, pageConfig.defaultFontSize) * 16}px`;
}

export function applyIconSize(value: string | null): void {
  document.documentElement.style.setProperty("--icon-scale", String(scaleOf(pageConfig.iconSizes, value, pageConfig.defaultIconSize)));
}

export function systemPrefersReducedMotion(): boolean {
  return typeof window !== "undefined" && !!window.matchMedia?.("(prefers-reduced-motion: reduce)").matches;
}

export function applyReducedMotion(on: boolean): void {
  document.documentElement.classList.toggle("kavro-reduced-motion", on);
}

/** The stored appearance, applied before and after the first render. */
export function applyStartupSettings(): void {
  const motion = readKey("kavro-reduced-motion");
  applyReducedMotion(motion === null ? systemPrefersReducedMotion() : motion === "true");
  applyIconSize(readKey("kavro-icon-size"));
  applyFontSize(readKey("kavro-font-size"));
  const accent = accentTriplet(readKey("kavro-accent") ?? pageConfig.defaultAccentColor, readKey("kavro-accent-custom"));
  if (accent) applyAccent(accent);
}

/** The keys "Reset to defaults" removes; the app state, starred files, autosaves and the assistant's keys stay. */
export const RESET_KEYS = [
  "kavro-accent",
  "kavro-accent-custom",
  "kavro-font-size",
  "kavro-icon-size",
  "kavro-auto-save",
  "kavro-auto-save-interval",
  "kavro-default-zoom",
  "kavro-recent-limit",
  "kavro-show-grid",
  "kavro-pdf-page-alignment",
  "kavro-snap-grid",
  "kavro-auto-backup",
  "kavro-confirm-overwrite",
  "kavro-language",
  "kavro-check-updates",
  "kavro-auto-save-annotations",
  "kavro-restore-session",
  "kavro-reduced-motion",
  "kavro-annotation-preferences",
];
