// submit-feedback as the hosted project runs it: deployed without JWT verification (the
// application's page posts the report with neither key nor token), the page's cross-origin
// preflight answered for the application's origin only, and every accepted report kept where
// the tests read it (control route GET /__standin/feedback). Keyless calls name no tenant, so the
// reports are kept for the whole service; a call that carries a known publishable key is marked
// with its tenant.
import type { IncomingMessage } from "node:http";
import { Headers, Reply, empty, json } from "./reply.ts";

// The origin the application's page is served from.
export const appOrigin = "tobrel://localhost";
export const feedbackBodyCap = 64 * 1024;

const categories = new Set(["bug", "feature", "question", "other"]);
const limits = { message: 4000, stepsToReproduce: 2000, expectedResult: 2000, email: 254 } as const;
const keptAtMost = 1000;

export interface FeedbackRecord {
  seq: number;
  at: string;
  tenant: string | null;
  origin: string | null;
  sentAuthorization: boolean;
  sentApikey: boolean;
  report: Record<string, unknown>;
}

const records: FeedbackRecord[] = [];
let seq = 0;

// Reports taken per sender: at most 5 in any 10 minutes, then 429 with Retry-After until the
// oldest leaves the window. The sender is the address the gateway forwards (the first of
// X-Forwarded-For), else the connection's own.
export const FEEDBACK_LIMIT = { reports: 5, windowMs: 10 * 60 * 1000 } as const;
const taken = new Map<string, number[]>();

function senderOf(req: IncomingMessage): string {
  const forwarded = header(req, "x-forwarded-for")?.split(",")[0]?.trim();
  return forwarded || req.socket.remoteAddress || "";
}

// Milliseconds until the sender may report again (0: now); a report taken now is counted.
function take(sender: string, now: number): number {
  const recent = (taken.get(sender) ?? []).filter((at) => now - at < FEEDBACK_LIMIT.windowMs);
  if (recent.length >= FEEDBACK_LIMIT.reports) {
    taken.set(sender, recent);
    return recent[recent.length - FEEDBACK_LIMIT.reports] + FEEDBACK_LIMIT.windowMs - now;
  }
  recent.push(now);
  taken.set(sender, recent);
  // Senders whose window is over are forgotten, so the map stays bounded by recent senders.
  if (taken.size > 10_000) for (const [k, v] of taken) if (!v.some((at) => now - at < FEEDBACK_LIMIT.windowMs)) taken.delete(k);
  return 0;
}

export function feedbackRecords(since = 0): FeedbackRecord[] {
  return records.filter((r) => r.seq > since);
}

function header(req: IncomingMessage, name: string): string | undefined {
  const v = req.headers[name];
  return Array.isArray(v) ? v[0] : v;
}

function corsHeaders(origin: string | undefined): Headers {
  if (origin !== appOrigin) return [];
  return [["Access-Control-Allow-Origin", appOrigin], ["Vary", "Origin"]];
}

// The preflight of the page's POST (its JSON content type makes the request non-simple).
export function feedbackPreflight(req: IncomingMessage): Reply {
  const origin = header(req, "origin");
  if (origin !== appOrigin) return empty(403, [["Vary", "Origin"]]);
  return empty(204, [
    ...corsHeaders(origin),
    ["Access-Control-Allow-Methods", "POST, OPTIONS"],
    ["Access-Control-Allow-Headers", "authorization, x-client-info, apikey, content-type"],
    ["Access-Control-Max-Age", "600"],
  ]);
}

function refusal(status: number, error: string, origin: string | undefined): Reply {
  return json(status, { error, success: false }, corsHeaders(origin));
}

const text = (v: unknown, cap: number) => typeof v === "string" && v.length <= cap;

export function submitFeedback(req: IncomingMessage, body: Buffer | null, tenant: string | null): Reply {
  const origin = header(req, "origin");
  if ((req.method ?? "GET") !== "POST") return refusal(405, "Method not allowed", origin);
  if (body === null) return refusal(413, "Report too large", origin);
  let input: unknown;
  try {
    input = JSON.parse(body.toString("utf8"));
  } catch {
    return refusal(400, "Body is not valid JSON", origin);
  }
  if (!input || typeof input !== "object" || Array.isArray(input)) return refusal(400, "Body must be a JSON object", origin);
  const r = input as Record<string, unknown>;
  if (typeof r.category !== "string" || !categories.has(r.category)) return refusal(400, "Unknown category", origin);
  if (!text(r.message, limits.message) || (r.message as string).trim() === "") return refusal(400, "A message of 1 to 4000 characters is required", origin);
  for (const k of ["stepsToReproduce", "expectedResult", "email"] as const) {
    if (r[k] !== undefined && !text(r[k], limits[k])) return refusal(400, `${k} is too long or not text`, origin);
  }
  if (r.mayContact !== undefined && typeof r.mayContact !== "boolean") return refusal(400, "mayContact must be true or false", origin);
  if (r.systemInfo !== undefined && (!r.systemInfo || typeof r.systemInfo !== "object" || Array.isArray(r.systemInfo))) {
    return refusal(400, "systemInfo must be an object", origin);
  }
  if (typeof r.website !== "string") return refusal(400, "website is required", origin);
  const wait = take(senderOf(req), Date.now());
  if (wait > 0) {
    const seconds = Math.ceil(wait / 1000);
    return json(429, { error: "Too many reports. Try again later.", success: false, retry_after: seconds }, [...corsHeaders(origin), ["Retry-After", String(seconds)]]);
  }
  // The hidden field a person never fills: a filled one is answered as accepted and dropped.
  if (r.website === "") {
    records.push({
      seq: ++seq, at: new Date().toISOString(), tenant, origin: origin ?? null,
      sentAuthorization: header(req, "authorization") !== undefined, sentApikey: header(req, "apikey") !== undefined, report: r,
    });
    if (records.length > keptAtMost) records.shift();
  }
  return json(200, { success: true }, corsHeaders(origin));
}
