// publish-board (publish, rename, unpublish, regenerate) and the public page of a publication,
// served from the copy taken at publish or regenerate time: http://{tenant}.pub.standin.localhost/b/{slug}.
import { publishBoardHandler } from "../../supabase/functions/publish-board/index.ts";
import { serveFunctionFile } from "./edge.ts";
import { signedObjectUrl } from "./objects.ts";
import { Reply, json, raw } from "./reply.ts";
import type { Tenant } from "./tenants.ts";

export function pubHost(host: string | undefined): string | null {
  const m = /^([a-z0-9]+)\.pub\.standin\.localhost(?::\d+)?$/i.exec(host ?? "");
  return m ? m[1].toLowerCase() : null;
}

// publish-board is the deployable file, served behind the stand-in's gateway.
serveFunctionFile("publish-board", publishBoardHandler);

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
