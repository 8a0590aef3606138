// The per-tenant request log. Secrets never enter it: bearer tokens, keys, passwords and refresh
// tokens are replaced by a fingerprint (the first 12 hex digits of their SHA-256) and a summary.
import { createHash } from "node:crypto";

export function fingerprint(secret: string): string {
  return createHash("sha256").update(secret).digest("hex").slice(0, 12);
}

// "fp=<12 hex> len=<n> parts=<dot-separated parts>" for a token or key.
export function summarize(secret: string): string {
  return `fp=${fingerprint(secret)} len=${secret.length} parts=${secret.split(".").length}`;
}

const secretHeaders = new Set(["authorization", "apikey", "cookie"]);
const secretFields = new Set(["password", "refresh_token", "access_token", "code_verifier", "auth_code", "token"]);

function redactHeader(name: string, value: string): string {
  if (!secretHeaders.has(name.toLowerCase())) return value;
  const m = /^(Bearer\s+)(.*)$/i.exec(value);
  return m ? `${m[1]}[${summarize(m[2])}]` : `[${summarize(value)}]`;
}

function redactJson(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(redactJson);
  if (v && typeof v === "object") {
    const out: Record<string, unknown> = {};
    for (const [k, x] of Object.entries(v)) {
      out[k] = secretFields.has(k) && typeof x === "string" ? `[${summarize(x)}]` : redactJson(x);
    }
    return out;
  }
  return v;
}

export interface LogEntry {
  seq: number;
  start: string;
  end: string | null;
  method: string;
  path: string; // raw path and query, as sent
  host: string;
  headers: [string, string][];
  body: string | null; // the body text with secret fields replaced (null when not text)
  bodyLength: number;
  bodySha256: string;
  status: number | null;
  outcome: string | null; // "replied", "dropped", "truncated", ...
  sentAuthorization: boolean;
  sentApikey: boolean;
  route: string;
}

export interface Gauge {
  inFlight: number;
  peak: number;
  count: number;
}

const maxEntries = 20000;

export class RequestLog {
  entries: LogEntry[] = [];
  gauges = new Map<string, Gauge>();
  private seq = 0;

  begin(method: string, path: string, host: string, rawHeaders: string[], body: Buffer, route: string, secretBody: boolean): LogEntry {
    const headers: [string, string][] = [];
    for (let i = 0; i + 1 < rawHeaders.length; i += 2) headers.push([rawHeaders[i], redactHeader(rawHeaders[i], rawHeaders[i + 1])]);
    let text: string | null = null;
    if (!secretBody) {
      text = body.toString("utf8");
      try {
        const parsed = JSON.parse(text);
        const redacted = JSON.stringify(redactJson(parsed));
        if (redacted !== JSON.stringify(parsed)) text = redacted;
      } catch {
        // not JSON: kept as sent
      }
    }
    const lower = headers.map(([k]) => k.toLowerCase());
    const e: LogEntry = {
      seq: ++this.seq,
      start: new Date().toISOString(),
      end: null,
      method,
      path,
      host,
      headers,
      body: text,
      bodyLength: body.length,
      bodySha256: createHash("sha256").update(body).digest("hex"),
      status: null,
      outcome: null,
      sentAuthorization: lower.includes("authorization"),
      sentApikey: lower.includes("apikey"),
      route,
    };
    this.entries.push(e);
    if (this.entries.length > maxEntries) this.entries.splice(0, this.entries.length - maxEntries);
    let g = this.gauges.get(route);
    if (!g) this.gauges.set(route, (g = { inFlight: 0, peak: 0, count: 0 }));
    g.inFlight++;
    g.count++;
    g.peak = Math.max(g.peak, g.inFlight);
    return e;
  }

  end(e: LogEntry, status: number | null, outcome: string): void {
    if (e.end !== null) return;
    e.end = new Date().toISOString();
    e.status = status;
    e.outcome = outcome;
    const g = this.gauges.get(e.route);
    if (g) g.inFlight--;
  }

  clear(): void {
    this.entries = [];
    for (const g of this.gauges.values()) {
      g.peak = g.inFlight;
      g.count = 0;
    }
  }
}
