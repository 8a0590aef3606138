// Edge functions of the account and of signed downloads. Registering them here keeps the
// function frame free of their details.
import { functions, fnError } from "./functions.ts";
import { signedObjectUrl } from "./objects.ts";
import { json, raw } from "./reply.ts";
import { asCaller } from "./rest.ts";
import { service } from "./service.ts";

const reauthWindowMs = 5 * 60 * 1000;

// get-signed-url {path, expires_in} -> {url}: a presigned GET of an object of a board the caller
// may read (the path's second segment names the board).
functions.set("get-signed-url", async (call) => {
  const { path, expires_in } = call.input;
  if (typeof path !== "string") return fnError(400, "path is required", "invalid_path");
  const segs = path.split("/");
  if (segs.length !== 3 || segs.some((s) => s === "" || s === "." || s === "..")) return fnError(400, "path must be user/board/name", "invalid_path");
  const expires = expires_in === undefined ? 3600 : expires_in;
  if (typeof expires !== "number" || !Number.isInteger(expires) || expires < 1 || expires > 604800) {
    return fnError(400, "expires_in must be 1 to 604800 seconds", "invalid_expires");
  }
  const readable = await asCaller({ tenant: call.tenant, role: "authenticated", claims: call.claims }, async (c) =>
    (await c.query("select 1 from public.boards where id = $1", [segs[1]])).rowCount === 1);
  if (!readable) return fnError(403, "You do not have access to this board", "forbidden");
  const url = signedObjectUrl(call.tenant, path, expires);
  const rest = url.slice(url.indexOf("/", "http://".length));
  switch (call.tenant.settings.signedUrlMode) {
    case "otherHost":
      return json(200, { url: `http://elsewhere.example${rest}` });
    case "ipLiteral":
      return json(200, { url: `http://127.0.0.1:${service.apiPort}${rest}` });
    case "noHost":
      return json(200, { url: rest });
    case "otherScheme":
      return json(200, { url: url.replace(/^http:/, "ftp:") });
    case "urlMissing":
      return json(200, { signedUrl: url });
    case "urlNotString":
      return json(200, { url: 42 });
    case "urlTwice":
      return raw(200, `{"url":${JSON.stringify(url)},"url":${JSON.stringify(url)}}`, [["Content-Type", "application/json"]]);
  }
  return json(200, { url });
});

interface Pending {
  id: string;
  requestedAt: string;
  cooloffEndsAt: string;
  scheduledHardDeleteAt: string;
}

const requestJson = `json_build_object('id', id, 'requestedAt', requested_at, 'cooloffEndsAt', cooloff_ends_at,
  'scheduledHardDeleteAt', scheduled_hard_delete_at)`;

// delete-my-data: GET the state and the confirmation the account needs; POST to request deletion.
functions.set("delete-my-data", async (call) => {
  const t = call.tenant;
  const uid = String(call.claims.sub);
  const user = (await t.pool.query<{ has_password: boolean; provider: string }>(
    "select encrypted_password is not null as has_password, provider from auth.users where id = $1", [uid])).rows[0];
  if (!user) return fnError(404, "User not found", "USER_NOT_FOUND");
  const session = (await t.pool.query<{ created: Date }>("select created_at as created from auth.sessions where id::text = $1", [String(call.claims.session_id ?? "")])).rows[0];
  const pending = (await t.pool.query<{ r: Pending }>(
    `select ${requestJson} as r from public.deletion_requests where user_id = $1 and cancelled_at is null order by requested_at desc limit 1`, [uid])).rows[0]?.r;
  if (call.method === "GET") {
    const confirmation: Record<string, unknown> = user.has_password
      ? { method: "password" }
      : { method: "reauth", providers: [user.provider], recentSignInExpiresAt: session ? new Date(session.created.getTime() + reauthWindowMs).toISOString() : null };
    return json(200, { hasPendingDeletion: !!pending, ...(pending ? { request: pending } : {}), confirmation });
  }
  if (call.method !== "POST") return fnError(405, "Method not allowed", "METHOD_NOT_ALLOWED");
  if (pending) return fnError(409, "A deletion request is already pending", "DELETION_PENDING");
  if (user.has_password) {
    const pw = call.input.password;
    const ok = typeof pw === "string" && (await t.pool.query<{ ok: boolean }>(
      "select encrypted_password = crypt($2, encrypted_password) as ok from auth.users where id = $1", [uid, pw])).rows[0]?.ok;
    if (!ok) return fnError(401, "The password is not correct", "INVALID_PASSWORD");
  } else if (!session || t.now() - session.created.getTime() > reauthWindowMs) {
    return fnError(403, "Sign in again to confirm", "REAUTH_REQUIRED");
  }
  const r = await t.pool.query<{ r: Pending }>(
    `insert into public.deletion_requests (user_id, cooloff_ends_at, scheduled_hard_delete_at)
     values ($1, now() + interval '7 days', now() + interval '30 days') returning ${requestJson} as r`, [uid]);
  return json(200, { request: r.rows[0].r });
});

// export-my-data: one JSON document of the caller's own rows, once a day.
functions.set("export-my-data", async (call) => {
  const t = call.tenant;
  const uid = String(call.claims.sub);
  const last = t.exports.get(uid);
  if (last !== undefined && t.now() - last < 86_400_000 / Math.max(1, t.settings.exportPerDay)) {
    return fnError(429, "An export was made in the last 24 hours", "RATE_LIMITED");
  }
  t.exports.set(uid, t.now());
  const r = await t.pool.query<{ doc: string }>(
    `select json_build_object(
       'exportedAt', now(),
       'profile', (select to_json(p) from public.user_profiles p where p.id = $1),
       'boards', coalesce((select json_agg(b order by b.id) from public.boards b where b.user_id = $1), '[]'),
       'elements', coalesce((select json_agg(e order by e.board_id, e.id) from public.elements e join public.boards b on b.id = e.board_id where b.user_id = $1), '[]'),
       'images', coalesce((select json_agg(i order by i.storage_path) from public.images i where i.user_id = $1), '[]'))::text as doc`, [uid]);
  return raw(200, r.rows[0].doc, [["Content-Type", "application/json"]]);
});

// cancel-deletion {requestId}: only the caller's own pending request.
functions.set("cancel-deletion", async (call) => {
  const id = call.input.requestId;
  if (typeof id !== "string" || !/^[0-9a-f-]{36}$/i.test(id)) return fnError(404, "Deletion request not found", "NOT_FOUND");
  const r = await call.tenant.pool.query(
    "update public.deletion_requests set cancelled_at = now() where id = $1 and user_id = $2 and cancelled_at is null", [id, String(call.claims.sub)]);
  if (!r.rowCount) return fnError(404, "Deletion request not found", "NOT_FOUND");
  return json(200, { success: true });
});
