// A browser-style socket over the shell's websocket plugin, for the realtime client. The page's own
// WebSocket cannot be used: the native plugin is the only way out, and it admits only the
// backend's realtime address. Every send goes through one ordered queue, so a blob that has to be
// read first is never overtaken by text sent after it.
import { invokePlugin, listen } from "../../platform/bridge";

export type PluginMessage =
  | { type: "Text"; data: string }
  | { type: "Binary"; data: number[] }
  | { type: "Ping" | "Pong"; data: unknown }
  | { type: "Close"; data: { code?: number | null; reason?: string | null } | null };

export interface WebSocketPluginApi {
  connect(url: string): Promise<number>;
  send(id: number, message: { type: "Text"; data: string } | { type: "Binary"; data: number[] } | { type: "Close"; data: { code: number; reason: string } }): Promise<unknown>;
  // Every incoming message of every connection of the page.
  listen(handler: (payload: { id: number; message: PluginMessage }) => void): Promise<() => void>;
}

export const shellWebSocketPlugin: WebSocketPluginApi = {
  connect: (url) => invokePlugin("plugin:websocket|connect", { url }),
  send: (id, message) => invokePlugin("plugin:websocket|send", { id, message }),
  listen: (handler) => listen("websocket-message", (p) => handler(p as { id: number; message: PluginMessage })),
};

interface Receiver {
  receive(message: PluginMessage): void;
}

// Holds at most this many messages of a connection that no socket has claimed yet (an event can
// arrive before the connect reply has been handled).
const UNCLAIMED_LIMIT = 256;

// One page listener for all connections of a plugin, handing each message to its socket.
class MessageRouter {
  private receivers = new Map<number, Receiver>();
  private unclaimed = new Map<number, PluginMessage[]>();
  private ready: Promise<void> | null = null;

  constructor(private readonly plugin: WebSocketPluginApi) {}

  start(): Promise<void> {
    if (!this.ready) {
      this.ready = this.plugin
        .listen(({ id, message }) => {
          const r = this.receivers.get(id);
          if (r) return r.receive(message);
          const list = this.unclaimed.get(id) ?? [];
          if (list.length < UNCLAIMED_LIMIT) list.push(message);
          this.unclaimed.set(id, list);
        })
        .then(() => undefined);
      this.ready.catch(() => (this.ready = null));
    }
    return this.ready;
  }

  claim(id: number, r: Receiver): void {
    this.receivers.set(id, r);
    const early = this.unclaimed.get(id);
    this.unclaimed.delete(id);
    for (const m of early ?? []) {
      if (this.receivers.get(id) !== r) return;
      r.receive(m);
    }
  }

  release(id: number): void {
    this.receivers.delete(id);
    this.unclaimed.delete(id);
  }
}

type Listener = (event: any) => void; // eslint-disable-line @typescript-eslint/no-explicit-any
type EventName = "open" | "close" | "error" | "message";

async function bytesOf(data: Blob | ArrayBufferView | ArrayBuffer): Promise<number[]> {
  if (typeof Blob !== "undefined" && data instanceof Blob) return Array.from(new Uint8Array(await data.arrayBuffer()));
  if (ArrayBuffer.isView(data)) return Array.from(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
  return Array.from(new Uint8Array(data as ArrayBuffer));
}

// The socket class bound to one plugin (the shell's, or a test's).
export function pluginWebSocketClass(plugin: WebSocketPluginApi) {
  const router = new MessageRouter(plugin);

  return class PluginWebSocket {
    static readonly CONNECTING = 0 as const;
    static readonly OPEN = 1 as const;
    static readonly CLOSING = 2 as const;
    static readonly CLOSED = 3 as const;
    readonly CONNECTING = 0;
    readonly OPEN = 1;
    readonly CLOSING = 2;
    readonly CLOSED = 3;

    readyState = 0;
    binaryType: "arraybuffer" | "blob" | "bytes" = "arraybuffer";
    readonly protocol = "";
    readonly extensions = "";
    readonly bufferedAmount = 0;
    onopen: Listener | null = null;
    onclose: Listener | null = null;
    onerror: Listener | null = null;
    onmessage: Listener | null = null;

    private id: number | null = null;
    private buffer: unknown[] = [];
    private queue: Promise<void> = Promise.resolve();
    private requestedClose: { code: number; reason: string } | null = null;
    private closed = false;
    private listeners: Record<EventName, Set<Listener>> = { open: new Set(), close: new Set(), error: new Set(), message: new Set() };

    constructor(
      readonly url: string,
      _protocols?: string | string[],
    ) {
      router
        .start()
        .then(() => plugin.connect(url))
        .then(
          (id) => this.established(id),
          () => this.refused(),
        );
    }

    addEventListener(type: EventName, listener: Listener): void {
      this.listeners[type]?.add(listener);
    }
    removeEventListener(type: EventName, listener: Listener): void {
      this.listeners[type]?.delete(listener);
    }

    send(data: unknown): void {
      if (this.readyState === 0) this.buffer.push(data);
      else if (this.readyState === 1) this.enqueue(data);
    }

    close(code = 1000, reason = ""): void {
      if (this.readyState >= 2) return;
      this.readyState = 2;
      this.requestedClose = { code, reason };
      if (this.id !== null) {
        this.disconnect(this.id);
        this.finish(code, reason, true);
      }
    }

    private enqueue(data: unknown): void {
      this.queue = this.queue.then(async () => {
        try {
          if (typeof data === "string") {
            if (this.readyState !== 1 || this.id === null) return;
            await plugin.send(this.id, { type: "Text", data });
            return;
          }
          const bytes = await bytesOf(data as Blob | ArrayBufferView | ArrayBuffer);
          // A blob read can outlast the connection.
          if (this.readyState !== 1 || this.id === null) return;
          await plugin.send(this.id, { type: "Binary", data: bytes });
        } catch {
          // A failed send is the connection's business: its close arrives as a message.
        }
      });
    }

    private disconnect(id: number): void {
      plugin.send(id, { type: "Close", data: { code: 1000, reason: "Disconnected by client" } }).catch(() => {});
    }

    private established(id: number): void {
      this.id = id;
      if (this.requestedClose) {
        this.disconnect(id);
        this.finish(this.requestedClose.code, this.requestedClose.reason, true);
        return;
      }
      this.readyState = 1;
      const waiting = this.buffer;
      this.buffer = [];
      for (const d of waiting) this.enqueue(d);
      this.dispatch("open", { type: "open" });
      if (!this.closed) router.claim(id, { receive: (m) => this.receive(m) });
    }

    private refused(): void {
      this.readyState = 3;
      this.dispatch("error", { type: "error" });
      const r = this.requestedClose;
      if (r) this.finish(r.code, r.reason, true);
      else this.finish(1006, "", false);
    }

    private receive(m: PluginMessage): void {
      if (this.closed) return;
      switch (m.type) {
        case "Text":
          this.dispatch("message", { type: "message", data: m.data });
          return;
        case "Binary": {
          const bytes = Array.isArray(m.data) ? m.data : [];
          const data = this.binaryType === "arraybuffer" ? new Uint8Array(bytes).buffer : bytes;
          this.dispatch("message", { type: "message", data });
          return;
        }
        case "Close": {
          const d = m.data;
          this.finish(typeof d?.code === "number" ? d.code : 1006, typeof d?.reason === "string" ? d.reason : "", d != null);
          return;
        }
        default:
          return; // Ping and Pong are the plugin's own
      }
    }

    private finish(code: number, reason: string, wasClean: boolean): void {
      if (this.closed) return;
      this.closed = true;
      this.readyState = 3;
      this.buffer = [];
      if (this.id !== null) router.release(this.id);
      this.dispatch("close", { type: "close", code, reason, wasClean });
    }

    private dispatch(type: EventName, event: Record<string, unknown>): void {
      const handler = (this as unknown as Record<string, Listener | null>)["on" + type];
      for (const fn of [handler, ...Array.from(this.listeners[type])]) {
        if (!fn) continue;
        try {
          fn(event);
        } catch {
          // A handler's failure must not break the socket's own bookkeeping.
        }
      }
    }
  };
}

export const PluginWebSocket = pluginWebSocketClass(shellWebSocketPlugin);
