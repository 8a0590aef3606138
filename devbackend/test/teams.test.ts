// Team functions over real HTTP: the team and its members, team boards and their trash.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { Res, Tenant, newTenant } from "./helpers.ts";

type User = { id: string; accessToken: string };
let t: Tenant;
let owner: User, admin: User, member: User, member2: User, outsider: User;
let team: string;

before(async () => {
  t = await newTenant();
  owner = await t.user("owner@example.test", "password-1", { displayName: "Olga" });
  admin = await t.user("admin@example.test");
  member = await t.user("member@example.test");
  member2 = await t.user("member2@example.test");
  outsider = await t.user("outsider@example.test");
  [{ id: team }] = await t.sql(`insert into teams (name, owner_id) values ('Studio', $1) returning id`, [owner.id]);
  await t.sql(`insert into team_members (team_id, user_id, role) values ($1, $2, 'owner'), ($1, $3, 'admin'), ($1, $4, 'member'), ($1, $5, 'member')`,
    [team, owner.id, admin.id, member.id, member2.id]);
  await t.sql(`insert into boards (id, user_id, name) values ('ob', $1, 'Owner board'), ('mb', $2, 'Member board'), ('xb', $3, 'Outside')`,
    [owner.id, member.id, outsider.id]);
});

const teamFn = (u: User, body: Record<string, unknown>) => t.api("POST", "/functions/v1/manage-team", { token: u.accessToken, body: { team_id: team, ...body } });
const boardsFn = (u: User, body: Record<string, unknown>) => t.api("POST", "/functions/v1/manage-team-boards", { token: u.accessToken, body: { team_id: team, ...body } });
const codeOf = (r: Res) => [r.status, r.json().code];

describe("manage-team", () => {
  test("get_team: the data shape, for members only", async () => {
    const r = await teamFn(member, { action: "get_team" });
    assert.equal(r.status, 200, r.text);
    const d = r.json().data;
    assert.deepEqual(Object.keys(d), ["team", "members", "pending_invites", "seats"]);
    assert.deepEqual(Object.keys(d.team), ["id", "name", "owner_id", "settings", "storage_used", "storage_limit", "created_at"]);
    assert.deepEqual(Object.keys(d.members[0]), ["user_id", "role", "status", "display_name", "email", "joined_at"]);
    assert.deepEqual(d.members.map((m: any) => m.role).sort(), ["admin", "member", "member", "owner"]);
    assert.deepEqual(d.seats, { used: 4, limit: 10 });
    assert.deepEqual(codeOf(await teamFn(outsider, { action: "get_team" })), [403, "not_team_member"]);
    assert.deepEqual(codeOf(await t.api("POST", "/functions/v1/manage-team", { token: member.accessToken, body: { action: "get_team", team_id: "x" } })), [403, "not_team_member"]);
  });

  test("admins rename and invite; invitations pend; the owner can be neither removed nor demoted", async () => {
    const steps: [string, User, Record<string, unknown>, number, string | null][] = [
      ["a member renames", member, { action: "update_team", name: "Mine" }, 403, "not_team_admin"],
      ["an admin renames", admin, { action: "update_team", name: "  Studio Two  " }, 200, null],
      ["an empty name", admin, { action: "update_team", name: "   " }, 400, "invalid_name"],
      ["a name of 101 characters", admin, { action: "update_team", name: "n".repeat(101) }, 400, "invalid_name"],
      ["a member invites", member, { action: "invite_member", email: "new@example.test" }, 403, "not_team_admin"],
      ["an admin invites", admin, { action: "invite_member", email: "new@example.test" }, 200, null],
      ["the same address again", owner, { action: "invite_member", email: "NEW@example.test" }, 409, "already_invited"],
      ["a member's address", admin, { action: "invite_member", email: "member@example.test" }, 409, "already_member"],
      ["removing the owner", admin, { action: "remove_member", user_id: owner.id }, 403, "cannot_remove_owner"],
      ["demoting the owner", admin, { action: "demote_from_admin", user_id: owner.id }, 403, "cannot_change_owner"],
      ["a member removes another", member, { action: "remove_member", user_id: member2.id }, 403, "not_team_admin"],
      ["removing a non-member", admin, { action: "remove_member", user_id: outsider.id }, 404, "member_not_found"],
      ["promoting a member", admin, { action: "promote_to_admin", user_id: member2.id }, 200, null],
      ["demoting them again", owner, { action: "demote_from_admin", user_id: member2.id }, 200, null],
    ];
    for (const [name, u, body, status, code] of steps) {
      const r = await teamFn(u, body);
      assert.equal(r.status, status, `${name}: ${r.text}`);
      if (code) assert.equal(r.json().code, code, name);
    }
    const d = (await teamFn(member, { action: "get_team" })).json().data;
    assert.equal(d.team.name, "Studio Two");
    assert.deepEqual(d.pending_invites.map((i: any) => [i.email, i.role, i.invited_by]), [["new@example.test", "member", admin.id]]);
    assert.equal(d.members.find((m: any) => m.user_id === member2.id).role, "member");
    assert.equal(d.seats.used, 5, "a pending invitation holds a seat");
  });

  test("an invitation needs a free seat", async () => {
    const [{ id: small }] = await t.sql(`insert into teams (name, owner_id, seat_limit) values ('Small', $1, 2) returning id`, [outsider.id]);
    await t.sql(`insert into team_members (team_id, user_id, role) values ($1, $2, 'owner')`, [small, outsider.id]);
    const invite = (email: string) => t.api("POST", "/functions/v1/manage-team", { token: outsider.accessToken, body: { action: "invite_member", email, team_id: small } });
    assert.equal((await invite("first@example.test")).status, 200);
    const full = await invite("second@example.test");
    assert.deepEqual([full.status, full.json()], [403, { error: "Every seat of this team is taken.", code: "seats_full" }]);
    assert.equal((await t.sql(`select count(*)::int as n from team_invites where team_id = $1`, [small]))[0].n, 1);
  });

  test("an admin removes a member, who then is outside", async () => {
    const extra = await t.user("leaver@example.test");
    await t.sql(`insert into team_members (team_id, user_id) values ($1, $2)`, [team, extra.id]);
    assert.equal((await teamFn(admin, { action: "remove_member", user_id: extra.id })).status, 200);
    assert.deepEqual(codeOf(await teamFn(extra, { action: "get_team" })), [403, "not_team_member"]);
  });
});

describe("manage-team-boards", () => {
  test("add, list, trash by owner or admin, restore, hard delete from the trash only", async () => {
    const steps: [string, User, Record<string, unknown>, number, string | null][] = [
      ["an outsider lists", outsider, { action: "list_team_boards" }, 403, "not_team_member"],
      ["adding another's board", member, { action: "create_team_board", board_id: "ob" }, 403, "not_board_owner"],
      ["adding an own board", member, { action: "create_team_board", board_id: "mb" }, 200, null],
      ["adding it again", member, { action: "create_team_board", board_id: "mb" }, 409, "already_team_board"],
      ["the owner adds its board", owner, { action: "create_team_board", board_id: "ob" }, 200, null],
      ["another member trashes it", member2, { action: "soft_delete_board", board_id: "mb" }, 403, "forbidden"],
      ["its owner trashes it", member, { action: "soft_delete_board", board_id: "mb" }, 200, null],
      ["trashing it again", member, { action: "soft_delete_board", board_id: "mb" }, 409, "already_in_trash"],
      ["a member deletes for good", member, { action: "hard_delete_board", board_id: "mb" }, 403, "not_team_admin"],
      ["an admin restores", admin, { action: "restore_board", board_id: "mb" }, 200, null],
      ["restoring a board in use", admin, { action: "restore_board", board_id: "mb" }, 409, "not_in_trash"],
      ["deleting a board in use for good", admin, { action: "hard_delete_board", board_id: "mb" }, 409, "not_in_trash"],
      ["an admin trashes another's board", admin, { action: "soft_delete_board", board_id: "mb" }, 200, null],
      ["an admin deletes it for good", admin, { action: "hard_delete_board", board_id: "mb" }, 200, null],
      ["a board not of the team", admin, { action: "soft_delete_board", board_id: "xb" }, 404, "not_found"],
    ];
    for (const [name, u, body, status, code] of steps) {
      const r = await boardsFn(u, body);
      assert.equal(r.status, status, `${name}: ${r.text}`);
      if (code) assert.equal(r.json().code, code, name);
      if (name === "another member trashes it") assert.equal(r.json().error, "You can only delete boards you own. Contact a team admin.");
    }
    assert.deepEqual(await t.sql(`select id from boards where id = 'mb'`), [], "gone with its rows");
    const list = (await boardsFn(member2, { action: "list_team_boards" })).json().data;
    assert.deepEqual(list.map((r: any) => r.board_id), ["ob"]);
    assert.deepEqual(Object.keys(list[0]), ["board_id", "team_id", "access_level", "shared_by", "shared_at", "deleted_at", "deleted_by",
      "scheduled_permanent_delete_at", "board"]);
    assert.deepEqual(Object.keys(list[0].board), ["id", "name", "owner_id", "settings", "created_at", "updated_at"]);
    const seen = await t.api("GET", "/rest/v1/boards?select=id&id=eq.ob", { token: member2.accessToken });
    assert.deepEqual(seen.json(), [{ id: "ob" }], "a team board is readable by the team");
  });

  test("team_members rows are readable by members; a user in two teams sees both", async () => {
    const [{ id: second }] = await t.sql(`insert into teams (name, owner_id) values ('Second', $1) returning id`, [outsider.id]);
    await t.sql(`insert into team_members (team_id, user_id) values ($1, $2)`, [second, member2.id]);
    const rows = (await t.api("GET", `/rest/v1/team_members?select=team_id&user_id=eq.${member2.id}`, { token: member2.accessToken })).json();
    assert.deepEqual(rows.map((r: any) => r.team_id).sort(), [team, second].sort());
    assert.deepEqual((await t.api("GET", "/rest/v1/team_members?select=team_id", { token: admin.accessToken })).json().every((r: any) => r.team_id === team), true);
    const invitee = await t.user("invitee@example.test");
    await t.sql(`insert into team_members (team_id, user_id, status) values ($1, $2, 'invited')`, [team, invitee.id]);
    const own = await t.api("GET", `/rest/v1/team_members?select=team_id,status&user_id=eq.${invitee.id}`, { token: invitee.accessToken });
    assert.deepEqual(own.json(), [{ team_id: team, status: "invited" }], "a pending row is its user's to read");
    const active = await t.api("GET", `/rest/v1/team_members?select=team_id&user_id=eq.${invitee.id}&status=eq.active`, { token: invitee.accessToken });
    assert.deepEqual(active.json(), []);
  });
});
