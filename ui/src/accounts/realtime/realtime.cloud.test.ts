// The adapter, the pinned realtime client and PluginWebSocket together against the stand-in's
// channel service, through a websocket plugin that speaks to it over a real socket (what the
// shell's plugin does in the app).
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { newTenant, type Tenant } from "../../../../devbackend/test/helpers";
import { DesktopRealtimeAdapter } from "./adapter";
import { createRealtimeClient, RealtimeToken } from "./client";
import { pluginWebSocketClass, type PluginMessage, type WebSocketPluginApi } from "./pluginWebSocket";
import type { ChannelStatus, CursorMessage, PresenceEntry, RowChange } from "./types";
import { userColor } from "../../collab/presence/colors";

const here = path.dirname(fileURLToPath(import.meta.url));
const { WebSocket } = createRequire(path.join(here, "../../../../devbackend/package.json"))("ws");

// The shell's plugin contract over `ws`: ids, text and binary as sent, Close with its code.
function socketPlugin(): WebSocketPluginApi & { closeAll(): void } {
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

const until = async (cond: () => boolean, ms = 5000) => {
  for (let i = 0; i < ms / 20 && !cond(); i++) await new Promise((r) => setTimeout(r, 20));
};

let t: Tenant;
let owner: { id: string; accessToken: string };
let editor: { id: string; accessToken: string };
const plugins: Array<ReturnType<typeof socketPlugin>> = [];

// A window whose token has arrived before its first channel (as after the start-up token request).
async function window_(user: { accessToken: string }) {
  const plugin = socketPlugin();
  plugins.push(plugin);
  const token = new RealtimeToken();
  token.set(user.accessToken);
  const client = createRealtimeClient({ baseUrl: t.url, anonKey: t.anonKey }, token, pluginWebSocketClass(plugin));
  await client.setAuth();
  return new DesktopRealtimeAdapter(client);
}

beforeAll(async () => {
  t = await newTenant();
  owner = await t.user("owner@standin.test");
  editor = await t.user("editor@standin.test");
  await t.sql(`insert into boards (id, user_id, name) values ('rb1', $1, 'Realtime board')`, [owner.id]);
  await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values ('rb1', $1, 'editor@standin.test', 'edit')`, [editor.id]);
});

afterAll(() => plugins.forEach((p) => p.closeAll()));

describe("on the stand-in's channel service", () => {
  it("reports connected and hands on the user's board changes", async () => {
    const a = await window_(owner);
    const statuses: ChannelStatus[] = [];
    a.onStatus((s) => statuses.push(s));
    const changes: RowChange[] = [];
    const stop = a.subscribeToBoards(owner.id, (c) => changes.push(c));
    await until(() => statuses.includes("connected"));
    expect(statuses).toEqual(["connected"]);
    const r = await t.api("PATCH", "/rest/v1/boards?id=eq.rb1", { token: owner.accessToken, body: { name: "Renamed" } });
    expect(r.status).toBe(204);
    await until(() => changes.length > 0);
    expect(changes.map((c) => [c.table, c.type, c.new?.id, c.new?.name])).toEqual([["boards", "UPDATE", "rb1", "Renamed"]]);
    stop();
    a.destroy();
  });

  it("two users see each other present and a cursor crosses between them", async () => {
    const a = await window_(owner);
    const b = await window_(editor);
    const seenByB: PresenceEntry[][] = [];
    const cursorsAtB: CursorMessage[] = [];
    const entry = (id: string, name: string): PresenceEntry => ({ userId: id, displayName: name, color: userColor(id), joinedAt: Date.now() });
    a.subscribeToPresence("rb1", entry(owner.id, "Owner"), () => {});
    b.subscribeToPresence("rb1", entry(editor.id, "Editor"), (list) => seenByB.push(list));
    a.subscribeToBroadcast("rb1", () => {}, () => {});
    b.subscribeToBroadcast("rb1", (m) => cursorsAtB.push(m), () => {});
    await until(() => seenByB.some((l) => l.length === 2));
    expect(seenByB.at(-1)!.map((e) => e.userId).sort()).toEqual([owner.id, editor.id].sort());
    for (let i = 0; i < 100 && cursorsAtB.length === 0; i++) {
      a.sendCursor("rb1", { userId: owner.id, x: 12.5, y: -4, sentAt: Date.now() });
      await new Promise((r) => setTimeout(r, 50));
    }
    expect(cursorsAtB[0]).toMatchObject({ userId: owner.id, x: 12.5, y: -4 });
    a.destroy();
    b.destroy();
  });

  it("a user on the board from two windows is gone once both have closed", async () => {
    const a1 = await window_(owner);
    const a1Plugin = plugins.at(-1)!;
    const a2 = await window_(owner);
    const a2Plugin = plugins.at(-1)!;
    const b = await window_(editor);
    let atB: PresenceEntry[] = [];
    let metasAtB = 0;
    const entry = (id: string, name: string): PresenceEntry => ({ userId: id, displayName: name, color: userColor(id), joinedAt: Date.now() });
    a1.subscribeToPresence("rb1", entry(owner.id, "Owner"), () => {});
    a2.subscribeToPresence("rb1", entry(owner.id, "Owner"), () => {});
    b.subscribeToPresence("rb1", entry(editor.id, "Editor"), (list) => {
      atB = list;
      // eslint-disable-next-line @typescript-eslint/no-explicit-any
      metasAtB = ((b.client as any).getChannels()[0].presenceState()[owner.id] ?? []).length;
    });
    await until(() => metasAtB === 2);
    expect(metasAtB).toBe(2);
    // Each window ends as a closed application does: its socket goes without a leave.
    a1Plugin.closeAll();
    await until(() => metasAtB === 1);
    expect(atB.map((e) => e.userId).sort()).toEqual([owner.id, editor.id].sort());
    a2Plugin.closeAll();
    await until(() => atB.length === 1);
    expect(atB.map((e) => e.userId)).toEqual([editor.id]);
    a1.destroy();
    a2.destroy();
    b.destroy();
  }, 20_000);
});
