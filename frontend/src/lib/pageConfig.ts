// PageConfig: the page's fixed configuration. The service API origin and the
// maker's web site are deployment settings: they come from the application
// configuration (config/app.json) when the page is built; a test build of
// the native side may hand the page a local service's origin instead.
import appConfig from "../../../config/app.json";

interface Choice {
  labelKey: string;
  value: string;
}

const settings = appConfig as { serviceApiOrigin: string; website?: string };

/**
 * The service API origin the native side handed over in the entry document,
 * in place of the built one: only test builds pointed at a local service do.
 */
export function handedServiceOrigin(doc: Document | undefined = globalThis.document): string | null {
  const value = doc?.querySelector<HTMLMetaElement>('meta[name="kavro-service-api-origin"]')?.content ?? "";
  return /^https:\/\/[^/\s]+$/.test(value) ? value : null;
}

export const pageConfig = {
  name: "Kavro",
  developer: "Mervane Systems",
  website: settings.website ?? "kavro.app",
  apiBaseUrl: handedServiceOrigin() ?? settings.serviceApiOrigin,
  version: "0.1.0",
  versionLabel: "Early Access",
  buildDate: "2026-03-27",
  defaultAccentColor: "orange",
  defaultFontSize: "normal",
  defaultIconSize: "normal",
  accentColors: [
    ["orange", "24 85% 36%"],
    ["amber", "38 92% 40%"],
    ["green", "142 60% 32%"],
    ["teal", "186 65% 30%"],
    ["purple", "270 55% 48%"],
    ["pink", "340 65% 45%"],
    ["red", "0 70% 45%"],
    ["slate", "0 0% 40%"],
  ].map(([value, hsl]) => ({ labelKey: `settings.accent_${value}`, value, hsl })),
  fontSizes: [
    { labelKey: "settings.size_small", value: "small", scale: 0.85 },
    { labelKey: "settings.size_normal", value: "normal", scale: 1 },
    { labelKey: "settings.size_large", value: "large", scale: 1.15 },
  ] as (Choice & { scale: number })[],
  iconSizes: [
    { labelKey: "settings.size_small", value: "small", scale: 0.8 },
    { labelKey: "settings.size_normal", value: "normal", scale: 1 },
    { labelKey: "settings.size_large", value: "large", scale: 1.3 },
  ] as (Choice & { scale: number })[],
  languages: [
    { value: "it", label: "Italiano" },
    { value: "en", label: "English" },
    { value: "de", label: "Deutsch" },
    { value: "fr", label: "Français" },
    { value: "es", label: "Español" },
  ],
  autoSaveIntervals: [1, 2, 5, 10, 15, 30],
  recentFilesLimits: [5, 10, 15, 20, 30],
};

/** Points the page at another service origin (tests against a local fake). */
export function setApiBaseUrl(url: string): void {
  pageConfig.apiBaseUrl = url;
}
