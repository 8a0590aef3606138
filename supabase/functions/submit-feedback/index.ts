// submit-feedback: the application's page posts a report with neither key nor token (deployed
// with verify_jwt = false). The page's cross-origin preflight is answered for the application's
// origin only; a report is checked, limited per sender and kept. One file for both runtimes: the
// hosted project runs it under Deno (the entry at the end), the stand-in serves the same handler
// through its adapter with its own store for the kept reports.

// The origin the application's page is served from.
export const APP_ORIGIN = "tobrel://localhost";
export const BODY_CAP = 64 * 1024;
// Reports taken per sender (the first address of X-Forwarded-For, which the gateway sets).
export const FEEDBACK_LIMIT = { reports: 5, windowMs: 10 * 60 * 1000 } as const;

const categories = new Set(["bug", "feature", "question", "other"]);
const limits = { message: 4000, stepsToReproduce: 2000, expectedResult: 2000, email: 254 } as const;

export interface KeptReport {
  report: Record<string, unknown>;
  origin: string | null;
  sentAuthorization: boolean;
  sentApikey: boolean;
}

export interface FeedbackDeps {
  // Keeps an accepted report (the hidden field left empty).
  keep(kept: KeptReport, request: Request): Promise<void>;
  now(): number;
}

function cors(origin: string | null): Record<string, string> {
  return origin === APP_ORIGIN ? { "Access-Control-Allow-Origin": APP_ORIGIN, Vary: "Origin" } : {};
}

function answer(status: number, value: unknown, headers: Record<string, string>): Response {
  return new Response(JSON.stringify(value), { status, headers: { "Content-Type": "application/json; charset=utf-8", ...headers } });
}

// The body up to BODY_CAP bytes, or null when it is longer (the rest is not read).
async function readCapped(req: Request): Promise<Uint8Array | null> {
  if (Number(req.headers.get("content-length") ?? "0") > BODY_CAP) return null;
  if (!req.body) return new Uint8Array();
  const parts: Uint8Array[] = [];
  let size = 0;
  const reader = req.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.length;
    if (size > BODY_CAP) {
      await reader.cancel();
      return null;
    }
    parts.push(value);
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const text = (v: unknown, cap: number) => typeof v === "string" && v.length <= cap;

export function feedbackHandler(deps: FeedbackDeps): (req: Request) => Promise<Response> {
  const taken = new Map<string, number[]>();
  // Milliseconds until the sender may report again (0: now); a report taken now is counted.
  const take = (sender: string, now: number): number => {
    const recent = (taken.get(sender) ?? []).filter((at) => now - at < FEEDBACK_LIMIT.windowMs);
    if (recent.length >= FEEDBACK_LIMIT.reports) {
      taken.set(sender, recent);
      return recent[recent.length - FEEDBACK_LIMIT.reports] + FEEDBACK_LIMIT.windowMs - now;
    }
    recent.push(now);
    taken.set(sender, recent);
    // Senders whose window is over are forgotten, so the map holds recent senders only.
    if (taken.size > 10_000) for (const [k, v] of taken) if (!v.some((at) => now - at < FEEDBACK_LIMIT.windowMs)) taken.delete(k);
    return 0;
  };

  return async (req) => {
    const origin = req.headers.get("origin");
    if (req.method === "OPTIONS") {
      // The preflight of the page's POST (its JSON content type makes the request non-simple).
      if (origin !== APP_ORIGIN) return new Response(null, { status: 403, headers: { Vary: "Origin" } });
      return new Response(null, {
        status: 204,
        headers: {
          ...cors(origin),
          "Access-Control-Allow-Methods": "POST, OPTIONS",
          "Access-Control-Allow-Headers": "authorization, x-client-info, apikey, content-type",
          "Access-Control-Max-Age": "600",
        },
      });
    }
    const refuse = (status: number, error: string, extra: Record<string, unknown> = {}, headers: Record<string, string> = {}) =>
      answer(status, { error, success: false, ...extra }, { ...cors(origin), ...headers });
    if (req.method !== "POST") return refuse(405, "Method not allowed");
    const body = await readCapped(req);
    if (body === null) return refuse(413, "Report too large");
    let input: unknown;
    try {
      input = JSON.parse(new TextDecoder().decode(body));
    } catch {
      return refuse(400, "Body is not valid JSON");
    }
    if (!input || typeof input !== "object" || Array.isArray(input)) return refuse(400, "Body must be a JSON object");
    const r = input as Record<string, unknown>;
    if (typeof r.category !== "string" || !categories.has(r.category)) return refuse(400, "Unknown category");
    if (!text(r.message, limits.message) || (r.message as string).trim() === "") return refuse(400, "A message of 1 to 4000 characters is required");
    for (const k of ["stepsToReproduce", "expectedResult", "email"] as const) {
      if (r[k] !== undefined && !text(r[k], limits[k])) return refuse(400, `${k} is too long or not text`);
    }
    if (r.mayContact !== undefined && typeof r.mayContact !== "boolean") return refuse(400, "mayContact must be true or false");
    if (r.systemInfo !== undefined && (!r.systemInfo || typeof r.systemInfo !== "object" || Array.isArray(r.systemInfo))) {
      return refuse(400, "systemInfo must be an object");
    }
    if (typeof r.website !== "string") return refuse(400, "website is required");
    const sender = req.headers.get("x-forwarded-for")?.split(",")[0]?.trim() ?? "";
    const wait = take(sender, deps.now());
    if (wait > 0) {
      const seconds = Math.ceil(wait / 1000);
      return refuse(429, "Too many reports. Try again later.", { retry_after: seconds }, { "Retry-After": String(seconds) });
    }
    // The hidden field a person never fills: a filled one is answered as accepted and dropped.
    if (r.website === "") {
      await deps.keep(
        { report: r, origin, sentAuthorization: req.headers.has("authorization"), sentApikey: req.headers.has("apikey") },
        req,
      );
    }
    return answer(200, { success: true }, cors(origin));
  };
}

// The hosted entry: reports go to the procedure `keep_feedback`, which only the service role may
// call, through the project's own REST address.
interface DenoLike {
  serve(handler: (req: Request) => Promise<Response>): unknown;
  env: { get(name: string): string | undefined };
}
const deno = (globalThis as { Deno?: DenoLike }).Deno;
if (deno) {
  const url = deno.env.get("SUPABASE_URL") ?? "";
  const key = deno.env.get("SUPABASE_SERVICE_ROLE_KEY") ?? "";
  deno.serve(
    feedbackHandler({
      now: () => Date.now(),
      async keep(kept) {
        const r = await fetch(`${url}/rest/v1/rpc/keep_feedback`, {
          method: "POST",
          headers: { apikey: key, Authorization: `Bearer ${key}`, "Content-Type": "application/json" },
          body: JSON.stringify({ p_report: kept.report, p_origin: kept.origin }),
        });
        if (!r.ok) throw new Error(`keep_feedback answered ${r.status}`);
      },
    }),
  );
}
