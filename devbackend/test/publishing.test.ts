// publish-board, the public page and the publication procedures, over real HTTP.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { Res, Tenant, call, newTenant } from "./helpers.ts";

type User = { id: string; accessToken: string };
let t: Tenant;
let owner: User, admin: User, member: User, member2: User, outsider: User;
let team: string;

before(async () => {
  t = await newTenant();
  owner = await t.user("owner@example.test");
  admin = await t.user("admin@example.test");
  member = await t.user("member@example.test", "password-1", { displayName: "Mia" });
  member2 = await t.user("member2@example.test");
  outsider = await t.user("outsider@example.test");
  [{ id: team }] = await t.sql(`insert into teams (name, owner_id) values ('Studio', $1) returning id`, [owner.id]);
  await t.sql(`insert into team_members (team_id, user_id, role) values ($1, $2, 'owner'), ($1, $3, 'admin'), ($1, $4, 'member'), ($1, $5, 'member')`,
    [team, owner.id, admin.id, member.id, member2.id]);
  await t.sql(`insert into boards (id, user_id, name) values ('pb', $1, 'Mood <i>one</i>'), ('pb2', $1, 'Two'), ('nt', $1, 'No team'), ('big', $1, 'Big')`, [member.id]);
  await t.sql(`insert into team_boards (board_id, team_id, shared_by) select b, $1, $2 from unnest(array['pb', 'pb2', 'big']) b`, [team, member.id]);
  await t.sql(`insert into elements (board_id, id, user_id, element_type, z_index, data) values
    ('pb', 'n1', $1, 'note', 1, '{"text":"<script>alert(1)</script> & hi"}'),
    ('pb', 'i1', $1, 'image', 2, jsonb_build_object('src', $2::text || '/pb/a.png'))`, [member.id, member.id]);
  await t.sql(`insert into images (board_id, user_id, storage_path, publication_medium_path, publication_large_path) values
    ('pb', $1, $2::text || '/pb/a.png', $2::text || '/pb/a-m.webp', $2::text || '/pb/a-l.webp')`, [member.id, member.id]);
  for (const k of ["a-m.webp", "a-l.webp"]) {
    await t.control("POST", "/objects", { key: `${member.id}/pb/${k}`, bodyBase64: Buffer.from("RIFF0000WEBP").toString("base64"), contentType: "image/webp" });
  }
  await t.sql(`insert into elements (board_id, id, user_id, element_type) select 'big', 'i' || g, $1, 'image' from generate_series(1, 501) g`, [member.id]);
});

const publish = (u: User, body: Record<string, unknown>) => t.api("POST", "/functions/v1/publish-board", { token: u.accessToken, body });
const page = (slug: string) => call("GET", `${t.url}/b/${slug}`, {}, undefined, `${t.id}.pub.standin.localhost:${new URL(t.url).port}`);
const rpc = (u: User, name: string, body: unknown) => t.api("POST", `/rest/v1/rpc/${name}`, { token: u.accessToken, body });

function expect(r: Res, status: number, code: string | null, name: string) {
  assert.equal(r.status, status, `${name}: ${r.text}`);
  if (code) assert.equal(r.json().code, code, name);
}

describe("publish-board and the public page", () => {
  test("publish, the copy, regenerate, rename, retire, quota, suspension, unpublish", async () => {
    const refusals: [string, User, Record<string, unknown>, number, string][] = [
      ["a board the caller cannot read", outsider, { action: "publish", board_id: "pb", slug: "mood" }, 404, "BOARD_NOT_FOUND"],
      ["a board in no team", member, { action: "publish", board_id: "nt", slug: "mood" }, 400, "PUBLISH_BOARD_HAS_NO_TEAM"],
      ["an invalid slug", member, { action: "publish", board_id: "pb", slug: "Mood" }, 400, "PUBLISH_SLUG_INVALID"],
      ["a slug with an edge hyphen", member, { action: "publish", board_id: "pb", slug: "-mood" }, 400, "PUBLISH_SLUG_INVALID"],
      ["a reserved slug", member, { action: "publish", board_id: "pb", slug: "admin" }, 400, "PUBLISH_SLUG_RESERVED"],
      ["a member who neither owns it nor administers the team", member2, { action: "publish", board_id: "pb", slug: "mood" }, 403, "PUBLISH_NOT_ALLOWED"],
      ["rename before publishing", member, { action: "rename", board_id: "pb", slug: "mood" }, 404, "PUBLICATION_NOT_FOUND"],
    ];
    for (const [name, u, body, status, code] of refusals) expect(await publish(u, body), status, code, name);

    const made = await publish(member, { action: "publish", board_id: "pb", slug: "mood" });
    assert.deepEqual([made.status, made.json()], [200, { slug: "mood", status: "published" }]);
    const html = await page("mood");
    assert.equal(html.status, 200);
    assert.match(String(html.headers["content-type"]), /^text\/html/);
    assert.ok(html.text.includes("&lt;script&gt;alert(1)&lt;/script&gt; &amp; hi") && !html.text.includes("<script>"), html.text);
    assert.ok(html.text.includes("<title>Mood &lt;i&gt;one&lt;/i&gt;</title>"));
    assert.match(html.text, /<img src="http:\/\/[a-z0-9]+\.s3\.standin\.localhost:\d+\/public\/[0-9a-f-]{36}\.webp\?X-Amz-/);
    assert.ok(!html.text.includes(member.id) && !html.text.includes("@example.test"), "no user id or address");
    const copy = (await page("mood.json")).json();
    assert.deepEqual(copy.elements.map((e: any) => [e.id, e.texts]), [["n1", ["<script>alert(1)</script> & hi"]], ["i1", []]]);
    assert.match(copy.elements[1].image.large, /^public\/[0-9a-f-]{36}\.webp$/);
    assert.ok(!JSON.stringify(copy).includes(member.id));

    await t.sql(`update elements set data = '{"text":"changed"}' where board_id = 'pb' and id = 'n1'`);
    assert.ok(!(await page("mood")).text.includes("changed"), "the page serves the copy of publish time");
    assert.deepEqual((await publish(member, { action: "regenerate", board_id: "pb" })).json(), { slug: "mood", status: "published", unchanged: false });
    assert.ok((await page("mood")).text.includes("changed"));
    assert.deepEqual((await publish(admin, { action: "regenerate", board_id: "pb" })).json(), { slug: "mood", status: "published", unchanged: true });

    expect(await publish(member, { action: "publish", board_id: "pb2", slug: "mood" }), 409, "PUBLISH_SLUG_TAKEN", "a slug in use");
    assert.deepEqual((await publish(member, { action: "rename", board_id: "pb", slug: "mood-two" })).json(),
      { slug: "mood-two", status: "published", old_address_still_live: true });
    const moved = await page("mood");
    assert.deepEqual([moved.status, moved.headers.location], [301, "/b/mood-two"]);
    expect(await publish(member, { action: "publish", board_id: "pb2", slug: "mood" }), 409, "PUBLISH_SLUG_TAKEN", "an old slug still live");
    await t.sql(`update publications set previous_slug_live_until = now() - interval '1 second' where board_id = 'pb'`);
    assert.equal((await page("mood")).status, 404, "the old address ends");
    expect(await publish(member, { action: "publish", board_id: "pb2", slug: "mood" }), 409, "PUBLISH_SLUG_RETIRED", "a slug retired in the last 30 days");

    await t.sql(`insert into publication_quotas (team_id, quota, seats) values ($1, 1, 4)`, [team]);
    const full = await publish(member, { action: "publish", board_id: "pb2", slug: "two" });
    assert.equal(full.status, 403);
    assert.deepEqual([full.json().code, full.json().used, full.json().quota, full.json().seats], ["PUBLISH_QUOTA_FULL", 1, 1, 4]);
    await t.sql(`update publication_quotas set quota = 10 where team_id = $1`, [team]);
    const big = await publish(member, { action: "publish", board_id: "big", slug: "big-one" });
    assert.deepEqual([big.status, big.json().code, big.json().cap], [413, "PUBLICATION_TOO_LARGE", "images"]);

    await t.sql(`update publications set status = 'suspended' where board_id = 'pb'`);
    expect(await publish(member, { action: "regenerate", board_id: "pb" }), 403, "PUBLICATION_SUSPENDED", "a suspended publication");
    assert.equal((await page("mood-two")).status, 451);
    await t.sql(`update publications set status = 'published' where board_id = 'pb'`);
    assert.deepEqual((await publish(member, { action: "unpublish", board_id: "pb" })).json(), { slug: "mood-two", status: "unpublished" });
    assert.equal((await page("mood-two")).status, 404);
    expect(await publish(member, { action: "regenerate", board_id: "pb" }), 404, "PUBLICATION_NOT_FOUND", "regenerate after unpublish");
  });
});

describe("publication procedures", () => {
  test("rows for members; not_team_member with hint and errcode 42501; BOARD_NOT_FOUND", async () => {
    assert.equal((await publish(admin, { action: "publish", board_id: "pb2", slug: "second" })).status, 200);
    const keys = ["board_id", "board_name", "publisher_name", "publisher_email", "team_id", "team_name", "slug", "status", "published_at", "updated_at"];
    const teamRows = (await rpc(member2, "list_team_publications", { p_team_id: team })).json();
    assert.deepEqual(teamRows.map((r: any) => Object.keys(r)), [keys]);
    assert.deepEqual([teamRows[0].board_id, teamRows[0].slug, teamRows[0].team_name], ["pb2", "second", "Studio"]);
    assert.deepEqual((await rpc(admin, "list_my_publications", {})).json().map((r: any) => r.slug), ["second"]);
    assert.deepEqual((await rpc(member, "list_my_publications", {})).json(), []);
    assert.deepEqual((await rpc(member, "team_publication_usage", { p_team_id: team })).json(), [{ used: 1, quota: 10, seats: 4, entitled: true }]);
    const state = (await rpc(member, "board_publish_state", { p_board_id: "pb2" })).json();
    assert.deepEqual(Object.keys(state[0]), ["team_id", "team_name", "is_team_admin", "entitled", "used", "quota", "seats", "slug", "status", "published_at", "updated_at"]);
    assert.deepEqual([state[0].team_id, state[0].is_team_admin, state[0].slug, state[0].status], [team, false, "second", "published"]);
    assert.equal((await rpc(admin, "board_publish_state", { p_board_id: "pb2" })).json()[0].is_team_admin, true);
    for (const [name, body] of [["list_team_publications", { p_team_id: team }], ["team_publication_usage", { p_team_id: team }]] as const) {
      const r = await rpc(outsider, name, body);
      assert.deepEqual([r.status, r.json()], [403, { code: "42501", details: null, hint: "You are not a member of this team.", message: "not_team_member" }], name);
    }
    const teamless = (await rpc(member, "board_publish_state", { p_board_id: "nt" })).json()[0];
    assert.deepEqual([teamless.team_id, teamless.is_team_admin, teamless.entitled, teamless.used, teamless.quota, teamless.slug], [null, false, false, 0, null, null]);
    const none = await rpc(outsider, "board_publish_state", { p_board_id: "pb2" });
    assert.deepEqual([none.json().code, none.json().message], ["P0002", "BOARD_NOT_FOUND"]);
  });
});

describe("rename without keeping the old address", () => {
  test("the old slug stops at once and the reply says so", async () => {
    await t.settings({ renameKeepsOldSlug: false });
    try {
      assert.deepEqual((await publish(admin, { action: "rename", board_id: "pb2", slug: "second-b" })).json(),
        { slug: "second-b", status: "published", old_address_still_live: false });
      assert.equal((await page("second")).status, 404);
      assert.equal((await page("second-b")).status, 200);
    } finally {
      await t.settings({ renameKeepsOldSlug: true });
    }
  });
});
