// What a deployable function needs from where it runs, and the hosted entry that provides it.
// The stand-in provides the same through its adapter (devbackend/src/edge.ts), so one file holds
// each function's rules for both.

import { presign, storeSigner, uriEncode } from "./presign.ts";

export type Claims = { sub?: string; role?: string; [k: string]: unknown };

// A refusal of the object store, in its own codes (NoSuchUpload, InvalidPart, …).
export type StoreOutcome = { ok: true } | { ok: false; status: number; code: string; message: string };

// The object store as far as the functions use it beyond signed addresses.
export interface ObjectStore {
  // Copies the object `from` to `to` with its type; false when `from` does not exist.
  copy(from: string, to: string): Promise<boolean>;
  // The object's size and type, or null when it does not exist.
  meta(key: string): Promise<{ size: number; contentType: string | null } | null>;
  // The object's first `n` bytes (enough to recognise an image format).
  head(key: string, n: number): Promise<Uint8Array>;
  put(key: string, bytes: Uint8Array, contentType: string): Promise<void>;
  remove(key: string): Promise<void>;
  // A multipart upload of `key` with that type: its upload id.
  startMultipart(key: string, contentType: string): Promise<string>;
  // Joins the listed parts (ascending part numbers, the ETags S3 gave them) into `key`.
  completeMultipart(key: string, uploadId: string, parts: { part_number: number; etag: string }[]): Promise<StoreOutcome>;
  abortMultipart(key: string, uploadId: string): Promise<void>;
}

export interface FunctionDeps {
  now(): number;
  env(name: string): string | undefined;
  // One statement with $1… parameters as the project's own role, past row security.
  query<T>(text: string, params: unknown[]): Promise<T[]>;
  // One statement under the caller's claims, as the REST service runs a request: row security decides.
  asCaller<T>(claims: Claims, text: string, params: unknown[]): Promise<T[]>;
  // The claims of a bearer: null for none or the publishable key, "invalid" for a bad token.
  claimsOf(authorization: string | null): Promise<Claims | null | "invalid">;
  store: ObjectStore;
}

export type Handler = (req: Request) => Promise<Response>;

export function json(status: number, value: unknown, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json; charset=utf-8", ...headers } });
}

// An edge function's refusal: {error, code}.
export const fnError = (status: number, error: string, code: string | null) => json(status, { error, code });

// The request's JSON object, or the refusal to answer.
export async function bodyOf(req: Request): Promise<Record<string, unknown> | Response> {
  try {
    const parsed = JSON.parse((await req.text()) || "{}");
    if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return fnError(400, "Body must be a JSON object", "invalid_body");
    return parsed as Record<string, unknown>;
  } catch {
    return fnError(400, "Body is not valid JSON", "invalid_body");
  }
}

interface DenoLike {
  serve(handler: Handler): unknown;
  env: { get(name: string): string | undefined };
}
type Sql = {
  unsafe(text: string, params: unknown[]): Promise<unknown[]>;
  begin<T>(work: (tx: { unsafe(text: string, params: unknown[]): Promise<unknown[]> }) => Promise<T>): Promise<T>;
};

// Serves the function on the hosted project (under Deno; elsewhere it does nothing): the database
// through the project's connection string, a bearer checked by the auth service.
export function serveOnHosted(make: (deps: FunctionDeps) => Handler): void {
  const deno = (globalThis as { Deno?: DenoLike }).Deno;
  if (deno) void start(deno, make);
}

async function start(deno: DenoLike, make: (deps: FunctionDeps) => Handler): Promise<void> {
  const url = deno.env.get("SUPABASE_URL") ?? "";
  const anonKey = deno.env.get("SUPABASE_ANON_KEY") ?? "";
  // A module name the Node type check does not resolve: only Deno loads it.
  const driver = "npm:postgres@3.4.5";
  const { default: postgres } = (await import(driver)) as { default: (url: string) => Sql };
  const sql = postgres(deno.env.get("SUPABASE_DB_URL") ?? "");
  const deps: FunctionDeps = {
    now: () => Date.now(),
    env: (name) => deno.env.get(name),
    query: async <T>(text: string, params: unknown[]) => (await sql.unsafe(text, params)) as T[],
    asCaller: <T>(claims: Claims, text: string, params: unknown[]) =>
      sql.begin(async (tx) => {
        await tx.unsafe("select set_config('role', 'authenticated', true), set_config('request.jwt.claims', $1, true)", [JSON.stringify(claims)]);
        return (await tx.unsafe(text, params)) as T[];
      }),
    async claimsOf(authorization) {
      const m = /^Bearer\s+(\S+)$/i.exec(authorization ?? "");
      if (!m || m[1] === anonKey) return null;
      const r = await fetch(`${url}/auth/v1/user`, { headers: { apikey: anonKey, Authorization: `Bearer ${m[1]}` } });
      if (!r.ok) return "invalid";
      const u = (await r.json()) as { id?: unknown };
      if (typeof u.id !== "string") return "invalid";
      // The auth service has accepted the token, so its own claims (the session's id among them) hold.
      const part = m[1].split(".")[1] ?? "";
      const claims = JSON.parse(atob(part.replace(/-/g, "+").replace(/_/g, "/").padEnd(Math.ceil(part.length / 4) * 4, "="))) as Claims;
      return claims.sub === u.id ? claims : "invalid";
    },
    store: s3Store({ env: (name) => deno.env.get(name) }, deno.env.get("WASABI_BUCKET") ?? ""),
  };
  deno.serve(make(deps));
}

// The object store over S3's API, each request signed as a presigned address.
function s3Store(deps: Pick<FunctionDeps, "env">, bucket: string): ObjectStore {
  const send = async (
    method: string,
    key: string,
    opts: { signed?: [string, string][]; unsigned?: Record<string, string>; query?: [string, string][]; body?: Uint8Array | string } = {},
  ): Promise<Response> => {
    const signer = storeSigner(deps);
    if (!signer) throw new Error("The object store is not configured");
    const url = await presign(signer, { method, key, date: new Date(), expires: 300, headers: opts.signed, query: opts.query });
    return fetch(url, { method, headers: { ...Object.fromEntries(opts.signed ?? []), ...opts.unsigned }, body: opts.body as BodyInit | undefined });
  };
  const tag = (xml: string, name: string) => new RegExp(`<${name}>([^<]*)</${name}>`).exec(xml)?.[1] ?? "";
  const fail = (what: string, r: Response) => new Error(`The object store answered ${r.status} to ${what}`);
  return {
    // CopyObject: a PUT that names its source.
    async copy(from, to) {
      const r = await send("PUT", to, { signed: [["x-amz-copy-source", `/${bucket}/${uriEncode(from, true)}`]] });
      const text = await r.text();
      if (r.status === 404 || tag(text, "Code") === "NoSuchKey") return false;
      if (!r.ok || text.includes("<Error>")) throw fail("a copy", r);
      return true;
    },
    async meta(key) {
      const r = await send("HEAD", key);
      if (r.status === 404) return null;
      if (!r.ok) throw fail("a HEAD", r);
      return { size: Number(r.headers.get("content-length") ?? "0"), contentType: r.headers.get("content-type") };
    },
    async head(key, n) {
      const r = await send("GET", key, { unsigned: { range: `bytes=0-${n - 1}` } });
      if (!r.ok) throw fail("a ranged GET", r);
      return new Uint8Array(await r.arrayBuffer()).subarray(0, n);
    },
    async put(key, bytes, contentType) {
      const r = await send("PUT", key, { signed: [["content-type", contentType]], body: bytes });
      if (!r.ok) throw fail("a PUT", r);
    },
    async remove(key) {
      const r = await send("DELETE", key);
      if (!r.ok && r.status !== 404) throw fail("a DELETE", r);
    },
    async startMultipart(key, contentType) {
      const r = await send("POST", key, { signed: [["content-type", contentType]], query: [["uploads", ""]] });
      const id = tag(await r.text(), "UploadId");
      if (!r.ok || !id) throw fail("CreateMultipartUpload", r);
      return id;
    },
    async completeMultipart(key, uploadId, parts) {
      const body = `<CompleteMultipartUpload>${parts
        .map((p) => `<Part><PartNumber>${p.part_number}</PartNumber><ETag>"${p.etag.replace(/^"(.*)"$/, "$1")}"</ETag></Part>`)
        .join("")}</CompleteMultipartUpload>`;
      const r = await send("POST", key, { query: [["uploadId", uploadId]], body, unsigned: { "content-type": "application/xml" } });
      const text = await r.text();
      // S3 may answer 200 and still report an error in the body.
      if (!r.ok || text.includes("<Error>")) return { ok: false, status: r.ok ? 400 : r.status, code: tag(text, "Code") || "InternalError", message: tag(text, "Message") };
      return { ok: true };
    },
    async abortMultipart(key, uploadId) {
      const r = await send("DELETE", key, { query: [["uploadId", uploadId]] });
      if (!r.ok && r.status !== 404) throw fail("AbortMultipartUpload", r);
    },
  };
}
