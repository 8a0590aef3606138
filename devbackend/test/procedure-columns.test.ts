// Versions, folders, owners and deletion marks are written by the save procedures only: a table
// of plain REST writes by the owner, an edit-share recipient and a stranger, each refused, then
// the procedures still saving, moving and creating boards.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { Tenant, newTenant } from "./helpers.ts";

type User = { id: string; accessToken: string };
let t: Tenant;
let a: User, b: User, c: User;

before(async () => {
  t = await newTenant();
  a = await t.user("a@example.test");
  b = await t.user("b@example.test");
  c = await t.user("c@example.test");
  await t.sql(`insert into boards (id, user_id, name, sync_version) values ('ab', $1, 'A board', 3), ('af', $1, 'A folder', 1),
    ('ak', $1, 'A kid', 1), ('bb', $2, 'B board', 1), ('cb', $3, 'C board', 1)`, [a.id, b.id, c.id]);
  await t.sql(`update boards set parent_id = 'ab' where id = 'ak'`);
  await t.sql(`insert into elements (board_id, id, user_id, element_type, x, data) values ('ab', 'e1', $1, 'note', 1, '{}')`, [a.id]);
  await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values
    ('ab', $1, 'b@example.test', 'edit'), ('ak', $1, 'b@example.test', 'edit')`, [b.id]);
});

test("plain REST never writes versions, folders, owners or deletion marks", async () => {
  const patch = (u: User, path: string, body: unknown) =>
    t.api("PATCH", `/rest/v1/${path}`, { token: u.accessToken, headers: { Prefer: "return=minimal" }, body });
  const post = (u: User, table: string, body: unknown, prefer = "return=minimal") =>
    t.api("POST", `/rest/v1/${table}`, { token: u.accessToken, headers: { Prefer: prefer }, body });
  type Case = [string, () => Promise<{ status: number; text: string }>];
  const cases: Case[] = [
    ["B sets A's board version to the integer limit", () => patch(b, "boards?id=eq.ab", { sync_version: 2147483647 })],
    ["B sets A's board version below zero", () => patch(b, "boards?id=eq.ab", { sync_version: -5 })],
    ["A sets its own board version", () => patch(a, "boards?id=eq.ab", { sync_version: 9 })],
    ["B makes A's board its own folder", () => patch(b, "boards?id=eq.ab", { parent_id: "ab" })],
    ["B puts A's board under a board of B", () => patch(b, "boards?id=eq.ab", { parent_id: "bb" })],
    ["B puts A's board under its own kid (a cycle)", () => patch(b, "boards?id=eq.ab", { parent_id: "ak" })],
    ["A moves its board over plain REST", () => patch(a, "boards?id=eq.ak", { parent_id: "af" })],
    ["C creates a board under A's board", () => post(c, "boards", { id: "cx", name: "x", user_id: c.id, parent_id: "ab" })],
    ["C creates a board at a high version", () => post(c, "boards", { id: "cy", name: "y", user_id: c.id, sync_version: 2147483647 })],
    ["C creates a deleted board", () => post(c, "boards", { id: "cz", name: "z", user_id: c.id, deleted_at: "2026-01-01T00:00:00+00:00" })],
    ["C upserts its board with a new version", () =>
      post(c, "boards", { id: "cb", name: "C board", user_id: c.id, sync_version: 7 }, "resolution=merge-duplicates,return=minimal")],
    ["B writes C's id into A's element", () => patch(b, "elements?board_id=eq.ab&id=eq.e1", { user_id: c.id })],
    ["B inserts an element owned by itself into A's board", () =>
      post(b, "elements", { board_id: "ab", id: "e9", user_id: b.id, element_type: "note" })],
    ["B sets an element's version", () => patch(b, "elements?board_id=eq.ab&id=eq.e1", { sync_version: 2147483648 })],
    ["B marks A's element deleted", () => patch(b, "elements?board_id=eq.ab&id=eq.e1", { deleted_at: "2026-01-01T00:00:00+00:00" })],
  ];
  for (const [name, run] of cases) {
    const r = await run();
    assert.equal(r.status, 403, `${name}: ${r.status} ${r.text}`);
    assert.equal(JSON.parse(r.text).code, "42501", `${name}: ${r.text}`);
  }
  assert.deepEqual(await t.sql(`select id, sync_version, parent_id, deleted_at from boards order by id`), [
    { id: "ab", sync_version: 3, parent_id: null, deleted_at: null },
    { id: "af", sync_version: 1, parent_id: null, deleted_at: null },
    { id: "ak", sync_version: 1, parent_id: "ab", deleted_at: null },
    { id: "bb", sync_version: 1, parent_id: null, deleted_at: null },
    { id: "cb", sync_version: 1, parent_id: null, deleted_at: null },
  ]);
  assert.deepEqual(await t.sql(`select id, user_id, sync_version::int as v, deleted_at from elements`),
    [{ id: "e1", user_id: a.id, v: 1, deleted_at: null }]);

  // What plain REST still may do: content columns, and the owner's soft delete.
  assert.equal((await patch(b, "boards?id=eq.ab", { name: "Renamed by B", zoom: 2 })).status, 204);
  assert.equal((await patch(b, "elements?board_id=eq.ab&id=eq.e1", { x: 5 })).status, 204);
  assert.equal((await post(c, "boards", { id: "cn", name: "New", user_id: c.id })).status, 201);
  assert.equal((await patch(c, "boards?id=eq.cn", { deleted_at: "2026-01-01T00:00:00+00:00" })).status, 204);
});

test("the procedures still save, move and create", async () => {
  const rpc = (u: User, name: string, body: unknown) => t.api("POST", `/rest/v1/rpc/${name}`, { token: u.accessToken, body });
  const el = { data: {}, element_type: "note", height: 10, id: "e2", locked: false, rotation: 0, width: 10, x: 1, y: 2, z_index: 1 };
  const [{ sync_version: v }] = await t.sql(`select sync_version from boards where id = 'ab'`);
  const saved = await rpc(b, "save_board_delta", { p_board_id: "ab", p_board_name: "Saved by B", p_changed_elements: [el],
    p_expected_sync_version: v, p_parent_id: null, p_removed_element_ids: ["e1"], p_settings: {} });
  assert.equal(saved.status, 200, saved.text);
  assert.equal(saved.json(), v + 1);
  const moved = await rpc(a, "save_board_atomic", { p_board_id: "ak", p_board_name: "A kid", p_parent_id: "af", p_settings: {},
    p_elements: [], p_expected_sync_version: 1 });
  assert.equal(moved.status, 200, moved.text);
  const cycle = await rpc(a, "save_board_atomic", { p_board_id: "ab", p_board_name: "A board", p_parent_id: "ab", p_settings: {},
    p_elements: [el], p_expected_sync_version: v + 1 });
  assert.equal(cycle.status, 400, cycle.text);
  assert.equal(cycle.json().message, "board_parent_cycle");
  const foreign = await rpc(c, "upsert_board_atomic", { p_board_id: "cu", p_board_name: "Under A", p_parent_id: "ab", p_settings: {},
    p_elements: [], p_allow_delete_all: false, p_is_template: false });
  assert.equal(foreign.status, 400, foreign.text);
  assert.equal(foreign.json().message, "invalid_parent_board");
  const created = await rpc(c, "upsert_board_atomic", { p_board_id: "cu", p_board_name: "Mine", p_parent_id: "cb", p_settings: {},
    p_elements: [el], p_allow_delete_all: false, p_is_template: false });
  assert.equal(created.status, 200, created.text);
  assert.deepEqual(await t.sql(`select b.id, b.parent_id, b.sync_version, e.user_id from boards b join elements e on e.board_id = b.id
    where b.id in ('ab', 'cu') and e.deleted_at is null order by b.id`), [
    { id: "ab", parent_id: null, sync_version: v + 1, user_id: a.id },
    { id: "cu", parent_id: "cb", sync_version: 1, user_id: c.id },
  ]);
  assert.deepEqual(await t.sql(`select parent_id from boards where id = 'ak'`), [{ parent_id: "af" }]);
  assert.deepEqual(await t.sql(`select deleted_at is not null as gone from elements where id = 'e1'`), [{ gone: true }]);
});

// Filing and order belong to the owner: an edit-share recipient's saves, PATCHes and sort-key calls
// (with the parent left out, null, or another board of the owner) keep the owner's folder and key;
// the owner's own keys still pass the store's rule.
test("another writer never changes the owner's folder or sort key", async () => {
  await t.sql(`insert into boards (id, user_id, name, sync_version, parent_id, sort_key) values
    ('fo', $1, 'Folder', 1, null, 'a0'), ('fo2', $1, 'Other folder', 1, null, 'a1'), ('fb', $1, 'Filed', 1, 'fo', 'a2')`, [a.id]);
  await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values ('fb', $1, 'b@example.test', 'edit')`, [b.id]);
  const rpc = (u: User, name: string, body: unknown) => t.api("POST", `/rest/v1/rpc/${name}`, { token: u.accessToken, body });
  const patch = (u: User, body: unknown) =>
    t.api("PATCH", "/rest/v1/boards?id=eq.fb", { token: u.accessToken, headers: { Prefer: "return=minimal" }, body });
  const version = async () => (await t.sql(`select sync_version from boards where id = 'fb'`))[0].sync_version as number;
  const atomic = async (parent?: string | null) => rpc(b, "save_board_atomic", {
    p_board_id: "fb", p_board_name: "Filed", ...(parent === undefined ? {} : { p_parent_id: parent }), p_settings: {},
    p_elements: [], p_expected_sync_version: await version() });
  const delta = async (parent?: string | null) => rpc(b, "save_board_delta", {
    p_board_id: "fb", p_board_name: "Filed", p_changed_elements: [], p_expected_sync_version: await version(),
    ...(parent === undefined ? {} : { p_parent_id: parent }), p_removed_element_ids: [], p_settings: {} });
  const upsert = (parent?: string | null) => rpc(b, "upsert_board_atomic", {
    p_board_id: "fb", p_board_name: "Filed", ...(parent === undefined ? {} : { p_parent_id: parent }), p_settings: {},
    p_elements: [], p_allow_delete_all: true, p_is_template: false });
  type Case = [string, () => Promise<{ status: number; text: string }>, number];
  const cases: Case[] = [
    ["whole save, parent left out", () => atomic(), 200],
    ["whole save, parent null", () => atomic(null), 200],
    ["whole save, another folder of the owner", () => atomic("fo2"), 200],
    ["delta save, parent left out", () => delta(), 200],
    ["delta save, parent null", () => delta(null), 200],
    ["delta save, the board itself", () => delta("fb"), 200],
    ["upsert, parent left out", () => upsert(), 200],
    ["upsert, another folder of the owner", () => upsert("fo2"), 200],
    ["PATCH of a well-formed key with the viewport", () => patch(b, { sort_key: "Zz", zoom: 2 }), 204],
    ["PATCH of a malformed key", () => patch(b, { sort_key: "!".repeat(150) }), 204],
    ["PATCH clearing the key", () => patch(b, { sort_key: null }), 204],
    ["set_board_sort_keys", () => rpc(b, "set_board_sort_keys", { p_items: [{ id: "fb", sort_key: "Zz" }] }), 200],
  ];
  for (const [name, run, status] of cases) {
    const r = await run();
    assert.equal(r.status, status, `${name}: ${r.text}`);
    if (name === "set_board_sort_keys") assert.deepEqual(JSON.parse(r.text), [], name);
    assert.deepEqual(await t.sql(`select parent_id, sort_key from boards where id = 'fb'`), [{ parent_id: "fo", sort_key: "a2" }], name);
  }
  assert.deepEqual(await t.sql(`select zoom from boards where id = 'fb'`), [{ zoom: 2 }], "the viewport of that PATCH is written");

  // The owner's malformed keys are refused as set_board_sort_keys refuses them; well-formed ones and her moves apply.
  for (const key of ["!".repeat(150), "a00", "1abc", ""]) {
    const r = await patch(a, { sort_key: key });
    assert.equal(r.status, 400, `${key}: ${r.text}`);
    assert.equal(JSON.parse(r.text).code, "22023");
  }
  const created = await t.api("POST", "/rest/v1/boards", { token: a.accessToken, headers: { Prefer: "return=minimal" },
    body: { id: "fbad", name: "x", user_id: a.id, sort_key: "a00" } });
  assert.equal(created.status, 400, created.text);
  assert.equal((await patch(a, { sort_key: "a3" })).status, 204);
  const moved = await rpc(a, "save_board_atomic", { p_board_id: "fb", p_board_name: "Filed", p_parent_id: "fo2", p_settings: {},
    p_elements: [], p_expected_sync_version: await version() });
  assert.equal(moved.status, 200, moved.text);
  assert.deepEqual(await t.sql(`select parent_id, sort_key from boards where id = 'fb'`), [{ parent_id: "fo2", sort_key: "a3" }]);
  const refusedMove = await rpc(a, "save_board_delta", { p_board_id: "fb", p_board_name: "Filed", p_changed_elements: [],
    p_expected_sync_version: await version(), p_parent_id: "fb", p_removed_element_ids: [], p_settings: {} });
  assert.equal(JSON.parse(refusedMove.text).message, "board_parent_cycle");
});
