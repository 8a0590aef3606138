// The account's server functions (status and deletion, export, cancelling a deletion) through the
// back end, which holds the session. Bodies are never logged: a deletion body carries a password.
import { invoke } from "../../platform/bridge";
import { failureText, plainServerText } from "../auth/rules";

export class EdgeFunctionError extends Error {
  readonly code: string;
  readonly status: number | undefined = undefined;
  constructor(message: string, code: string) {
    super(message);
    this.name = "EdgeFunctionError";
    this.code = code;
  }
}

export const REAUTH_REQUIRED = "REAUTH_REQUIRED";

export interface EdgeFunctionRequest {
  functionName: "delete-my-data" | "export-my-data" | "cancel-deletion";
  method?: "GET" | "POST";
  body?: string | null;
}

export class EdgeFunctionClient {
  async invoke({ functionName, method = "POST", body = null }: EdgeFunctionRequest): Promise<string> {
    try {
      return await invoke("invoke_edge_function", { functionName, method, body });
    } catch (e) {
      const text = failureText(e);
      if (text.startsWith(`${REAUTH_REQUIRED}:`)) throw new EdgeFunctionError(text.slice(REAUTH_REQUIRED.length + 1).trim(), REAUTH_REQUIRED);
      throw e;
    }
  }
}

export const edgeFunctionClient = new EdgeFunctionClient();

// What the user is shown of a failure: the server's words as plain text, or the fallback.
export function shownFailure(e: unknown, fallback: string): string {
  if (typeof e === "string") return plainServerText(e) || fallback;
  if (e instanceof Error && e.message) return plainServerText(e.message) || fallback;
  return fallback;
}

export interface DeletionRequest {
  id: string;
  requestedAt: string;
  cooloffEndsAt: string;
  scheduledHardDeleteAt?: string | null;
}

export interface DeletionConfirmation {
  method: "password" | "reauth";
  providers: string[];
  recentSignInExpiresAt?: string | null;
}

export interface AccountStatus {
  hasPendingDeletion: boolean;
  request: DeletionRequest | null;
  confirmation: DeletionConfirmation;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

export function readRequest(v: unknown): DeletionRequest | null {
  if (!isObject(v) || typeof v.id !== "string" || typeof v.cooloffEndsAt !== "string") return null;
  return {
    id: v.id,
    requestedAt: typeof v.requestedAt === "string" ? v.requestedAt : "",
    cooloffEndsAt: v.cooloffEndsAt,
    scheduledHardDeleteAt: typeof v.scheduledHardDeleteAt === "string" ? v.scheduledHardDeleteAt : null,
  };
}

// The account status reply; anything unreadable throws, as a failed load.
export function readAccountStatus(text: string): AccountStatus {
  const raw: unknown = JSON.parse(text);
  if (!isObject(raw)) throw new Error("Unexpected account status");
  const c = isObject(raw.confirmation) ? raw.confirmation : {};
  const confirmation: DeletionConfirmation =
    c.method === "reauth"
      ? {
          method: "reauth",
          providers: Array.isArray(c.providers) ? c.providers.filter((p): p is string => typeof p === "string") : [],
          recentSignInExpiresAt: typeof c.recentSignInExpiresAt === "string" ? c.recentSignInExpiresAt : null,
        }
      : { method: "password", providers: [] };
  const request = readRequest(raw.request);
  return { hasPendingDeletion: raw.hasPendingDeletion === true && !!request, request, confirmation };
}

const DAY_MS = 86_400_000;

export function daysLeft(cooloffEndsAt: string, now = Date.now()): number {
  const end = Date.parse(cooloffEndsAt);
  if (Number.isNaN(end) || end <= now) return 0;
  return Math.ceil((end - now) / DAY_MS);
}

export function exportFileName(now = new Date()): string {
  return `tobrel-data-export-${now.toISOString().slice(0, 10)}.json`;
}
