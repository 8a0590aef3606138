// publish-board (verify_jwt on): publish, rename, unpublish and regenerate a team board's public
// copy. The copy holds the board's texts and image renditions, nothing about its people; the
// renditions are copied to public/{uuid}.webp so that no storage path (which names the owner's
// user id) reaches the public. The optional secret PUBLISH_RENAME_KEEPS_OLD_SLUG (default true)
// keeps a renamed publication's old address live for 30 days.
import { bodyOf, fnError, json, serveOnHosted, type FunctionDeps, type Handler } from "../_shared/runtime.ts";
import { callerOf } from "../_shared/sharing.ts";

const slugRule = /^[a-z0-9](?:[a-z0-9-]{1,61})[a-z0-9]$/;
const reserved = new Set(["admin", "api", "app", "auth", "b", "billing", "help", "login", "logout", "new", "pub", "settings", "shared", "signup", "static", "support", "www"]);
export const RETIRED_DAYS = 30;
export const MAX_IMAGES = 500;
export const MAX_COPY_BYTES = 5 * 1024 * 1024;

interface Pub {
  board_id: string;
  team_id: string;
  slug: string;
  status: string;
  content_hash: string;
}

interface Copy {
  name: string;
  elements: { id: string; type: string; image: { medium: string | null; large: string | null } | null; [k: string]: unknown }[];
}

const retire = "insert into public.retired_slugs (slug, board_id) values ($1, $2) on conflict (slug) do update set board_id = excluded.board_id, retired_at = now()";

export function publishBoardHandler(deps: FunctionDeps): Handler {
  // The board's texts and image renditions.
  const takeCopy = async (boardId: string): Promise<{ copy: Copy; hash: string; images: number; bytes: number }> => {
    const [{ c: src }] = await deps.query<{ c: { name: string; elements: { data: Record<string, unknown> | null; element_type: string; [k: string]: unknown }[] } }>(
      `select json_build_object('name', b.name, 'elements', coalesce((select json_agg(json_build_object('id', e.id, 'element_type', e.element_type,
         'x', e.x, 'y', e.y, 'width', e.width, 'height', e.height, 'z_index', e.z_index, 'data', e.data) order by e.z_index, e.id)
         from public.elements e where e.board_id = b.id and e.deleted_at is null), '[]')) as c from public.boards b where b.id = $1`,
      [boardId],
    );
    const rows = await deps.query<{ storage_path: string; m: string | null; l: string | null }>(
      "select storage_path, publication_medium_path as m, publication_large_path as l from public.images where board_id = $1 and deleted_at is null",
      [boardId],
    );
    const paths = new Map(rows.map((x) => [x.storage_path, x]));
    let images = 0;
    const texts = (d: Record<string, unknown> | null): string[] => {
      if (!d) return [];
      const out: string[] = [];
      for (const k of ["title", "text", "content", "label", "url", "hex"]) if (typeof d[k] === "string") out.push(d[k] as string);
      if (Array.isArray(d.items)) for (const it of d.items) if (it && typeof (it as { text?: unknown }).text === "string") out.push((it as { text: string }).text);
      return out;
    };
    const elements = src.elements.map((e) => {
      const from = typeof e.data?.src === "string" ? paths.get(e.data.src) : undefined;
      if (e.element_type === "image") images++;
      return {
        id: e.id as string,
        type: e.element_type,
        x: e.x,
        y: e.y,
        width: e.width,
        height: e.height,
        texts: texts(e.data),
        image: e.element_type === "image" ? { medium: from?.m ?? null, large: from?.l ?? null } : null,
      };
    });
    const copy = { name: src.name, elements };
    const text = new TextEncoder().encode(JSON.stringify(copy));
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", text));
    return { copy, hash: [...digest].map((b) => b.toString(16).padStart(2, "0")).join(""), images, bytes: text.length };
  };

  const publicize = async (copy: Copy): Promise<Copy> => {
    for (const e of copy.elements) {
      if (!e.image) continue;
      for (const k of ["medium", "large"] as const) {
        const from = e.image[k];
        const to = `public/${crypto.randomUUID()}.webp`;
        e.image[k] = from && (await deps.store.copy(from, to)) ? to : null;
      }
    }
    return copy;
  };

  const slugRefusal = async (boardId: string, slug: unknown): Promise<Response | null> => {
    if (typeof slug !== "string" || !slugRule.test(slug)) {
      return fnError(400, "slug must be 3-63 characters of lowercase letters, digits and hyphens, not starting or ending with a hyphen", "PUBLISH_SLUG_INVALID");
    }
    if (reserved.has(slug)) return fnError(400, "This address is reserved.", "PUBLISH_SLUG_RESERVED");
    const taken = await deps.query("select 1 from public.publications where board_id <> $1 and (slug = $2 or (previous_slug = $2 and previous_slug_live_until > now()))", [
      boardId,
      slug,
    ]);
    if (taken.length) return fnError(409, "This address is already taken.", "PUBLISH_SLUG_TAKEN");
    const retired = await deps.query("select 1 from public.retired_slugs where slug = $1 and board_id <> $2 and retired_at > now() - make_interval(days => $3)", [
      slug,
      boardId,
      RETIRED_DAYS,
    ]);
    if (retired.length) return fnError(409, "This address was given up recently and cannot be taken yet.", "PUBLISH_SLUG_RETIRED");
    return null;
  };

  return async (req) => {
    const claims = await callerOf(deps, req);
    if (!claims) return json(401, { code: 401, message: "Invalid JWT" });
    const input = await bodyOf(req);
    if (input instanceof Response) return input;
    const { action, board_id, slug } = input;
    const uid = String(claims.sub);
    if (typeof board_id !== "string") return fnError(404, "Board not found", "BOARD_NOT_FOUND");
    // The board must be a live cloud board the caller can read.
    const [readable] = await deps.asCaller<{ user_id: string }>(claims, "select user_id from public.boards where id = $1 and deleted_at is null", [board_id]);
    if (!readable) return fnError(404, "Board not found", "BOARD_NOT_FOUND");
    const [team] = await deps.query<{ team_id: string }>("select team_id from public.team_boards where board_id = $1 and deleted_at is null", [board_id]);
    if (!team) return fnError(400, "Only boards of a team can be published.", "PUBLISH_BOARD_HAS_NO_TEAM");
    const [member] = await deps.query<{ role: string }>("select role from public.team_members where team_id = $1 and user_id = $2 and status = 'active'", [
      team.team_id,
      uid,
    ]);
    const role = member?.role;
    if (readable.user_id !== uid && role !== "owner" && role !== "admin") return fnError(403, "Only the board's owner or a team admin can publish it.", "PUBLISH_NOT_ALLOWED");
    const [pub] = await deps.query<Pub>("select board_id, team_id, slug, status, content_hash from public.publications where board_id = $1", [board_id]);
    if (pub?.status === "suspended") return fnError(403, "This publication is suspended.", "PUBLICATION_SUSPENDED");
    const live = pub?.status === "published";

    const sized = async () => {
      const c = await takeCopy(board_id);
      if (c.images > MAX_IMAGES) return { refusal: json(413, { error: "This board has too many images to publish.", code: "PUBLICATION_TOO_LARGE", cap: "images" }) };
      if (c.bytes > MAX_COPY_BYTES) return { refusal: json(413, { error: "This board is too large to publish.", code: "PUBLICATION_TOO_LARGE", cap: "size" }) };
      return { c };
    };

    switch (action) {
      case "publish": {
        const bad = await slugRefusal(board_id, slug);
        if (bad) return bad;
        if (!live) {
          const [u] = await deps.query<{ used: number; quota: number; seats: number }>("select used, quota, seats from app.team_usage($1)", [team.team_id]);
          if (u.used >= u.quota) return json(403, { error: "The team's publication quota is full.", code: "PUBLISH_QUOTA_FULL", used: u.used, quota: u.quota, seats: u.seats });
        }
        const s = await sized();
        if (s.refusal) return s.refusal;
        if (pub && pub.slug !== slug) await deps.query(retire, [pub.slug, board_id]);
        await deps.query(
          `insert into public.publications (board_id, team_id, slug, status, published_by, content_hash, copy) values ($1, $2, $3, 'published', $4, $5, $6)
           on conflict (board_id) do update set slug = excluded.slug, status = 'published', team_id = excluded.team_id, published_by = excluded.published_by,
             published_at = now(), updated_at = now(), content_hash = excluded.content_hash, copy = excluded.copy, previous_slug = null, previous_slug_live_until = null`,
          [board_id, team.team_id, slug, uid, s.c!.hash, JSON.stringify(await publicize(s.c!.copy))],
        );
        return json(200, { slug, status: "published" });
      }
      case "rename": {
        if (!live) return fnError(404, "This board is not published.", "PUBLICATION_NOT_FOUND");
        if (slug === pub!.slug) return json(200, { slug, status: "published", old_address_still_live: false });
        const bad = await slugRefusal(board_id, slug);
        if (bad) return bad;
        await deps.query(retire, [pub!.slug, board_id]);
        const keep = deps.env("PUBLISH_RENAME_KEEPS_OLD_SLUG") !== "false";
        await deps.query(
          `update public.publications set previous_slug = case when $4 then slug end,
             previous_slug_live_until = case when $4 then now() + make_interval(days => $3) end, slug = $2, updated_at = now()
           where board_id = $1`,
          [board_id, slug, RETIRED_DAYS, keep],
        );
        return json(200, { slug, status: "published", old_address_still_live: keep });
      }
      case "unpublish": {
        if (!live) return fnError(404, "This board is not published.", "PUBLICATION_NOT_FOUND");
        await deps.query(retire, [pub!.slug, board_id]);
        await deps.query("update public.publications set status = 'unpublished', previous_slug = null, previous_slug_live_until = null, updated_at = now() where board_id = $1", [
          board_id,
        ]);
        return json(200, { slug: pub!.slug, status: "unpublished" });
      }
      case "regenerate": {
        if (!live) return fnError(404, "This board is not published.", "PUBLICATION_NOT_FOUND");
        const s = await sized();
        if (s.refusal) return s.refusal;
        const unchanged = s.c!.hash === pub!.content_hash;
        if (!unchanged) {
          await deps.query("update public.publications set content_hash = $2, copy = $3, updated_at = now() where board_id = $1", [
            board_id,
            s.c!.hash,
            JSON.stringify(await publicize(s.c!.copy)),
          ]);
        }
        return json(200, { slug: pub!.slug, status: "published", unchanged });
      }
    }
    return fnError(400, "action must be publish, rename, unpublish or regenerate", "invalid_action");
  };
}

serveOnHosted(publishBoardHandler);
