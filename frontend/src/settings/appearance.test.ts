import { beforeEach, describe, expect, it } from "vitest";
import { accentTriplet, applyStartupSettings, hexToHslTriplet } from "./appearance";

describe("accent colours", () => {
  it.each([
    ["#aa4c0e", "24 85% 36%"],
    ["#888888", "0 0% 53%"],
    ["#ff0000", "0 100% 50%"],
    ["#00ff00", "120 100% 50%"],
    ["#0000ff", "240 100% 50%"],
    ["#ffffff", "0 0% 100%"],
    ["#ff00aa", "320 100% 50%"],
  ])("%s is %s", (hex, triplet) => {
    expect(hexToHslTriplet(hex)).toBe(triplet);
  });

  it("knows the presets and custom colours, and nothing else", () => {
    expect(accentTriplet("teal", null)).toBe("186 65% 30%");
    expect(accentTriplet("custom", null)).toBe("24 85% 36%");
    expect(accentTriplet("custom", "#888888")).toBe("0 0% 53%");
    expect(accentTriplet("violet", null)).toBeNull();
  });
});

describe("start-up", () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute("style");
    document.documentElement.className = "";
  });

  it("applies the stored accent, sizes and motion to the root element", () => {
    localStorage.setItem("kavro-accent", "custom");
    localStorage.setItem("kavro-accent-custom", "#888888");
    localStorage.setItem("kavro-font-size", "large");
    localStorage.setItem("kavro-icon-size", "small");
    localStorage.setItem("kavro-reduced-motion", "true");
    applyStartupSettings();
    const root = document.documentElement;
    expect(root.style.getPropertyValue("--primary")).toBe("0 0% 53%");
    expect(root.style.getPropertyValue("--color-primary")).toBe("hsl(0 0% 53%)");
    expect(root.style.fontSize).toBe("18.4px");
    expect(root.style.getPropertyValue("--icon-scale")).toBe("0.8");
    expect(root.classList.contains("kavro-reduced-motion")).toBe(true);
  });

  it("falls back to neutral values for unknown ones", () => {
    localStorage.setItem("kavro-accent", "violet");
    localStorage.setItem("kavro-font-size", "huge");
    applyStartupSettings();
    expect(document.documentElement.style.getPropertyValue("--primary")).toBe("");
    expect(document.documentElement.style.fontSize).toBe("16px");
  });
});
