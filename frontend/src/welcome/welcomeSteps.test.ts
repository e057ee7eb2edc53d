import { beforeEach, describe, expect, it } from "vitest";
import { LANGUAGES, TABLES, lookupIn, reloadLanguage } from "../i18n";
import { installFakeNative } from "../shell/fakeNative";
import { limitOf, missingPaths, relativeTime, starredOf, visibleRecent } from "./welcomeSteps";

const NOW = Date.UTC(2026, 11, 16, 12, 0, 0);
const minutes = (m: number) => NOW - m * 60_000;

beforeEach(() => {
  localStorage.setItem("kavro-language", "en");
  reloadLanguage();
});

describe("relative times", () => {
  it.each([
    [0.5, "now"],
    [59, "59 min ago"],
    [60, "1 h ago"],
    [23 * 60 + 59, "23 h ago"],
    [30 * 60, "yesterday"],
    [4 * 24 * 60, "4 d ago"],
  ])("%f minutes ago reads %j", (m, text) => {
    expect(relativeTime(minutes(m), NOW)).toBe(text);
  });

  it("shows the date after a week", () => {
    expect(relativeTime(minutes(8 * 24 * 60), NOW, "en-GB")).toBe("08 Dec");
  });
});

describe("the recent list", () => {
  const files = Array.from({ length: 8 }, (_, i) => ({ path: `/d/${i}.pdf`, name: `${i}.pdf`, openedAt: NOW - i }));

  it("is cut to its limit; starring a file beyond it lists nothing", () => {
    expect(visibleRecent(files, 5)).toHaveLength(5);
    expect(starredOf(files, 5, ["/d/5.pdf"])).toEqual([]);
    expect(starredOf(files, 5, ["/d/1.pdf"]).map((f) => f.path)).toEqual(["/d/1.pdf"]);
  });

  it.each([
    ["5", 5],
    ["0", 10],
    ["many", 10],
    [null, 10],
  ])("a limit of %j is %i", (value, n) => {
    expect(limitOf(value)).toBe(n);
  });

  it("marks the files that are no longer in their folder", async () => {
    const fake = installFakeNative();
    fake.handle("list_pdf_files", (a) => (a.dirPath === "/d" ? [{ name: "a.pdf", path: "/d/a.pdf", is_dir: false }] : []));
    const missing = await missingPaths(["/d/a.pdf", "/d/b.pdf", "/gone/c.pdf"]);
    expect([...missing].sort()).toEqual(["/d/b.pdf", "/gone/c.pdf"]);
    expect(fake.callsOf("list_pdf_files")).toHaveLength(2);
  });
});

describe("the drop zone's two lines", () => {
  it.each(LANGUAGES)("say 'or' once in %s", (lang) => {
    const text = (key: string) => lookupIn(TABLES[lang], key)!;
    const or = text("welcome.or");
    const words = `${text("welcome.drag_pdf")} ${or} ${text("welcome.browse")}`.toLowerCase().split(/[\s,.;:!?]+/);
    expect(words.filter((w) => w === or.toLowerCase())).toHaveLength(1);
  });
});
