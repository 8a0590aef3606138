// The realtime channel service over real websockets (wire versions 2.0.0 and 1.0.0).
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { WebSocket } from "ws";
import { Tenant, newTenant } from "./helpers.ts";

type User = { id: string; accessToken: string };
let t: Tenant;
let owner: User, viewer: User, stranger: User;

before(async () => {
  t = await newTenant();
  owner = await t.user("owner@example.test");
  viewer = await t.user("viewer@example.test");
  stranger = await t.user("stranger@example.test");
  await t.sql(`insert into boards (id, user_id, name) select 'rb' || g, $1, 'B' || g from generate_series(1, 120) g`, [owner.id]);
  await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values ('rb1', $1, 'viewer@example.test', 'view')`, [viewer.id]);
});

interface Sock {
  ws: WebSocket;
  frames: any[];
  push(topic: string, event: string, payload: unknown, joinRef?: string | null): string;
  wait(pred: (f: any) => boolean, ms?: number): Promise<any>;
  none(pred: (f: any) => boolean, ms: number): Promise<void>;
  close(): void;
}

let refSeq = 0;
async function connect(vsn = "2.0.0"): Promise<Sock> {
  const u = new URL(t.url);
  const ws = new WebSocket(`ws://127.0.0.1:${u.port}/realtime/v1/websocket?apikey=${t.anonKey}&vsn=${vsn}`);
  const frames: any[] = [];
  const waiters: { pred: (f: any) => boolean; resolve: (f: any) => void }[] = [];
  ws.on("message", (d) => {
    const v = JSON.parse(String(d));
    const f = Array.isArray(v) ? { join_ref: v[0], ref: v[1], topic: v[2], event: v[3], payload: v[4] } : v;
    frames.push(f);
    for (const w of [...waiters]) if (w.pred(f)) {
      waiters.splice(waiters.indexOf(w), 1);
      w.resolve(f);
    }
  });
  await new Promise((res, rej) => {
    ws.once("open", res);
    ws.once("error", rej);
  });
  return {
    ws, frames,
    push(topic, event, payload, joinRef = null) {
      const ref = String(++refSeq);
      ws.send(vsn === "1.0.0" ? JSON.stringify({ join_ref: joinRef, ref, topic, event, payload }) : JSON.stringify([joinRef, ref, topic, event, payload]));
      return ref;
    },
    wait(pred, ms = 3000) {
      const seen = frames.find(pred);
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const w = { pred, resolve };
        waiters.push(w);
        setTimeout(() => reject(new Error(`no frame within ${ms} ms; got ${JSON.stringify(frames.slice(-3))}`)), ms);
      });
    },
    async none(pred, ms) {
      await new Promise((r) => setTimeout(r, ms));
      assert.equal(frames.filter(pred).length, 0);
    },
    close: () => ws.close(),
  };
}

async function join(s: Sock, topic: string, token: string, config: Record<string, unknown>): Promise<any> {
  const ref = s.push(topic, "phx_join", { config: { broadcast: { self: false, ack: false }, presence: { key: "", enabled: false }, postgres_changes: [], private: false, ...config }, access_token: token }, "1");
  return (await s.wait((f) => f.event === "phx_reply" && f.ref === ref)).payload;
}

describe("row changes", () => {
  test("a REST PATCH reaches a subscriber who may read the row, typed, and no one else", async () => {
    const a = await connect();
    const b = await connect();
    const binding = [{ event: "*", schema: "public", table: "boards", filter: `user_id=eq.${owner.id}` }];
    const ja = await join(a, "realtime:tobrel:desktop:a", owner.accessToken, { postgres_changes: binding });
    assert.equal(ja.status, "ok");
    assert.deepEqual(ja.response.postgres_changes.map((x: any) => [x.event, x.schema, x.table, x.filter, typeof x.id]), [["*", "public", "boards", `user_id=eq.${owner.id}`, "number"]]);
    assert.equal((await join(b, "realtime:tobrel:desktop:b", stranger.accessToken, { postgres_changes: binding })).status, "ok");
    const started = Date.now();
    const r = await t.api("PATCH", "/rest/v1/boards?id=eq.rb1", { token: owner.accessToken, body: { name: "Renamed" } });
    assert.equal(r.status, 204);
    const f = await a.wait((x) => x.event === "postgres_changes", 1000);
    const took = Date.now() - started;
    assert.deepEqual(f.payload.ids, [ja.response.postgres_changes[0].id]);
    const d = f.payload.data;
    assert.deepEqual([d.schema, d.table, d.type, d.errors], ["public", "boards", "UPDATE", null]);
    assert.deepEqual([d.record.name, d.record.sync_version], ["Renamed", 1]);
    assert.deepEqual(d.old_record, { id: "rb1" }, "an UPDATE's old row by primary key only");
    assert.ok(d.columns.some((c: any) => c.name === "sync_version" && c.type === "integer"));
    assert.match(d.commit_timestamp, /\+00:00$/);
    console.log(`# commit to delivery: ${took} ms`);
    await b.none((x) => x.event === "postgres_changes", 400);
    a.close();
    b.close();
  });

  test("an in.(…) filter takes at most 100 values: 101 are refused at join, 100 match a change on the last", async () => {
    const a = await connect("1.0.0");
    const ids = Array.from({ length: 101 }, (_, i) => `rb${i + 1}`);
    const binding = (n: number) => [{ event: "INSERT", schema: "public", table: "elements", filter: `board_id=in.(${ids.slice(0, n).join(",")})` }];
    const wide = await join(a, "realtime:tobrel:desktop:wide", owner.accessToken, { postgres_changes: binding(101) });
    assert.equal(wide.status, "error");
    assert.match(wide.response.reason, /at most 100 values/);
    const j = await join(a, "realtime:tobrel:desktop:els", owner.accessToken, { postgres_changes: binding(100) });
    assert.equal(j.status, "ok");
    await t.sql(`insert into elements (board_id, id, user_id, element_type) values ('rb100', 'x1', $1, 'note')`, [owner.id]);
    const f = await a.wait((x) => x.event === "postgres_changes");
    assert.deepEqual([f.payload.data.type, f.payload.data.record.board_id, f.payload.data.record.id], ["INSERT", "rb100", "x1"]);
    a.close();
  });

  test("a DELETE carries only the primary key; an UPDATE's old row is whole only under replica identity full", async () => {
    const a = await connect();
    const j = await join(a, "realtime:tobrel:desktop:shapes", owner.accessToken, { postgres_changes: [
      { event: "*", schema: "public", table: "elements", filter: "board_id=eq.rb2" }, { event: "UPDATE", schema: "public", table: "boards", filter: "id=eq.rb2" }] });
    assert.equal(j.status, "ok");
    await t.sql(`insert into elements (board_id, id, user_id, element_type, x) values ('rb2', 'd1', $1, 'note', 5)`, [owner.id]);
    await a.wait((x) => x.event === "postgres_changes" && x.payload.data.type === "INSERT");
    await t.sql(`delete from elements where board_id = 'rb2' and id = 'd1'`);
    const del = await a.wait((x) => x.event === "postgres_changes" && x.payload.data.type === "DELETE");
    assert.deepEqual(del.payload.data.old_record, { board_id: "rb2", id: "d1" });
    await t.sql(`alter table public.boards replica identity full`);
    try {
      await t.sql(`update boards set name = 'Full' where id = 'rb2'`);
      const up = await a.wait((x) => x.event === "postgres_changes" && x.payload.data.type === "UPDATE");
      assert.deepEqual([up.payload.data.old_record.id, up.payload.data.old_record.name, up.payload.data.record.name], ["rb2", "B2", "Full"]);
    } finally {
      await t.sql(`alter table public.boards replica identity default`);
    }
    a.close();
  });
});

describe("private channels, presence and broadcast", () => {
  test("joins need read access; presence state and diffs; a leave on close; broadcast to others, text and binary", async () => {
    const topic = "realtime:tobrel:presence:board:rb1";
    const x = await connect();
    const refused = await join(x, topic, stranger.accessToken, { private: true, presence: { key: stranger.id, enabled: true } });
    assert.equal(refused.status, "error");
    x.close();

    const a = await connect();
    const b = await connect();
    assert.equal((await join(a, topic, owner.accessToken, { private: true, presence: { key: owner.id, enabled: true } })).status, "ok");
    a.push(topic, "presence", { type: "presence", event: "track", payload: { cursor: [1, 2] } }, "1");
    assert.equal((await join(b, topic, viewer.accessToken, { private: true, presence: { key: viewer.id, enabled: true } })).status, "ok");
    const state = await b.wait((f) => f.event === "presence_state");
    assert.deepEqual(Object.keys(state.payload), [owner.id]);
    b.push(topic, "presence", { type: "presence", event: "track", payload: { cursor: [3, 4] } }, "1");
    const joinDiff = await a.wait((f) => f.event === "presence_diff" && viewer.id in f.payload.joins);
    assert.equal(joinDiff.payload.joins[viewer.id].metas[0].cursor[0], 3);

    const bt = "realtime:tobrel:broadcast:board:rb1";
    assert.equal((await join(a, bt, owner.accessToken, { private: true })).status, "ok");
    assert.equal((await join(b, bt, viewer.accessToken, { private: true })).status, "ok");
    a.push(bt, "broadcast", { type: "broadcast", event: "cursor", payload: { x: 5 } }, "1");
    const got = await b.wait((f) => f.event === "broadcast" && f.topic === bt);
    assert.deepEqual(got.payload, { type: "broadcast", event: "cursor", payload: { x: 5 } });
    // The binary push of wire version 2: kind 3, lengths, encoding 1 (JSON), texts, payload.
    const parts = ["1", "9", bt, "cursor", ""].map((s) => Buffer.from(s));
    const bin = Buffer.concat([Buffer.from([3, ...parts.map((p) => p.length), 1]), ...parts, Buffer.from(JSON.stringify({ x: 6 }))]);
    a.ws.send(bin);
    const gotBin = await b.wait((f) => f.event === "broadcast" && f.payload.payload?.x === 6);
    assert.equal(gotBin.payload.event, "cursor");
    await a.none((f) => f.event === "broadcast", 200);

    b.close();
    const left = await a.wait((f) => f.event === "presence_diff" && viewer.id in f.payload.leaves);
    assert.ok(left);
    a.close();
  });
});

describe("the hosted service's limits and access checks", () => {
  test("as the hosted service, the presence key and entry are the client's: a reader may track under another user's id; an empty key is a random one", async () => {
    const topic = "realtime:tobrel:presence:board:rb1";
    const a = await connect();
    const b = await connect();
    const c = await connect();
    assert.equal((await join(a, topic, owner.accessToken, { private: true, presence: { key: owner.id, enabled: true } })).status, "ok");
    // Only the type of the key is checked.
    assert.equal((await join(c, topic, viewer.accessToken, { private: true, presence: { key: 7, enabled: true } })).status, "error");
    const forged = await join(b, topic, viewer.accessToken, { private: true, presence: { key: stranger.id, enabled: false } });
    assert.equal(forged.status, "ok", "the key is not tied to the token's user");
    b.push(topic, "presence", { type: "presence", event: "track", payload: { userId: stranger.id, displayName: "Not me" } }, "1");
    const d = await a.wait((f) => f.event === "presence_diff" && Object.keys(f.payload.joins).length > 0);
    assert.deepEqual(Object.keys(d.payload.joins), [stranger.id]);
    assert.equal(d.payload.joins[stranger.id].metas[0].displayName, "Not me");
    assert.equal((await join(c, topic, viewer.accessToken, { private: true, presence: { key: "", enabled: true } })).status, "ok");
    c.push(topic, "presence", { type: "presence", event: "track", payload: {} }, "1");
    const e = await a.wait((f) => f.event === "presence_diff" && !(stranger.id in f.payload.joins) && Object.keys(f.payload.joins).length > 0);
    const [key] = Object.keys(e.payload.joins);
    assert.match(key, /^[0-9a-f-]{36}$/);
    assert.notEqual(key, viewer.id);
    a.close();
    b.close();
    c.close();
  });

  test("a sixth presence message within 30 s on one connection shuts the channel with a system error", async () => {
    const topic = "realtime:tobrel:presence:board:rb1";
    const a = await connect();
    const watcher = await connect();
    assert.equal((await join(watcher, topic, viewer.accessToken, { private: true, presence: { key: viewer.id, enabled: true } })).status, "ok");
    assert.equal((await join(a, topic, owner.accessToken, { private: true, presence: { key: owner.id, enabled: true } })).status, "ok");
    for (let i = 0; i < 5; i++) {
      const ref = a.push(topic, "presence", { type: "presence", event: i % 2 ? "untrack" : "track", payload: { n: i } }, "1");
      assert.equal((await a.wait((f) => f.ref === ref)).payload.status, "ok");
    }
    // A second topic on the same connection shares the budget.
    const other = "realtime:tobrel:presence:board:rb2";
    assert.equal((await join(a, other, owner.accessToken, { private: true, presence: { key: owner.id, enabled: true } })).status, "ok");
    a.push(other, "presence", { type: "presence", event: "track", payload: { n: 5 } }, "2");
    const sys = await a.wait((f) => f.event === "system" && f.topic === other);
    assert.equal(sys.payload.status, "error");
    await a.wait((f) => f.event === "phx_close" && f.topic === other);
    assert.ok(!a.frames.some((f) => f.event === "phx_close" && f.topic === topic), "the other channel stays");
    const log = await t.control("GET", "/realtime/frames");
    assert.ok(log.some((f: any) => f.kind === "closed" && f.topic === other && f.reason === "presence rate"));
    // Another connection has a budget of its own.
    const ref = watcher.push(topic, "presence", { type: "presence", event: "track", payload: {} }, "1");
    assert.equal((await watcher.wait((f) => f.ref === ref)).payload.status, "ok");
    a.close();
    watcher.close();
  });

  test("broadcasts over the tenant's per-connection budget are dropped", async () => {
    await t.control("POST", "/realtime/settings", { broadcastPerSecond: 3 });
    try {
      const bt = "realtime:tobrel:broadcast:board:rb1";
      const a = await connect();
      const b = await connect();
      assert.equal((await join(a, bt, owner.accessToken, { private: true })).status, "ok");
      assert.equal((await join(b, bt, viewer.accessToken, { private: true })).status, "ok");
      for (let i = 0; i < 6; i++) a.push(bt, "broadcast", { type: "broadcast", event: "cursor", payload: { n: i } }, "1");
      await new Promise((r) => setTimeout(r, 400));
      assert.deepEqual(b.frames.filter((f) => f.event === "broadcast").map((f) => f.payload.payload.n), [0, 1, 2]);
      await new Promise((r) => setTimeout(r, 800));
      a.push(bt, "broadcast", { type: "broadcast", event: "cursor", payload: { n: 9 } }, "1");
      await b.wait((f) => f.event === "broadcast" && f.payload.payload.n === 9);
      const log = await t.control("GET", "/realtime/frames");
      assert.equal(log.filter((f: any) => f.kind === "throttled" && f.topic === bt).length, 3);
      a.close();
      b.close();
    } finally {
      await t.control("POST", "/realtime/settings", { broadcastPerSecond: 10 });
    }
  });

  test("a removed share closes the private topics of its user at once; a rotated token is checked again", async () => {
    await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values ('rb3', $1, 'viewer@example.test', 'edit'), ('rb4', $1, 'viewer@example.test', 'edit')`, [viewer.id]);
    const bt = "realtime:tobrel:broadcast:board:rb3";
    const a = await connect();
    const b = await connect();
    assert.equal((await join(a, bt, owner.accessToken, { private: true })).status, "ok");
    assert.equal((await join(b, bt, viewer.accessToken, { private: true })).status, "ok");
    assert.equal((await join(b, "realtime:tobrel:broadcast:board:rb1", viewer.accessToken, { private: true })).status, "ok");
    a.push(bt, "broadcast", { type: "broadcast", event: "cursor", payload: { n: 1 } }, "1");
    await b.wait((f) => f.event === "broadcast" && f.payload.payload.n === 1);
    const [share] = await t.sql(`select id from board_shares where board_id = 'rb3'`);
    const r = await t.api("POST", "/functions/v1/manage-board-shares", { token: owner.accessToken, body: { action: "delete", share_id: share.id } });
    assert.ok(r.status < 300, r.text);
    await b.wait((f) => f.event === "phx_close" && f.topic === bt);
    a.push(bt, "broadcast", { type: "broadcast", event: "cursor", payload: { n: 2 } }, "1");
    await b.none((f) => f.event === "broadcast" && f.payload.payload.n === 2, 400);
    assert.ok(!b.frames.some((f) => f.event === "phx_close" && f.topic === "realtime:tobrel:broadcast:board:rb1"), "a board still shared stays joined");
    assert.equal((await join(b, bt, viewer.accessToken, { private: true })).status, "error", "and cannot be joined again");

    // Without the access notice, the next token rotation finds the lost access.
    const t4 = "realtime:tobrel:presence:board:rb4";
    assert.equal((await join(b, t4, viewer.accessToken, { private: true, presence: { key: viewer.id, enabled: true } })).status, "ok");
    await t.sql(`alter table public.board_shares disable trigger board_shares_access`);
    try {
      await t.sql(`delete from board_shares where board_id = 'rb4'`);
      await new Promise((r) => setTimeout(r, 300));
      assert.ok(!b.frames.some((f) => f.event === "phx_close" && f.topic === t4));
      const fresh = (await t.control("POST", "/tokens", { user: viewer.id })).accessToken;
      b.push(t4, "access_token", { access_token: fresh }, "1");
      await b.wait((f) => f.event === "phx_close" && f.topic === t4);
    } finally {
      await t.sql(`alter table public.board_shares enable trigger board_shares_access`);
    }
    const log = await t.control("GET", "/realtime/frames");
    assert.deepEqual(log.filter((f: any) => f.kind === "closed" && f.user === viewer.id).map((f: any) => [f.topic, f.reason]),
      [[bt, "access revoked"], [t4, "access revoked"]]);
    a.close();
    b.close();
  });

  test("as on the hosted service, a DELETE passes every filter without row security, its old row the key only", async () => {
    await t.sql(`insert into boards (id, user_id, name) values ('sb1', $1, 'Stranger board')`, [stranger.id]);
    const s = await connect();
    const j = await join(s, "realtime:tobrel:desktop:elements:stranger", stranger.accessToken, { postgres_changes: [
      { event: "*", schema: "public", table: "elements", filter: "board_id=eq.sb1" }] });
    assert.equal(j.status, "ok");
    await t.sql(`insert into elements (board_id, id, user_id, element_type, x) values ('rb3', 'secret', $1, 'note', 5)`, [owner.id]);
    await t.sql(`update elements set x = 6 where board_id = 'rb3' and id = 'secret'`);
    await t.sql(`delete from elements where board_id = 'rb3' and id = 'secret'`);
    const del = await s.wait((x) => x.event === "postgres_changes" && x.payload.data.type === "DELETE");
    assert.deepEqual([del.payload.ids, del.payload.data.table, del.payload.data.record, del.payload.data.old_record],
      [[j.response.postgres_changes[0].id], "elements", {}, { board_id: "rb3", id: "secret" }]);
    await s.none((x) => x.event === "postgres_changes" && x.payload.data.type !== "DELETE", 300);
    s.close();
  });
});

describe("tokens, heartbeats and control", () => {
  test("heartbeat, rotation, an expired token ends the channel, refused joins, dropped sockets, the frame log", async () => {
    const a = await connect();
    const hb = a.push("phoenix", "heartbeat", {});
    assert.equal((await a.wait((f) => f.ref === hb)).payload.status, "ok");
    const topic = "realtime:tobrel:desktop:tok";
    assert.equal((await join(a, topic, owner.accessToken, {})).status, "ok");
    const fresh = (await t.control("POST", "/tokens", { user: owner.id })).accessToken;
    a.push(topic, "access_token", { access_token: fresh }, "1");
    const expired = (await t.control("POST", "/tokens", { user: owner.id, ttl: -10 })).accessToken;
    assert.equal((await join(a, "realtime:other", expired, {})).status, "error", "an expired token is refused at join");
    a.push(topic, "access_token", { access_token: expired }, "1");
    await a.wait((f) => f.event === "phx_close" && f.topic === topic);
    const log = await t.control("GET", "/realtime/frames");
    assert.deepEqual(log.filter((f: any) => f.topic === topic).map((f: any) => f.kind), ["join", "rotate", "closed", "leave"]);

    const short = (await t.control("POST", "/tokens", { user: owner.id, ttl: 2 })).accessToken;
    const b = await connect();
    assert.equal((await join(b, "realtime:short", short, {})).status, "ok");
    await b.wait((f) => f.event === "phx_close" && f.topic === "realtime:short", 8000);
    assert.ok(b.frames.some((f) => f.event === "system" && f.payload.message === "Token has expired"), "a token running out ends the channel");
    b.close();

    await t.control("POST", "/realtime/settings", { refuseJoins: true });
    assert.equal((await join(a, "realtime:x", owner.accessToken, {})).status, "error");
    await t.control("POST", "/realtime/settings", { refuseJoins: false });
    const closed = new Promise<number>((res) => a.ws.once("close", (code) => res(code)));
    await t.control("POST", "/realtime/drop", {});
    assert.equal(await closed, 1006, "dropped without a close frame");
  });
});
