// The adapter, the pinned realtime client and PluginWebSocket together against the stand-in's
// channel service, through a websocket plugin that speaks to it over a real socket (what the
// shell's plugin does in the app).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { newTenant, type Tenant } from "../../../../devbackend/test/helpers";
import { DesktopRealtimeAdapter } from "./adapter";
import { createRealtimeClient, followAccessToken, RealtimeToken } from "./client";
import { pluginWebSocketClass } from "./pluginWebSocket";
import { socketPlugin } from "../../../test-support/socketPlugin";
import type { ChannelStatus, CursorMessage, PresenceEntry, RowChange } from "../../platform/adapters/realtimeTypes";
import { userColor } from "./colors";
import { installFakeBridge } from "../../platform/testing/fakeBridge";
import { signInOnFakeBridge } from "../auth/testing";
import { appStore } from "../../frame/stores/appStore";
import { boardStore } from "../../board/boardStore";
import { startFrameSubscriptions } from "./index";
import { createRealtimeStatusStore } from "./statusStore";
import type { Visibility } from "./subscriptions";

const fake = installFakeBridge();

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
  await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values ('rb1', $1, 'editor@standin.test', 'edit')`, [
    editor.id,
  ]);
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

  it("an element's DELETE carries only its key, which still names its board", async () => {
    const a = await window_(owner);
    const changes: RowChange[] = [];
    const statuses: ChannelStatus[] = [];
    a.onStatus((s) => statuses.push(s));
    const stop = a.subscribeToElements(owner.id, "rb1", (c) => changes.push(c));
    await until(() => statuses.includes("connected"));
    await t.sql(`insert into elements (board_id, id, user_id, element_type, x) values ('rb1', 'gone', $1, 'note', 3)`, [owner.id]);
    await t.sql(`delete from elements where board_id = 'rb1' and id = 'gone'`);
    await until(() => changes.some((c) => c.type === "DELETE"));
    const del = changes.find((c) => c.type === "DELETE")!;
    expect([del.new, del.old]).toEqual([null, { board_id: "rb1", id: "gone" }]);
    stop();
    a.destroy();
  });

  it("as on the hosted service every element deletion reaches every subscriber: the page pulls only for boards it holds", async () => {
    // A second account with a board of its own, open in its window.
    const other = await t.user(`other-${Date.now()}@standin.test`);
    await t.sql(`insert into boards (id, user_id, name) values ('ob1', $1, 'Other board')`, [other.id]);
    await t.sql(`insert into elements (board_id, id, user_id, element_type, x) values ('ob1', 'mine', $1, 'note', 1), ('rb1', 'hers', $2, 'note', 2)`, [
      other.id,
      owner.id,
    ]);
    await signInOnFakeBridge(fake, { userId: other.id, email: "other@standin.test" });
    const pulls: string[] = [];
    fake.handle("apply_remote_change", ({ id }) => {
      pulls.push(id);
      return null;
    });
    fake.handle("list_boards", () => appStore.getState().boards);
    const board = { id: "ob1", name: "Other board", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z", cloudId: "ob1", syncVersion: 1 };
    fake.handle("get_board", () => ({ board, elements: [] }));
    appStore.getState().setBoards([board]);
    boardStore.getState().loadBoard({ board, elements: [] });
    const a = await window_(other);
    const status = createRealtimeStatusStore();
    const shown: Visibility = { visible: () => true, onChange: () => () => {} };
    const statuses: ChannelStatus[] = [];
    a.onStatus((s) => statuses.push(s));
    const stop = startFrameSubscriptions({ adapter: a, status, visibility: shown });
    await until(() => statuses.includes("connected"));
    // Both row channels joined, and the notices of the rows made above (if any came) handled.
    await new Promise((r) => setTimeout(r, 600));
    fake.calls.length = 0;
    pulls.length = 0;
    const received = status.getState().eventsReceived.elements;

    // The owner's element goes: the other window receives it, and neither pulls nor reloads.
    await t.sql(`delete from elements where board_id = 'rb1' and id = 'hers'`);
    await until(() => status.getState().eventsReceived.elements === received + 1);
    expect(status.getState().eventsReceived.elements).toBe(received + 1);
    await new Promise((r) => setTimeout(r, 600));
    expect(fake.calls.map((c) => c.name)).toEqual([]);
    // Its own element goes: one pull of its board and a list reload.
    await t.sql(`delete from elements where board_id = 'ob1' and id = 'mine'`);
    await until(() => fake.callsTo("list_boards").length > 0);
    expect(pulls).toEqual(["ob1"]);
    expect(status.getState().eventsReceived.elements).toBe(received + 2);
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
    a.subscribeToBroadcast(
      "rb1",
      () => {},
      () => {},
    );
    b.subscribeToBroadcast(
      "rb1",
      (m) => cursorsAtB.push(m),
      () => {},
    );
    await until(() => seenByB.some((l) => l.length === 2));
    expect(
      seenByB
        .at(-1)!
        .map((e) => e.userId)
        .sort(),
    ).toEqual([owner.id, editor.id].sort());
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
    // Each window's own track comes a moment after it opens: wait for all three, the editor's own included.
    await until(() => metasAtB === 2 && atB.some((e) => e.userId === editor.id));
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

  it("8 boards opened one after another within 10 s: the service never shuts the presence channel, and the last board shows the user", async () => {
    const boards = Array.from({ length: 8 }, (_, i) => `pb${i}`);
    await t.sql(`insert into boards (id, user_id, name) select unnest($2::text[]), $1, 'P'`, [owner.id, boards]);
    await t.sql(
      `insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) select unnest($2::text[]), $1, 'editor@standin.test', 'view'`,
      [editor.id, boards],
    );
    const a = await window_(owner);
    const b = await window_(editor);
    const entry = (id: string, name: string): PresenceEntry => ({ userId: id, displayName: name, color: userColor(id), joinedAt: Date.now() });
    // The editor watches the first and the last board all along.
    const seen: Record<string, string[][]> = { pb0: [], pb7: [] };
    for (const id of ["pb0", "pb7"]) b.subscribeToPresence(id, entry(editor.id, "Editor"), (list) => seen[id].push(list.map((e) => e.userId)));
    let stop: (() => void) | null = null;
    const started = Date.now();
    for (const id of boards) {
      stop?.();
      stop = a.subscribeToPresence(id, entry(owner.id, "Owner"), () => {});
      if (id !== "pb7") await new Promise((r) => setTimeout(r, 1250));
    }
    expect(Date.now() - started).toBeLessThan(10_000);
    await until(() => seen.pb7.some((l) => l.includes(owner.id)), 10_000);
    expect(seen.pb7.at(-1)!.sort()).toEqual([owner.id, editor.id].sort());
    expect(seen.pb0.flat()).not.toContain(owner.id);
    const frames = await t.control("GET", "/realtime/frames");
    expect(frames.filter((f: { kind: string }) => f.kind === "closed")).toEqual([]);
    stop?.();
    a.destroy();
    b.destroy();
  }, 30_000);

  it("as on the hosted service, a reader may announce any key and cursor: the adapter hands on only entries whose payload matches their key, the page decides who is shown", async () => {
    const stranger = await t.user(`stranger-${Date.now()}@standin.test`);
    const a = await window_(owner);
    let atA: PresenceEntry[] = [];
    const cursorsAtA: CursorMessage[] = [];
    a.subscribeToPresence("rb1", { userId: owner.id, displayName: "Owner", color: userColor(owner.id), joinedAt: Date.now() }, (l) => (atA = l));
    a.subscribeToBroadcast(
      "rb1",
      (m) => cursorsAtA.push(m),
      () => {},
    );
    // The editor's window, through the realtime client itself, claims to be the stranger: under
    // its own key first, then under the stranger's, which the service takes as the hosted one does.
    const token = new RealtimeToken();
    token.set(editor.accessToken);
    const raw = createRealtimeClient({ baseUrl: t.url, anonKey: t.anonKey }, token, pluginWebSocketClass(socketPlugin()));
    await raw.setAuth();
    const joined = (ch: ReturnType<typeof raw.channel>) => new Promise<string>((r) => ch.subscribe((s: string) => s !== "JOINING" && r(s)));
    const forged = raw.channel("tobrel:presence:board:rb1", { config: { presence: { key: editor.id }, private: true } });
    forged.on("presence", { event: "sync" }, () => {});
    expect(await joined(forged)).toBe("SUBSCRIBED");
    await forged.track({ userId: stranger.id, displayName: "Not me", joinedAt: 1 });
    const keys = () => Object.keys((a.client as any).getChannels()[0].presenceState()).sort(); // eslint-disable-line @typescript-eslint/no-explicit-any
    await until(() => keys().length === 2);
    expect(keys()).toEqual([owner.id, editor.id].sort());
    expect(atA.map((e) => e.userId)).toEqual([owner.id]);
    const other = createRealtimeClient({ baseUrl: t.url, anonKey: t.anonKey }, token, pluginWebSocketClass(socketPlugin()));
    await other.setAuth();
    const wrongKey = other.channel("tobrel:presence:board:rb1", { config: { presence: { key: stranger.id }, private: true } });
    expect(await joined(wrongKey)).toBe("SUBSCRIBED");
    await wrongKey.track({ userId: stranger.id, displayName: "Not me", joinedAt: 1 });
    await until(() => atA.length === 2);
    expect(atA.map((e) => e.userId).sort()).toEqual([owner.id, stranger.id].sort());
    const cast = raw.channel("tobrel:broadcast:board:rb1", { config: { private: true } });
    expect(await joined(cast)).toBe("SUBSCRIBED");
    await cast.send({ type: "broadcast", event: "cursor", payload: { userId: stranger.id, x: 1, y: 2, sentAt: Date.now() } });
    await until(() => cursorsAtA.length > 0);
    // The adapter hands the cursor on; the page shows cursors only of the board's people who are
    // present (collab/presence, its cloud test).
    expect(cursorsAtA.map((m) => m.userId)).toEqual([stranger.id]);
    raw.disconnect();
    other.disconnect();
    a.destroy();
  }, 20_000);

  it("150 team boards in two channels of at most 100 ids: every one gets its live change", async () => {
    const ids = Array.from({ length: 150 }, (_, i) => `tb${String(i).padStart(3, "0")}`);
    await t.sql(`insert into boards (id, user_id, name) select unnest($2::text[]), $1, 'T'`, [owner.id, ids]);
    const a = await window_(owner);
    const statuses: ChannelStatus[] = [];
    a.onStatus((s) => statuses.push(s));
    const changed = new Set<string>();
    const stop = a.subscribeToBoardsInList(ids, (c) => changed.add(String(c.new?.id)));
    await until(() => statuses.includes("connected"));
    const frames = await t.control("GET", "/realtime/frames");
    const joins = frames.filter((f: { kind: string; topic: string }) => f.kind === "join" && f.topic.startsWith("realtime:tobrel:desktop:boards:list"));
    expect(joins.map((f: { bindings: { filter: string }[] }) => f.bindings[0].filter.split(",").length)).toEqual([100, 50]);
    // Wait for both joins before the change.
    await new Promise((r) => setTimeout(r, 300));
    await t.sql(`update boards set name = 'Changed' where id = any($1::text[])`, [ids]);
    await until(() => changed.size === 150, 10_000);
    expect([...changed].sort()).toEqual(ids);
    stop();
    a.destroy();
  }, 30_000);

  // Last: the service's close of every topic stays in the tenant's frame log.
  it("with tokens of 3 s the channels stay joined over two lifetimes, and join again after the service closes them", async () => {
    const lifetime = 3;
    await signInOnFakeBridge(fake, { userId: owner.id, email: "owner@standin.test" });
    let minted = 0;
    fake.handle("get_access_token", async () => {
      minted++;
      return (await t.control("POST", "/tokens", { user: owner.id, ttl: lifetime })).accessToken;
    });
    const plugin = socketPlugin();
    plugins.push(plugin);
    const token = new RealtimeToken();
    const client = createRealtimeClient({ baseUrl: t.url, anonKey: t.anonKey }, token, pluginWebSocketClass(plugin));
    const follow = followAccessToken(client, token);
    await follow.firstAttempt;
    const a = new DesktopRealtimeAdapter(client);
    const stopRenewal = a.setTokenRenewal(follow.renew);
    const statuses: ChannelStatus[] = [];
    a.onStatus((s) => statuses.push(s));
    const changes: RowChange[] = [];
    const stopRows = a.subscribeToBoards(owner.id, (c) => changes.push(c));
    const stopPresence = a.subscribeToPresence("rb1", { userId: owner.id, displayName: "Owner", color: userColor(owner.id), joinedAt: Date.now() }, () => {});
    await until(() => statuses.includes("connected"));
    const rows = `realtime:tobrel:desktop:boards:user:${owner.id}`;
    const presence = "realtime:tobrel:presence:board:rb1";
    const kinds = async (topic: string) =>
      (await t.control("GET", "/realtime/frames"))
        .filter((f: { topic: string; user: string }) => f.topic === topic && f.user === owner.id)
        .map((f: { kind: string }) => f.kind);
    const changed = async (name: string) => {
      await t.api("PATCH", "/rest/v1/boards?id=eq.rb1", { token: owner.accessToken, body: { name } });
      await until(() => changes.some((c) => c.new?.name === name));
      return changes.some((c) => c.new?.name === name);
    };

    await new Promise((r) => setTimeout(r, 2.2 * lifetime * 1000));
    expect(await kinds(rows)).not.toContain("closed");
    expect(await kinds(presence)).not.toContain("closed");
    expect(minted).toBeGreaterThanOrEqual(3);
    expect(await changed("After two lifetimes")).toBe(true);

    // The service ends every topic (as it does for an expired token): both are joined again.
    await t.control("POST", "/realtime/close", {});
    const rejoined = async () => {
      const [r, p] = [await kinds(rows), await kinds(presence)];
      return r.lastIndexOf("join") > r.indexOf("closed") && p.lastIndexOf("join") > p.indexOf("closed");
    };
    for (let i = 0; i < 100 && !(await rejoined()); i++) await new Promise((r) => setTimeout(r, 100));
    expect(await rejoined()).toBe(true);
    expect(statuses.at(-1)).toBe("connected");
    expect(await changed("After the close")).toBe(true);
    stopRows();
    stopPresence();
    stopRenewal();
    follow.stop();
    a.destroy();
  }, 30_000);
});
