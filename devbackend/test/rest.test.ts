// The REST engine over real HTTP: paging, counts, filters, errors and writes.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { before, describe, test } from "node:test";
import { promisify } from "node:util";
import { Tenant, newTenant } from "./helpers.ts";

const run = promisify(execFile);

let t: Tenant;
let user: { id: string; accessToken: string };

before(async () => {
  t = await newTenant();
  user = await t.user("pager@example.test");
  await t.sql(`insert into boards (id, user_id, name) select 'b' || lpad(i::text, 5, '0'), $1, 'Board ' || i from generate_series(1, 2500) i`, [user.id]);
});

const listing = "/rest/v1/boards?select=id,name,sync_version,updated_at,parent_id,user_id,is_template,sort_key&deleted_at=is.null&order=id";

describe("paging", () => {
  const pages: [string, boolean, number, string, number][] = [
    // range, count asked, status, Content-Range, rows
    ["0-999", true, 206, "0-999/2500", 1000],
    ["1000-1999", false, 200, "1000-1999/*", 1000],
    ["2000-2999", true, 206, "2000-2499/2500", 500],
    ["2500-3499", true, 416, "*/2500", 0],
  ];
  for (const [range, count, status, contentRange, rows] of pages) {
    test(`Range ${range}${count ? " with count" : ""}`, async () => {
      const r = await t.api("GET", listing, {
        token: user.accessToken,
        headers: { "Range-Unit": "items", Range: range, ...(count ? { Prefer: "count=exact" } : {}) },
      });
      assert.equal(r.status, status, r.text);
      assert.equal(r.headers["content-range"], contentRange);
      if (status !== 416) {
        const body = r.json();
        assert.equal(body.length, rows);
        assert.equal(body[0].id, `b${String(Number(range.split("-")[0]) + 1).padStart(5, "0")}`);
      }
    });
  }

  test("at most 1,000 rows per response, for table reads and set-returning procedures", async () => {
    await t.sql(`insert into board_snapshots (board_id, created_at, content_hash, element_count, image_count, payload)
                 select 'b00001', now() - i * interval '1 second', 'h' || i, 0, 0, '{}' from generate_series(1, 1200) i`);
    const snapshots = "/rest/v1/rpc/list_board_snapshots";
    const cases: [string, string, Record<string, string>, number, string | undefined, number][] = [
      // what, path, headers, status, Content-Range, rows
      ["a table read without a range", listing, {}, 200, "0-999/*", 1000],
      ["a table read asking for 5,000", `${listing}&limit=5000`, { Prefer: "count=exact" }, 206, "0-999/2500", 1000],
      ["a table read ranged past the limit", listing, { Range: "500-2999", Prefer: "count=exact" }, 206, "500-1499/2500", 1000],
      ["a procedure without a range", snapshots, {}, 200, "0-999/*", 1000],
      ["a procedure asking for 5,000", `${snapshots}?limit=5000`, { Prefer: "count=exact" }, 206, "0-999/1200", 1000],
      ["a procedure's second page", snapshots, { Range: "1000-1999", Prefer: "count=exact" }, 206, "1000-1199/1200", 200],
    ];
    for (const [what, path, headers, status, contentRange, rows] of cases) {
      const r = path.includes("/rpc/")
        ? await t.api("POST", path, { token: user.accessToken, headers, body: { p_board_id: "b00001" } })
        : await t.api("GET", path, { token: user.accessToken, headers });
      assert.deepEqual([r.status, r.headers["content-range"], r.json().length], [status, contentRange, rows], what);
    }
    // The pages of the procedure follow its own order, each row once.
    const all: string[] = [];
    for (const range of ["0-999", "1000-1999"]) {
      const r = await t.api("POST", snapshots, { token: user.accessToken, headers: { Range: range }, body: { p_board_id: "b00001" } });
      all.push(...r.json().map((x: any) => x.content_hash));
    }
    assert.deepEqual(all, Array.from({ length: 1200 }, (_, i) => `h${i + 1}`));
    await t.sql("delete from board_snapshots");
  });

  test("application/vnd.pgrst.object+json answers one object or 406 PGRST116", async () => {
    const one = { Accept: "application/vnd.pgrst.object+json" };
    const cases: [string, string, string, unknown, number, unknown][] = [
      // what, method, path, body, status, reply (an object, or the rows counted)
      ["one row", "GET", "/rest/v1/boards?select=id,name&id=eq.b00002", undefined, 200, { id: "b00002", name: "Board 2" }],
      ["no row", "GET", "/rest/v1/boards?select=id&id=eq.none", undefined, 406, 0],
      ["many rows", "GET", "/rest/v1/boards?select=id&id=in.(b00001,b00002)", undefined, 406, 2],
      ["a procedure with no row", "POST", "/rest/v1/rpc/list_board_snapshots", { p_board_id: "b00001" }, 406, 0],
      ["a written row", "PATCH", "/rest/v1/boards?id=eq.b00003&select=id,name", { name: "Three" }, 200, { id: "b00003", name: "Three" }],
    ];
    for (const [what, method, path, body, status, want] of cases) {
      const r = await t.api(method, path, { token: user.accessToken, headers: { ...one, ...(method === "PATCH" ? { Prefer: "return=representation" } : {}) }, body });
      assert.equal(r.status, status, `${what}: ${r.text}`);
      if (status === 200) {
        assert.deepEqual(r.json(), want, what);
        assert.match(String(r.headers["content-type"]), /^application\/vnd\.pgrst\.object\+json/, what);
      } else {
        assert.deepEqual(r.json(), { code: "PGRST116", details: `The result contains ${want} rows`, hint: null, message: "Cannot coerce the result to a single JSON object" }, what);
      }
    }
  });

  test("an empty result with a count is */0", async () => {
    const r = await t.api("GET", "/rest/v1/boards?select=id&id=eq.none", { token: user.accessToken, headers: { Prefer: "count=exact", Range: "0-999" } });
    assert.equal(r.status, 200);
    assert.equal(r.headers["content-range"], "*/0");
    assert.equal(r.text, "[]");
  });

  test("pageCap caps the rows of a page and omitContentRange drops the header", async () => {
    await t.fault({ path: "/rest/v1/boards" }, { type: "pageCap", rows: 300 });
    const capped = await t.api("GET", listing, { token: user.accessToken, headers: { Range: "0-999", Prefer: "count=exact" } });
    assert.equal(capped.json().length, 300);
    assert.equal(capped.headers["content-range"], "0-299/2500");
    await t.fault({ path: "/rest/v1/boards" }, { type: "omitContentRange" });
    const bare = await t.api("GET", listing, { token: user.accessToken, headers: { Range: "0-999" } });
    assert.equal(bare.json().length, 1000);
    assert.equal(bare.headers["content-range"], undefined);
  });

  test("ten 1000-row pages in one keep-alive curl", async () => {
    const big = await newTenant();
    const u = await big.user("many@example.test");
    await big.sql(`insert into boards (id, user_id, name) select 'k' || lpad(i::text, 5, '0'), $1, 'Board ' || i from generate_series(1, 10000) i`, [u.id]);
    const args = ["-s", "-o", "/dev/null", "--noproxy", "*", "-w", "%{http_code} %{size_download}\\n"];
    for (let p = 0; p < 10; p++) {
      if (p) args.push("--next", "-s", "-o", "/dev/null", "--noproxy", "*", "-w", "%{http_code} %{size_download}\\n");
      args.push("-H", `apikey: ${big.anonKey}`, "-H", `Authorization: Bearer ${u.accessToken}`, "-H", "Range-Unit: items",
        "-H", `Range: ${p * 1000}-${p * 1000 + 999}`, `${big.url}${listing}`);
    }
    const started = process.hrtime.bigint();
    const { stdout } = await run("curl", args);
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    const lines = stdout.trim().split("\n");
    assert.equal(lines.length, 10);
    for (const l of lines) assert.match(l, /^(200|206) \d{5,}$/);
    console.log(`ten 1000-row pages in one keep-alive curl: ${ms.toFixed(0)} ms`);
    await big.drop();
  });
});

describe("errors", () => {
  const cases: [string, string, string, unknown, number, Record<string, unknown>, string?][] = [
    ["unknown column in select", "GET", "/rest/v1/boards?select=id,nope", undefined, 400,
      { code: "42703", details: null, hint: null, message: "column boards.nope does not exist" }],
    ["unknown column in a filter", "GET", "/rest/v1/boards?nope=eq.1", undefined, 400, { code: "42703" }],
    ["unknown column in a PATCH body", "PATCH", "/rest/v1/boards?id=eq.b00001", { sort_key: "a", nope: 1 }, 400,
      { code: "PGRST204", message: "Could not find the 'nope' column of 'boards' in the schema cache" }],
    ["unknown RPC", "POST", "/rest/v1/rpc/no_such_thing", { p_a: 1 }, 404,
      { code: "PGRST202", message: "Could not find the function public.no_such_thing(p_a) in the schema cache" }],
    ["unknown operator", "GET", "/rest/v1/boards?id=like2.x", undefined, 400, { code: "PGRST100" }],
    ["a value of the wrong type", "GET", "/rest/v1/boards?sync_version=eq.abc", undefined, 400, { code: "22P02" }],
    // Rules of the hosted service: its schema-cache code for a table, strict preferences and
    // aggregates switched off.
    ["unknown table", "GET", "/rest/v1/nothing_here", undefined, 404,
      { code: "PGRST205", details: null, message: "Could not find the table 'public.nothing_here' in the schema cache" }],
    ["an unknown preference under handling=strict", "GET", "/rest/v1/boards?select=id", undefined, 400,
      { code: "PGRST122", message: "Invalid preferences given with handling=strict", details: "Invalid preferences: frobnicate" },
      "handling=strict, count=exact, frobnicate"],
    ["known preferences under handling=strict", "GET", "/rest/v1/boards?select=id&limit=1", undefined, 206, {}, "handling=strict, count=exact, return=minimal"],
    ["select=count()", "GET", "/rest/v1/boards?select=count()", undefined, 400, { code: "PGRST123", message: "Use of aggregate functions is not allowed" }],
    ["a column's aggregate", "GET", "/rest/v1/boards?select=total:sync_version.sum()", undefined, 400, { code: "PGRST123" }],
    ["duplicate keys in one upsert", "POST", "/rest/v1/boards", [{ id: "d1", name: "a", user_id: "" }, { id: "d1", name: "b", user_id: "" }], 400, { code: "21000" }],
  ];
  for (const [name, method, path, body, status, expect, more] of cases) {
    test(name, async () => {
      const b = Array.isArray(body) ? body.map((r) => ({ ...r, user_id: user.id })) : body;
      const r = await t.api(method, path, { token: user.accessToken, body: b, headers: { Prefer: `resolution=merge-duplicates${more ? `, ${more}` : ""}` } });
      assert.equal(r.status, status, r.text);
      const j = r.json();
      for (const [k, v] of Object.entries(expect)) assert.deepEqual(j[k], v, `${k} of ${r.text}`);
      if (expect.code === "PGRST202") assert.match(j.details, /^Searched for the function public\.no_such_thing with parameters p_a/);
    });
  }

  // PostgreSQL reads "...123456 00:00" (the + decoded as a space) as no timestamp at all, so the
  // forgetful client's filter selects no row: the request is refused with 22007, as by PostgREST.
  test("a raw + in a timestamp filter matches nothing; %2B matches", async () => {
    const [row] = await t.sql(`update boards set deleted_at = '2026-05-01T10:00:00.123456+00:00' where id = 'b00007' returning to_json(deleted_at) #>> '{}' as stamp`);
    assert.equal(row.stamp, "2026-05-01T10:00:00.123456+00:00");
    const raw = await t.api("GET", `/rest/v1/boards?select=id&deleted_at=eq.${row.stamp}`, { token: user.accessToken });
    const encoded = await t.api("GET", `/rest/v1/boards?select=id&deleted_at=eq.${row.stamp.replace("+", "%2B")}`, { token: user.accessToken });
    assert.deepEqual([raw.status, raw.json().code], [400, "22007"]);
    assert.deepEqual([encoded.status, encoded.json()], [200, [{ id: "b00007" }]]);
    await t.sql(`update boards set deleted_at = null where id = 'b00007'`);
  });
});

describe("writes", () => {
  test("upsert with merge-duplicates, PATCH with representation and minimal, DELETE", async () => {
    const created = await t.api("POST", "/rest/v1/boards", {
      token: user.accessToken,
      headers: { Prefer: "resolution=merge-duplicates,return=representation" },
      body: { id: "w1", name: "First", user_id: user.id, pan_x: 3 },
    });
    assert.equal(created.status, 201);
    assert.equal(created.json()[0].pan_x, 3);
    const again = await t.api("POST", "/rest/v1/boards", {
      token: user.accessToken,
      headers: { Prefer: "resolution=merge-duplicates,return=representation" },
      body: { id: "w1", name: "Second", user_id: user.id, pan_x: 4 },
    });
    assert.deepEqual([again.status, again.json()[0].name, again.json()[0].pan_x], [201, "Second", 4]);
    const patched = await t.api("PATCH", "/rest/v1/boards?id=eq.w1&select=id,zoom", {
      token: user.accessToken, headers: { Prefer: "return=representation" }, body: { zoom: 1.5 },
    });
    assert.deepEqual([patched.status, patched.json()], [200, [{ id: "w1", zoom: 1.5 }]]);
    const none = await t.api("PATCH", "/rest/v1/boards?id=eq.missing", { token: user.accessToken, headers: { Prefer: "return=minimal" }, body: { deleted_at: "2026-01-01T00:00:00Z" } });
    assert.equal(none.status, 204, "a PATCH that matched nothing is still 204");
    const empty = await t.api("PATCH", "/rest/v1/boards?id=eq.w1", { token: user.accessToken, body: {} });
    assert.equal(empty.status, 204);
    const gone = await t.api("DELETE", "/rest/v1/boards?id=eq.w1", { token: user.accessToken });
    assert.equal(gone.status, 204);
    assert.equal((await t.sql(`select count(*)::int as n from boards where id = 'w1'`))[0].n, 0);
  });

  test("embedding follows foreign keys, or= and in. filters", async () => {
    const r = await t.api("GET", "/rest/v1/boards?select=id,user_profiles(email)&or=(id.eq.b00001,id.in.(b00002,b00003))&order=id.desc", { token: user.accessToken });
    assert.equal(r.status, 200, r.text);
    assert.deepEqual(r.json(), ["b00003", "b00002", "b00001"].map((id) => ({ id, user_profiles: { email: "pager@example.test" } })));
  });
});

test("an insert naming a row the caller may not see answers as row security refuses it, not with the key's constraint", async () => {
  const owner = await t.user("keyowner@example.test");
  const stranger = await t.user("stranger@example.test");
  const viewer = await t.user("keyviewer@example.test");
  await t.sql(`insert into boards (id, user_id, name) values ('kb', $1, 'Kept')`, [owner.id]);
  await t.sql(`insert into elements (board_id, id, user_id, element_type) values ('kb', 'ke', $1, 'note')`, [owner.id]);
  await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values ('kb', $1, 'keyviewer@example.test', 'view')`, [viewer.id]);
  const hidden = { code: "42501", details: null, hint: null, message: 'new row violates row-level security policy for table "boards"' };
  const cases: [string, string, unknown, Record<string, string>, number, unknown][] = [
    // who, path, body, headers, status, reply (null: only the status is compared)
    ["a stranger, the owner's board id", "/rest/v1/boards", { id: "kb", user_id: stranger.id, name: "Mine" }, {}, 403, hidden],
    ["a stranger, asking for the row back", "/rest/v1/boards", { id: "kb", user_id: stranger.id, name: "Mine" }, { Prefer: "return=representation" }, 403, hidden],
    ["a stranger, a batch with the id", "/rest/v1/boards", [{ id: "kfresh", user_id: stranger.id, name: "New" }, { id: "kb", user_id: stranger.id, name: "Mine" }], {}, 403, hidden],
    ["a stranger, the owner's element key", "/rest/v1/elements", { board_id: "kb", id: "ke", user_id: stranger.id, element_type: "note" }, {}, 403, null],
    ["the viewer, who sees the board", "/rest/v1/boards", { id: "kb", user_id: viewer.id, name: "Mine" }, {}, 409, null],
    ["the owner, own board again", "/rest/v1/boards", { id: "kb", user_id: owner.id, name: "Again" }, {}, 409, null],
    ["a stranger, an id nobody has", "/rest/v1/boards", { id: "kfresh2", user_id: stranger.id, name: "New" }, {}, 201, null],
  ];
  const tokens: Record<string, string> = { stranger: stranger.accessToken, viewer: viewer.accessToken, owner: owner.accessToken };
  for (const [who, path, body, headers, status, reply] of cases) {
    const token = who.startsWith("the viewer") ? tokens.viewer : who.startsWith("the owner") ? tokens.owner : tokens.stranger;
    const r = await t.api("POST", path, { token, body, headers });
    assert.equal(r.status, status, `${who}: ${r.text}`);
    if (status === 403) assert.doesNotMatch(r.text, /pkey|already exists|Key \(/, who);
    if (reply) assert.deepEqual(r.json(), reply, who);
  }
  assert.deepEqual(await t.sql("select user_id::text as u, name from boards where id = 'kb'"), [{ u: owner.id, name: "Kept" }]);
  assert.deepEqual(await t.sql("select count(*)::int as n from boards where id = 'kfresh'"), [{ n: 0 }], "the batch is undone whole");
});
