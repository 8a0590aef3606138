// publish-board (publish, rename, unpublish, regenerate) and the public page of a publication,
// served from the copy taken at publish or regenerate time: http://{tenant}.pub.standin.localhost/b/{slug}.
import { createHash } from "node:crypto";
import type pg from "pg";
import { functions, fnError } from "./functions.ts";
import type { FunctionCall } from "./functions.ts";
import { copyObject, signedObjectUrl } from "./objects.ts";
import { randomUUID } from "node:crypto";
import { Reply, json, raw } from "./reply.ts";
import { asCaller } from "./rest.ts";
import type { Tenant } from "./tenants.ts";

const slugRule = /^[a-z0-9](?:[a-z0-9-]{1,61})[a-z0-9]$/;
const reserved = new Set(["admin", "api", "app", "auth", "b", "billing", "help", "login", "logout", "new", "pub", "settings", "shared", "signup", "static", "support", "www"]);
const retiredDays = 30;
const maxImages = 500;
const maxCopyBytes = 5 * 1024 * 1024;

export function pubHost(host: string | undefined): string | null {
  const m = /^([a-z0-9]+)\.pub\.standin\.localhost(?::\d+)?$/i.exec(host ?? "");
  return m ? m[1].toLowerCase() : null;
}

interface Pub {
  board_id: string;
  team_id: string;
  slug: string;
  status: string;
  content_hash: string;
}

// The board's texts and image renditions, nothing about its people.
async function takeCopy(t: Tenant, boardId: string): Promise<{ copy: unknown; hash: string; images: number; bytes: number }> {
  const r = await t.pool.query<{ c: { name: string; elements: { data: Record<string, unknown> | null; element_type: string }[] } }>(
    `select json_build_object('name', b.name, 'elements', coalesce((select json_agg(json_build_object('id', e.id, 'element_type', e.element_type,
       'x', e.x, 'y', e.y, 'width', e.width, 'height', e.height, 'z_index', e.z_index, 'data', e.data) order by e.z_index, e.id)
       from public.elements e where e.board_id = b.id and e.deleted_at is null), '[]')) as c from public.boards b where b.id = $1`, [boardId]);
  const src = r.rows[0].c;
  const paths = new Map((await t.pool.query<{ storage_path: string; m: string | null; l: string | null }>(
    "select storage_path, publication_medium_path as m, publication_large_path as l from public.images where board_id = $1 and deleted_at is null", [boardId]))
    .rows.map((x) => [x.storage_path, x]));
  let images = 0;
  const texts = (d: Record<string, unknown> | null): string[] => {
    if (!d) return [];
    const out: string[] = [];
    for (const k of ["title", "text", "content", "label", "url", "hex"]) if (typeof d[k] === "string") out.push(d[k] as string);
    if (Array.isArray(d.items)) for (const it of d.items) if (it && typeof (it as any).text === "string") out.push((it as any).text);
    return out;
  };
  const elements = src.elements.map((e: any) => {
    const src = typeof e.data?.src === "string" ? paths.get(e.data.src) : undefined;
    if (e.element_type === "image") images++;
    return { id: e.id, type: e.element_type, x: e.x, y: e.y, width: e.width, height: e.height, texts: texts(e.data),
      image: e.element_type === "image" ? { medium: src?.m ?? null, large: src?.l ?? null } : null };
  });
  const copy = { name: src.name, elements };
  const text = JSON.stringify(copy);
  return { copy, hash: createHash("sha256").update(text).digest("hex"), images, bytes: Buffer.byteLength(text) };
}

// The page links to copies of the renditions under public/ keys, so no storage path (which names
// the owner's user id) reaches the public.
async function publicize(t: Tenant, copy: any): Promise<unknown> {
  for (const e of copy.elements) {
    if (!e.image) continue;
    for (const k of ["medium", "large"]) {
      const from = e.image[k];
      const to = `public/${randomUUID()}.webp`;
      e.image[k] = from && (await copyObject(t, from, to)) ? to : null;
    }
  }
  return copy;
}

async function slugRefusal(t: Tenant, boardId: string, slug: unknown): Promise<Reply | null> {
  if (typeof slug !== "string" || !slugRule.test(slug)) {
    return fnError(400, "slug must be 3-63 characters of lowercase letters, digits and hyphens, not starting or ending with a hyphen", "PUBLISH_SLUG_INVALID");
  }
  if (reserved.has(slug)) return fnError(400, "This address is reserved.", "PUBLISH_SLUG_RESERVED");
  const taken = await t.pool.query(
    `select 1 from public.publications where board_id <> $1 and (slug = $2 or (previous_slug = $2 and previous_slug_live_until > now()))`, [boardId, slug]);
  if (taken.rowCount) return fnError(409, "This address is already taken.", "PUBLISH_SLUG_TAKEN");
  const retired = await t.pool.query(`select 1 from public.retired_slugs where slug = $1 and board_id <> $2 and retired_at > now() - make_interval(days => $3)`,
    [slug, boardId, retiredDays]);
  if (retired.rowCount) return fnError(409, "This address was given up recently and cannot be taken yet.", "PUBLISH_SLUG_RETIRED");
  return null;
}

functions.set("publish-board", async (call: FunctionCall) => {
  const t = call.tenant;
  const { action, board_id, slug } = call.input;
  const uid = String(call.claims.sub);
  if (typeof board_id !== "string") return fnError(404, "Board not found", "BOARD_NOT_FOUND");
  // The board must be a live cloud board the caller can read.
  const readable = await asCaller({ tenant: t, role: "authenticated", claims: call.claims }, async (c: pg.PoolClient) =>
    (await c.query<{ user_id: string }>("select user_id from public.boards where id = $1 and deleted_at is null", [board_id])).rows[0]);
  if (!readable) return fnError(404, "Board not found", "BOARD_NOT_FOUND");
  const team = (await t.pool.query<{ team_id: string }>("select team_id from public.team_boards where board_id = $1 and deleted_at is null", [board_id])).rows[0];
  if (!team) return fnError(400, "Only boards of a team can be published.", "PUBLISH_BOARD_HAS_NO_TEAM");
  const role = (await t.pool.query<{ role: string }>("select role from public.team_members where team_id = $1 and user_id = $2 and status = 'active'", [team.team_id, uid])).rows[0]?.role;
  if (readable.user_id !== uid && role !== "owner" && role !== "admin") return fnError(403, "Only the board's owner or a team admin can publish it.", "PUBLISH_NOT_ALLOWED");
  const pub = ((await t.pool.query<Pub>("select board_id, team_id, slug, status, content_hash from public.publications where board_id = $1", [board_id])).rows[0]);
  if (pub?.status === "suspended") return fnError(403, "This publication is suspended.", "PUBLICATION_SUSPENDED");
  const live = pub?.status === "published";

  const sized = async () => {
    const c = await takeCopy(t, board_id);
    if (c.images > maxImages) return { refusal: json(413, { error: "This board has too many images to publish.", code: "PUBLICATION_TOO_LARGE", cap: "images" }) };
    if (c.bytes > maxCopyBytes) return { refusal: json(413, { error: "This board is too large to publish.", code: "PUBLICATION_TOO_LARGE", cap: "size" }) };
    return { c };
  };

  switch (action) {
    case "publish": {
      const bad = await slugRefusal(t, board_id, slug);
      if (bad) return bad;
      if (!live) {
        const u = (await t.pool.query<{ used: number; quota: number; seats: number }>("select used, quota, seats from app.team_usage($1)", [team.team_id])).rows[0];
        if (u.used >= u.quota) return json(403, { error: "The team's publication quota is full.", code: "PUBLISH_QUOTA_FULL", used: u.used, quota: u.quota, seats: u.seats });
      }
      const s = await sized();
      if (s.refusal) return s.refusal;
      if (pub && pub.slug !== slug) await t.pool.query("insert into public.retired_slugs (slug, board_id) values ($1, $2) on conflict (slug) do update set board_id = excluded.board_id, retired_at = now()", [pub.slug, board_id]);
      await t.pool.query(
        `insert into public.publications (board_id, team_id, slug, status, published_by, content_hash, copy) values ($1, $2, $3, 'published', $4, $5, $6)
         on conflict (board_id) do update set slug = excluded.slug, status = 'published', team_id = excluded.team_id, published_by = excluded.published_by,
           published_at = now(), updated_at = now(), content_hash = excluded.content_hash, copy = excluded.copy, previous_slug = null, previous_slug_live_until = null`,
        [board_id, team.team_id, slug, uid, s.c!.hash, JSON.stringify(await publicize(t, s.c!.copy))]);
      return json(200, { slug, status: "published" });
    }
    case "rename": {
      if (!live) return fnError(404, "This board is not published.", "PUBLICATION_NOT_FOUND");
      if (slug === pub!.slug) return json(200, { slug, status: "published", old_address_still_live: false });
      const bad = await slugRefusal(t, board_id, slug);
      if (bad) return bad;
      await t.pool.query("insert into public.retired_slugs (slug, board_id) values ($1, $2) on conflict (slug) do update set board_id = excluded.board_id, retired_at = now()", [pub!.slug, board_id]);
      const keep = t.settings.renameKeepsOldSlug;
      await t.pool.query(`update public.publications set previous_slug = case when $4 then slug end,
        previous_slug_live_until = case when $4 then now() + make_interval(days => $3) end, slug = $2, updated_at = now()
        where board_id = $1`, [board_id, slug, retiredDays, keep]);
      return json(200, { slug, status: "published", old_address_still_live: keep });
    }
    case "unpublish": {
      if (!live) return fnError(404, "This board is not published.", "PUBLICATION_NOT_FOUND");
      await t.pool.query("insert into public.retired_slugs (slug, board_id) values ($1, $2) on conflict (slug) do update set board_id = excluded.board_id, retired_at = now()", [pub!.slug, board_id]);
      await t.pool.query("update public.publications set status = 'unpublished', previous_slug = null, previous_slug_live_until = null, updated_at = now() where board_id = $1", [board_id]);
      return json(200, { slug: pub!.slug, status: "unpublished" });
    }
    case "regenerate": {
      if (!live) return fnError(404, "This board is not published.", "PUBLICATION_NOT_FOUND");
      const s = await sized();
      if (s.refusal) return s.refusal;
      const unchanged = s.c!.hash === pub!.content_hash;
      if (!unchanged) await t.pool.query("update public.publications set content_hash = $2, copy = $3, updated_at = now() where board_id = $1", [board_id, s.c!.hash, JSON.stringify(await publicize(t, s.c!.copy))]);
      return json(200, { slug: pub!.slug, status: "published", unchanged });
    }
  }
  return fnError(400, "action must be publish, rename, unpublish or regenerate", "invalid_action");
});

const esc = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");

// GET /b/{slug} (HTML) and /b/{slug}.json, without any token.
export async function handlePublicPage(t: Tenant, method: string, path: string): Promise<Reply> {
  const m = /^\/b\/([a-z0-9-]{3,63})(\.json)?$/.exec(path);
  if ((method !== "GET" && method !== "HEAD") || !m) return raw(404, "Not found", [["Content-Type", "text/plain; charset=utf-8"]]);
  const [, slug, asJson] = m;
  const p = (await t.pool.query<{ slug: string; status: string; copy: any }>("select slug, status, copy from public.publications where slug = $1", [slug])).rows[0];
  if (!p) {
    const moved = (await t.pool.query<{ slug: string }>("select slug from public.publications where previous_slug = $1 and previous_slug_live_until > now() and status = 'published'", [slug])).rows[0];
    if (moved) return raw(301, "", [["Location", `/b/${moved.slug}${asJson ?? ""}`]]);
    return raw(404, "Not found", [["Content-Type", "text/plain; charset=utf-8"]]);
  }
  if (p.status === "suspended") return raw(451, "Unavailable for legal reasons", [["Content-Type", "text/plain; charset=utf-8"]]);
  if (p.status !== "published") return raw(404, "Not found", [["Content-Type", "text/plain; charset=utf-8"]]);
  const link = (key: string | null) => (key ? signedObjectUrl(t, key, 3600) : null);
  if (asJson) return json(200, p.copy);
  const items = (p.copy.elements as any[]).map((e) => {
    const img = e.image && (e.image.large || e.image.medium) ? `<img src="${esc(link(e.image.large ?? e.image.medium)!)}" alt="">` : "";
    return `<li data-type="${esc(e.type)}">${e.texts.map((x: string) => `<p>${esc(x)}</p>`).join("")}${img}</li>`;
  }).join("\n");
  const html = `<!doctype html>\n<html><head><meta charset="utf-8"><title>${esc(p.copy.name)}</title></head>\n<body><h1>${esc(p.copy.name)}</h1>\n<ul>\n${items}\n</ul></body></html>\n`;
  return raw(200, html, [["Content-Type", "text/html; charset=utf-8"]]);
}
