// What the team functions share: the caller's membership and role, read before anything is
// written as the project's role.
import { fnError, type Claims, type FunctionDeps } from "./runtime.ts";

export const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export interface Membership {
  team_id: string;
  role: "owner" | "admin" | "member";
}

// The caller's active membership of the team `id`, or the refusal.
export async function member(deps: FunctionDeps, claims: Claims, id: unknown): Promise<Membership | Response> {
  const refuse = fnError(403, "You are not a member of this team.", "not_team_member");
  if (typeof id !== "string" || !uuid.test(id)) return refuse;
  const [m] = await deps.query<Membership>("select team_id, role from public.team_members where team_id = $1 and user_id = $2 and status = 'active'", [
    id,
    String(claims.sub),
  ]);
  return m ?? refuse;
}

export const isAdmin = (m: Membership) => m.role === "owner" || m.role === "admin";
export const notAdmin = () => fnError(403, "Only team admins can do this.", "not_team_admin");
