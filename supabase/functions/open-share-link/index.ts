import { serveOnHosted, type FunctionDeps, type Handler } from "../_shared/runtime.ts";

// open-share-link: the web front end's side of a share link (deployed with verify_jwt = false:
// a user's token, the publishable key or nothing). It opens the link's board, counted as one use,
// after its expiry, its use limit and its password; wrong passwords are limited per client and
// per link in the schema's own table. One file for both runtimes: the hosted project runs it
// under Deno (the entry at the end), the stand-in serves the same handler through its adapter.

export interface ShareLinkDeps {
  now(): number;
  // One statement with $1… parameters as the project's own role (past row security).
  query<T>(text: string, params: unknown[]): Promise<T[]>;
  // The user of a bearer: null for none or the publishable key, "invalid" for a bad token.
  userOf(authorization: string | null): Promise<string | null | "invalid">;
}

interface LinkRow {
  id: string;
  board_id: string;
  access_level: string;
  expires_at: string | Date;
  has_password: boolean;
  max_uses: number | null;
  use_count: number;
  live: boolean;
}

function answer(status: number, value: unknown, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json; charset=utf-8", ...headers } });
}
const refuse = (status: number, error: string, code: string) => answer(status, { error, code });

export function shareLinkHandler(deps: ShareLinkDeps): (req: Request) => Promise<Response> {
  return async (req) => {
    const user = await deps.userOf(req.headers.get("authorization"));
    if (user === "invalid") return answer(401, { code: 401, message: "Invalid JWT" });
    let input: Record<string, unknown>;
    try {
      const parsed = JSON.parse((await req.text()) || "{}");
      if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return refuse(400, "Body must be a JSON object", "invalid_body");
      input = parsed;
    } catch {
      return refuse(400, "Body is not valid JSON", "invalid_body");
    }
    const { token, password } = input;
    if (typeof token !== "string" || token === "") return refuse(404, "Share link not found", "LINK_NOT_FOUND");
    const [link] = await deps.query<LinkRow>(
      `select l.id, l.board_id, l.access_level, l.expires_at, l.has_password, l.max_uses, l.use_count, b.deleted_at is null as live
       from public.share_links l join public.boards b on b.id = l.board_id where l.token = $1`,
      [token],
    );
    if (!link || !link.live) return refuse(404, "Share link not found", "LINK_NOT_FOUND");
    const now = deps.now();
    if (now >= new Date(link.expires_at).getTime()) return refuse(410, "This share link has expired", "LINK_EXPIRED");
    if (link.max_uses !== null && link.use_count >= link.max_uses) return refuse(410, "This share link has been used up", "LINK_EXHAUSTED");
    if (link.has_password) {
      if (typeof password !== "string" || password === "") return refuse(401, "This share link needs a password", "PASSWORD_REQUIRED");
      // A signed-in caller is known by its user, anyone else by the address the gateway forwards.
      const client = user ? `user:${user}` : `address:${req.headers.get("x-forwarded-for")?.split(",")[0]?.trim() ?? ""}`;
      const at = new Date(now).toISOString();
      const [{ wait }] = await deps.query<{ wait: string }>("select app.link_password_wait($1, $2, $3) as wait", [link.id, client, at]);
      if (Number(wait) > 0) {
        const seconds = Math.ceil(Number(wait) / 1000);
        return answer(
          429,
          { error: `Too many attempts. Try again in ${Math.ceil(seconds / 60)} minute${seconds > 60 ? "s" : ""}.`, code: "TOO_MANY_ATTEMPTS", retry_after: seconds },
          { "Retry-After": String(seconds) },
        );
      }
      const [check] = await deps.query<{ ok: boolean }>("select password_hash = crypt($2, password_hash) as ok from public.share_links where id = $1", [link.id, password]);
      if (!check?.ok) {
        await deps.query("select app.note_link_password_failure($1, $2, $3)", [link.id, client, at]);
        return refuse(401, "The password is not correct", "INVALID_PASSWORD");
      }
    }
    // The use is counted only while the limit allows it (two openings cannot both take the last use).
    const used = await deps.query("update public.share_links set use_count = use_count + 1 where id = $1 and (max_uses is null or use_count < max_uses) returning id", [link.id]);
    if (!used.length) return refuse(410, "This share link has been used up", "LINK_EXHAUSTED");
    const [{ d }] = await deps.query<{ d: unknown }>(
      `select json_build_object(
         'board', (select json_build_object('id', b.id, 'name', b.name, 'settings', b.settings, 'zoom', b.zoom, 'pan_x', b.pan_x, 'pan_y', b.pan_y,
                   'sync_version', b.sync_version, 'created_at', b.created_at, 'updated_at', b.updated_at) from public.boards b where b.id = $1),
         'elements', coalesce((select json_agg(json_build_object('id', e.id, 'element_type', e.element_type, 'x', e.x, 'y', e.y, 'width', e.width,
                   'height', e.height, 'rotation', e.rotation, 'z_index', e.z_index, 'locked', e.locked, 'data', e.data) order by e.z_index, e.id)
                   from public.elements e where e.board_id = $1 and e.deleted_at is null), '[]'),
         'access_level', $2::text) as d`,
      [link.board_id, link.access_level],
    );
    return answer(200, d);
  };
}

// The function as both runtimes serve it.
export const openShareLinkFunction = (deps: FunctionDeps): Handler =>
  shareLinkHandler({
    now: deps.now,
    query: deps.query,
    async userOf(authorization) {
      const c = await deps.claimsOf(authorization);
      return c === null || c === "invalid" ? c : (c.sub ?? null);
    },
  });

serveOnHosted(openShareLinkFunction);
