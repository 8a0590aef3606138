// manage-team (verify_jwt on): a team and its members: get_team, update_team, invite_member,
// remove_member, promote_to_admin, demote_from_admin. The caller's membership and role are read
// first; the function writes as the project's role only after those checks.
import { bodyOf, fnError, json, serveOnHosted, type FunctionDeps, type Handler } from "../_shared/runtime.ts";
import { callerOf } from "../_shared/sharing.ts";
import { isAdmin, member, notAdmin, uuid, type Membership } from "../_shared/teams.ts";

const ok = (message: string, data: unknown) => json(200, { success: true, message, data });

export function manageTeamHandler(deps: FunctionDeps): Handler {
  const teamData = async (teamId: string): Promise<unknown> =>
    (
      await deps.query<{ d: unknown }>(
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
     ) as d`,
        [teamId],
      )
    )[0].d;

  return async (req) => {
    const claims = await callerOf(deps, req);
    if (!claims) return json(401, { code: 401, message: "Invalid JWT" });
    const input = await bodyOf(req);
    if (input instanceof Response) return input;
    const m = await member(deps, claims, input.team_id);
    if (m instanceof Response) return m;
    const { action } = input;
    switch (action) {
      case "get_team":
        return ok("Team loaded", await teamData(m.team_id));
      case "update_team": {
        if (!isAdmin(m)) return notAdmin();
        const name = typeof input.name === "string" ? input.name.trim() : "";
        if (name.length < 1 || name.length > 100) return fnError(400, "The team name must be 1 to 100 characters.", "invalid_name");
        await deps.query("update public.teams set name = $2 where id = $1", [m.team_id, name]);
        return ok("Team renamed", await teamData(m.team_id));
      }
      case "invite_member": {
        if (!isAdmin(m)) return notAdmin();
        const email = typeof input.email === "string" ? input.email.trim() : "";
        if (!email.includes("@") || new TextEncoder().encode(email).length > 254) return fnError(400, "Invalid email address", "invalid_email");
        const already = await deps.query(
          "select 1 from public.team_members m join public.user_profiles p on p.id = m.user_id where m.team_id = $1 and lower(p.email) = lower($2)",
          [m.team_id, email],
        );
        if (already.length) return fnError(409, "That person is already a member of this team.", "already_member");
        const [seats] = await deps.query<{ taken: number; seat_limit: number }>(
          `select (select count(*)::int from public.team_members m where m.team_id = $1) + (select count(*)::int from public.team_invites i where i.team_id = $1) as taken,
             x.seat_limit from public.teams x where x.id = $1`,
          [m.team_id],
        );
        if (seats.taken >= seats.seat_limit) return fnError(403, "Every seat of this team is taken.", "seats_full");
        // An invitation waits (pending) until its address accepts it.
        const made = await deps.query<{ i: unknown }>(
          `insert into public.team_invites (team_id, email, invited_by) values ($1, $2, $3) on conflict do nothing
           returning json_build_object('id', id, 'email', email, 'role', role, 'invited_by', invited_by, 'created_at', created_at) as i`,
          [m.team_id, email, String(claims.sub)],
        );
        if (!made.length) return fnError(409, "That address has already been invited.", "already_invited");
        return ok("Invitation sent", made[0].i);
      }
      case "remove_member":
      case "promote_to_admin":
      case "demote_from_admin": {
        if (!isAdmin(m)) return notAdmin();
        const id = input.user_id;
        const [who] =
          typeof id === "string" && uuid.test(id)
            ? await deps.query<Membership & { user_id: string }>("select team_id, user_id, role from public.team_members where team_id = $1 and user_id = $2", [m.team_id, id])
            : [];
        if (!who) return fnError(404, "That user is not a member of this team.", "member_not_found");
        if (who.role === "owner") {
          return action === "remove_member"
            ? fnError(403, "The team owner cannot be removed.", "cannot_remove_owner")
            : fnError(403, "The team owner's role cannot be changed.", "cannot_change_owner");
        }
        if (action === "remove_member") {
          await deps.query("delete from public.team_members where team_id = $1 and user_id = $2", [m.team_id, who.user_id]);
          return ok("Member removed", null);
        }
        await deps.query("update public.team_members set role = $3 where team_id = $1 and user_id = $2", [
          m.team_id,
          who.user_id,
          action === "promote_to_admin" ? "admin" : "member",
        ]);
        return ok(action === "promote_to_admin" ? "Member promoted" : "Admin demoted", await teamData(m.team_id));
      }
    }
    return fnError(400, "Unknown action", "invalid_action");
  };
}

serveOnHosted(manageTeamHandler);
