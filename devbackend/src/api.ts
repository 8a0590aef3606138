// The API port: everything the application calls. Each request is logged, matched against the
// tenant's fault rules, handled, and written with whatever the matching rule asks for.
import type { IncomingMessage, ServerResponse } from "node:http";
import { handleAuth } from "./auth.ts";
import type { Rule } from "./faults.ts";
import { serveEdge, type EdgeHandler } from "./edge.ts";
import { feedbackFunction } from "./feedback.ts";
import { handleFunction } from "./functions.ts";
import { unverifiedSubject, verifyAccess } from "./jwt.ts";
import type { LogEntry } from "./log.ts";
import { handleObject, objectHost } from "./objects.ts";
import { handlePublicPage, pubHost } from "./publishing.ts";
import { Reply, empty, getHeader, json, raw, readBody, setHeader, writeReply } from "./reply.ts";
import type { Claims } from "./rest.ts";
import { handleRest } from "./rest.ts";
import { jsonBodyCap, requestCeilingMs } from "./service.ts";
import type { Registry, Tenant } from "./tenants.ts";

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function headerText(req: IncomingMessage, name: string): string | undefined {
  const v = req.headers[name];
  return Array.isArray(v) ? v[0] : v;
}

// The route a request is counted under in the gauges: method and path without ids or query.
function routeOf(method: string, path: string): string {
  const p = path.replace(/\/[0-9a-f-]{36}(?=\/|$)/g, "/{id}");
  return `${method} ${p}`;
}

// The tenant label of a host name {tenant}.api.standin.localhost[:port], else null.
function apiHost(host: string | undefined): string | null {
  const m = /^([a-z0-9-]+)\.api\.standin\.localhost(:\d+)?$/i.exec(host ?? "");
  return m ? m[1].toLowerCase() : null;
}

// What a browser opens on the API: the provider sign-in and the links in mails.
const browserPaths = new Set(["/auth/v1/authorize", "/auth/v1/verify"]);

export type Caller = { role: "anon" | "authenticated"; claims: Claims } | { error: Reply };

// REST callers: no bearer (or the publishable key as bearer) runs as anon; a bearer must verify.
export async function restCaller(t: Tenant, authorization: string | undefined): Promise<Caller> {
  if (!authorization) return { role: "anon", claims: { role: "anon" } };
  const m = /^Bearer\s+(\S+)$/i.exec(authorization);
  if (m && m[1] === t.row.anon_key) return { role: "anon", claims: { role: "anon" } };
  const v = m ? await verifyAccess(t, m[1]) : { ok: false as const, expired: false };
  if (!v.ok) {
    return {
      // The hosted REST service's current codes: a token past its time is a claims failure
      // (PGRST303), a bad signature or shape a verification failure (PGRST301).
      error: json(401, { code: v.expired ? "PGRST303" : "PGRST301", details: null, hint: null, message: v.expired ? "JWT expired" : "JWT cryptographic operation failed" },
        [["WWW-Authenticate", `Bearer error="invalid_token", error_description="${v.expired ? "JWT expired" : "JWT cryptographic operation failed"}"`]]),
    };
  }
  const role = v.claims.role === "anon" ? "anon" : "authenticated";
  return { role, claims: v.claims };
}

async function dispatch(t: Tenant, req: IncomingMessage, path: string, rawQuery: string, body: Buffer, rule: Rule | null): Promise<Reply> {
  const method = req.method ?? "GET";
  const authorization = headerText(req, "authorization");
  if (path.startsWith("/auth/v1/")) {
    return handleAuth({ tenant: t, method, path: path.slice(8), rawQuery, authorization, body });
  }
  if (path.startsWith("/rest/v1/")) {
    const caller = await restCaller(t, authorization);
    if ("error" in caller) return caller.error;
    const pageCap = rule?.action.type === "pageCap" ? rule.action.rows : null;
    return handleRest({ tenant: t, ...caller, method, path: path.slice(8), rawQuery, headers: req.headers, body, pageCap });
  }
  if (path.startsWith("/functions/v1/")) {
    return handleFunction({ tenant: t, method, name: path.slice(14), rawQuery, authorization, body, address: req.socket.remoteAddress });
  }
  return json(404, { message: "no Route matched with those values" });
}

// Faults that change the bytes of a finished reply.
function transform(reply: Reply, rule: Rule | null): Reply {
  if (!rule) return reply;
  const a = rule.action;
  if (a.type === "contentType") setHeader(reply, "Content-Type", a.value);
  if (a.type === "omitContentRange") setHeader(reply, "Content-Range", null);
  if (a.type === "badJson") {
    const text = reply.body.toString("utf8");
    reply.body = Buffer.from(text.length > 1 ? text.slice(0, -1) : "{");
  }
  if (a.type === "duplicateKey") {
    const text = reply.body.toString("utf8");
    try {
      const v = JSON.parse(text);
      const obj = Array.isArray(v) ? v[0] : v;
      const prefix = Array.isArray(v) ? "[{" : "{";
      if (obj && typeof obj === "object" && !Array.isArray(obj) && Object.keys(obj).length && text.startsWith(prefix)) {
        const k = Object.keys(obj)[0];
        reply.body = Buffer.from(`${prefix}${JSON.stringify(k)}:${JSON.stringify(obj[k])},${text.slice(prefix.length)}`);
      }
    } catch {
      // not JSON: left alone
    }
  }
  return reply;
}

function hugeReply(a: Extract<Rule["action"], { type: "huge" }>): Reply {
  const total = Math.max(0, Math.floor(a.bytes));
  const chunkSize = 64 * 1024;
  const filler = Buffer.alloc(chunkSize, a.json ? "0," : "x");
  async function* chunks(): AsyncGenerator<Buffer> {
    // With json the body is the start of an endless array: "[0,0,0,..." cut at the size.
    let left = total;
    if (a.json && left > 0) {
      yield Buffer.from("[");
      left--;
    }
    while (left > 0) {
      const n = Math.min(left, chunkSize);
      yield n === chunkSize ? filler : filler.subarray(0, n);
      left -= n;
    }
  }
  return {
    status: a.status ?? 200,
    headers: [["Content-Type", a.contentType ?? (a.json ? "application/json" : "application/octet-stream")]],
    body: Buffer.alloc(0),
    stream: { length: a.contentLength === false ? null : total, chunks },
  };
}

export function apiHandler(registry: Registry, touch: () => void) {
  let feedback: EdgeHandler | null = null;
  return async (req: IncomingMessage, res: ServerResponse) => {
    touch();
    const started = Date.now();
    const deadline = started + requestCeilingMs;
    const ceiling = setTimeout(() => res.socket?.destroy(), requestCeilingMs + 1000);
    let entry: LogEntry | null = null;
    let tenant: Tenant | null = null;
    try {
      const url = req.url ?? "/";
      const qi = url.indexOf("?");
      const path = qi < 0 ? url : url.slice(0, qi);
      const rawQuery = qi < 0 ? "" : url.slice(qi + 1);
      const method = req.method ?? "GET";
      const objects = objectHost(headerText(req, "host"));
      const pub = objects === null ? pubHost(headerText(req, "host")) : null;
      if (objects !== null) {
        tenant = registry.get(objects) ?? null;
      } else if (pub !== null) {
        // The public pages of publications: no key, no token.
        tenant = registry.get(pub) ?? null;
        if (!tenant) return await writeReply(res, raw(404, "Not found", [["Content-Type", "text/plain; charset=utf-8"]]), { deadline });
      } else if (path === "/functions/v1/submit-feedback") {
        // Deployed without JWT verification: neither key nor token is needed, and a key, when
        // sent, only marks the report with its tenant.
        feedback ??= feedbackFunction((r) => {
          const key = r.headers.get("apikey");
          return key ? registry.byApiKey(key)?.id ?? null : null;
        });
        return await writeReply(res, await serveEdge(feedback, req, path, rawQuery), { deadline });
      } else {
        // A tenant's own host name ({tenant}.api.standin.localhost) names it as a hosted project's
        // does; the pages a browser opens (sign-in through the provider, mail links) need no key there.
        const named = apiHost(headerText(req, "host"));
        const hostTenant = named === null ? null : registry.get(named) ?? null;
        const key = headerText(req, "apikey");
        if (!key && hostTenant && method === "GET" && browserPaths.has(path)) {
          tenant = hostTenant;
        } else {
          if (!key) return await writeReply(res, json(401, { message: "No API key found in request" }), { deadline });
          tenant = registry.byApiKey(key) ?? null;
          if (!tenant || (hostTenant && hostTenant !== tenant)) return await writeReply(res, json(401, { message: "Invalid API key" }), { deadline });
        }
      }
      if (!tenant) {
        return await writeReply(res, raw(404, "<Error><Code>NoSuchBucket</Code><Message>The specified bucket does not exist</Message></Error>", [["Content-Type", "application/xml"]]), { deadline });
      }
      // Object PUT bodies stream to disk in the store (parts up to 5 GiB); everything else is read here.
      const streamed = objects !== null && method === "PUT";
      const body = streamed ? Buffer.alloc(0) : await readBody(req, jsonBodyCap);
      if (body === null) {
        return await writeReply(res, json(413, { code: "PGRST413", details: null, hint: null, message: "Payload Too Large" }, [["Connection", "close"]]), { deadline });
      }
      entry = tenant.log.begin(method, url, headerText(req, "host") ?? "", req.rawHeaders, body, routeOf(method, path), objects !== null);
      const rule = tenant.faults.take({
        method, path, pathAndQuery: url, body, user: unverifiedSubject(headerText(req, "authorization")),
        host: objects !== null ? "objects" : "api",
      });
      const a = rule?.action;
      if (a?.type === "drop") {
        req.socket.destroy();
        tenant.log.end(entry, null, "dropped");
        return;
      }
      if (a?.type === "delay") await sleep(Math.min(a.ms, requestCeilingMs));
      if (a?.type === "hold") await tenant.faults.hold(rule!, method, path, Math.max(0, deadline - Date.now()));
      let reply: Reply;
      if (a?.type === "reply") {
        const b = a.bodyBase64 !== undefined ? Buffer.from(a.bodyBase64, "base64") : Buffer.from(a.body ?? "");
        reply = { status: a.status, headers: a.headers ?? (b.length ? [["Content-Type", "application/json"]] : []), body: b };
      } else if (a?.type === "huge") {
        reply = hugeReply(a);
      } else {
        const e = entry;
        reply = objects !== null
          ? await handleObject(tenant, req, path, rawQuery, (r) => {
            e.bodyLength = r.length;
            e.bodySha256 = r.sha256;
          })
          : pub !== null
            ? await handlePublicPage(tenant, method, path)
            : await dispatch(tenant, req, path, rawQuery, body, rule);
      }
      if (a?.type === "dropAfterCommit") {
        req.socket.destroy();
        tenant.log.end(entry, reply.status, "droppedAfterCommit");
        return;
      }
      reply = transform(reply, rule);
      await writeReply(res, reply, {
        deadline,
        truncateAt: a?.type === "truncateAt" ? a.bytes : undefined,
        closeAfterHeaders: a?.type === "closeAfterHeaders",
        trickle: a?.type === "trickle" ? a.bytesPerSecond : undefined,
      });
      tenant.log.end(entry, reply.status, a ? a.type : "replied");
    } catch (e) {
      console.error(`request failed: ${(e as Error).message}`);
      if (!res.headersSent) {
        await writeReply(res, json(500, { code: "XX000", details: null, hint: null, message: "stand-in internal error" }), { deadline }).catch(() => {});
      } else {
        res.socket?.destroy();
      }
      if (entry && tenant) tenant.log.end(entry, 500, "error");
    } finally {
      clearTimeout(ceiling);
      touch();
    }
  };
}

export { empty, getHeader };
