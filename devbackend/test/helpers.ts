// Shared by the stand-in's own tests: the running instance (named by TOBREL_DEVBACKEND_STATE),
// tenants and plain HTTP calls.
import { readFileSync } from "node:fs";
import { request } from "node:http";

export interface State {
  pid: number;
  pgPid: number;
  apiUrl: string;
  controlUrl: string;
  controlToken: string;
  runDir: string;
}

export function loadState(file = process.env.TOBREL_DEVBACKEND_STATE): State {
  if (!file) throw new Error("TOBREL_DEVBACKEND_STATE is not set (run the tests through test/run.sh)");
  return JSON.parse(readFileSync(file, "utf8"));
}

export interface Res {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  text: string;
  json(): any;
}

// One request with exactly the given headers (no implicit ones beyond Host and Content-Length).
export function call(method: string, url: string, headers: Record<string, string> = {}, body?: string | Buffer, host?: string): Promise<Res> {
  return new Promise((resolve, reject) => {
    const u = new URL(url);
    const req = request(
      { method, hostname: u.hostname, port: u.port, path: u.pathname + u.search, headers: { ...(host ? { Host: host } : {}), ...headers }, agent: false },
      (res) => {
        const chunks: Buffer[] = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          resolve({ status: res.statusCode ?? 0, headers: res.headers, text, json: () => JSON.parse(text) });
        });
        res.on("error", reject);
      },
    );
    req.on("error", reject);
    req.setTimeout(60_000, () => req.destroy(new Error("timed out")));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export class Tenant {
  constructor(public s: State, public id: string, public url: string, public anonKey: string) {}

  async control(method: string, path: string, body?: unknown): Promise<any> {
    const r = await call(method, `${this.s.controlUrl}/__standin/tenants/${this.id}${path}`,
      { Authorization: `Bearer ${this.s.controlToken}`, "Content-Type": "application/json" }, body === undefined ? undefined : JSON.stringify(body));
    if (r.status >= 300) throw new Error(`control ${method} ${path}: ${r.status} ${r.text}`);
    return r.text ? r.json() : null;
  }

  user(email: string, password = "password-1", extra: Record<string, unknown> = {}) {
    return this.control("POST", "/users", { email, password, ...extra }) as Promise<{ id: string; accessToken: string; refreshToken: string }>;
  }

  async sql(sql: string, params: unknown[] = []): Promise<any[]> {
    return (await this.control("POST", "/sql", { sql, params })).rows;
  }

  fault(match: Record<string, unknown>, action: Record<string, unknown>): Promise<{ id: string }> {
    return this.control("POST", "/faults", { match, action });
  }

  settings(patch: Record<string, unknown>) {
    return this.control("POST", "/settings", patch);
  }

  requests(): Promise<any[]> {
    return this.control("GET", "/requests");
  }

  api(method: string, path: string, opt: { token?: string; headers?: Record<string, string>; body?: unknown } = {}): Promise<Res> {
    const headers: Record<string, string> = { apikey: this.anonKey, ...(opt.token ? { Authorization: `Bearer ${opt.token}` } : {}), ...(opt.headers ?? {}) };
    let body: string | undefined;
    if (opt.body !== undefined) {
      body = typeof opt.body === "string" ? opt.body : JSON.stringify(opt.body);
      headers["Content-Type"] ??= "application/json";
    }
    return call(method, this.url + path, headers, body);
  }

  drop() {
    return this.control("DELETE", "");
  }
}

export async function newTenant(s: State = loadState(), variant?: string): Promise<Tenant> {
  const r = await call("POST", `${s.controlUrl}/__standin/tenants`, { Authorization: `Bearer ${s.controlToken}`, "Content-Type": "application/json" },
    JSON.stringify(variant ? { variant } : {}));
  if (r.status !== 201) throw new Error(`tenant: ${r.status} ${r.text}`);
  const j = r.json();
  return new Tenant(s, j.tenant, j.url, j.anonKey);
}
