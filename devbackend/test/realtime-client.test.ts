// The realtime service through the realtime client the front end pins (ui/package.json), from
// Node 20 with the `ws` transport: an upgrade of the client that changes the wire fails here.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { before, test } from "node:test";
import { WebSocket } from "ws";
import { summarize } from "../src/log.ts";
import { Tenant, newTenant } from "./helpers.ts";

const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "ui", "package.json");
const { RealtimeClient } = createRequire(ui)("@supabase/realtime-js");

type User = { id: string; accessToken: string };
let t: Tenant;
let owner: User, viewer: User, stranger: User;

before(async () => {
  t = await newTenant();
  owner = await t.user("owner@example.test");
  viewer = await t.user("viewer@example.test");
  stranger = await t.user("stranger@example.test");
  await t.sql(`insert into boards (id, user_id, name) values ('cb', $1, 'Client board')`, [owner.id]);
  await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values ('cb', $1, 'viewer@example.test', 'view')`, [viewer.id]);
});

function client(token: string) {
  const c = new RealtimeClient(`${t.url}/realtime/v1`, { params: { apikey: t.anonKey }, transport: WebSocket, heartbeatIntervalMs: 5000 });
  c.setAuth(token);
  return c;
}

const subscribed = (ch: any) => new Promise<string>((resolve) => ch.subscribe((status: string) => {
  if (status !== "JOINING") resolve(status);
}));

test("the pinned client: typed row changes, private channels, presence, broadcast, reconnect", async () => {
  const a = client(owner.accessToken);
  const changes: any[] = [];
  const rows = a.channel("tobrel:desktop:client").on("postgres_changes", { event: "UPDATE", schema: "public", table: "boards", filter: `user_id=eq.${owner.id}` },
    (p: any) => changes.push(p));
  assert.equal(await subscribed(rows), "SUBSCRIBED");
  const r = await t.api("PATCH", "/rest/v1/boards?id=eq.cb", { token: owner.accessToken, body: { name: "Renamed", zoom: 1.5 } });
  assert.equal(r.status, 204);
  for (let i = 0; i < 50 && !changes.length; i++) await new Promise((res) => setTimeout(res, 20));
  assert.equal(changes.length, 1, "within 1 s");
  assert.deepEqual([changes[0].new.name, changes[0].new.zoom, changes[0].new.sync_version], ["Renamed", 1.5, 1]);
  assert.deepEqual(changes[0].old, { id: "cb" }, "the old row by primary key only");

  const s = client(stranger.accessToken);
  const refused = s.channel("tobrel:presence:board:cb", { config: { private: true, presence: { key: stranger.id } } });
  assert.equal(await subscribed(refused), "CHANNEL_ERROR");

  const b = client(viewer.accessToken);
  const pa = a.channel("tobrel:presence:board:cb", { config: { private: true, presence: { key: owner.id } } });
  const pb = b.channel("tobrel:presence:board:cb", { config: { private: true, presence: { key: viewer.id } } });
  assert.equal(await subscribed(pa), "SUBSCRIBED");
  assert.equal(await subscribed(pb), "SUBSCRIBED");
  await pa.track({ cursor: [1, 2] });
  await pb.track({ cursor: [3, 4] });
  for (let i = 0; i < 100 && Object.keys(pa.presenceState()).length < 2; i++) await new Promise((res) => setTimeout(res, 20));
  assert.deepEqual(Object.keys(pa.presenceState()).sort(), [owner.id, viewer.id].sort());

  const ba = a.channel("tobrel:broadcast:board:cb", { config: { private: true, broadcast: { self: false } } });
  const bb = b.channel("tobrel:broadcast:board:cb", { config: { private: true } });
  const gotA: any[] = [];
  const gotB: any[] = [];
  ba.on("broadcast", { event: "cursor" }, (m: any) => gotA.push(m));
  bb.on("broadcast", { event: "cursor" }, (m: any) => gotB.push(m));
  assert.equal(await subscribed(ba), "SUBSCRIBED");
  assert.equal(await subscribed(bb), "SUBSCRIBED");
  await ba.send({ type: "broadcast", event: "cursor", payload: { x: 7 } });
  for (let i = 0; i < 100 && !gotB.length; i++) await new Promise((res) => setTimeout(res, 20));
  assert.deepEqual(gotB.map((m) => m.payload), [{ x: 7 }]);
  assert.equal(gotA.length, 0, "not back to the sender");

  b.disconnect();
  for (let i = 0; i < 100 && Object.keys(pa.presenceState()).length > 1; i++) await new Promise((res) => setTimeout(res, 20));
  assert.deepEqual(Object.keys(pa.presenceState()), [owner.id], "a leave when the socket closes");

  // After a drop the client reconnects and rejoins by itself.
  await t.control("POST", "/realtime/drop", {});
  const joinsBefore = (await t.control("GET", "/realtime/frames")).filter((f: any) => f.kind === "join" && f.topic === "realtime:tobrel:desktop:client").length;
  let joinsAfter = joinsBefore;
  for (let i = 0; i < 100 && joinsAfter === joinsBefore; i++) {
    await new Promise((res) => setTimeout(res, 100));
    joinsAfter = (await t.control("GET", "/realtime/frames")).filter((f: any) => f.kind === "join" && f.topic === "realtime:tobrel:desktop:client").length;
  }
  assert.ok(joinsAfter > joinsBefore, "rejoined after the drop");
  a.disconnect();
  s.disconnect();
});

const until = async (cond: () => boolean, ms: number) => {
  for (let i = 0; i < ms / 20 && !cond(); i++) await new Promise((res) => setTimeout(res, 20));
};

test("the pinned client: an in.(…) filter of 100 ids, and a rotated token used for later joins", async () => {
  await t.sql(`insert into boards (id, user_id, name) select 'ib' || g, $1, 'B' || g from generate_series(1, 101) g`, [owner.id]);
  const ids = Array.from({ length: 100 }, (_, i) => `ib${i + 1}`);
  const short = (await t.control("POST", "/tokens", { user: owner.id, ttl: 60 })).accessToken;
  const a = client(short);
  const changes: any[] = [];
  const rows = a.channel("tobrel:desktop:in").on("postgres_changes", { event: "UPDATE", schema: "public", table: "boards", filter: `id=in.(${ids.join(",")})` },
    (p: any) => changes.push(p));
  assert.equal(await subscribed(rows), "SUBSCRIBED");
  // The first and last listed ids match; ib101 is not listed.
  const r = await t.api("PATCH", "/rest/v1/boards?id=in.(ib1,ib100,ib101)", { token: owner.accessToken, body: { name: "Changed" } });
  assert.equal(r.status, 204);
  await until(() => changes.length >= 2, 2000);
  await new Promise((res) => setTimeout(res, 300));
  assert.deepEqual(changes.map((c) => c.new.id).sort(), ["ib1", "ib100"]);

  // Rotate to a long-lived token, then let the first one run out (tenant clock): a topic joined
  // afterwards is accepted only if the join carries the rotated token.
  const long = (await t.control("POST", "/tokens", { user: owner.id, ttl: 3600 })).accessToken;
  await a.setAuth(long);
  let rotated: any[] = [];
  for (let i = 0; i < 100 && !rotated.length; i++) {
    rotated = (await t.control("GET", "/realtime/frames")).filter((f: any) => f.kind === "rotate" && f.topic === "realtime:tobrel:desktop:in");
    if (!rotated.length) await new Promise((res) => setTimeout(res, 20));
  }
  assert.equal(rotated.length, 1, "the joined topic was given the new token");
  assert.equal(rotated[0].token, summarize(long));
  await t.control("POST", "/clock", { offsetSeconds: 120 });
  try {
    const later = a.channel("tobrel:desktop:later");
    assert.equal(await subscribed(later), "SUBSCRIBED", "joined with the rotated token");
    const stale = client(short).channel("tobrel:desktop:stale");
    assert.equal(await subscribed(stale), "CHANNEL_ERROR", "the first token has run out");
    await new Promise((res) => setTimeout(res, 1500));
    assert.equal(rows.state, "joined", "the rotated topic stays joined past the old token's expiry");
    stale.socket.disconnect();
    const joins = (await t.control("GET", "/realtime/frames")).filter((f: any) => f.kind === "join" && f.user === owner.id);
    assert.deepEqual(joins.filter((f: any) => /desktop:(in|later)$/.test(f.topic)).map((f: any) => [f.topic, f.token]),
      [["realtime:tobrel:desktop:in", summarize(short)], ["realtime:tobrel:desktop:later", summarize(long)]]);
  } finally {
    await t.control("POST", "/clock", { offsetSeconds: 0 });
    a.disconnect();
  }
});
