// export-my-data (verify_jwt on): one JSON document of the caller's own rows (profile, boards,
// elements, images), at most EXPORTS_PER_DAY times in 24 hours (default once), counted in the
// schema's app.data_exports so that every running instance keeps the same limit.
import { fnError, json, serveOnHosted, type FunctionDeps, type Handler } from "../_shared/runtime.ts";
import { callerOf } from "../_shared/sharing.ts";

export function exportMyDataHandler(deps: FunctionDeps): Handler {
  return async (req) => {
    const claims = await callerOf(deps, req);
    if (!claims) return json(401, { code: 401, message: "Invalid JWT" });
    const uid = String(claims.sub);
    const perDay = Math.max(1, Math.floor(Number(deps.env("EXPORTS_PER_DAY") ?? "1")) || 1);
    const at = new Date(deps.now()).toISOString();
    const counted = await deps.query<{ user_id: string }>(
      `insert into app.data_exports as d (user_id, last_at) values ($1, $2)
       on conflict (user_id) do update set last_at = excluded.last_at
         where d.last_at <= excluded.last_at - make_interval(secs => $3)
       returning d.user_id`,
      [uid, at, 86_400 / perDay],
    );
    if (!counted.length) return fnError(429, "An export was made in the last 24 hours", "RATE_LIMITED");
    const [{ doc }] = await deps.query<{ doc: string }>(
      `select json_build_object(
         'exportedAt', now(),
         'profile', (select to_json(p) from public.user_profiles p where p.id = $1),
         'boards', coalesce((select json_agg(b order by b.id) from public.boards b where b.user_id = $1), '[]'),
         'elements', coalesce((select json_agg(e order by e.board_id, e.id) from public.elements e join public.boards b on b.id = e.board_id where b.user_id = $1), '[]'),
         'images', coalesce((select json_agg(i order by i.storage_path) from public.images i where i.user_id = $1), '[]'))::text as doc`,
      [uid],
    );
    return new Response(doc, { status: 200, headers: { "Content-Type": "application/json" } });
  };
}

serveOnHosted(exportMyDataHandler);
