// The control port: tenants, users, tokens, seeding, faults, holds and the request log, for tests
// only and only with the control token.
import { timingSafeEqual } from "node:crypto";
import type { IncomingMessage, ServerResponse } from "node:http";
import { accessFor, createSession, createUser, userById } from "./auth.ts";
import { feedbackRecords } from "./feedback.ts";
import { listMultipart, putObject } from "./objects.ts";
import { hubOf, realtimeControl } from "./realtime.ts";
import { Reply, empty, json, readBody, writeReply } from "./reply.ts";
import { frontendUrl, requestCeilingMs, service } from "./service.ts";
import type { Registry, Tenant } from "./tenants.ts";

const controlBodyCap = 256 * 1024 * 1024;

function authorized(req: IncomingMessage, token: string): boolean {
  const m = /^Bearer\s+(\S+)$/i.exec(req.headers.authorization ?? "");
  if (!m) return false;
  const a = Buffer.from(m[1]);
  const b = Buffer.from(token);
  return a.length === b.length && timingSafeEqual(a, b);
}

function bad(message: string, status = 400): Reply {
  return json(status, { error: message });
}

async function tenantRoute(registry: Registry, t: Tenant, method: string, rest: string[], query: URLSearchParams, input: any): Promise<Reply> {
  const route = `${method} ${rest.join("/")}`;
  switch (route) {
    case "DELETE ":
      hubOf(t, registry.socketDir).close();
      await registry.drop(t);
      return empty(204);
    case "POST users": {
      if (typeof input.email !== "string") return bad("email required");
      const id = await createUser(t, {
        email: input.email,
        password: input.password ?? null,
        confirmed: input.confirmed ?? true,
        displayName: input.displayName ?? null,
        tokenTtl: input.tokenTtl ?? null,
      });
      const s = await createSession(t, t.pool, id);
      const user = (await userById(t.pool, id))!;
      const a = await accessFor(t, user, s.sessionId);
      return json(201, { id, accessToken: a.token, refreshToken: s.refreshToken, expiresAt: a.exp });
    }
    case "POST tokens": {
      const user = typeof input.user === "string" ? await userById(t.pool, input.user) : null;
      if (!user) return bad("unknown user", 404);
      const s = await createSession(t, t.pool, user.id);
      const a = await accessFor(t, user, s.sessionId, typeof input.ttl === "number" ? input.ttl : undefined);
      return json(201, { accessToken: a.token, refreshToken: s.refreshToken, expiresAt: a.exp });
    }
    case "POST sql": {
      if (typeof input.sql !== "string") return bad("sql required");
      const r = await t.pool.query({ text: input.sql, values: Array.isArray(input.params) ? input.params : [] });
      t.catalog = null; // a seed may add tables or functions
      const last = Array.isArray(r) ? r[r.length - 1] : r;
      return json(200, { rows: last?.rows ?? [], rowCount: last?.rowCount ?? null });
    }
    case "GET requests": {
      const since = Number(query.get("since") ?? "0");
      return json(200, t.log.entries.filter((e) => e.seq > since));
    }
    case "DELETE requests":
      t.log.clear();
      return empty(204);
    case "GET gauges":
      return json(200, Object.fromEntries(t.log.gauges));
    case "POST faults": {
      const rule = t.faults.add(input.match ?? {}, input.action);
      return json(201, { id: rule.id });
    }
    case "GET faults":
      return json(200, t.faults.describe());
    case "DELETE faults":
      t.faults.clear();
      return empty(204);
    case "GET holds":
      return json(200, [...t.faults.holds.values()].map(({ release: _r, ...h }) => h));
    case "GET outbox":
      return json(200, t.outbox);
    case "GET settings":
      return json(200, t.settings);
    case "POST settings":
      await t.saveSettings(input);
      return json(200, t.settings);
    case "POST oauth":
      await t.saveSettings({ oauthUser: input.user ?? null, oauthError: input.error ?? null });
      return json(200, { user: t.settings.oauthUser, error: t.settings.oauthError });
    case "POST clock":
      if (typeof input.offsetSeconds !== "number") return bad("offsetSeconds required");
      await t.setClock(input.offsetSeconds);
      return json(200, { offsetSeconds: t.clockOffset });
    case "GET counts":
      return json(200, { refreshes: Object.fromEntries(t.refreshCounts) });
    case "GET multipart":
      return json(200, await listMultipart(t));
    case "POST objects": {
      if (typeof input.key !== "string") return bad("key required");
      const bytes = typeof input.bodyBase64 === "string" ? Buffer.from(input.bodyBase64, "base64") : Buffer.from(input.body ?? "", "utf8");
      const meta = await putObject(t, input.key, bytes, input.contentType ?? null);
      if (!meta) return bad("bad key");
      return json(201, meta);
    }
  }
  if (rest[0] === "realtime" && rest.length === 2) {
    const out = await realtimeControl(hubOf(t, registry.socketDir), method, rest[1], input);
    return out === null ? bad("no such control route", 404) : json(200, out);
  }
  if (method === "DELETE" && rest[0] === "faults" && rest.length === 2) {
    return t.faults.remove(rest[1]) ? empty(204) : bad("no such rule", 404);
  }
  if (method === "POST" && rest[0] === "holds" && rest[2] === "release" && rest.length === 3) {
    return json(200, { released: t.faults.release(rest[1]) });
  }
  return bad("no such control route", 404);
}

async function route(registry: Registry, req: IncomingMessage, body: Buffer): Promise<Reply> {
  const url = new URL(req.url ?? "/", "http://control");
  const segs = url.pathname.split("/").filter(Boolean);
  const method = req.method ?? "GET";
  if (segs[0] !== "__standin") return bad("not found", 404);
  let input: any = {};
  if (body.length) {
    try {
      input = JSON.parse(body.toString("utf8"));
    } catch {
      return bad("body is not JSON");
    }
  }
  if (segs.length === 2 && segs[1] === "health") return json(200, { ok: true, apiUrl: service.apiUrl });
  if (segs.length === 2 && segs[1] === "feedback" && method === "GET") {
    return json(200, feedbackRecords(Number(url.searchParams.get("since") ?? "0") || 0));
  }
  if (segs[1] !== "tenants") return bad("not found", 404);
  if (segs.length === 2) {
    if (method === "POST") {
      const t = await registry.create(input.variant ?? null);
      return json(201, { tenant: t.id, url: service.apiUrl, anonKey: t.row.anon_key, frontendUrl });
    }
    if (method === "GET") return json(200, registry.all().map((t) => ({ tenant: t.id, variant: t.row.variant })));
    return bad("method not allowed", 405);
  }
  const t = registry.get(segs[2]);
  if (!t) return bad("no such tenant", 404);
  return tenantRoute(registry, t, method, segs.slice(3), url.searchParams, input);
}

export function controlHandler(registry: Registry, token: string, touch: () => void) {
  return async (req: IncomingMessage, res: ServerResponse) => {
    touch();
    const deadline = Date.now() + requestCeilingMs;
    try {
      if (!authorized(req, token)) return await writeReply(res, bad("control token required", 401), { deadline });
      const body = await readBody(req, controlBodyCap);
      if (body === null) return await writeReply(res, bad("body too large", 413), { deadline });
      await writeReply(res, await route(registry, req, body), { deadline });
    } catch (e) {
      const err = e as { message?: string; code?: string };
      await writeReply(res, json(400, { error: err.message ?? "failed", code: err.code ?? null }), { deadline }).catch(() => {});
    } finally {
      touch();
    }
  };
}
