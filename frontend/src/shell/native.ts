// The page's only door to the native side: named commands, native events and
// the few shell services the page may use (window, dialogs, files, paths).
//
// Transports, chosen once when the module loads:
// - the product window: a script-message handler "kavro" whose postMessage
//   answers a Promise of a JSON text envelope {"ok":true,"value":V} or
//   {"ok":false,"error":E}; the native side pushes events by calling
//   window.__KAVRO_EVENT__(NAME, PAYLOAD);
// - the loopback test bridge, when the page is loaded with "#bridge=TOKEN":
//   POST /invoke with the token header gives the same envelope, and events
//   come from the event stream /events?token=TOKEN as {"event","payload"};
// - an installed backend (page tests, see fakeNative.ts).
//
// Messages: a command is {"cmd": NAME, "args": {...}}; a shell service call is
// {"shell": SERVICE, "cmd": NAME, "args": {...}}. Shell services and their
// arguments (answers in brackets):
//   window  is_fullscreen {} [bool]; set_fullscreen {fullscreen} [null];
//           minimize, toggle_maximize, close, start_dragging {} [null]
//   dialog  open {title?, defaultPath?, filters?: [{name, extensions}],
//                 multiple?, directory?} [path | [paths] | null]
//           save {title?, defaultPath?, filters?} [path | null]
//           message {message, title?, kind?: "info"|"warning"|"error"} [null]
//   fs      read_file {path} [Base64 text]; write_file {path, data: Base64} [null];
//           mkdir {path, recursive?} [null] (folders private to the user);
//           exists {path} [bool]
//           remove {path} [null] (a regular file)
//   opener  open_url {url} [null] (the system's handler for http, https, mailto)
//   updater check {} [{available, version?, body?}];
//           download_and_install {} [null], with progress as the native event
//           "updater://progress" {event: "Started" | "Progress" | "Finished",
//           data: {contentLength?} | {chunkLength}}
//   clipboard write_text {text} [null]
//   path    resolve_directory {directory: "app_local_data" | "temp" | ...} [path];
//           join {paths: [...]} [path]; basename {path, ext?} [text]
// A failure rejects with E exactly as sent: a command error object
// {kind, code, message} or a plain text.

export type Args = Record<string, unknown>;
export type EventHandler = (payload: unknown) => unknown;
export type Unlisten = () => void;

export interface NativeMessage {
  cmd: string;
  args: Args;
  shell?: string;
}

/** What carries messages to the native side. */
export interface Backend {
  /** Resolves with the answer's value or rejects with its error, unchanged. */
  send(message: NativeMessage): Promise<unknown>;
}

interface WebkitHandler {
  postMessage(text: string): Promise<unknown>;
}

declare global {
  interface Window {
    __KAVRO_EVENT__?: (name: string, payload: unknown) => boolean;
    webkit?: { messageHandlers?: { kavro?: WebkitHandler } };
  }
}

const listeners = new Map<string, Set<EventHandler>>();

/**
 * Delivers a native event to every listener registered for its name. Answers
 * true when a listener answered true: the native side asks some questions this
 * way (a window close the page takes over).
 */
export function deliverEvent(name: string, payload: unknown): boolean {
  const set = listeners.get(name);
  if (!set) return false;
  let taken = false;
  for (const handler of [...set]) {
    try {
      if (handler(payload) === true) taken = true;
    } catch (err) {
      console.error(`Listener for "${name}" failed:`, err);
    }
  }
  return taken;
}

/** Turns an envelope (JSON text or already parsed) into a value or a rejection. */
export function openEnvelope(reply: unknown): unknown {
  let envelope: unknown = reply;
  if (typeof reply === "string") {
    try {
      envelope = JSON.parse(reply);
    } catch {
      throw `Invalid native reply: ${reply.slice(0, 200)}`;
    }
  }
  if (envelope && typeof envelope === "object" && "ok" in envelope) {
    const e = envelope as { ok: boolean; value?: unknown; error?: unknown };
    if (e.ok) return e.value ?? null;
    throw e.error;
  }
  throw `Invalid native reply: ${String(reply).slice(0, 200)}`;
}

function webkitBackend(handler: WebkitHandler): Backend {
  return {
    async send(message) {
      const reply = await handler.postMessage(JSON.stringify(message));
      return openEnvelope(reply);
    },
  };
}

function bridgeBackend(token: string): Backend {
  const source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
  source.onmessage = (ev: MessageEvent<string>) => {
    try {
      const msg = JSON.parse(ev.data) as { event: string; payload: unknown };
      deliverEvent(msg.event, msg.payload);
    } catch (err) {
      console.error("Bridge event unreadable:", err);
    }
  };
  return {
    async send(message) {
      const res = await fetch("/invoke", {
        method: "POST",
        headers: { "X-Kavro-Token": token, "Content-Type": "application/json" },
        body: JSON.stringify(message),
      });
      return openEnvelope(await res.text());
    },
  };
}

const noBackend: Backend = {
  send(message) {
    return Promise.reject(`No native side for ${message.shell ? message.shell + "." : ""}${message.cmd}`);
  },
};

function bridgeToken(): string | null {
  if (typeof location === "undefined") return null;
  const m = /(?:^#|&)bridge=([^&]+)/.exec(location.hash);
  return m ? decodeURIComponent(m[1]) : null;
}

/** The page runs under a test: over the loopback bridge or driven by WebDriver. */
export function underTest(): boolean {
  return bridgeToken() !== null || (typeof navigator !== "undefined" && navigator.webdriver === true);
}

function chooseBackend(): Backend {
  if (typeof window === "undefined") return noBackend;
  const token = bridgeToken();
  if (token) return bridgeBackend(token);
  const handler = window.webkit?.messageHandlers?.kavro;
  if (handler) return webkitBackend(handler);
  return noBackend;
}

if (typeof window !== "undefined") {
  window.__KAVRO_EVENT__ = deliverEvent;
}

let backend: Backend = chooseBackend();

/** Replaces the transport (page tests). */
export function installBackend(b: Backend): void {
  backend = b;
}

/** Calls a native command; arguments whose value is undefined are left out. */
export function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  return backend.send({ cmd, args: dropUndefined(args) }) as Promise<T>;
}

/** Listens to a native event; answers the function that stops listening. */
export function listen<T = unknown>(event: string, handler: (payload: T) => unknown): Unlisten {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const h = handler as EventHandler;
  set.add(h);
  return () => {
    listeners.get(event)?.delete(h);
  };
}

function dropUndefined(args: Args): Args {
  const out: Args = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

function shell<T>(service: string, cmd: string, args: Args = {}): Promise<T> {
  return backend.send({ shell: service, cmd, args: dropUndefined(args) }) as Promise<T>;
}

/** Event name of the shell's file drop; payload {paths: [...]}. */
export const FILE_DROP_EVENT = "shell://file-drop";
/**
 * The window manager asks to close the window. A listener that answers true
 * takes over (asks about unsaved work, then closes the window itself).
 */
export const CLOSE_REQUESTED_EVENT = "shell://close-requested";

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
  multiple?: boolean;
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export const appWindow = {
  isFullscreen: () => shell<boolean>("window", "is_fullscreen"),
  setFullscreen: (fullscreen: boolean) => shell<null>("window", "set_fullscreen", { fullscreen }),
  minimize: () => shell<null>("window", "minimize"),
  toggleMaximize: () => shell<null>("window", "toggle_maximize"),
  close: () => shell<null>("window", "close"),
  startDragging: () => shell<null>("window", "start_dragging"),
};

export const dialog = {
  open: (options: OpenDialogOptions = {}) =>
    shell<string | string[] | null>("dialog", "open", { ...options }),
  save: (options: SaveDialogOptions = {}) => shell<string | null>("dialog", "save", { ...options }),
  message: (message: string, options: { title?: string; kind?: "info" | "warning" | "error" } = {}) =>
    shell<null>("dialog", "message", { message, ...options }),
};

export const fs = {
  async readFile(path: string): Promise<Uint8Array> {
    return fromBase64(await shell<string>("fs", "read_file", { path }));
  },
  writeFile: (path: string, data: Uint8Array) =>
    shell<null>("fs", "write_file", { path, data: toBase64(data) }),
  mkdir: (path: string, recursive = false) => shell<null>("fs", "mkdir", { path, recursive }),
  remove: (path: string) => shell<null>("fs", "remove", { path }),
  exists: (path: string) => shell<boolean>("fs", "exists", { path }),
};

export const opener = {
  openUrl: (url: string) => shell<null>("opener", "open_url", { url }),
};

export interface UpdateInfo {
  available: boolean;
  version?: string;
  body?: string;
}

export type UpdateProgress =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data?: unknown };

export const UPDATER_PROGRESS_EVENT = "updater://progress";

export const updater = {
  check: () => shell<UpdateInfo>("updater", "check"),
  async downloadAndInstall(onProgress: (p: UpdateProgress) => void): Promise<void> {
    const stop = listen<UpdateProgress>(UPDATER_PROGRESS_EVENT, onProgress);
    try {
      await shell<null>("updater", "download_and_install");
    } finally {
      stop();
    }
  },
};

export const path = {
  appLocalDataDir: () => shell<string>("path", "resolve_directory", { directory: "app_local_data" }),
  tempDir: () => shell<string>("path", "resolve_directory", { directory: "temp" }),
  join: (...paths: string[]) => shell<string>("path", "join", { paths }),
  basename: (p: string) => shell<string>("path", "basename", { path: p }),
};

/**
 * Puts text on the system clipboard through the native side: the web view
 * refuses a page's own clipboard write once the click that asked for it has
 * awaited a command. Where there is no native clipboard (the test bridge),
 * the page's clipboard is tried. Rejects with the failure of the last way.
 */
export async function writeClipboardText(text: string): Promise<void> {
  try {
    await shell<null>("clipboard", "write_text", { text });
    return;
  } catch (err) {
    if (typeof navigator === "undefined" || !navigator.clipboard) throw err;
  }
  await navigator.clipboard.writeText(text);
}

export function toBase64(bytes: Uint8Array): string {
  let bin = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    bin += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(bin);
}

export function fromBase64(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}
