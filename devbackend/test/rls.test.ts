// Row security decides access, not the service: a table of reads and writes over two users,
// a share recipient, anon and another tenant.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { Tenant, newTenant } from "./helpers.ts";

let t: Tenant;
let other: Tenant;
let a: { id: string; accessToken: string };
let b: { id: string; accessToken: string };
let c: { id: string; accessToken: string };

before(async () => {
  t = await newTenant();
  other = await newTenant();
  a = await t.user("a@example.test");
  b = await t.user("b@example.test");
  c = await t.user("c@example.test");
  await t.sql(`insert into boards (id, user_id, name) values ('ba', $1, 'A board'), ('bb', $2, 'B board'), ('bs', $1, 'Shared with C')`, [a.id, b.id]);
  await t.sql(`insert into elements (board_id, id, user_id, element_type) values ('ba', 'e1', $1, 'note'), ('bs', 'e2', $1, 'note')`, [a.id]);
  await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values ('bs', $1, 'c@example.test', 'view')`, [c.id]);
});

test("row security over two users, a share recipient, anon and another tenant", async () => {
  type Case = [string, () => Promise<{ status: number; text: string }>, number, (body: string) => boolean];
  const rows = (ids: string[]) => (x: string) => JSON.stringify(JSON.parse(x).map((r: any) => r.id).sort()) === JSON.stringify(ids);
  const code = (c: string) => (x: string) => JSON.parse(x).code === c;
  const cases: Case[] = [
    ["B reads A's board", () => t.api("GET", "/rest/v1/boards?id=eq.ba&select=id", { token: b.accessToken }), 200, rows([])],
    ["B reads A's element", () => t.api("GET", "/rest/v1/elements?board_id=eq.ba&select=id", { token: b.accessToken }), 200, rows([])],
    ["B reads A's profile", () => t.api("GET", `/rest/v1/user_profiles?id=eq.${a.id}&select=id`, { token: b.accessToken }), 200, rows([])],
    ["B updates A's board", () => t.api("PATCH", "/rest/v1/boards?id=eq.ba", { token: b.accessToken, headers: { Prefer: "return=representation" }, body: { name: "mine" } }), 200, rows([])],
    ["B updates A's element", () => t.api("PATCH", "/rest/v1/elements?board_id=eq.ba", { token: b.accessToken, headers: { Prefer: "return=representation" }, body: { x: 1 } }), 200, rows([])],
    ["B updates A's profile", () => t.api("PATCH", `/rest/v1/user_profiles?id=eq.${a.id}&select=id`, { token: b.accessToken, headers: { Prefer: "return=representation" }, body: { preferences: {} } }), 200, rows([])],
    ["B inserts a board owned by A", () => t.api("POST", "/rest/v1/boards", { token: b.accessToken, body: { id: "bx", name: "x", user_id: a.id } }), 403, code("42501")],
    ["B inserts an element into A's board", () => t.api("POST", "/rest/v1/elements", { token: b.accessToken, body: { board_id: "ba", id: "ex", user_id: b.id, element_type: "note" } }), 403, code("42501")],
    ["B changes its own e-mail column", () => t.api("PATCH", `/rest/v1/user_profiles?id=eq.${b.id}`, { token: b.accessToken, body: { email: "x@example.test" } }), 403, code("42501")],
    ["C reads the board shared with it", () => t.api("GET", "/rest/v1/boards?select=id", { token: c.accessToken }), 200, rows(["bs"])],
    ["C reads its elements", () => t.api("GET", "/rest/v1/elements?select=id", { token: c.accessToken }), 200, rows(["e2"])],
    ["C reads the sharer's profile", () => t.api("GET", "/rest/v1/user_profiles?select=id", { token: c.accessToken }), 200, rows([a.id, c.id].sort())],
    ["C (view only) updates the shared board", () => t.api("PATCH", "/rest/v1/boards?id=eq.bs", { token: c.accessToken, headers: { Prefer: "return=representation" }, body: { name: "x" } }), 200, rows([])],
    ["A sees its outgoing share", () => t.api("GET", "/rest/v1/board_shares?select=board_id,boards(name)", { token: a.accessToken }), 200, (x) => JSON.parse(x)[0]?.boards?.name === "Shared with C"],
    ["no Authorization reads nothing", () => t.api("GET", "/rest/v1/boards?select=id"), 200, rows([])],
    ["no Authorization writes nothing", () => t.api("POST", "/rest/v1/boards", { body: { id: "an", name: "x", user_id: a.id } }), 401, code("42501")],
    ["another tenant's key", () => other.api("GET", "/rest/v1/boards?select=id", { token: a.accessToken }), 401, code("PGRST301")],
    ["an unknown key", () => t.api("GET", "/rest/v1/boards", { headers: { apikey: "sb_publishable_nope" } }), 401, (x) => JSON.parse(x).message === "Invalid API key"],
    ["no key", () => t.api("GET", "/rest/v1/boards", { headers: { apikey: "" } }), 401, (x) => JSON.parse(x).message === "No API key found in request"],
  ];
  for (const [name, run, status, check] of cases) {
    const r = await run();
    assert.equal(r.status, status, `${name}: ${r.text}`);
    assert.ok(check(r.text), `${name}: ${r.text}`);
  }
  const [board] = await t.sql(`select name from boards where id = 'ba'`);
  assert.equal(board.name, "A board", "nothing of A's changed");
});

test("an editor may change content but not deleted_at", async () => {
  await t.sql(`insert into boards (id, user_id, name) values ('be', $1, 'Edited') on conflict do nothing`, [a.id]);
  await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values ('be', $1, 'b@example.test', 'edit')`, [b.id]);
  const rename = await t.api("PATCH", "/rest/v1/boards?id=eq.be", { token: b.accessToken, body: { name: "Renamed" } });
  assert.equal(rename.status, 204);
  const del = await t.api("PATCH", "/rest/v1/boards?id=eq.be", { token: b.accessToken, headers: { Prefer: "return=minimal" }, body: { deleted_at: "2026-01-01T00:00:00+00:00" } });
  assert.equal(del.status, 403);
  assert.equal(del.json().message, "Only the board owner may change boards.deleted_at");
  assert.deepEqual(await t.sql(`select name, deleted_at from boards where id = 'be'`), [{ name: "Renamed", deleted_at: null }]);
});
