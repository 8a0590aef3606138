// Access tokens: HS256 JWTs signed with the tenant's own secret, so one tenant's tokens are
// invalid in every other.
import { SignJWT, errors, jwtVerify } from "jose";
import type { Tenant } from "./tenants.ts";
import type { Claims } from "./rest.ts";

export interface Minted {
  token: string;
  iat: number;
  exp: number;
  ttl: number;
}

export async function mintAccess(t: Tenant, user: { id: string; email: string | null }, sessionId: string, ttl: number, apiUrl: string): Promise<Minted> {
  const iat = Math.floor(t.now() / 1000);
  const exp = iat + ttl;
  const token = await new SignJWT({
    aud: "authenticated",
    role: "authenticated",
    email: user.email ?? "",
    phone: "",
    session_id: sessionId,
    is_anonymous: false,
    aal: "aal1",
  })
    .setProtectedHeader({ alg: "HS256", typ: "JWT" })
    .setSubject(user.id)
    .setIssuer(`${apiUrl}/auth/v1`)
    .setIssuedAt(iat)
    .setExpirationTime(exp)
    .sign(t.secretKey);
  return { token, iat, exp, ttl };
}

export type Verified = { ok: true; claims: Claims } | { ok: false; expired: boolean };

export async function verifyAccess(t: Tenant, token: string): Promise<Verified> {
  if (token.split(".").length !== 3) return { ok: false, expired: false };
  try {
    const { payload } = await jwtVerify(token, t.secretKey, { algorithms: ["HS256"], currentDate: new Date(t.now()) });
    if (typeof payload.sub !== "string" || !/^[0-9a-f-]{36}$/.test(payload.sub)) return { ok: false, expired: false };
    return { ok: true, claims: payload as Claims };
  } catch (e) {
    return { ok: false, expired: e instanceof errors.JWTExpired };
  }
}

// The bearer's subject without verifying it: only for matching fault rules to a user.
export function unverifiedSubject(authorization: string | undefined): string | null {
  const m = /^Bearer\s+([^.\s]+)\.([^.\s]+)\.([^.\s]+)$/i.exec(authorization ?? "");
  if (!m) return null;
  try {
    const p = JSON.parse(Buffer.from(m[2], "base64url").toString("utf8"));
    return typeof p.sub === "string" ? p.sub : null;
  } catch {
    return null;
  }
}
