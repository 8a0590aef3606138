// delete-my-data (verify_jwt on): GET the caller's pending deletion request and the confirmation
// the account needs (its password, or a sign-in of the last 5 minutes for an account without
// one); POST to request deletion (a cool-off of 7 days, the hard delete after 30).
import { bodyOf, fnError, json, serveOnHosted, type FunctionDeps, type Handler } from "../_shared/runtime.ts";
import { callerOf } from "../_shared/sharing.ts";

export const REAUTH_WINDOW_MS = 5 * 60 * 1000;

interface Pending {
  id: string;
  requestedAt: string;
  cooloffEndsAt: string;
  scheduledHardDeleteAt: string;
}

const requestJson = `json_build_object('id', id, 'requestedAt', requested_at, 'cooloffEndsAt', cooloff_ends_at,
  'scheduledHardDeleteAt', scheduled_hard_delete_at)`;

export function deleteMyDataHandler(deps: FunctionDeps): Handler {
  return async (req) => {
    const claims = await callerOf(deps, req);
    if (!claims) return json(401, { code: 401, message: "Invalid JWT" });
    const uid = String(claims.sub);
    const [user] = await deps.query<{ has_password: boolean; provider: string }>(
      "select encrypted_password is not null as has_password, coalesce(raw_app_meta_data ->> 'provider', 'email') as provider from auth.users where id = $1",
      [uid],
    );
    if (!user) return fnError(404, "User not found", "USER_NOT_FOUND");
    const [session] = await deps.query<{ created: Date | string }>("select created_at as created from auth.sessions where id::text = $1", [
      String(claims.session_id ?? ""),
    ]);
    const signedInAt = session ? new Date(session.created).getTime() : null;
    const [pending] = await deps.query<{ r: Pending }>(
      `select ${requestJson} as r from public.deletion_requests where user_id = $1 and cancelled_at is null order by requested_at desc limit 1`,
      [uid],
    );
    if (req.method === "GET") {
      const confirmation: Record<string, unknown> = user.has_password
        ? { method: "password" }
        : {
            method: "reauth",
            providers: [user.provider],
            recentSignInExpiresAt: signedInAt === null ? null : new Date(signedInAt + REAUTH_WINDOW_MS).toISOString(),
          };
      return json(200, { hasPendingDeletion: !!pending, ...(pending ? { request: pending.r } : {}), confirmation });
    }
    if (req.method !== "POST") return fnError(405, "Method not allowed", "METHOD_NOT_ALLOWED");
    const input = await bodyOf(req);
    if (input instanceof Response) return input;
    if (pending) return fnError(409, "A deletion request is already pending", "DELETION_PENDING");
    if (user.has_password) {
      const pw = input.password;
      const ok =
        typeof pw === "string" &&
        (await deps.query<{ ok: boolean }>("select encrypted_password = crypt($2, encrypted_password) as ok from auth.users where id = $1", [uid, pw]))[0]?.ok;
      if (!ok) return fnError(401, "The password is not correct", "INVALID_PASSWORD");
    } else if (signedInAt === null || deps.now() - signedInAt > REAUTH_WINDOW_MS) {
      return fnError(403, "Sign in again to confirm", "REAUTH_REQUIRED");
    }
    const [made] = await deps.query<{ r: Pending }>(
      `insert into public.deletion_requests (user_id, cooloff_ends_at, scheduled_hard_delete_at)
       values ($1, now() + interval '7 days', now() + interval '30 days') returning ${requestJson} as r`,
      [uid],
    );
    return json(200, { request: made.r });
  };
}

serveOnHosted(deleteMyDataHandler);
