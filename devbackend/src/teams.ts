// Team functions: manage-team (the team and its members) and manage-team-boards (the boards the
// team shares, its trash). The caller's membership and role are read first; the service writes as
// the table owner only after those checks.
import { functions, fnError } from "./functions.ts";
import type { FunctionCall } from "./functions.ts";
import { Reply, json } from "./reply.ts";
import type { Tenant } from "./tenants.ts";

const ok = (message: string, data: unknown) => json(200, { success: true, message, data });
const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const trashDays = 30;

interface Membership {
  team_id: string;
  role: "owner" | "admin" | "member";
}

// The caller's active membership of the team, or the refusal.
async function member(call: FunctionCall): Promise<Membership | Reply> {
  const id = call.input.team_id;
  const refuse = fnError(403, "You are not a member of this team.", "not_team_member");
  if (typeof id !== "string" || !uuid.test(id)) return refuse;
  const m = (await call.tenant.pool.query<Membership>(
    "select team_id, role from public.team_members where team_id = $1 and user_id = $2 and status = 'active'", [id, String(call.claims.sub)])).rows[0];
  return m ?? refuse;
}

const isAdmin = (m: Membership) => m.role === "owner" || m.role === "admin";
const notAdmin = () => fnError(403, "Only team admins can do this.", "not_team_admin");

async function teamData(t: Tenant, teamId: string): Promise<unknown> {
  return (await t.pool.query<{ d: unknown }>(
    `select json_build_object(
       'team', (select json_build_object('id', x.id, 'name', x.name, 'owner_id', x.owner_id, 'settings', x.settings,
                'storage_used', x.storage_used, 'storage_limit', x.storage_limit, 'created_at', x.created_at) from public.teams x where x.id = $1),
       'members', coalesce((select json_agg(json_build_object('user_id', m.user_id, 'role', m.role, 'status', m.status,
                'display_name', p.display_name, 'email', p.email, 'joined_at', m.joined_at) order by m.joined_at, m.user_id)
                from public.team_members m join public.user_profiles p on p.id = m.user_id where m.team_id = $1), '[]'),
       'pending_invites', coalesce((select json_agg(json_build_object('id', i.id, 'email', i.email, 'role', i.role,
                'invited_by', i.invited_by, 'created_at', i.created_at) order by i.created_at, i.id)
                from public.team_invites i where i.team_id = $1), '[]'),
       'seats', (select json_build_object('used', (select count(*) from public.team_members m where m.team_id = $1)
                + (select count(*) from public.team_invites i where i.team_id = $1), 'limit', x.seat_limit) from public.teams x where x.id = $1)
     ) as d`, [teamId])).rows[0].d;
}

// The target member named by user_id (not the caller's own row when `others` is set).
async function target(call: FunctionCall, m: Membership): Promise<Membership & { user_id: string } | Reply> {
  const id = call.input.user_id;
  const row = typeof id === "string" && uuid.test(id)
    ? (await call.tenant.pool.query<Membership & { user_id: string }>("select team_id, user_id, role from public.team_members where team_id = $1 and user_id = $2", [m.team_id, id])).rows[0]
    : undefined;
  return row ?? fnError(404, "That user is not a member of this team.", "member_not_found");
}

functions.set("manage-team", async (call) => {
  const t = call.tenant;
  const m = await member(call);
  if ("status" in m) return m;
  const { action } = call.input;
  switch (action) {
    case "get_team":
      return ok("Team loaded", await teamData(t, m.team_id));
    case "update_team": {
      if (!isAdmin(m)) return notAdmin();
      const name = typeof call.input.name === "string" ? call.input.name.trim() : "";
      if (name.length < 1 || name.length > 100) return fnError(400, "The team name must be 1 to 100 characters.", "invalid_name");
      await t.pool.query("update public.teams set name = $2 where id = $1", [m.team_id, name]);
      return ok("Team renamed", await teamData(t, m.team_id));
    }
    case "invite_member": {
      if (!isAdmin(m)) return notAdmin();
      const email = typeof call.input.email === "string" ? call.input.email.trim() : "";
      if (!email.includes("@") || Buffer.byteLength(email) > 254) return fnError(400, "Invalid email address", "invalid_email");
      const already = await t.pool.query(
        "select 1 from public.team_members m join public.user_profiles p on p.id = m.user_id where m.team_id = $1 and lower(p.email) = lower($2)", [m.team_id, email]);
      if (already.rowCount) return fnError(409, "That person is already a member of this team.", "already_member");
      const seats = (await t.pool.query<{ taken: number; seat_limit: number }>(
        `select (select count(*)::int from public.team_members m where m.team_id = $1) + (select count(*)::int from public.team_invites i where i.team_id = $1) as taken,
           x.seat_limit from public.teams x where x.id = $1`, [m.team_id])).rows[0];
      if (seats.taken >= seats.seat_limit) return fnError(403, "Every seat of this team is taken.", "seats_full");
      // An invitation waits (pending) until its address accepts it.
      const r = await t.pool.query<{ i: unknown }>(
        `insert into public.team_invites (team_id, email, invited_by) values ($1, $2, $3) on conflict do nothing
         returning json_build_object('id', id, 'email', email, 'role', role, 'invited_by', invited_by, 'created_at', created_at) as i`,
        [m.team_id, email, String(call.claims.sub)]);
      if (!r.rowCount) return fnError(409, "That address has already been invited.", "already_invited");
      return ok("Invitation sent", r.rows[0].i);
    }
    case "remove_member":
    case "promote_to_admin":
    case "demote_from_admin": {
      if (!isAdmin(m)) return notAdmin();
      const who = await target(call, m);
      if ("status" in who) return who;
      if (who.role === "owner") {
        return action === "remove_member"
          ? fnError(403, "The team owner cannot be removed.", "cannot_remove_owner")
          : fnError(403, "The team owner's role cannot be changed.", "cannot_change_owner");
      }
      if (action === "remove_member") {
        await t.pool.query("delete from public.team_members where team_id = $1 and user_id = $2", [m.team_id, who.user_id]);
        return ok("Member removed", null);
      }
      await t.pool.query("update public.team_members set role = $3 where team_id = $1 and user_id = $2",
        [m.team_id, who.user_id, action === "promote_to_admin" ? "admin" : "member"]);
      return ok(action === "promote_to_admin" ? "Member promoted" : "Admin demoted", await teamData(t, m.team_id));
    }
  }
  return fnError(400, "Unknown action", "invalid_action");
});

interface TeamBoard {
  board_id: string;
  owner_id: string;
  deleted_at: Date | null;
}

functions.set("manage-team-boards", async (call) => {
  const t = call.tenant;
  const m = await member(call);
  if ("status" in m) return m;
  const { action, board_id } = call.input;
  const uid = String(call.claims.sub);
  if (action === "list_team_boards") {
    const r = await t.pool.query<{ r: unknown }>(
      `select json_build_object('board_id', tb.board_id, 'team_id', tb.team_id, 'access_level', tb.access_level, 'shared_by', tb.shared_by,
         'shared_at', tb.shared_at, 'deleted_at', tb.deleted_at, 'deleted_by', tb.deleted_by, 'scheduled_permanent_delete_at', tb.scheduled_permanent_delete_at,
         'board', (select json_build_object('id', b.id, 'name', b.name, 'owner_id', b.user_id, 'settings', b.settings, 'created_at', b.created_at,
                   'updated_at', b.updated_at) from public.boards b where b.id = tb.board_id)) as r
       from public.team_boards tb where tb.team_id = $1 order by tb.shared_at, tb.board_id`, [m.team_id]);
    return ok("Team boards listed", r.rows.map((x) => x.r));
  }
  if (typeof board_id !== "string" || board_id === "") return fnError(400, "board_id is required", "invalid_board");
  if (action === "create_team_board") {
    const own = await t.pool.query("select 1 from public.boards where id = $1 and user_id = $2 and deleted_at is null", [board_id, uid]);
    if (!own.rowCount) return fnError(403, "You can only add boards you own.", "not_board_owner");
    const r = await t.pool.query("insert into public.team_boards (board_id, team_id, shared_by) values ($1, $2, $3) on conflict do nothing", [board_id, m.team_id, uid]);
    if (!r.rowCount) return fnError(409, "This board already belongs to a team.", "already_team_board");
    return ok("Board added to the team", { board_id, team_id: m.team_id });
  }
  const tb = (await t.pool.query<TeamBoard>(
    "select tb.board_id, b.user_id as owner_id, tb.deleted_at from public.team_boards tb join public.boards b on b.id = tb.board_id where tb.board_id = $1 and tb.team_id = $2",
    [board_id, m.team_id])).rows[0];
  if (!tb) return fnError(404, "This board is not a board of this team.", "not_found");
  switch (action) {
    case "soft_delete_board":
    case "restore_board": {
      if (tb.owner_id !== uid && !isAdmin(m)) return fnError(403, "You can only delete boards you own. Contact a team admin.", "forbidden");
      if (action === "soft_delete_board") {
        if (tb.deleted_at) return fnError(409, "This board is already in the trash.", "already_in_trash");
        await t.pool.query(`update public.team_boards set deleted_at = now(), deleted_by = $2, scheduled_permanent_delete_at = now() + make_interval(days => $3) where board_id = $1`, [board_id, uid, trashDays]);
        return ok("Board moved to the trash", null);
      }
      if (!tb.deleted_at) return fnError(409, "This board is not in the trash.", "not_in_trash");
      await t.pool.query("update public.team_boards set deleted_at = null, deleted_by = null, scheduled_permanent_delete_at = null where board_id = $1", [board_id]);
      return ok("Board restored", null);
    }
    case "hard_delete_board": {
      if (!isAdmin(m)) return notAdmin();
      if (!tb.deleted_at) return fnError(409, "Only boards in the trash can be deleted for good.", "not_in_trash");
      await t.pool.query("delete from public.boards where id = $1", [board_id]);
      return ok("Board deleted", null);
    }
  }
  return fnError(400, "Unknown action", "invalid_action");
});
