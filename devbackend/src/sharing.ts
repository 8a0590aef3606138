// Sharing functions: named shares (manage-board-shares), share links (create-share-link) and the
// web side's opening of a link (open-share-link, for tests). Who may act is checked under the
// caller's claims (row security); the service writes as the table owner only after that.
import { randomBytes } from "node:crypto";
import { functions, fnError, publicFunctions } from "./functions.ts";
import type { FunctionCall } from "./functions.ts";
import { shareLinkHandler } from "../../supabase/functions/open-share-link/index.ts";
import { callRequest, edgeReply, type EdgeHandler } from "./edge.ts";
import { verifyAccess } from "./jwt.ts";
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

// The web front end's side of a link: the deployable function file, served per tenant (its
// clock, its database, its tokens).
const linkHandlers = new WeakMap<Tenant, EdgeHandler>();
function linkHandler(t: Tenant): EdgeHandler {
  let h = linkHandlers.get(t);
  if (!h) {
    h = shareLinkHandler({
      now: () => t.now(),
      query: async <T>(text: string, params: unknown[]) => (await t.pool.query(text, params)).rows as T[],
      async userOf(authorization) {
        const m = /^Bearer\s+(\S+)$/i.exec(authorization ?? "");
        if (!m || m[1] === t.row.anon_key) return null;
        const v = await verifyAccess(t, m[1]);
        return v.ok ? String(v.claims.sub ?? "") || null : "invalid";
      },
    });
    linkHandlers.set(t, h);
  }
  return h;
}

async function openShareLink(call: FunctionCall): Promise<Reply> {
  return edgeReply(await linkHandler(call.tenant)(callRequest(call)));
}

functions.set("open-share-link", openShareLink);
publicFunctions.add("open-share-link");
