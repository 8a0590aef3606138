// cancel-deletion {requestId} (verify_jwt on): cancels the caller's own pending deletion request.
import { bodyOf, fnError, json, serveOnHosted, type FunctionDeps, type Handler } from "../_shared/runtime.ts";
import { callerOf } from "../_shared/sharing.ts";

export function cancelDeletionHandler(deps: FunctionDeps): Handler {
  return async (req) => {
    const claims = await callerOf(deps, req);
    if (!claims) return json(401, { code: 401, message: "Invalid JWT" });
    const input = await bodyOf(req);
    if (input instanceof Response) return input;
    const id = input.requestId;
    const notFound = () => fnError(404, "Deletion request not found", "NOT_FOUND");
    if (typeof id !== "string" || !/^[0-9a-f-]{36}$/i.test(id)) return notFound();
    const done = await deps.query<{ id: string }>(
      "update public.deletion_requests set cancelled_at = now() where id = $1 and user_id = $2 and cancelled_at is null returning id",
      [id, String(claims.sub)],
    );
    return done.length ? json(200, { success: true }) : notFound();
  };
}

serveOnHosted(cancelDeletionHandler);
