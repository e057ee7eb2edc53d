/// <reference types="node" />
// A local stand-in for the service API on 127.0.0.1 (an ephemeral port): the
// chat endpoint answers JSON or an event stream from a script the test sets,
// the models endpoint a fixed list; every request is recorded. Given a key
// and certificate it speaks HTTPS, and given a page origin it answers that
// page's cross-origin requests as the real service does.
import { createServer, type IncomingMessage, type RequestListener, type Server, type ServerResponse } from "node:http";
import { createServer as createTlsServer } from "node:https";
import type { AddressInfo } from "node:net";

export interface RecordedRequest {
  method: string;
  url: string;
  headers: IncomingMessage["headers"];
  body: string;
}

/** What the next chat request gets: a status and JSON, or stream pieces written one after another. */
export type ScriptedAnswer =
  | { status: number; json?: unknown; text?: string }
  | { status?: number; stream: (string | Uint8Array)[]; gapMs?: number; cut?: boolean };

export interface FakeService {
  origin: string;
  requests: RecordedRequest[];
  /** Answers, in order, for the chat endpoint; the last one repeats. */
  script(...answers: ScriptedAnswer[]): void;
  models: { status: number; json: unknown };
  close(): Promise<void>;
}

export interface FakeServiceOptions {
  tls?: { key: string | Buffer; cert: string | Buffer };
  /** The page origin allowed to call across origins (preflight included). */
  pageOrigin?: string;
}

export async function startFakeService(options: FakeServiceOptions = {}): Promise<FakeService> {
  let answers: ScriptedAnswer[] = [{ status: 200, json: { reply: "ok" } }];
  const requests: RecordedRequest[] = [];
  const service = {
    models: { status: 200, json: { data: [{ id: "m1", name: "Model one", description: "fast", extra: 1 }] } },
  };
  const respond = async (res: ServerResponse, answer: ScriptedAnswer) => {
    if ("stream" in answer) {
      res.writeHead(answer.status ?? 200, { "Content-Type": "text/event-stream" });
      for (const piece of answer.stream) {
        res.write(piece);
        await new Promise((r) => setTimeout(r, answer.gapMs ?? 5));
      }
      // A cut stream: the connection drops in the middle of the chunked body.
      if (answer.cut) res.socket?.destroy();
      else res.end();
      return;
    }
    res.writeHead(answer.status, { "Content-Type": answer.json !== undefined ? "application/json" : "text/plain" });
    res.end(answer.json !== undefined ? JSON.stringify(answer.json) : (answer.text ?? ""));
  };
  const listener: RequestListener = (req, res) => {
    if (options.pageOrigin) {
      res.setHeader("Access-Control-Allow-Origin", options.pageOrigin);
      if (req.method === "OPTIONS") {
        res.writeHead(204, {
          "Access-Control-Allow-Methods": "GET, POST",
          "Access-Control-Allow-Headers": "Authorization, Content-Type, Accept",
        });
        res.end();
        return;
      }
    }
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      requests.push({ method: req.method ?? "", url: req.url ?? "", headers: req.headers, body });
      if (req.url === "/api/v1/ai/models") {
        res.writeHead(service.models.status, { "Content-Type": "application/json" });
        res.end(JSON.stringify(service.models.json));
        return;
      }
      if (req.url !== "/api/v1/ai/chat") {
        res.writeHead(404).end();
        return;
      }
      const answer = answers.length > 1 ? answers.shift()! : answers[0];
      void respond(res, answer);
    });
  };
  const server: Server = options.tls ? createTlsServer(options.tls, listener) : createServer(listener);
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `${options.tls ? "https" : "http"}://127.0.0.1:${port}`,
    requests,
    script: (...a) => void (answers = a),
    get models() {
      return service.models;
    },
    set models(m) {
      service.models = m;
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
