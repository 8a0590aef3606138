// Sharing functions: named shares (manage-board-shares), share links (create-share-link) and the
// web side's opening of a link (open-share-link, for tests). Who may act is checked under the
// caller's claims (row security); the service writes as the table owner only after that.
import { randomBytes } from "node:crypto";
import { functions, fnError, publicFunctions } from "./functions.ts";
import type { FunctionCall } from "./functions.ts";
import { Reply, json } from "./reply.ts";
import { asCaller } from "./rest.ts";
import { frontendUrl } from "./service.ts";
import type { Tenant } from "./tenants.ts";

const levels = new Set(["view", "edit"]);
const maxLinkSeconds = 30 * 86400;

const ok = (message: string, data: unknown) => json(200, { success: true, message, data });

// True when the caller owns the live board `id` (its own row under row security).
async function owns(call: FunctionCall, id: unknown): Promise<boolean> {
  if (typeof id !== "string" || id === "") return false;
  const uid = String(call.claims.sub);
  return asCaller({ tenant: call.tenant, role: "authenticated", claims: call.claims }, async (c) =>
    (await c.query("select 1 from public.boards where id = $1 and user_id = $2 and deleted_at is null", [id, uid])).rowCount === 1);
}

const shareColumns = "id, board_id, shared_with_id, shared_with_email, shared_with_name, access_level, created_at";
const shareJson = `json_build_object('id', s.id, 'board_id', s.board_id, 'shared_with_id', s.shared_with_id, 'shared_with_email', s.shared_with_email,
  'shared_with_name', s.shared_with_name, 'access_level', s.access_level, 'created_at', s.created_at)`;

// The share `id` if the caller owns its board.
async function ownedShare(call: FunctionCall, id: unknown): Promise<{ id: string; board_id: string } | null> {
  if (typeof id !== "string" || !/^[0-9a-f-]{36}$/i.test(id)) return null;
  const row = (await call.tenant.pool.query<{ id: string; board_id: string }>("select id, board_id from public.board_shares where id = $1", [id])).rows[0];
  return row && (await owns(call, row.board_id)) ? row : null;
}

functions.set("manage-board-shares", async (call) => {
  const t = call.tenant;
  const { action, board_id, access_level, email, share_id } = call.input;
  const notOwner = () => fnError(403, "Only the board owner can manage its shares", "forbidden");
  switch (action) {
    case "list": {
      if (!(await owns(call, board_id))) return notOwner();
      const r = await t.pool.query<{ s: unknown }>(`select ${shareJson} as s from public.board_shares s where s.board_id = $1 order by s.created_at, s.id`, [board_id]);
      return ok("Shares listed", r.rows.map((x) => x.s));
    }
    case "create": {
      if (typeof access_level !== "string" || !levels.has(access_level)) return fnError(400, "Access level must be view or edit", "invalid_access_level");
      const address = typeof email === "string" ? email.trim() : "";
      if (!address.includes("@") || Buffer.byteLength(address) > 254) return fnError(400, "Invalid email address", "invalid_email");
      if (!(await owns(call, board_id))) return notOwner();
      const who = (await t.pool.query<{ id: string; display_name: string | null }>(
        "select p.id, p.display_name from auth.users u join public.user_profiles p on p.id = u.id where lower(u.email) = lower($1)", [address])).rows[0];
      // The hosted service shares only with an existing account; the app tells the user to have
      // the person sign up first.
      if (!who) return fnError(404, "User not found", "user_not_found");
      if (who.id === String(call.claims.sub)) return fnError(400, "You cannot share a board with yourself", "cannot_share_with_self");
      const dup = await t.pool.query("select 1 from public.board_shares where board_id = $1 and lower(shared_with_email) = lower($2)", [board_id, address]);
      if (dup.rowCount) return fnError(409, "This board is already shared with that address", "already_shared");
      const r = await t.pool.query<{ s: unknown }>(
        `with s as (insert into public.board_shares (board_id, shared_with_id, shared_with_email, shared_with_name, access_level)
           values ($1, $2, $3, $4, $5) returning ${shareColumns}) select ${shareJson} as s from s`,
        [board_id, who.id, address, who.display_name, access_level]);
      return ok("Board shared", r.rows[0].s);
    }
    case "update": {
      if (typeof access_level !== "string" || !levels.has(access_level)) return fnError(400, "Access level must be view or edit", "invalid_access_level");
      const share = await ownedShare(call, share_id);
      if (!share) return fnError(404, "Share not found", "not_found");
      const r = await t.pool.query<{ s: unknown }>(
        `with s as (update public.board_shares set access_level = $2 where id = $1 returning ${shareColumns}) select ${shareJson} as s from s`, [share.id, access_level]);
      return ok("Share updated", r.rows[0].s);
    }
    case "delete": {
      const share = await ownedShare(call, share_id);
      if (!share) return fnError(404, "Share not found", "not_found");
      await t.pool.query("delete from public.board_shares where id = $1", [share.id]);
      return ok("Share removed", null);
    }
  }
  return fnError(400, "action must be list, create, update or delete", "invalid_action");
});

functions.set("create-share-link", async (call) => {
  const t = call.tenant;
  const { access_level, board_id, expires_in_seconds, max_uses, password } = call.input;
  if (typeof access_level !== "string" || !levels.has(access_level)) return fnError(400, "Access level must be view or edit", "invalid_access_level");
  const seconds = expires_in_seconds === undefined || expires_in_seconds === null ? 7 * 86400 : expires_in_seconds;
  if (typeof seconds !== "number" || !Number.isInteger(seconds) || seconds < 60 || seconds > maxLinkSeconds) {
    return fnError(400, `expires_in_seconds must be from 60 to ${maxLinkSeconds}`, "invalid_expiry");
  }
  if (max_uses !== undefined && max_uses !== null && (typeof max_uses !== "number" || !Number.isInteger(max_uses) || max_uses < 1 || max_uses > 2147483647)) {
    return fnError(400, "max_uses must be null or at least 1", "invalid_max_uses");
  }
  if (password !== undefined && password !== null && (typeof password !== "string" || password.length > 72)) {
    return fnError(400, "password must be a text of at most 72 characters", "invalid_password");
  }
  if (!(await owns(call, board_id))) return fnError(403, "Only the board owner can create share links", "forbidden");
  // 32 random bytes; an empty password is no password.
  const token = randomBytes(32).toString("base64url");
  const expiresAt = new Date(t.now() + seconds * 1000).toISOString();
  const r = await t.pool.query<{ l: Record<string, unknown> }>(
    `insert into public.share_links (board_id, token, access_level, expires_at, password_hash, max_uses, created_by)
     values ($1, $2, $3, $4, case when coalesce($5::text, '') = '' then null else crypt($5, gen_salt('bf')) end, $6, $7)
     returning json_build_object('id', id, 'token', token, 'url', $8::text || token, 'access_level', access_level,
       'expires_at', expires_at, 'max_uses', max_uses, 'created_at', created_at) as l`,
    [board_id, token, access_level, expiresAt, password ?? null, max_uses ?? null, String(call.claims.sub), `${frontendUrl}/shared/`]);
  return json(200, r.rows[0].l);
});

interface LinkRow {
  id: string;
  board_id: string;
  access_level: string;
  expires_at: Date;
  has_password: boolean;
  max_uses: number | null;
  use_count: number;
  live: boolean;
}

// Wrong link passwords. A client (its user when signed in, else its address) may fail 10 times in
// 10 minutes, on any links; a link may fail 100 times in an hour, from all clients together. Past
// either, every try of that client or on that link, the right password included, is refused
// until the oldest counted failure leaves its window. One client alone stays below the link's
// limit (at most 60 an hour), so whoever holds a forwarded link cannot lock its other holders out.
export const LINK_PASSWORD_LIMITS = {
  client: { failures: 10, windowMs: 10 * 60 * 1000 },
  link: { failures: 100, windowMs: 60 * 60 * 1000 },
} as const;
const passwordFailures = new WeakMap<Tenant, { byLink: Map<string, number[]>; byClient: Map<string, number[]> }>();

function failuresOf(t: Tenant) {
  let f = passwordFailures.get(t);
  if (!f) passwordFailures.set(t, (f = { byLink: new Map(), byClient: new Map() }));
  return f;
}

type Limit = { failures: number; windowMs: number };

// Milliseconds until a try is taken again, or 0 when it is taken now.
function passwordWait(list: number[] | undefined, now: number, limit: Limit): number {
  const recent = (list ?? []).filter((at) => now - at < limit.windowMs);
  if (recent.length < limit.failures) return 0;
  return recent[recent.length - limit.failures] + limit.windowMs - now;
}

function remember(map: Map<string, number[]>, key: string, now: number, limit: Limit): void {
  const kept = (map.get(key) ?? []).filter((at) => now - at < limit.windowMs);
  kept.push(now);
  map.set(key, kept);
}

// The web front end's side of a link: the board it opens, counted as one use.
async function openShareLink(call: FunctionCall): Promise<Reply> {
  const t = call.tenant;
  const { token, password } = call.input;
  if (typeof token !== "string" || token === "") return fnError(404, "Share link not found", "LINK_NOT_FOUND");
  const link = (await t.pool.query<LinkRow>(
    `select l.id, l.board_id, l.access_level, l.expires_at, l.has_password, l.max_uses, l.use_count, b.deleted_at is null as live
     from public.share_links l join public.boards b on b.id = l.board_id where l.token = $1`, [token])).rows[0];
  if (!link || !link.live) return fnError(404, "Share link not found", "LINK_NOT_FOUND");
  if (t.now() >= link.expires_at.getTime()) return fnError(410, "This share link has expired", "LINK_EXPIRED");
  if (link.max_uses !== null && link.use_count >= link.max_uses) return fnError(410, "This share link has been used up", "LINK_EXHAUSTED");
  if (link.has_password) {
    if (typeof password !== "string" || password === "") return fnError(401, "This share link needs a password", "PASSWORD_REQUIRED");
    // A signed-in caller is known by its user, anyone else by its address.
    const client = call.claims.sub ? `user:${call.claims.sub}` : `address:${call.address ?? ""}`;
    const failures = failuresOf(t);
    const now = t.now();
    const wait = Math.max(passwordWait(failures.byLink.get(link.id), now, LINK_PASSWORD_LIMITS.link),
      passwordWait(failures.byClient.get(client), now, LINK_PASSWORD_LIMITS.client));
    if (wait > 0) {
      const seconds = Math.ceil(wait / 1000);
      return json(429, { error: `Too many attempts. Try again in ${Math.ceil(seconds / 60)} minute${seconds > 60 ? "s" : ""}.`, code: "TOO_MANY_ATTEMPTS", retry_after: seconds },
        [["Retry-After", String(seconds)]]);
    }
    const good = (await t.pool.query<{ ok: boolean }>("select password_hash = crypt($2, password_hash) as ok from public.share_links where id = $1", [link.id, password])).rows[0]?.ok;
    if (!good) {
      remember(failures.byLink, link.id, now, LINK_PASSWORD_LIMITS.link);
      remember(failures.byClient, client, now, LINK_PASSWORD_LIMITS.client);
      return fnError(401, "The password is not correct", "INVALID_PASSWORD");
    }
  }
  // The use is counted only while the limit allows it (two openings cannot both take the last use).
  const used = await t.pool.query("update public.share_links set use_count = use_count + 1 where id = $1 and (max_uses is null or use_count < max_uses)", [link.id]);
  if (!used.rowCount) return fnError(410, "This share link has been used up", "LINK_EXHAUSTED");
  const doc = (await t.pool.query<{ d: unknown }>(
    `select json_build_object(
       'board', (select json_build_object('id', b.id, 'name', b.name, 'settings', b.settings, 'zoom', b.zoom, 'pan_x', b.pan_x, 'pan_y', b.pan_y,
                 'sync_version', b.sync_version, 'created_at', b.created_at, 'updated_at', b.updated_at) from public.boards b where b.id = $1),
       'elements', coalesce((select json_agg(json_build_object('id', e.id, 'element_type', e.element_type, 'x', e.x, 'y', e.y, 'width', e.width,
                 'height', e.height, 'rotation', e.rotation, 'z_index', e.z_index, 'locked', e.locked, 'data', e.data) order by e.z_index, e.id)
                 from public.elements e where e.board_id = $1 and e.deleted_at is null), '[]'),
       'access_level', $2::text) as d`, [link.board_id, link.access_level])).rows[0].d;
  return json(200, doc);
}

functions.set("open-share-link", openShareLink);
publicFunctions.add("open-share-link");
