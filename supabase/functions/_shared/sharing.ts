// What the sharing functions share: the access levels and the owner check.
import type { Claims, FunctionDeps } from "./runtime.ts";

export const LEVELS = new Set(["view", "edit"]);

// True when the caller owns the live board `id` (its own row under row security).
export async function owns(deps: FunctionDeps, claims: Claims, id: unknown): Promise<boolean> {
  if (typeof id !== "string" || id === "") return false;
  const rows = await deps.asCaller(claims, "select 1 from public.boards where id = $1 and user_id = $2 and deleted_at is null", [id, String(claims.sub)]);
  return rows.length === 1;
}

// The caller's claims (the gateway has checked the token), or the refusal.
export async function callerOf(deps: FunctionDeps, req: Request): Promise<Claims | null> {
  const c = await deps.claimsOf(req.headers.get("authorization"));
  return c && c !== "invalid" && c.sub ? c : null;
}
