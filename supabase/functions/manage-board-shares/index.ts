// manage-board-shares: the board owner's named shares by e-mail (list, create, update, delete;
// verify_jwt on). A share names an existing account only.
import { bodyOf, fnError, json, serveOnHosted, type Claims, type FunctionDeps, type Handler } from "../_shared/runtime.ts";
import { callerOf, LEVELS, owns } from "../_shared/sharing.ts";

const ok = (message: string, data: unknown) => json(200, { success: true, message, data });
const shareColumns = "id, board_id, shared_with_id, shared_with_email, shared_with_name, access_level, created_at";
const shareJson = `json_build_object('id', s.id, 'board_id', s.board_id, 'shared_with_id', s.shared_with_id, 'shared_with_email', s.shared_with_email,
  'shared_with_name', s.shared_with_name, 'access_level', s.access_level, 'created_at', s.created_at)`;

export function manageBoardSharesHandler(deps: FunctionDeps): Handler {
  // The share `id` if the caller owns its board.
  const ownedShare = async (claims: Claims, id: unknown): Promise<{ id: string; board_id: string } | null> => {
    if (typeof id !== "string" || !/^[0-9a-f-]{36}$/i.test(id)) return null;
    const [row] = await deps.query<{ id: string; board_id: string }>("select id, board_id from public.board_shares where id = $1", [id]);
    return row && (await owns(deps, claims, row.board_id)) ? row : null;
  };

  return async (req) => {
    const claims = await callerOf(deps, req);
    if (!claims) return json(401, { code: 401, message: "Invalid JWT" });
    const input = await bodyOf(req);
    if (input instanceof Response) return input;
    const { action, board_id, access_level, email, share_id } = input;
    const notOwner = () => fnError(403, "Only the board owner can manage its shares", "forbidden");
    switch (action) {
      case "list": {
        if (!(await owns(deps, claims, board_id))) return notOwner();
        const rows = await deps.query<{ s: unknown }>(`select ${shareJson} as s from public.board_shares s where s.board_id = $1 order by s.created_at, s.id`, [board_id]);
        return ok("Shares listed", rows.map((x) => x.s));
      }
      case "create": {
        if (typeof access_level !== "string" || !LEVELS.has(access_level)) return fnError(400, "Access level must be view or edit", "invalid_access_level");
        const address = typeof email === "string" ? email.trim() : "";
        if (!address.includes("@") || new TextEncoder().encode(address).length > 254) return fnError(400, "Invalid email address", "invalid_email");
        if (!(await owns(deps, claims, board_id))) return notOwner();
        const [who] = await deps.query<{ id: string; display_name: string | null }>(
          "select p.id, p.display_name from auth.users u join public.user_profiles p on p.id = u.id where lower(u.email) = lower($1)",
          [address],
        );
        // Only an existing account: the application tells the user to have the person sign up first.
        if (!who) return fnError(404, "User not found", "user_not_found");
        if (who.id === String(claims.sub)) return fnError(400, "You cannot share a board with yourself", "cannot_share_with_self");
        const dup = await deps.query("select 1 from public.board_shares where board_id = $1 and lower(shared_with_email) = lower($2)", [board_id, address]);
        if (dup.length) return fnError(409, "This board is already shared with that address", "already_shared");
        const [row] = await deps.query<{ s: unknown }>(
          `with s as (insert into public.board_shares (board_id, shared_with_id, shared_with_email, shared_with_name, access_level)
             values ($1, $2, $3, $4, $5) returning ${shareColumns}) select ${shareJson} as s from s`,
          [board_id, who.id, address, who.display_name, access_level],
        );
        return ok("Board shared", row.s);
      }
      case "update": {
        if (typeof access_level !== "string" || !LEVELS.has(access_level)) return fnError(400, "Access level must be view or edit", "invalid_access_level");
        const share = await ownedShare(claims, share_id);
        if (!share) return fnError(404, "Share not found", "not_found");
        const [row] = await deps.query<{ s: unknown }>(
          `with s as (update public.board_shares set access_level = $2 where id = $1 returning ${shareColumns}) select ${shareJson} as s from s`,
          [share.id, access_level],
        );
        return ok("Share updated", row.s);
      }
      case "delete": {
        const share = await ownedShare(claims, share_id);
        if (!share) return fnError(404, "Share not found", "not_found");
        await deps.query("delete from public.board_shares where id = $1", [share.id]);
        return ok("Share removed", null);
      }
    }
    return fnError(400, "action must be list, create, update or delete", "invalid_action");
  };
}

serveOnHosted(manageBoardSharesHandler);
