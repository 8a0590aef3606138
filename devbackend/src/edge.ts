// The thin adapter through which the stand-in serves the deployable edge functions
// (supabase/functions/<name>/index.ts): a Node request becomes a web-standard Request (its body
// streamed, X-Forwarded-For set to the caller's address as the hosted gateway does) and the
// handler's Response becomes a reply the fault rules can still change.
import type { IncomingMessage } from "node:http";
import { Readable } from "node:stream";
import type { Claims, FunctionDeps, Handler } from "../../supabase/functions/_shared/runtime.ts";
import { functions } from "./functions.ts";
import { abortMultipart, completeMultipart, copyObject, objectHead, objectMeta, putObject, removeObject, startMultipart, uploadRecord } from "./objects.ts";
import { verifyAccess } from "./jwt.ts";
import type { Reply } from "./reply.ts";
import { asCaller } from "./rest.ts";
import { frontendUrl, service } from "./service.ts";
import { region } from "./sigv4.ts";
import type { Tenant } from "./tenants.ts";

export type EdgeHandler = (req: Request) => Promise<Response>;

export function edgeRequest(req: IncomingMessage, path: string, rawQuery: string): Request {
  const headers = new Headers();
  for (const [k, v] of Object.entries(req.headers)) {
    if (v === undefined || k === "host" || k === "connection") continue;
    headers.set(k, Array.isArray(v) ? v.join(", ") : v);
  }
  const address = req.socket.remoteAddress ?? "";
  headers.set("x-forwarded-for", headers.has("x-forwarded-for") ? `${headers.get("x-forwarded-for")}, ${address}` : address);
  const method = req.method ?? "GET";
  const withBody = method !== "GET" && method !== "HEAD" && method !== "OPTIONS";
  const url = `http://${req.headers.host ?? "localhost"}${path}${rawQuery ? `?${rawQuery}` : ""}`;
  return new Request(url, {
    method,
    headers,
    ...(withBody ? { body: Readable.toWeb(req) as ReadableStream, duplex: "half" } : {}),
  } as RequestInit);
}

export async function edgeReply(res: Response): Promise<Reply> {
  const headers: [string, string][] = [];
  res.headers.forEach((v, k) => headers.push([k, v]));
  return { status: res.status, headers, body: Buffer.from(await res.arrayBuffer()) };
}

export async function serveEdge(handler: EdgeHandler, req: IncomingMessage, path: string, rawQuery: string): Promise<Reply> {
  return edgeReply(await handler(edgeRequest(req, path, rawQuery)));
}

// A function call the gateway model has admitted, as the Request the deployed function gets.
export function callRequest(call: { name: string; method: string; rawQuery: string; authorization: string | undefined; body: Buffer; address?: string }): Request {
  const headers = new Headers({ "content-type": "application/json", "x-forwarded-for": call.address ?? "" });
  if (call.authorization) headers.set("authorization", call.authorization);
  const withBody = call.method !== "GET" && call.method !== "HEAD" && call.method !== "OPTIONS";
  return new Request(`http://localhost/functions/v1/${call.name}${call.rawQuery ? `?${call.rawQuery}` : ""}`, {
    method: call.method,
    headers,
    ...(withBody ? { body: new Uint8Array(call.body) } : {}),
  });
}

// What a deployable function gets from the stand-in: the tenant's clock, its database (as the
// table owner, or under a caller's claims as a REST request runs) and its tokens.
export function standinDeps(t: Tenant): FunctionDeps {
  return {
    now: () => t.now(),
    env: (name) =>
      ({
        TOBREL_FRONTEND_URL: frontendUrl,
        EXPORTS_PER_DAY: String(t.settings.exportPerDay),
        PUBLISH_RENAME_KEEPS_OLD_SLUG: String(t.settings.renameKeepsOldSlug),
        UPLOAD_MAX_BYTES: String(t.settings.largeUploads ? 200 * 1024 * 1024 : 52_428_800),
        UPLOAD_PLAN: t.settings.presignMode === "single" ? "single" : t.settings.presignMode === "multipart" || t.settings.presignMode === "both" ? "multipart" : "auto",
        // The tenant's area of the stand-in's object store, as the project's store secrets.
        WASABI_ENDPOINT: `http://s3.standin.localhost:${service.apiPort}`,
        WASABI_BUCKET: t.id,
        WASABI_REGION: region,
        WASABI_ACCESS_KEY_ID: t.row.s3_access_key,
        WASABI_SECRET_ACCESS_KEY: t.row.s3_secret_key,
      })[name],
    query: async <T>(text: string, params: unknown[]) => (await t.pool.query(text, params)).rows as T[],
    asCaller: <T>(claims: Claims, text: string, params: unknown[]) =>
      asCaller({ tenant: t, role: "authenticated", claims }, async (c) => (await c.query(text, params)).rows as T[]),
    async claimsOf(authorization) {
      const m = /^Bearer\s+(\S+)$/i.exec(authorization ?? "");
      if (!m || m[1] === t.row.anon_key) return null;
      const v = await verifyAccess(t, m[1]);
      return v.ok ? (v.claims as Claims) : "invalid";
    },
    store: {
      copy: async (from, to) => (await copyObject(t, from, to)) !== null,
      meta: async (key) => {
        const m = await objectMeta(t, key);
        return m && { size: m.size, contentType: m.contentType };
      },
      head: async (key, n) => new Uint8Array(await objectHead(t, key, n)),
      put: async (key, bytes, contentType) => void (await putObject(t, key, Buffer.from(bytes), contentType)),
      remove: (key) => removeObject(t, key),
      startMultipart: () => startMultipart(t),
      completeMultipart: async (key, uploadId, parts) => {
        const rec = await uploadRecord(t, "upload_id", uploadId);
        if (!rec || rec.path !== key) return { ok: false, status: 404, code: "NoSuchUpload", message: "The specified upload does not exist" };
        const done = await completeMultipart(t, rec, parts);
        return done.ok ? { ok: true } : done;
      },
      abortMultipart: (_key, uploadId) => abortMultipart(t, uploadId),
    },
  };
}

// Serves the deployable function `name` behind the stand-in's gateway, one handler per tenant.
export function serveFunctionFile(name: string, make: (deps: FunctionDeps) => Handler): void {
  const handlers = new WeakMap<Tenant, Handler>();
  functions.set(name, async (call) => {
    let h = handlers.get(call.tenant);
    if (!h) handlers.set(call.tenant, (h = make(standinDeps(call.tenant))));
    return edgeReply(await h(callRequest(call)));
  });
}
