// Edge functions: the gateway's bearer check, then the function itself.
import { verifyAccess } from "./jwt.ts";
import { Reply, json } from "./reply.ts";
import type { Claims } from "./rest.ts";
import type { Tenant } from "./tenants.ts";

export interface FunctionRequest {
  tenant: Tenant;
  method: string;
  name: string;
  rawQuery: string;
  authorization: string | undefined;
  body: Buffer;
  address?: string; // the caller's network address
}

export interface FunctionCall extends FunctionRequest {
  claims: Claims;
  input: Record<string, unknown>;
}

type Fn = (call: FunctionCall) => Promise<Reply>;

export const functions = new Map<string, Fn>();
// Functions the web side calls with or without a signed-in user (the publishable key as bearer, or
// none): they run with anon claims unless a valid user token is given.
export const publicFunctions = new Set<string>();

export function fnError(status: number, error: string, code: string | null): Reply {
  return json(status, { error, code });
}

export async function handleFunction(req: FunctionRequest): Promise<Reply> {
  const m = /^Bearer\s+(\S+)$/i.exec(req.authorization ?? "");
  const open = publicFunctions.has(req.name) && (!m || m[1] === req.tenant.row.anon_key);
  if (!m && !open) return json(401, { code: 401, message: "Missing authorization header" });
  const v = open ? { ok: true as const, claims: { role: "anon" } as Claims } : await verifyAccess(req.tenant, m![1]);
  if (!v.ok) return json(401, { code: 401, message: "Invalid JWT" });
  const fn = functions.get(req.name);
  if (!fn) return json(404, { code: "NOT_FOUND", message: "Requested function was not found" });
  let input: Record<string, unknown> = {};
  if (req.method !== "GET" && req.body.length) {
    try {
      const parsed = JSON.parse(req.body.toString("utf8"));
      if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return fnError(400, "Body must be a JSON object", "invalid_body");
      input = parsed;
    } catch {
      return fnError(400, "Body is not valid JSON", "invalid_body");
    }
  }
  if (req.tenant.settings.successFalse) return json(200, { success: false, message: "The operation did not succeed." });
  return fn({ ...req, claims: v.claims, input });
}
