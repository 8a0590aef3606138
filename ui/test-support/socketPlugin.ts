// The shell's websocket plugin for the front end's cloud tests: its contract over a real socket to
// the stand-in (what the shell's plugin does in the app).
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { PluginMessage, WebSocketPluginApi } from "../src/accounts/realtime/pluginWebSocket";

const here = path.dirname(fileURLToPath(import.meta.url));
const { WebSocket } = createRequire(path.join(here, "../../devbackend/package.json"))("ws");

// The shell's plugin contract over `ws`: ids, text and binary as sent, Close with its code.
export function socketPlugin(): WebSocketPluginApi & { closeAll(): void } {
  const sockets = new Map<number, any>(); // eslint-disable-line @typescript-eslint/no-explicit-any
  const listeners = new Set<(p: { id: number; message: PluginMessage }) => void>();
  let next = 0;
  const emit = (id: number, message: PluginMessage) => listeners.forEach((l) => l({ id, message }));
  return {
    connect: (url) =>
      new Promise((resolve, reject) => {
        // As the shell's plugin: socket addresses only.
        if (!/^wss?:\/\//.test(url)) return reject("websocket address not allowed");
        const id = ++next;
        const ws = new WebSocket(url);
        ws.on("open", () => {
          sockets.set(id, ws);
          resolve(id);
        });
        ws.on("error", (e: Error) => reject(String(e)));
        ws.on("message", (data: Buffer, binary: boolean) =>
          emit(id, binary ? { type: "Binary", data: Array.from(data) } : { type: "Text", data: data.toString("utf8") }),
        );
        ws.on("close", (code: number, reason: Buffer) => {
          sockets.delete(id);
          emit(id, { type: "Close", data: code === 1005 || code === 1006 ? null : { code, reason: reason.toString() } });
        });
      }),
    async send(id, m) {
      const ws = sockets.get(id);
      if (!ws) throw "not connected";
      if (m.type === "Text") ws.send(m.data);
      else if (m.type === "Binary") ws.send(Buffer.from(m.data));
      else ws.close(m.data.code, m.data.reason);
      return null;
    },
    async listen(handler) {
      listeners.add(handler);
      return () => listeners.delete(handler);
    },
    closeAll: () => sockets.forEach((s) => s.terminate()),
  };
}
