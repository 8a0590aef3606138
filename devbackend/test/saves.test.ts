// The board save procedures, sort keys, snapshots and the legacy variant, over real HTTP.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { Tenant, newTenant } from "./helpers.ts";

type User = { id: string; accessToken: string };
let t: Tenant;
let owner: User, stranger: User, viewer: User, editor: User;

before(async () => {
  t = await newTenant();
  owner = await t.user("owner@example.test");
  stranger = await t.user("stranger@example.test");
  viewer = await t.user("viewer@example.test");
  editor = await t.user("editor@example.test");
  await t.sql(`insert into boards (id, user_id, name) values ('folder', $1, 'Folder'), ('theirs', $2, 'Theirs')`, [owner.id, stranger.id]);
});

const rpc = (token: string, name: string, body: unknown) => t.api("POST", `/rest/v1/rpc/${name}`, { token, body });

function row(id: string, x = 1, data: Record<string, unknown> = {}) {
  return { data, element_type: "note", height: 10, id, locked: false, rotation: 0, width: 10, x, y: 2, z_index: 1 };
}

// A board p+"main" at version 3 with live elements e1, e2 (and p+"kid" under it, p+"gone"
// deleted), shared with the viewer (view) and the editor (edit). One statement per control call.
async function seedAll(p: string) {
  await t.sql(`insert into boards (id, user_id, name, sync_version, parent_id, deleted_at) values
    ($1 || 'main', $2, 'Main', 3, null, null), ($1 || 'kid', $2, 'Kid', 1, $1 || 'main', null), ($1 || 'gone', $2, 'Gone', 3, null, now())`, [p, owner.id]);
  await t.sql(`insert into elements (board_id, id, user_id, element_type, x, data) values
    ($1 || 'main', 'e1', $2, 'note', 1, '{}'), ($1 || 'main', 'e2', $2, 'note', 1, '{}')`, [p, owner.id]);
  await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values
    ($1 || 'main', $2, 'viewer@example.test', 'view'), ($1 || 'main', $3, 'editor@example.test', 'edit')`, [p, viewer.id, editor.id]);
}

const denied = (id: string) => ({ code: "P0001", details: null, hint: null, message: `Board not found or access denied: ${id}` });

describe("save_board_atomic and save_board_delta", () => {
  // name, caller, board suffix, expected version, parent (suffix or literal), status, error body
  type Case = [string, () => User, string, number | null, string | null, number, ((p: string) => unknown) | null];
  const cases: Case[] = [
    ["equal version", () => owner, "main", 3, null, 200, null],
    ["unequal version", () => owner, "main", 2, null, 400, () => ({ code: "P0001", details: "expected=2, actual=3", hint: null, message: "sync_version_conflict" })],
    ["null version", () => owner, "main", null, null, 400, () => ({ code: "P0001", details: "expected=null, actual=3", hint: null, message: "sync_version_conflict" })],
    ["deleted board", () => owner, "gone", 3, null, 400, (p) => denied(p + "gone")],
    ["foreign board, no share", () => stranger, "main", 3, null, 400, (p) => denied(p + "main")],
    ["foreign board, view share", () => viewer, "main", 3, null, 400, (p) => denied(p + "main")],
    ["foreign board, edit share", () => editor, "main", 3, null, 200, null],
    ["a parent of the same owner", () => owner, "main", 3, "=folder", 200, null],
    ["parent missing", () => owner, "main", 3, "=nowhere", 400,
      () => ({ code: "P0001", details: "parent nowhere is not a live board of this board's owner", hint: null, message: "invalid_parent_board" })],
    ["parent of another owner", () => owner, "main", 3, "=theirs", 400,
      () => ({ code: "P0001", details: "parent theirs is not a live board of this board's owner", hint: null, message: "invalid_parent_board" })],
    ["parent is the board itself", () => owner, "main", 3, "main", 400,
      (p) => ({ code: "P0001", details: `board ${p}main cannot be placed under itself or one of its descendants (${p}main)`, hint: null, message: "board_parent_cycle" })],
    ["parent is a descendant", () => owner, "main", 3, "kid", 400,
      (p) => ({ code: "P0001", details: `board ${p}main cannot be placed under itself or one of its descendants (${p}kid)`, hint: null, message: "board_parent_cycle" })],
  ];
  let n = 0;
  for (const proc of ["save_board_atomic", "save_board_delta"] as const) {
    for (const [name, who, board, version, parent, status, error] of cases) {
      test(`${proc}: ${name}`, async () => {
        const p = `s${++n}`;
        await seedAll(p);
        const id = p + board;
        const parentId = parent === null ? null : parent.startsWith("=") ? parent.slice(1) : p + parent;
        const changed = [row("e1", 5, { text: "changed" }), row("e3")];
        const body = proc === "save_board_atomic"
          ? { p_board_id: id, p_board_name: "Renamed", p_parent_id: parentId, p_settings: {}, p_elements: changed, p_expected_sync_version: version }
          : { p_board_id: id, p_board_name: "Renamed", p_changed_elements: changed, p_expected_sync_version: version, p_parent_id: parentId,
              p_removed_element_ids: ["e2", "unknown"], p_settings: {} };
        const r = await rpc(who().accessToken, proc, body);
        assert.equal(r.status, status, r.text);
        const rows = await t.sql(`select id, x, data, user_id, sync_version::int as sync_version, deleted_at is not null as deleted from elements where board_id = $1 order by id`, [id]);
        const [b] = await t.sql(`select name, parent_id, sync_version from boards where id = $1`, [id]);
        if (error) {
          assert.deepEqual(r.json(), error(p));
          assert.equal(b.name, board === "gone" ? "Gone" : "Main");
          return;
        }
        assert.equal(r.text, "4", "the new version as a bare integer");
        assert.deepEqual(b, { name: "Renamed", parent_id: parentId, sync_version: 4 });
        assert.deepEqual(rows.map((e: any) => [e.id, e.deleted, e.x, e.sync_version, e.user_id === owner.id]), [
          ["e1", false, 5, 2, true],
          ["e2", true, 1, 1, true],
          ["e3", false, 1, 1, true],
        ]);
        assert.deepEqual(rows[0].data, { text: "changed" });
      });
    }
  }

  test("stored settings: {} and null leave them, an object replaces them", async () => {
    await t.sql(`insert into boards (id, user_id, name, settings) values ('set1', $1, 'S', '{"defaultNoteColor":"#fff"}')`, [owner.id]);
    const steps: [unknown, number, unknown][] = [
      [{}, 1, { defaultNoteColor: "#fff" }],
      [null, 2, { defaultNoteColor: "#fff" }],
      [{ defaultNoteColor: "#000" }, 3, { defaultNoteColor: "#000" }],
    ];
    for (const [settings, version, stored] of steps) {
      const r = await rpc(owner.accessToken, "save_board_atomic", {
        p_board_id: "set1", p_board_name: "S", p_parent_id: null, p_settings: settings, p_elements: [], p_expected_sync_version: version,
      });
      assert.equal(r.status, 200, r.text);
      assert.deepEqual((await t.sql(`select settings from boards where id = 'set1'`))[0].settings, stored);
    }
  });

  test("only the owner may change deleted_at; a PATCH that matches nothing answers 204", async () => {
    await seedAll("own");
    const patch = (u: User, id: string) => t.api("PATCH", `/rest/v1/boards?id=eq.${id}`, {
      token: u.accessToken, headers: { Prefer: "return=minimal" }, body: { deleted_at: new Date().toISOString() },
    });
    const r = await patch(editor, "ownmain");
    assert.equal(r.status, 403);
    assert.deepEqual(r.json(), { code: "42501", details: null, hint: null, message: "Only the board owner may change boards.deleted_at" });
    assert.equal((await patch(viewer, "ownmain")).status, 204);
    assert.equal((await patch(owner, "nosuchboard")).status, 204);
    assert.equal((await t.sql(`select deleted_at from boards where id = 'ownmain'`))[0].deleted_at, null);
    assert.equal((await patch(owner, "ownmain")).status, 204);
    assert.notEqual((await t.sql(`select deleted_at from boards where id = 'ownmain'`))[0].deleted_at, null);
  });

  test("20 concurrent saves with one expected version: one wins, 19 conflict, the winner's elements stay", async () => {
    await t.sql(`insert into boards (id, user_id, name, sync_version) values ('race', $1, 'Race', 7)`, [owner.id]);
    const results = await Promise.all(Array.from({ length: 20 }, (_, i) => rpc(owner.accessToken, "save_board_atomic", {
      p_board_id: "race", p_board_name: `Race ${i}`, p_parent_id: null, p_settings: {},
      p_elements: [row(`w${i}a`), row(`w${i}b`)], p_expected_sync_version: 7,
    })));
    const winners = results.map((r, i) => [r, i] as const).filter(([r]) => r.status === 200);
    assert.equal(winners.length, 1);
    assert.equal(winners[0][0].text, "8");
    for (const r of results.filter((x) => x.status !== 200)) {
      assert.deepEqual(r.json(), { code: "P0001", details: "expected=7, actual=8", hint: null, message: "sync_version_conflict" });
    }
    const w = winners[0][1];
    const live = await t.sql(`select id from elements where board_id = 'race' and deleted_at is null order by id`);
    assert.deepEqual(live.map((e: any) => e.id), [`w${w}a`, `w${w}b`]);
  });
});

describe("values the clients cannot read back", () => {
  const nested = (depth: number): unknown => (depth === 0 ? 1 : [nested(depth - 1)]);
  const deep = (levels: number) => ({ deep: nested(levels - 1) }); // `levels` levels in all
  // name, the raw text of the changed row's fields beyond its id, refused detail (null: saved)
  const cases: [string, string, string | null][] = [
    ["x NaN", `"x":"NaN"`, "x, y, width, height and rotation must be finite numbers"],
    ["y Infinity", `"y":"Infinity"`, "x, y, width, height and rotation must be finite numbers"],
    ["rotation -Infinity", `"rotation":"-Infinity"`, "x, y, width, height and rotation must be finite numbers"],
    ["data 101 levels", `"data":${JSON.stringify(deep(101))}`, "data is nested deeper than 100 levels"],
    ["data 100 levels", `"data":${JSON.stringify(deep(100))}`, null],
    ["a finite row", `"x":12.5,"rotation":-90`, null],
  ];
  let n = 0;
  for (const proc of ["save_board_atomic", "save_board_delta", "upsert_board_atomic"] as const) {
    for (const [name, fields, refused] of cases) {
      test(`${proc}: ${name}`, async () => {
        const id = `v${++n}`;
        await t.sql(`insert into boards (id, user_id, name, sync_version) values ($1, $2, 'V', 3)`, [id, owner.id]);
        await t.sql(`insert into elements (board_id, id, user_id, element_type, x, data) values ($1, 'kept', $2, 'note', 1, '{}')`, [id, owner.id]);
        const el = `{"id":"e1","element_type":"note","x":1,"y":2,"width":3,"height":4,"rotation":0,"z_index":1,"data":{},${fields}}`;
        const common = `"p_board_id":"${id}","p_board_name":"V","p_parent_id":null,"p_settings":{}`;
        const body = proc === "save_board_atomic"
          ? `{${common},"p_elements":[${el}],"p_expected_sync_version":3}`
          : proc === "save_board_delta"
            ? `{${common},"p_changed_elements":[${el}],"p_expected_sync_version":3,"p_removed_element_ids":[]}`
            : `{${common},"p_elements":[${el}],"p_allow_delete_all":false,"p_is_template":false}`;
        const r = await rpc(owner.accessToken, proc, body);
        const rows = await t.sql(`select id from elements where board_id = $1 and deleted_at is null order by id`, [id]);
        const [b] = await t.sql(`select sync_version from boards where id = $1`, [id]);
        if (refused) {
          assert.equal(r.status, 400, r.text);
          assert.deepEqual(r.json(), { code: "22023", details: `element e1: ${refused}`, hint: null, message: "element_value_refused" });
          assert.deepEqual(rows.map((x: { id: string }) => x.id), ["kept"]);
          assert.equal(b.sync_version, 3);
        } else {
          assert.equal(r.status, 200, r.text);
          assert.ok(rows.some((x: { id: string }) => x.id === "e1"));
        }
      });
    }
  }

  test("bodies reach the database as sent: numbers beyond a double kept exactly, non-finite columns answered as texts", async () => {
    await t.sql(`insert into boards (id, user_id, name) values ('exact', $1, 'Exact')`, [owner.id]);
    const huge = "1" + "0".repeat(400);
    const precise = "0.1000000000000000000000000000001";
    const post = await t.api("POST", "/rest/v1/elements", {
      token: owner.accessToken,
      headers: { "Content-Type": "application/json", Prefer: "return=minimal" },
      body: `{"board_id":"exact","id":"h","user_id":"${owner.id}","element_type":"note","x":"NaN","y":"Infinity","width":1,"height":1,"rotation":"-Infinity","z_index":0,"data":{"n":1e400,"p":${precise}}}`,
    });
    assert.equal(post.status, 201, post.text);
    const [row] = await t.sql(`select data::text as data from elements where board_id = 'exact' and id = 'h'`);
    assert.equal(row.data, `{"n": ${huge}, "p": ${precise}}`);
    const read = await t.api("GET", "/rest/v1/elements?board_id=eq.exact&select=x,y,rotation,data", { token: owner.accessToken });
    assert.equal(read.text, `[{"x":"NaN","y":"Infinity","rotation":"-Infinity","data":{"n": ${huge}, "p": ${precise}}}]`);
  });
});

describe("upsert_board_atomic", () => {
  const upsert = (u: User, id: string, elements: unknown[], extra: Record<string, unknown> = {}) => rpc(u.accessToken, "upsert_board_atomic", {
    p_board_id: id, p_board_name: "Up", p_parent_id: null, p_settings: null, p_elements: elements, p_allow_delete_all: false, p_is_template: null, ...extra,
  });

  test("create, save without a version check, refusals", async () => {
    const made = await upsert(owner, "up1", [row("a"), row("b")]);
    assert.deepEqual([made.status, made.text], [200, "1"]);
    assert.deepEqual(await t.sql(`select user_id = $1 as mine, sync_version, is_template from boards where id = 'up1'`, [owner.id]),
      [{ mine: true, sync_version: 1, is_template: false }]);
    const template = await upsert(owner, "up2", [], { p_is_template: true });
    assert.equal(template.status, 200);
    assert.equal((await t.sql(`select is_template from boards where id = 'up2'`))[0].is_template, true);
    await t.sql(`update boards set sync_version = 5 where id = 'up1'`);
    const saved = await upsert(owner, "up1", [row("a", 9)]);
    assert.deepEqual([saved.status, saved.text], [200, "6"]);
    assert.deepEqual((await t.sql(`select id from elements where board_id = 'up1' and deleted_at is null`)).map((e: any) => e.id), ["a"]);

    const refusals: [string, () => Promise<any>, unknown][] = [
      ["a foreign id", () => upsert(owner, "theirs", [row("a")]), denied("theirs")],
      ["an id shared for viewing", async () => {
        await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values ('up1', $1, 'viewer@example.test', 'view')`, [viewer.id]);
        return upsert(viewer, "up1", [row("a")]);
      }, denied("up1")],
      ["a deleted board", async () => {
        await t.sql(`insert into boards (id, user_id, name, deleted_at) values ('updel', $1, 'D', now())`, [owner.id]);
        return upsert(owner, "updel", []);
      }, denied("updel")],
      ["empty elements against live ones", () => upsert(owner, "up1", []),
        { code: "P0001", details: null, hint: "Pass p_allow_delete_all => true to empty a board.", message: "refusing to delete every element of board up1" }],
    ];
    for (const [name, go, body] of refusals) {
      const r = await go();
      assert.equal(r.status, 400, name);
      assert.deepEqual(r.json(), body, name);
    }
    const emptied = await upsert(owner, "up1", [], { p_allow_delete_all: true });
    assert.deepEqual([emptied.status, emptied.text], [200, "7"]);
    assert.equal((await upsert(owner, "up1", [])).status, 200, "empty against no live elements");
  });

  test("every reply shape, byte for byte", async () => {
    const shapes: [string, string][] = [
      ["number", "2"], ["string", '"3"'], ["rowArray", '[{"sync_version":4}]'], ["object", '{"sync_version":5}'],
      ["named", '{"upsert_board_atomic":6}'], ["withCount", '{"elements_written":2,"sync_version":7}'],
      ["emptyArray", "[]"], ["emptyObject", "{}"], ["fraction", "10.5"], ["tooBig", "3000000000"],
      ["nullFirst", "[null,12]"], ["notJson", "sync_version=13"],
    ];
    assert.equal((await upsert(owner, "shape", [row("a"), row("b")])).text, "1");
    for (const [mode, text] of shapes) {
      await t.settings({ upsertReply: mode });
      const r = await upsert(owner, "shape", [row("a"), row("b")]);
      assert.deepEqual([r.status, r.text], [200, text], mode);
    }
    await t.settings({ upsertReply: null });
  });

  test("serverAssignedId keeps a new board under an id of the stand-in's choosing", async () => {
    await t.settings({ serverAssignedId: true });
    const r = await upsert(owner, "mine1", [row("a")]);
    await t.settings({ serverAssignedId: false });
    assert.equal(r.status, 200, r.text);
    const { id, sync_version } = r.json();
    assert.match(id, /^[0-9a-f-]{36}$/);
    assert.equal(sync_version, 1);
    assert.deepEqual(await t.sql(`select id from boards where id in ('mine1', $1)`, [id]), [{ id }]);
    assert.deepEqual(await t.sql(`select id from elements where board_id = $1`, [id]), [{ id: "a" }]);
  });
});

describe("set_board_sort_keys", () => {
  const b62 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const key = (i: number) => `a0${b62[Math.floor(i / 62) % 62]}${b62[i % 62]}V`;

  test("1,000 items applied, 1,001 refused", async () => {
    await t.sql(`insert into boards (id, user_id, name) select 'k' || i, $1, 'K' from generate_series(0, 1000) i`, [owner.id]);
    const items = Array.from({ length: 1000 }, (_, i) => ({ id: `k${i}`, sort_key: key(i) }));
    const r = await rpc(owner.accessToken, "set_board_sort_keys", { p_items: items });
    assert.equal(r.status, 200);
    assert.deepEqual(r.json(), items.map((x) => x.id));
    const over = await rpc(owner.accessToken, "set_board_sort_keys", { p_items: [...items, { id: "k1000", sort_key: "a1" }] });
    assert.equal(over.status, 400);
    assert.equal(over.json().message, "set_board_sort_keys takes at most 1000 items");
    assert.equal((await t.sql(`select sort_key from boards where id = 'k1000'`))[0].sort_key, null);
  });

  test("malformed keys, foreign, deleted and unknown boards are not applied; the reply names exactly the applied ids", async () => {
    await t.sql(`insert into boards (id, user_id, name, deleted_at) values ('sk1', $1, 'A', null), ('sk2', $1, 'B', null), ('skdel', $1, 'D', now())`, [owner.id]);
    const items: unknown[] = [
      { id: "sk1", sort_key: "a0" },
      { id: "sk2", sort_key: "a" }, { id: "sk2", sort_key: "a00" }, { id: "sk2", sort_key: "A" + "0".repeat(26) },
      { id: "sk2", sort_key: "1abc" }, { id: "sk2", sort_key: "a0" + "V".repeat(127) }, { id: "sk2", sort_key: "" },
      { id: "sk2", sort_key: 7 }, { id: 5, sort_key: "a0" }, "sk2",
      { id: "theirs", sort_key: "Zz" }, { id: "skdel", sort_key: "a1" }, { id: "unknown", sort_key: "a1" },
    ];
    const r = await rpc(owner.accessToken, "set_board_sort_keys", { p_items: items });
    assert.deepEqual([r.status, r.json()], [200, ["sk1"]]);
    assert.deepEqual(await t.sql(`select id, sort_key from boards where id in ('sk1', 'sk2', 'skdel', 'theirs') order by id`), [
      { id: "sk1", sort_key: "a0" }, { id: "sk2", sort_key: null }, { id: "skdel", sort_key: null }, { id: "theirs", sort_key: null },
    ]);
    await t.settings({ sortKeysPartial: true });
    const partial = await rpc(owner.accessToken, "set_board_sort_keys", { p_items: [1, 2, 3, 4].map((i) => ({ id: `k${i}`, sort_key: "Zz" })) });
    await t.settings({ sortKeysPartial: false });
    assert.deepEqual(partial.json(), ["k1", "k3"]);
  });
});

describe("snapshots", () => {
  const save = (version: number, elements: unknown[]) => rpc(owner.accessToken, "save_board_atomic", {
    p_board_id: "snap", p_board_name: "Snap", p_parent_id: null, p_settings: {}, p_elements: elements, p_expected_sync_version: version,
  });

  test("a save writes one (of the state before it); listed newest first; expired or unreadable answer []", async () => {
    await t.sql(`insert into boards (id, user_id, name) values ('snap', $1, 'Snap')`, [owner.id]);
    assert.equal((await save(1, [row("a"), { ...row("i"), element_type: "image" }])).status, 200);
    assert.equal((await save(2, [row("a")])).status, 200);
    const list = await rpc(owner.accessToken, "list_board_snapshots", { p_board_id: "snap" });
    assert.equal(list.status, 200);
    const rows = list.json();
    assert.deepEqual(rows.map((s: any) => [s.element_count, s.image_count]), [[2, 1], [0, 0]], "newest first, counts of the state before each save");
    for (const s of rows) {
      assert.deepEqual(Object.keys(s), ["id", "board_id", "created_at", "expires_at", "content_hash", "element_count", "image_count"]);
      assert.match(s.content_hash, /^[0-9a-f]{64}$/);
      assert.match(s.created_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$/);
    }
    const one = (await rpc(owner.accessToken, "get_board_snapshot", { p_snapshot_id: rows[0].id })).json();
    assert.equal(one.length, 1);
    assert.deepEqual(Object.keys(one[0]), ["id", "board_id", "created_at", "expires_at", "payload"]);
    assert.equal(one[0].payload.board.sync_version, 2);
    assert.deepEqual(one[0].payload.elements.map((e: any) => e.id), ["a", "i"]);

    const empty: [string, Promise<any>][] = [
      ["a stranger's get", rpc(stranger.accessToken, "get_board_snapshot", { p_snapshot_id: rows[0].id })],
      ["a stranger's list", rpc(stranger.accessToken, "list_board_snapshots", { p_board_id: "snap" })],
      ["an id that is no uuid", rpc(owner.accessToken, "get_board_snapshot", { p_snapshot_id: "abc123" })],
    ];
    for (const [name, r] of empty) assert.deepEqual([(await r).status, (await r).text], [200, "[]"], name);
    await t.sql(`update board_snapshots set expires_at = now() - interval '1 second' where id = $1`, [rows[0].id]);
    assert.equal((await rpc(owner.accessToken, "get_board_snapshot", { p_snapshot_id: rows[0].id })).text, "[]");
    assert.equal((await rpc(owner.accessToken, "list_board_snapshots", { p_board_id: "snap" })).json().length, 1);
  });

  test("snapshotEvery keeps at most one per board in that time", async () => {
    await t.sql(`insert into boards (id, user_id, name, sync_version) values ('snap', $1, 'Snap', 1) on conflict do nothing`, [owner.id]);
    await t.sql(`delete from board_snapshots where board_id = 'snap'`);
    const [{ sync_version: v }] = await t.sql(`select sync_version from boards where id = 'snap'`);
    await t.settings({ snapshotEvery: 3600 });
    await save(v, []);
    await save(v + 1, []);
    await t.settings({ snapshotEvery: 0 });
    assert.equal((await t.sql(`select count(*)::int as n from board_snapshots where board_id = 'snap'`))[0].n, 1);
  });
});

describe("the legacy variant", () => {
  test("no upsert_board_atomic, no set_board_sort_keys, no is_template, no sort_key; saves still work", async () => {
    const old = await newTenant(undefined, "legacy");
    const u = await old.user("old@example.test");
    await old.sql(`insert into boards (id, user_id, name) values ('ob', $1, 'Old')`, [u.id]);
    const missing: [string, unknown][] = [
      ["upsert_board_atomic", { p_board_id: "n", p_board_name: "N", p_parent_id: null, p_settings: null, p_elements: [], p_allow_delete_all: false, p_is_template: null }],
      ["set_board_sort_keys", { p_items: [] }],
    ];
    for (const [name, body] of missing) {
      const r = await old.api("POST", `/rest/v1/rpc/${name}`, { token: u.accessToken, body });
      assert.equal(r.status, 404, name);
      assert.equal(r.json().code, "PGRST202");
      assert.ok(r.json().message.includes(`public.${name}(`), r.text);
    }
    const columns: [string, () => Promise<any>, number, string][] = [];
    for (const col of ["is_template", "sort_key"]) {
      columns.push([`select ${col}`, () => old.api("GET", `/rest/v1/boards?select=id,${col}`, { token: u.accessToken }), 400, "42703"]);
      columns.push([`a body with ${col}`, () => old.api("PATCH", "/rest/v1/boards?id=eq.ob", { token: u.accessToken, body: { [col]: col === "sort_key" ? "a0" : true } }), 400, "PGRST204"]);
    }
    for (const [name, go, status, code] of columns) {
      const r = await go();
      assert.deepEqual([r.status, r.json().code], [status, code], name);
    }
    const saved = await old.api("POST", "/rest/v1/rpc/save_board_atomic", {
      token: u.accessToken, body: { p_board_id: "ob", p_board_name: "Old", p_parent_id: null, p_settings: {}, p_elements: [row("a")], p_expected_sync_version: 1 },
    });
    assert.deepEqual([saved.status, saved.text], [200, "2"]);
    await old.drop();
  });
});
