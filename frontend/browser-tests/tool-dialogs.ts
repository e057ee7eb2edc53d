// What the tool-dialog tests share: a page with one document open on a native
// side played by the test, and the dialog's controls by their names.
import type { Browser } from "playwright-core";
import { FakeNativePage, fakeDocuments } from "./harness";

export interface Doc {
  pages: number;
  size?: number;
  author?: string | null;
  subject?: string | null;
  title?: string | null;
}

/** A page with one open document of the given pages, size and metadata, in English. */
export async function toolDocument(env: { browser: () => Browser; url: () => string }, path: string, doc: Doc, clock = false) {
  const page = fakeDocuments(new FakeNativePage(await env.browser().newPage({ viewport: { width: 1280, height: 860 } })), { [path]: doc.pages });
  page.handle("open_pdf", (args) => {
    if (args.path !== path) return { page_count: 3, title: null, author: null, subject: null, file_size: 10 };
    return { page_count: doc.pages, title: doc.title ?? null, author: doc.author ?? null, subject: doc.subject ?? null, file_size: doc.size ?? 123456 };
  });
  page.handle("take_pending_file", () => path);
  page.shell("path", "join", (a) => (a.paths as string[]).join("/"));
  if (clock) await page.page.clock.install();
  await page.open(env.url(), { "kavro-language": "en" });
  await page.page.getByTestId("page-image").waitFor();
  return page;
}

export const menu = (page: FakeNativePage, id: string) => page.page.evaluate((d) => window.dispatchEvent(new CustomEvent("kavro-menu", { detail: d })), id);
export const dialogOf = (page: FakeNativePage) => page.page.getByRole("dialog");
export const button = (page: FakeNativePage, name: string) => dialogOf(page).getByRole("button", { name, exact: true });

