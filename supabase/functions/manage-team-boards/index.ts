// manage-team-boards (verify_jwt on): the boards a team shares and its trash: list_team_boards,
// create_team_board, soft_delete_board, restore_board, hard_delete_board. The caller's membership
// and role are read first; the function writes as the project's role only after those checks.
import { bodyOf, fnError, json, serveOnHosted, type FunctionDeps, type Handler } from "../_shared/runtime.ts";
import { callerOf } from "../_shared/sharing.ts";
import { isAdmin, member, notAdmin } from "../_shared/teams.ts";

const ok = (message: string, data: unknown) => json(200, { success: true, message, data });
export const TRASH_DAYS = 30;

interface TeamBoard {
  board_id: string;
  owner_id: string;
  deleted_at: Date | string | null;
}

export function manageTeamBoardsHandler(deps: FunctionDeps): Handler {
  return async (req) => {
    const claims = await callerOf(deps, req);
    if (!claims) return json(401, { code: 401, message: "Invalid JWT" });
    const input = await bodyOf(req);
    if (input instanceof Response) return input;
    const m = await member(deps, claims, input.team_id);
    if (m instanceof Response) return m;
    const { action, board_id } = input;
    const uid = String(claims.sub);
    if (action === "list_team_boards") {
      const rows = await deps.query<{ r: unknown }>(
        `select json_build_object('board_id', tb.board_id, 'team_id', tb.team_id, 'access_level', tb.access_level, 'shared_by', tb.shared_by,
           'shared_at', tb.shared_at, 'deleted_at', tb.deleted_at, 'deleted_by', tb.deleted_by, 'scheduled_permanent_delete_at', tb.scheduled_permanent_delete_at,
           'board', (select json_build_object('id', b.id, 'name', b.name, 'owner_id', b.user_id, 'settings', b.settings, 'created_at', b.created_at,
                     'updated_at', b.updated_at) from public.boards b where b.id = tb.board_id)) as r
         from public.team_boards tb where tb.team_id = $1 order by tb.shared_at, tb.board_id`,
        [m.team_id],
      );
      return ok("Team boards listed", rows.map((x) => x.r));
    }
    if (typeof board_id !== "string" || board_id === "") return fnError(400, "board_id is required", "invalid_board");
    if (action === "create_team_board") {
      const own = await deps.query("select 1 from public.boards where id = $1 and user_id = $2 and deleted_at is null", [board_id, uid]);
      if (!own.length) return fnError(403, "You can only add boards you own.", "not_board_owner");
      const added = await deps.query(
        "insert into public.team_boards (board_id, team_id, shared_by) values ($1, $2, $3) on conflict do nothing returning board_id",
        [board_id, m.team_id, uid],
      );
      if (!added.length) return fnError(409, "This board already belongs to a team.", "already_team_board");
      return ok("Board added to the team", { board_id, team_id: m.team_id });
    }
    const [tb] = await deps.query<TeamBoard>(
      "select tb.board_id, b.user_id as owner_id, tb.deleted_at from public.team_boards tb join public.boards b on b.id = tb.board_id where tb.board_id = $1 and tb.team_id = $2",
      [board_id, m.team_id],
    );
    if (!tb) return fnError(404, "This board is not a board of this team.", "not_found");
    switch (action) {
      case "soft_delete_board":
      case "restore_board": {
        if (tb.owner_id !== uid && !isAdmin(m)) return fnError(403, "You can only delete boards you own. Contact a team admin.", "forbidden");
        if (action === "soft_delete_board") {
          if (tb.deleted_at) return fnError(409, "This board is already in the trash.", "already_in_trash");
          await deps.query(
            "update public.team_boards set deleted_at = now(), deleted_by = $2, scheduled_permanent_delete_at = now() + make_interval(days => $3) where board_id = $1",
            [board_id, uid, TRASH_DAYS],
          );
          return ok("Board moved to the trash", null);
        }
        if (!tb.deleted_at) return fnError(409, "This board is not in the trash.", "not_in_trash");
        await deps.query("update public.team_boards set deleted_at = null, deleted_by = null, scheduled_permanent_delete_at = null where board_id = $1", [board_id]);
        return ok("Board restored", null);
      }
      case "hard_delete_board": {
        if (!isAdmin(m)) return notAdmin();
        if (!tb.deleted_at) return fnError(409, "Only boards in the trash can be deleted for good.", "not_in_trash");
        await deps.query("delete from public.boards where id = $1", [board_id]);
        return ok("Board deleted", null);
      }
    }
    return fnError(400, "Unknown action", "invalid_action");
  };
}

serveOnHosted(manageTeamBoardsHandler);
