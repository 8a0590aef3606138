// Authentication: password, refresh and PKCE grants, the simulated identity provider, sign-up,
// recovery, logout and the user endpoint. Passwords are bcrypt hashes made by pgcrypto; refresh
// tokens are single use and rotate on every grant.
import { createHash, randomBytes, randomUUID } from "node:crypto";
import http from "node:http";
import type pg from "pg";
import { mintAccess, verifyAccess } from "./jwt.ts";
import { Reply, empty, json, raw } from "./reply.ts";
import { parseQuery } from "./rest.ts";
import { frontendUrl, service } from "./service.ts";
import type { Tenant } from "./tenants.ts";

export interface AuthRequest {
  tenant: Tenant;
  method: string;
  path: string; // after /auth/v1
  rawQuery: string;
  authorization: string | undefined;
  body: Buffer;
}

function authError(status: number, errorCode: string, msg: string): Reply {
  return json(status, { code: status, error_code: errorCode, msg });
}

const userJson = `json_build_object('id', u.id, 'aud', 'authenticated', 'role', 'authenticated', 'email', u.email,
  'email_confirmed_at', u.email_confirmed_at, 'phone', '', 'confirmed_at', u.email_confirmed_at,
  'last_sign_in_at', u.last_sign_in_at, 'app_metadata', json_build_object('provider', u.provider, 'providers', json_build_array(u.provider)),
  'user_metadata', '{}'::json, 'identities', '[]'::json, 'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', false)`;

interface UserRow {
  id: string;
  email: string;
  token_ttl: number | null;
  user: Record<string, unknown>;
}

async function userById(c: pg.Pool | pg.PoolClient, id: string): Promise<UserRow | null> {
  const r = await c.query<UserRow>(`select u.id, u.email, u.token_ttl, ${userJson} as user from auth.users u where u.id = $1`, [id]);
  return r.rows[0] ?? null;
}

export function newRefreshToken(): string {
  return randomBytes(32).toString("base64url"); // 43 characters
}

export async function createUser(
  t: Tenant,
  o: { email: string; password?: string | null; confirmed?: boolean; displayName?: string | null; provider?: string; tokenTtl?: number | null },
): Promise<string> {
  // The account only: the schema's own trigger makes its profile, as on the hosted project.
  const r = await t.pool.query<{ id: string }>(
    `insert into auth.users (email, encrypted_password, email_confirmed_at, provider, token_ttl, raw_user_meta_data)
     values ($1, case when $2::text is null then null else crypt($2, gen_salt('bf')) end,
             case when $3 then now() end, $4, $6, case when $5::text is null then '{}'::jsonb else jsonb_build_object('display_name', $5::text) end)
     returning id`,
    [o.email, o.password ?? null, o.confirmed ?? true, o.provider ?? "email", o.displayName ?? null, o.tokenTtl ?? null],
  );
  return r.rows[0].id;
}

// A new session for a user, with its first refresh token.
export async function createSession(t: Tenant, c: pg.Pool | pg.PoolClient, userId: string): Promise<{ sessionId: string; refreshToken: string }> {
  const refreshToken = newRefreshToken();
  const s = await c.query<{ id: string }>("insert into auth.sessions (user_id) values ($1) returning id", [userId]);
  await c.query("insert into auth.refresh_tokens (token, user_id, session_id) values ($1, $2, $3)", [refreshToken, userId, s.rows[0].id]);
  await c.query("update auth.users set last_sign_in_at = now() where id = $1", [userId]);
  return { sessionId: s.rows[0].id, refreshToken };
}

export async function accessFor(t: Tenant, user: UserRow, sessionId: string, ttl?: number) {
  return mintAccess(t, { id: user.id, email: user.email }, sessionId, ttl ?? user.token_ttl ?? t.settings.tokenTtl, service.apiUrl);
}

// The token reply, in one of the shapes a test can ask for.
async function tokenReply(t: Tenant, user: UserRow, sessionId: string, refreshToken: string): Promise<Reply> {
  const a = await accessFor(t, user, sessionId);
  const obj: Record<string, unknown> = {
    access_token: a.token,
    token_type: "bearer",
    expires_in: a.ttl,
    expires_at: a.exp,
    refresh_token: refreshToken,
    user: { ...user.user },
  };
  const mode = t.settings.tokenReply;
  const u = obj.user as Record<string, unknown>;
  if (mode === "user_missing") delete obj.user;
  if (mode === "user_null") obj.user = null;
  if (mode === "email_null") u.email = null;
  if (mode === "email_absent") delete u.email;
  if (mode === "id_null") u.id = null;
  if (mode === "expires_in_string") obj.expires_in = String(a.ttl);
  if (mode === "expires_in_negative") obj.expires_in = -60;
  if (mode === "expires_in_zero") obj.expires_in = 0;
  let text = JSON.stringify(obj);
  const numeric: Record<string, string> = {
    expires_in_float: `${a.ttl}.0`,
    expires_in_exponent: a.ttl === 3600 ? "3.6e3" : `${a.ttl / 1000}e3`,
    expires_in_huge: "1000000000000000",
    expires_in_2p63: "9223372036854775808",
  };
  if (mode && mode in numeric) text = text.replace(`"expires_in":${a.ttl}`, `"expires_in":${numeric[mode]}`);
  if (mode === "duplicate_access_token") text = text.replace("{", `{"access_token":"${a.token}",`);
  if (mode === "empty") text = "";
  if (mode === "trailing_text") text += " and more";
  return raw(200, text, [["Content-Type", "application/json; charset=utf-8"]]);
}

function parseBody(req: AuthRequest): Record<string, unknown> | null {
  try {
    const v = JSON.parse(req.body.toString("utf8") || "{}");
    return v && typeof v === "object" && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

function recentCount(list: number[], now: number): number {
  while (list.length && list[0] < now - 60_000) list.shift();
  return list.length;
}

async function passwordGrant(req: AuthRequest, body: Record<string, unknown>): Promise<Reply> {
  const t = req.tenant;
  const { email, password } = body;
  if (typeof email !== "string" || typeof password !== "string" || !email || !password) {
    return authError(400, "validation_failed", "missing email or phone");
  }
  if (recentCount(t.loginFailures, Date.now()) >= t.settings.loginFailuresPerMinute) {
    return authError(429, "over_request_rate_limit", "Request rate limit reached");
  }
  const r = await t.pool.query<{ id: string; confirmed: boolean; banned: boolean; ok: boolean }>(
    `select id, email_confirmed_at is not null as confirmed, coalesce(banned_until > now(), false) as banned,
            coalesce(encrypted_password = crypt($2, encrypted_password), false) as ok
     from auth.users where lower(email) = lower($1)`,
    [email, password],
  );
  const row = r.rows[0];
  if (!row || !row.ok) {
    t.loginFailures.push(Date.now());
    return authError(400, "invalid_credentials", "Invalid login credentials");
  }
  if (!row.confirmed) return authError(400, "email_not_confirmed", "Email not confirmed");
  if (row.banned) return authError(400, "user_banned", "User is banned");
  const s = await createSession(t, t.pool, row.id);
  const user = (await userById(t.pool, row.id))!;
  return tokenReply(t, user, s.sessionId, s.refreshToken);
}

async function refreshGrant(req: AuthRequest, body: Record<string, unknown>): Promise<Reply> {
  const t = req.tenant;
  const token = body.refresh_token;
  if (typeof token !== "string" || !token) return authError(400, "validation_failed", "refresh_token required");
  const c = await t.pool.connect();
  try {
    await c.query("begin");
    // The row lock serialises concurrent refreshes of one token: the first rotates it, the others
    // then find it spent.
    const r = await c.query<{
      id: string; revoked: boolean; recent: boolean; child: string | null; user_id: string; session_id: string;
      ended: boolean; expired: boolean; banned: boolean;
    }>(
      `select rt.id, rt.revoked, rt.updated_at > now() - make_interval(secs => $2) as recent, rt.child, rt.user_id, rt.session_id,
              s.ended_at is not null as ended, coalesce(s.not_after < now(), false) as expired,
              coalesce(u.banned_until > now(), false) as banned
       from auth.refresh_tokens rt join auth.sessions s on s.id = rt.session_id join auth.users u on u.id = rt.user_id
       where rt.token = $1 for update of rt`,
      [token, t.settings.refreshReuseInterval],
    );
    const row = r.rows[0];
    let reply: Reply;
    if (!row) reply = authError(400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
    else if (row.ended) reply = authError(400, "session_not_found", "Session from session_id claim in JWT does not exist");
    else if (row.expired) reply = authError(400, "session_expired", "Session expired");
    else if (row.banned) reply = authError(400, "user_banned", "User is banned");
    else if (row.revoked) {
      // A client that lost the reply of its last refresh may send that refresh's token again: the
      // parent of the session's active token answers with the active one, nothing rotates.
      const active = (await c.query<{ token: string; parent: string | null }>(
        "select token, parent from auth.refresh_tokens where session_id = $1 and not revoked order by id desc limit 1", [row.session_id])).rows[0];
      if (active && active.parent === token) {
        t.refreshCounts.set(row.user_id, (t.refreshCounts.get(row.user_id) ?? 0) + 1);
        const user = (await userById(c, row.user_id))!;
        reply = await tokenReply(t, user, row.session_id, active.token);
      } else if (row.recent && t.settings.refreshReuseInterval > 0 && row.child) {
        // Within the reuse interval the spent token answers with its successor.
        const user = (await userById(c, row.user_id))!;
        reply = await tokenReply(t, user, row.session_id, row.child);
      } else {
        // Any older token is taken for a stolen one: every token of the session is revoked, so
        // neither the thief nor the owner can refresh it again.
        await c.query("update auth.refresh_tokens set revoked = true where session_id = $1 and not revoked", [row.session_id]);
        reply = authError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
      }
    } else {
      const next = newRefreshToken();
      await c.query("update auth.refresh_tokens set revoked = true, child = $2, updated_at = now() where id = $1", [row.id, next]);
      await c.query("insert into auth.refresh_tokens (token, user_id, session_id, parent) values ($1, $2, $3, $4)", [next, row.user_id, row.session_id, token]);
      await c.query("update auth.sessions set refreshed_at = now() where id = $1", [row.session_id]);
      t.refreshCounts.set(row.user_id, (t.refreshCounts.get(row.user_id) ?? 0) + 1);
      const user = (await userById(c, row.user_id))!;
      reply = await tokenReply(t, user, row.session_id, next);
    }
    await c.query("commit");
    return reply;
  } catch (e) {
    await c.query("rollback").catch(() => {});
    throw e;
  } finally {
    c.release();
  }
}

async function pkceGrant(req: AuthRequest, body: Record<string, unknown>): Promise<Reply> {
  const t = req.tenant;
  const { auth_code, code_verifier } = body;
  if (typeof auth_code !== "string" || typeof code_verifier !== "string") {
    return authError(400, "validation_failed", "auth_code and code_verifier required");
  }
  const c = await t.pool.connect();
  try {
    await c.query("begin");
    const r = await c.query<{ id: string; challenge: string; user_id: string }>(
      `select id, code_challenge as challenge, user_id from auth.flow_state
       where auth_code = $1 and code_challenge_method = 's256' and created_at > now() - interval '5 minutes' for update`,
      [auth_code],
    );
    const row = r.rows[0];
    let reply: Reply;
    if (!row) reply = authError(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    else if (createHash("sha256").update(code_verifier).digest("base64url") !== row.challenge) {
      reply = authError(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
    } else {
      await c.query("delete from auth.flow_state where id = $1", [row.id]);
      const s = await createSession(t, c, row.user_id);
      const user = (await userById(c, row.user_id))!;
      reply = await tokenReply(t, user, s.sessionId, s.refreshToken);
    }
    await c.query("commit");
    return reply;
  } catch (e) {
    await c.query("rollback").catch(() => {});
    throw e;
  } finally {
    c.release();
  }
}

const loopbackCallback = /^http:\/\/127\.0\.0\.1:\d{1,5}\/callback(\?.*)?$/;

// The project's redirect allow-list as the guide sets it (`http://127.0.0.1:*/**`, the front end's
// sign-in and reset pages). As the hosted auth does, an address off the list is not refused: the
// browser is sent to the site address instead.
const allowedRedirect = [/^http:\/\/127\.0\.0\.1:\d{1,5}(\/[^#]*)?$/, new RegExp(`^${frontendUrl.replace(/\./g, "\\.")}/(?:signin|auth/reset)(?:[?#].*)?$`)];
export function redirectTarget(to: string | undefined): string {
  return to && allowedRedirect.some((r) => r.test(to)) ? to : frontendUrl;
}

function appendQuery(url: string, pairs: [string, string][]): string {
  const q = pairs.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join("&");
  return url + (url.includes("?") ? "&" : "?") + q;
}

// Stands in for the identity provider: signs in the configured user without a consent page.
async function authorize(req: AuthRequest): Promise<Reply> {
  const t = req.tenant;
  const q = new Map(parseQuery(req.rawQuery));
  const provider = q.get("provider");
  const redirect = q.get("redirect_to") ?? "";
  const challenge = q.get("code_challenge") ?? "";
  const method = (q.get("code_challenge_method") ?? "").toLowerCase();
  if (provider !== "google") return authError(400, "validation_failed", "Unsupported provider: Provider is not enabled");
  if (!loopbackCallback.test(redirect)) {
    // An address off the allow-list sends the browser to the site address, as the hosted auth
    // does; the stand-in signs in only to the application's loopback listener.
    if (redirectTarget(redirect) === frontendUrl) return empty(302, [["Location", frontendUrl]]);
    return authError(400, "validation_failed", "redirect_to is not allowed");
  }
  if (method !== "s256" || !/^[A-Za-z0-9_-]{43}$/.test(challenge)) {
    return authError(400, "validation_failed", "PKCE flow requires code_challenge_method s256 and a code_challenge");
  }
  const err = t.settings.oauthError;
  if (err) {
    const pairs: [string, string][] = [["error", err.error]];
    if (err.error_code) pairs.push(["error_code", err.error_code]);
    if (err.error_description) pairs.push(["error_description", err.error_description]);
    return empty(302, [["Location", appendQuery(redirect, pairs)]]);
  }
  const email = t.settings.oauthUser ?? "provider-user@standin.localhost";
  let id = (await t.pool.query<{ id: string }>("select id from auth.users where lower(email) = lower($1)", [email])).rows[0]?.id;
  if (!id) id = await createUser(t, { email, provider: "google", confirmed: true });
  const code = randomUUID();
  await t.pool.query("insert into auth.flow_state (auth_code, code_challenge, code_challenge_method, user_id) values ($1, $2, 's256', $3)", [code, challenge, id]);
  if (t.settings.oauthDoubleRedirect) {
    // A second callback with a code of its own reaches the loopback listener at the same time as
    // the browser's; redirect_to was checked to be http://127.0.0.1:{port}/callback above.
    const second = randomUUID();
    await t.pool.query("insert into auth.flow_state (auth_code, code_challenge, code_challenge_method, user_id) values ($1, $2, 's256', $3)", [second, challenge, id]);
    const req = http.get(appendQuery(redirect, [["code", second]]), { timeout: 5000 }, (res) => res.resume());
    req.on("timeout", () => req.destroy());
    req.on("error", () => {});
  }
  return empty(302, [["Location", appendQuery(redirect, [["code", code]])]]);
}

// The e-mail identity a new account's sign-up reply lists (a made-up reply lists none).
function emailIdentity(user: UserRow): Record<string, unknown> {
  const u = user.user;
  return {
    identity_id: randomUUID(), id: user.id, user_id: user.id, provider: "email", email: user.email,
    identity_data: { email: user.email, email_verified: false, phone_verified: false, sub: user.id },
    last_sign_in_at: u.last_sign_in_at, created_at: u.created_at, updated_at: u.updated_at,
  };
}

function weakPassword(t: Tenant, pw: string): string | null {
  if (pw.length < t.settings.passwordMinLength) return `Password should be at least ${t.settings.passwordMinLength} characters.`;
  if (t.settings.passwordRequireSymbol && !/[^A-Za-z0-9]/.test(pw)) return "Password should contain at least one symbol.";
  return null;
}

// Links in mails go to the tenant's own host name, where a browser opens them without a key.
function ownHost(t: Tenant): string {
  return `http://${t.id}.api.standin.localhost:${service.apiPort}`;
}

function mailAllowed(t: Tenant): boolean {
  if (recentCount(t.mails, Date.now()) >= t.settings.emailsPerMinute) return false;
  t.mails.push(Date.now());
  return true;
}

async function signup(req: AuthRequest, body: Record<string, unknown>): Promise<Reply> {
  const t = req.tenant;
  const q = new Map(parseQuery(req.rawQuery));
  const { email, password } = body;
  if (typeof email !== "string" || typeof password !== "string" || !/^[^@\s]+@[^@\s]+$/.test(email)) {
    return authError(400, "validation_failed", "Unable to validate email address: invalid format");
  }
  const weak = weakPassword(t, password);
  if (weak) return json(422, { code: 422, error_code: "weak_password", msg: weak, weak_password: { reasons: ["length"] } });
  const confirm = t.settings.signupMode === "confirm";
  const existing = (await t.pool.query<{ id: string; confirmed: boolean }>(
    "select id, email_confirmed_at is not null as confirmed from auth.users where lower(email) = lower($1)", [email])).rows[0];
  if (existing && !confirm) return authError(422, "user_already_exists", "User already registered");
  if (existing?.confirmed) {
    // With confirmation on, a taken address answers as a new one would, so the reply never tells
    // whether an account exists: a user made up for the reply, without identities, and no mail.
    const now = new Date().toISOString();
    return json(200, {
      id: randomUUID(), aud: "authenticated", role: "", email, phone: "", confirmation_sent_at: now,
      app_metadata: { provider: "email", providers: ["email"] }, user_metadata: {}, identities: [],
      created_at: now, updated_at: now, is_anonymous: false,
    });
  }
  if (confirm && !mailAllowed(t)) return authError(429, "over_email_send_rate_limit", "email rate limit exceeded");
  // An address that signed up and never confirmed gets its link again.
  const id = existing?.id ?? await createUser(t, { email, password, confirmed: !confirm });
  const user = (await userById(t.pool, id))!;
  if (confirm) {
    const token = randomBytes(24).toString("base64url");
    await t.pool.query("insert into auth.flow_state (auth_code, code_challenge, code_challenge_method, user_id) values ($1, '', 'signup', $2)", [token, id]);
    const link = `${ownHost(t)}/auth/v1/verify?token=${token}&type=signup&redirect_to=${encodeURIComponent(q.get("redirect_to") ?? "")}`;
    t.outbox.push({ kind: "signup", email, link, at: new Date().toISOString() });
    return json(200, { ...user.user, identities: [emailIdentity(user)] });
  }
  const s = await createSession(t, t.pool, id);
  return tokenReply(t, user, s.sessionId, s.refreshToken);
}

async function verify(req: AuthRequest): Promise<Reply> {
  const t = req.tenant;
  const q = new Map(parseQuery(req.rawQuery));
  const r = await t.pool.query<{ user_id: string }>(
    "delete from auth.flow_state where auth_code = $1 and code_challenge_method = 'signup' returning user_id", [q.get("token") ?? ""]);
  if (!r.rowCount) return authError(403, "otp_expired", "Email link is invalid or has expired");
  await t.pool.query("update auth.users set email_confirmed_at = now() where id = $1", [r.rows[0].user_id]);
  const to = q.get("redirect_to");
  return to !== undefined ? empty(303, [["Location", redirectTarget(to)]]) : json(200, {});
}

async function recover(req: AuthRequest, body: Record<string, unknown>): Promise<Reply> {
  const t = req.tenant;
  const q = new Map(parseQuery(req.rawQuery));
  if (typeof body.email !== "string") return authError(400, "validation_failed", "Unable to validate email address: invalid format");
  if (!mailAllowed(t)) return authError(429, "over_email_send_rate_limit", "email rate limit exceeded");
  const r = await t.pool.query("select id from auth.users where lower(email) = lower($1)", [body.email]);
  if (r.rowCount) {
    const link = `${ownHost(t)}/auth/v1/verify?type=recovery&redirect_to=${encodeURIComponent(q.get("redirect_to") ?? "")}`;
    t.outbox.push({ kind: "recovery", email: body.email, link, at: new Date().toISOString() });
  }
  return json(200, {});
}

async function bearer(req: AuthRequest) {
  const m = /^Bearer\s+(\S+)$/i.exec(req.authorization ?? "");
  if (!m) return null;
  const v = await verifyAccess(req.tenant, m[1]);
  return v.ok ? v.claims : null;
}

async function logout(req: AuthRequest): Promise<Reply> {
  const t = req.tenant;
  const claims = await bearer(req);
  if (!claims) return authError(401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired or invalid");
  const scope = new Map(parseQuery(req.rawQuery)).get("scope") ?? "global";
  if (!["global", "local", "others"].includes(scope)) return authError(400, "validation_failed", "Unsupported logout scope");
  const sid = String(claims.session_id ?? "");
  const live = await t.pool.query("select 1 from auth.sessions where id::text = $1 and ended_at is null", [sid]);
  if (!live.rowCount) return authError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
  const where = scope === "local" ? "id::text = $2" : scope === "others" ? "id::text <> $2" : "true";
  await t.pool.query(`update auth.sessions set ended_at = now() where user_id = $1 and ended_at is null and ${where}`,
    scope === "global" ? [claims.sub] : [claims.sub, sid]);
  return empty(204);
}

async function getUser(req: AuthRequest): Promise<Reply> {
  const claims = await bearer(req);
  if (!claims) return authError(401, "bad_jwt", "invalid JWT: unable to parse or verify signature, token is expired or invalid");
  // A token outlives its session's sign-out as a signature, not as a session.
  const live = await req.tenant.pool.query("select 1 from auth.sessions where id::text = $1 and ended_at is null", [String(claims.session_id ?? "")]);
  if (!live.rowCount) return authError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
  const user = await userById(req.tenant.pool, String(claims.sub));
  if (!user) return authError(404, "user_not_found", "User from sub claim in JWT does not exist");
  return json(200, user.user);
}

export async function handleAuth(req: AuthRequest): Promise<Reply> {
  const route = `${req.method} ${req.path}`;
  if (route === "GET /authorize") return authorize(req);
  if (route === "GET /verify") return verify(req);
  if (route === "GET /user") return getUser(req);
  if (route === "POST /logout") return logout(req);
  const body = parseBody(req);
  if (req.method === "POST" && body === null) return authError(400, "bad_json", "Could not parse request body as JSON");
  if (route === "POST /token") {
    const grant = new Map(parseQuery(req.rawQuery)).get("grant_type");
    if (grant === "password") return passwordGrant(req, body!);
    if (grant === "refresh_token") return refreshGrant(req, body!);
    if (grant === "pkce") return pkceGrant(req, body!);
    return authError(400, "unsupported_grant_type", "unsupported_grant_type");
  }
  if (route === "POST /signup") return signup(req, body!);
  if (route === "POST /recover") return recover(req, body!);
  return authError(404, "not_found", "Not found");
}

export { userById };
