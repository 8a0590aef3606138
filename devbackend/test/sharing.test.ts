// Named shares, share links and the opening of a link, over real HTTP.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { Res, Tenant, newTenant } from "./helpers.ts";

type User = { id: string; accessToken: string };
let t: Tenant;
let owner: User, editor: User, viewer: User, stranger: User;

before(async () => {
  t = await newTenant();
  owner = await t.user("owner@example.test", "password-1", { displayName: "Owner" });
  editor = await t.user("editor@example.test", "password-1", { displayName: "Ed" });
  viewer = await t.user("viewer@example.test");
  stranger = await t.user("stranger@example.test");
  await t.sql(`insert into boards (id, user_id, name) values ('b1', $1, 'Shared <b>board</b>')`, [owner.id]);
  await t.sql(`insert into elements (board_id, id, user_id, element_type, data) values ('b1', 'n1', $1, 'note', '{"text":"hi"}')`, [owner.id]);
  await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values
    ('b1', $1, 'editor@example.test', 'edit'), ('b1', $2, 'viewer@example.test', 'view')`, [editor.id, viewer.id]);
});

const fn = (u: User | null, name: string, body: Record<string, unknown>) =>
  t.api("POST", `/functions/v1/${name}`, { ...(u ? { token: u.accessToken } : {}), body });
const shares = (u: User, body: Record<string, unknown>) => fn(u, "manage-board-shares", body);

describe("manage-board-shares", () => {
  test("only the owner lists, creates, updates and deletes", async () => {
    const [{ id: shareId }] = await t.sql(`select id from board_shares where shared_with_email = 'viewer@example.test'`);
    const actions: [string, Record<string, unknown>][] = [
      ["list", { action: "list", board_id: "b1" }],
      ["create", { access_level: "view", action: "create", board_id: "b1", email: "someone@example.test" }],
      ["update", { access_level: "edit", action: "update", share_id: shareId }],
      ["delete", { action: "delete", share_id: shareId }],
    ];
    for (const [name, body] of actions) {
      for (const [who, u] of [["edit recipient", editor], ["view recipient", viewer], ["stranger", stranger]] as const) {
        const r = await shares(u, body);
        const want = name === "list" || name === "create" ? [403, "forbidden"] : [404, "not_found"];
        assert.deepEqual([r.status, r.json().code], want, `${name} by the ${who}`);
      }
    }
    const list = await shares(owner, { action: "list", board_id: "b1" });
    assert.equal(list.status, 200);
    assert.equal(list.json().success, true);
    assert.deepEqual(list.json().data.map((s: any) => Object.keys(s)),
      [0, 1].map(() => ["id", "board_id", "shared_with_id", "shared_with_email", "shared_with_name", "access_level", "created_at"]));
    const up = await shares(owner, { access_level: "edit", action: "update", share_id: shareId });
    assert.deepEqual([up.status, up.json().data.access_level], [200, "edit"]);
    const del = await shares(owner, { action: "delete", share_id: shareId });
    assert.equal(del.status, 200);
    assert.equal((await t.sql(`select count(*)::int as n from board_shares where id = $1`, [shareId]))[0].n, 0);
  });

  test("create: an existing account, an address without one refused, and refusals", async () => {
    const known = await shares(owner, { access_level: "edit", action: "create", board_id: "b1", email: "  stranger@example.test " });
    assert.equal(known.status, 200, known.text);
    assert.deepEqual([known.json().data.shared_with_id, known.json().data.shared_with_email], [stranger.id, "stranger@example.test"]);
    const unknown = await shares(owner, { access_level: "view", action: "create", board_id: "b1", email: "Later@Example.test" });
    assert.deepEqual([unknown.status, unknown.json()], [404, { error: "User not found", code: "user_not_found" }]);
    assert.deepEqual(await t.sql(`select count(*)::int as n from board_shares where lower(shared_with_email) = 'later@example.test'`), [{ n: 0 }]);
    const later = await t.user("later@example.test", "password-1", { displayName: "Later" });
    const signedUp = await shares(owner, { access_level: "view", action: "create", board_id: "b1", email: "Later@Example.test" });
    assert.deepEqual([signedUp.json().data.shared_with_id, signedUp.json().data.shared_with_name], [later.id, "Later"]);
    const mine = await t.api("GET", "/rest/v1/board_shares?select=id,board_id,access_level,created_at,boards(name,user_id,user_profiles(display_name,email))&order=created_at.desc",
      { token: later.accessToken });
    assert.deepEqual(mine.json().map((s: any) => [s.board_id, s.boards.user_profiles.display_name]), [["b1", "Owner"]]);
    const outgoing = await t.api("GET", "/rest/v1/board_shares?select=id", { token: owner.accessToken });
    assert.ok(outgoing.json().length >= 3, "the owner's unfiltered query also returns its outgoing shares");

    const refusals: [string, Record<string, unknown>, number, string][] = [
      ["the same address again", { access_level: "view", email: "LATER@example.test" }, 409, "already_shared"],
      ["the owner's own address", { access_level: "view", email: "owner@example.test" }, 400, "cannot_share_with_self"],
      ["an access level admin", { access_level: "admin", email: "x@example.test" }, 400, "invalid_access_level"],
      ["an address without @", { access_level: "view", email: "nobody" }, 400, "invalid_email"],
      ["an unknown action", { action: "grant" }, 400, "invalid_action"],
    ];
    for (const [name, body, status, code] of refusals) {
      const r = await shares(owner, { action: "create", board_id: "b1", ...body });
      assert.deepEqual([r.status, r.json().code], [status, code], name);
    }
  });
});

describe("share links", () => {
  const create = (u: User, extra: Record<string, unknown>) => fn(u, "create-share-link", { access_level: "view", board_id: "b1", ...extra });

  test("create-share-link: defaults and refusals", async () => {
    const r = await create(owner, {});
    assert.equal(r.status, 200, r.text);
    const link = r.json();
    assert.deepEqual(Object.keys(link), ["id", "token", "url", "access_level", "expires_at", "max_uses", "created_at"]);
    assert.match(link.token, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(link.url, `https://app.standin.localhost/shared/${link.token}`);
    assert.equal(link.max_uses, null);
    const days = (Date.parse(link.expires_at) - Date.parse(link.created_at)) / 86400_000;
    assert.ok(Math.abs(days - 7) < 0.01, `${days} days`);
    assert.match(link.expires_at, /\+00:00$/);
    const refusals: [string, User, Record<string, unknown>, number, string][] = [
      ["a level other than view or edit", owner, { access_level: "owner" }, 400, "invalid_access_level"],
      ["59 seconds", owner, { expires_in_seconds: 59 }, 400, "invalid_expiry"],
      ["30 days and a second", owner, { expires_in_seconds: 30 * 86400 + 1 }, 400, "invalid_expiry"],
      ["max_uses 0", owner, { max_uses: 0 }, 400, "invalid_max_uses"],
      ["an edit recipient", editor, {}, 403, "forbidden"],
      ["a stranger", stranger, {}, 403, "forbidden"],
    ];
    for (const [name, u, extra, status, code] of refusals) {
      const x = await create(u, extra);
      assert.deepEqual([x.status, x.json().code], [status, code], name);
    }
    assert.equal((await create(owner, { expires_in_seconds: 60 })).status, 200);
    assert.equal((await create(owner, { expires_in_seconds: 30 * 86400 })).status, 200);
  });

  test("open-share-link: password, use limit, expiry and deletion", async () => {
    const link = (await create(owner, { access_level: "edit", max_uses: 2, password: "open sesame" })).json();
    const open = (body: Record<string, unknown>, u: User | null = null) => fn(u, "open-share-link", { token: link.token, ...body });
    const steps: [string, () => Promise<Res>, number, string | null][] = [
      ["no password", () => open({}), 401, "PASSWORD_REQUIRED"],
      ["a wrong password", () => open({ password: "open" }), 401, "INVALID_PASSWORD"],
      ["the right password, no bearer", () => open({ password: "open sesame" }), 200, null],
      ["the right password, a user's bearer", () => open({ password: "open sesame" }, stranger), 200, null],
      ["past max_uses", () => open({ password: "open sesame" }), 410, "LINK_EXHAUSTED"],
      ["an unknown token", () => fn(null, "open-share-link", { token: "x".repeat(43) }), 404, "LINK_NOT_FOUND"],
    ];
    for (const [name, go, status, code] of steps) {
      const r = await go();
      assert.equal(r.status, status, `${name}: ${r.text}`);
      if (code) assert.equal(r.json().code, code, name);
      else {
        const doc = r.json();
        assert.deepEqual([doc.board.id, doc.board.name, doc.access_level, doc.elements.map((e: any) => e.id)], ["b1", "Shared <b>board</b>", "edit", ["n1"]]);
        assert.ok(!JSON.stringify(doc).includes(owner.id), "no owner id");
      }
    }
    assert.equal((await t.sql(`select use_count from share_links where id = $1`, [link.id]))[0].use_count, 2);

    const short = (await create(owner, { expires_in_seconds: 60 })).json();
    assert.equal((await fn(null, "open-share-link", { token: short.token })).status, 200);
    await t.control("POST", "/clock", { offsetSeconds: 61 });
    const late = await fn(null, "open-share-link", { token: short.token });
    await t.control("POST", "/clock", { offsetSeconds: 0 });
    assert.deepEqual([late.status, late.json().code], [410, "LINK_EXPIRED"]);
    assert.equal((await t.api("DELETE", `/rest/v1/share_links?id=eq.${short.id}`, { token: owner.accessToken })).status, 204);
    const gone = await fn(null, "open-share-link", { token: short.token });
    assert.deepEqual([gone.status, gone.json().code], [404, "LINK_NOT_FOUND"]);
  });

  test("share_links are listed and deleted by the board's owner only", async () => {
    const link = (await create(owner, { password: "pw" })).json();
    const path = "/rest/v1/share_links?board_id=eq.b1&select=*&order=created_at.desc";
    const mine = await t.api("GET", path, { token: owner.accessToken });
    const row = mine.json().find((l: any) => l.id === link.id);
    assert.equal(row.has_password, true);
    assert.match(row.password_hash, /^\$2[abxy]?\$/, "a bcrypt hash, never the password");
    for (const u of [editor, viewer, stranger]) {
      assert.equal((await t.api("GET", path, { token: u.accessToken })).text, "[]");
      assert.equal((await t.api("DELETE", `/rest/v1/share_links?id=eq.${link.id}`, { token: u.accessToken })).status, 204);
    }
    assert.equal((await t.sql(`select count(*)::int as n from share_links where id = $1`, [link.id]))[0].n, 1, "nothing removed by others");
    const posted = await t.api("POST", "/rest/v1/share_links", { token: owner.accessToken, body: { board_id: "b1", token: "t", access_level: "view", expires_at: new Date().toISOString(), created_by: owner.id } });
    assert.equal(posted.status, 403, "links are made only by create-share-link");
    assert.equal((await t.api("DELETE", `/rest/v1/share_links?id=eq.${link.id}`, { token: owner.accessToken })).status, 204);
    assert.equal((await t.sql(`select count(*)::int as n from share_links where id = $1`, [link.id]))[0].n, 0);
  });
});
