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
    assert.deepEqual([d.record.name, d.old_record.name, d.record.sync_version], ["Renamed", "B1", 1]);
    assert.ok(d.columns.some((c: any) => c.name === "sync_version" && c.type === "integer"));
    assert.match(d.commit_timestamp, /\+00:00$/);
    console.log(`# commit to delivery: ${took} ms`);
    await b.none((x) => x.event === "postgres_changes", 400);
    a.close();
    b.close();
  });

  test("an in.(…) filter of 120 ids matches an element change on one of them", async () => {
    const a = await connect("1.0.0");
    const ids = Array.from({ length: 120 }, (_, i) => `rb${i + 1}`);
    const j = await join(a, "realtime:tobrel:desktop:els", owner.accessToken, { postgres_changes: [{ event: "INSERT", schema: "public", table: "elements", filter: `board_id=in.(${ids.join(",")})` }] });
    assert.equal(j.status, "ok");
    await t.sql(`insert into elements (board_id, id, user_id, element_type) values ('rb120', 'x1', $1, 'note')`, [owner.id]);
    const f = await a.wait((x) => x.event === "postgres_changes");
    assert.deepEqual([f.payload.data.type, f.payload.data.record.board_id, f.payload.data.record.id], ["INSERT", "rb120", "x1"]);
    a.close();
  });
});

describe("private channels, presence and broadcast", () => {
  test("joins need read access; presence state and diffs; a leave on close; broadcast to others, text and binary", async () => {
    const topic = "realtime:tobrel:presence:board:rb1";
    const x = await connect();
    const refused = await join(x, topic, stranger.accessToken, { private: true, presence: { key: stranger.id, enabled: true } });
    assert.equal(refused.status, "error");
    const wrongKey = await join(x, topic, viewer.accessToken, { private: true, presence: { key: owner.id, enabled: true } });
    assert.equal(wrongKey.status, "error", "a presence key must be the token's user");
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
    assert.deepEqual(log.filter((f: any) => f.topic === topic).map((f: any) => f.kind), ["join", "rotate", "leave"]);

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
