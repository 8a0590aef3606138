// What a deployable function needs from where it runs, and the hosted entry that provides it.
// The stand-in provides the same through its adapter (devbackend/src/edge.ts), so one file holds
// each function's rules for both.

import { presign, storeSigner, uriEncode } from "./presign.ts";

export type Claims = { sub?: string; role?: string; [k: string]: unknown };

// The object store as far as the functions use it beyond signed addresses.
export interface ObjectStore {
  // Copies the object `from` to `to` with its type; false when `from` does not exist.
  copy(from: string, to: string): Promise<boolean>;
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
    store: {
      // S3's CopyObject, signed as a presigned PUT that names its source.
      async copy(from, to) {
        const signer = storeSigner(deps);
        if (!signer) throw new Error("The object store is not configured");
        const headers: [string, string][] = [["x-amz-copy-source", `/${deno.env.get("WASABI_BUCKET")}/${uriEncode(from, true)}`]];
        const url = await presign(signer, { method: "PUT", key: to, date: new Date(), expires: 300, headers });
        const r = await fetch(url, { method: "PUT", headers: Object.fromEntries(headers) });
        const text = await r.text();
        if (r.status === 404 || text.includes("<Code>NoSuchKey</Code>")) return false;
        if (!r.ok || text.includes("<Error>")) throw new Error(`The object store answered ${r.status} to a copy`);
        return true;
      },
    },
  };
  deno.serve(make(deps));
}
