// Documents shared through a "kavro://share/TOKEN" link: the share is looked
// up on the service API, downloaded (bounded), saved in the "shares" folder
// of the application's data under a safe name that never replaces a file,
// and opened.
import { fs, invoke, path as pathService } from "../shell/native";
import { describeError } from "../lib/errors";
import { pageConfig } from "../lib/pageConfig";
import { useAppStore } from "../stores/app";

export class ShareError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ShareError";
  }
}

export const MAX_SHARE_BYTES = 200 * 1024 * 1024;

export interface ShareInfo {
  downloadUrl: string;
  title?: string;
  documentId?: string;
}

/** One path component made of the service's text: no separators, controls or reserved characters. */
export function safeComponent(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\\/:*?"<>|\u0000-\u001f\u007f]/g, "_");
}

/** The file name of a share: "<documentId>-<title>.pdf", never "." or ".." or a path. */
export function shareFileName(documentId: unknown, title: unknown): string {
  const id = safeComponent(String(documentId ?? "").trim());
  if (!id || id === "." || id === "..") throw new ShareError("Invalid share response");
  let name = safeComponent(typeof title === "string" && title.trim() ? title.trim() : "document");
  if (!/\.pdf$/i.test(name)) name += ".pdf";
  return `${id}-${name}`;
}

async function token(): Promise<string | null> {
  try {
    const value = await invoke<string | null>("get_access_token");
    return typeof value === "string" && value ? value : null;
  } catch {
    return null;
  }
}

export async function fetchShareInfo(shareToken: string): Promise<ShareInfo> {
  const url = `${pageConfig.apiBaseUrl.replace(/\/$/, "")}/api/v1/shares/token/${encodeURIComponent(shareToken)}`;
  let response: Response | null = null;
  for (let attempt = 0; attempt < 2; attempt++) {
    const bearer = await token();
    response = await fetch(url, { headers: bearer ? { Authorization: `Bearer ${bearer}` } : {} });
    if (response.status !== 401 || attempt > 0) break;
    await invoke("refresh_access_token").catch(() => undefined);
  }
  const res = response!;
  let body: unknown = null;
  try {
    body = await res.json();
  } catch {
    body = null;
  }
  if (!res.ok) {
    const message = (body as { error?: { message?: unknown } } | null)?.error?.message;
    throw new ShareError(typeof message === "string" && message ? message : `HTTP ${res.status}`);
  }
  const data = (body as { data?: ShareInfo } | null)?.data;
  if (!data || typeof data.downloadUrl !== "string" || !data.downloadUrl) throw new ShareError("Invalid share response");
  return data;
}

async function readBounded(res: Response): Promise<Uint8Array> {
  const declared = Number(res.headers.get("Content-Length"));
  if (Number.isFinite(declared) && declared > MAX_SHARE_BYTES) throw new ShareError("Download too large");
  if (!res.body) return new Uint8Array(await res.arrayBuffer());
  const reader = res.body.getReader();
  const parts: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > MAX_SHARE_BYTES) {
      await reader.cancel();
      throw new ShareError("Download too large");
    }
    parts.push(value);
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

/** A name in the folder that no file has yet: "name.pdf", "name (2).pdf", ... */
async function freePath(folder: string, name: string): Promise<string> {
  const stem = name.replace(/\.pdf$/i, "");
  const ext = name.slice(stem.length);
  for (let n = 1; n < 1000; n++) {
    const candidate = await pathService.join(folder, n === 1 ? name : `${stem} (${n})${ext}`);
    if (!(await fs.exists(candidate))) return candidate;
  }
  throw new ShareError("Too many copies of this share");
}

export async function saveSharedFile(data: ShareInfo): Promise<string> {
  const name = shareFileName(data.documentId, data.title);
  const res = await fetch(data.downloadUrl);
  if (!res.ok) throw new ShareError(`Download failed (HTTP ${res.status})`);
  const bytes = await readBounded(res);
  const folder = await pathService.join(await pathService.appLocalDataDir(), "shares");
  await fs.mkdir(folder, true);
  const target = await freePath(folder, name);
  await fs.writeFile(target, bytes);
  return target;
}

export async function openSharedDocument(shareToken: string): Promise<void> {
  try {
    const saved = await saveSharedFile(await fetchShareInfo(shareToken));
    await useAppStore.getState().openFileFromPath(saved);
  } catch (err) {
    window.dispatchEvent(new CustomEvent("kavro-share-error", { detail: describeError(err) }));
  }
}
