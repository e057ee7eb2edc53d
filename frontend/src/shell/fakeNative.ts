// A stand-in for the native side in page tests: tests register what each
// command or shell service answers, read the calls made, and emit events.
import { deliverEvent, installBackend, type Args, type Backend, type NativeMessage } from "./native";

export type Handler = (args: Args) => unknown | Promise<unknown>;

export interface FakeNative {
  /** Every message sent, in order. */
  calls: NativeMessage[];
  /** Answers a command; a thrown value or rejected promise becomes the error. */
  handle(cmd: string, handler: Handler): void;
  /** Answers a shell service command, e.g. shell("dialog", "open", ...). */
  shell(service: string, cmd: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): Args[];
}

export function installFakeNative(): FakeNative {
  const handlers = new Map<string, Handler>();
  const calls: NativeMessage[] = [];
  const key = (m: NativeMessage) => (m.shell ? `${m.shell}:${m.cmd}` : m.cmd);
  const backend: Backend = {
    async send(message) {
      calls.push(message);
      const h = handlers.get(key(message));
      if (!h) throw `Command ${message.cmd} not found`;
      return await h(message.args);
    },
  };
  installBackend(backend);
  return {
    calls,
    handle: (cmd, h) => void handlers.set(cmd, h),
    shell: (service, cmd, h) => void handlers.set(`${service}:${cmd}`, h),
    emit: (event, payload) => deliverEvent(event, payload),
    callsOf: (cmd) => calls.filter((c) => !c.shell && c.cmd === cmd).map((c) => c.args),
  };
}
