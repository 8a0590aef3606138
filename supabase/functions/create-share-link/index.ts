// create-share-link: a link to one of the caller's boards, with a 32-byte random token, an
// expiry, an optional use limit and an optional password kept as a bcrypt hash (verify_jwt on).
import { bodyOf, fnError, json, serveOnHosted, type FunctionDeps, type Handler } from "../_shared/runtime.ts";
import { callerOf, LEVELS, owns } from "../_shared/sharing.ts";

export const MAX_LINK_SECONDS = 30 * 86400;

function base64url(bytes: Uint8Array): string {
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function createShareLinkHandler(deps: FunctionDeps): Handler {
  return async (req) => {
    const claims = await callerOf(deps, req);
    if (!claims) return json(401, { code: 401, message: "Invalid JWT" });
    const input = await bodyOf(req);
    if (input instanceof Response) return input;
    const { access_level, board_id, expires_in_seconds, max_uses, password } = input;
    if (typeof access_level !== "string" || !LEVELS.has(access_level)) return fnError(400, "Access level must be view or edit", "invalid_access_level");
    const seconds = expires_in_seconds === undefined || expires_in_seconds === null ? 7 * 86400 : expires_in_seconds;
    if (typeof seconds !== "number" || !Number.isInteger(seconds) || seconds < 60 || seconds > MAX_LINK_SECONDS) {
      return fnError(400, `expires_in_seconds must be from 60 to ${MAX_LINK_SECONDS}`, "invalid_expiry");
    }
    if (max_uses !== undefined && max_uses !== null && (typeof max_uses !== "number" || !Number.isInteger(max_uses) || max_uses < 1 || max_uses > 2147483647)) {
      return fnError(400, "max_uses must be null or at least 1", "invalid_max_uses");
    }
    if (password !== undefined && password !== null && (typeof password !== "string" || password.length > 72)) {
      return fnError(400, "password must be a text of at most 72 characters", "invalid_password");
    }
    if (!(await owns(deps, claims, board_id))) return fnError(403, "Only the board owner can create share links", "forbidden");
    // 32 random bytes; an empty password is no password.
    const token = base64url(crypto.getRandomValues(new Uint8Array(32)));
    const expiresAt = new Date(deps.now() + seconds * 1000).toISOString();
    const frontend = (deps.env("TOBREL_FRONTEND_URL") ?? "https://app.tobrel.app").replace(/\/+$/, "");
    const [row] = await deps.query<{ l: Record<string, unknown> }>(
      `insert into public.share_links (board_id, token, access_level, expires_at, password_hash, max_uses, created_by)
       values ($1, $2, $3, $4, case when coalesce($5::text, '') = '' then null else crypt($5, gen_salt('bf')) end, $6, $7)
       returning json_build_object('id', id, 'token', token, 'url', $8::text || token, 'access_level', access_level,
         'expires_at', expires_at, 'max_uses', max_uses, 'created_at', created_at) as l`,
      [board_id, token, access_level, expiresAt, password ?? null, max_uses ?? null, String(claims.sub), `${frontend}/shared/`],
    );
    return json(200, row.l);
  };
}

serveOnHosted(createShareLinkHandler);
