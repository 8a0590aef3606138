// What the share dialog says about a link: its remaining time, its uses, and the address shown
// and copied for it.

export const EXPIRY_CHOICES = [
  { seconds: 3600, label: "1 hour" },
  { seconds: 86400, label: "1 day" },
  { seconds: 604800, label: "7 days" },
  { seconds: 1209600, label: "14 days (max)" },
] as const;
export const DEFAULT_EXPIRY_SECONDS = 604800;

export const ACCESS_CHOICES = [
  { value: "view", label: "Can view" },
  { value: "edit", label: "Can edit" },
] as const;

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

export function remainingTimeText(expiresAt: string | null | undefined, now: number = Date.now()): string {
  if (!expiresAt) return "Never";
  const at = Date.parse(expiresAt);
  if (!Number.isFinite(at)) return "Never";
  const left = at - now;
  if (left <= 0) return "Expired";
  if (left < HOUR) return `${Math.round(left / MINUTE)}m left`;
  if (left < DAY) return `${Math.round(left / HOUR)}h left`;
  return `${Math.round(left / DAY)}d left`;
}

export function usesText(useCount: number | null | undefined, maxUses: number | null | undefined): string {
  return typeof maxUses === "number" ? ` \u2022 ${useCount ?? 0}/${maxUses} uses` : "";
}

export function shareBase(base: string | null | undefined, fallback: string): string {
  const chosen = base || fallback || (typeof location !== "undefined" ? location.origin : "");
  return chosen.replace(/\/+$/, "");
}

export function linkAddress(base: string, token: string): string {
  return `${base}/shared/${encodeURIComponent(token)}`;
}

const LOOPBACK = new Set(["127.0.0.1", "localhost", "[::1]"]);

// The server's own address for a new link is used only when it is https (or a loopback address a
// test backend runs on); anything else could send whoever opens it somewhere else.
export function createdLinkAddress(url: string, token: string | null | undefined, base: string): string {
  try {
    const u = new URL(url);
    if (u.protocol === "https:" || (u.protocol === "http:" && LOOPBACK.has(u.hostname))) return url;
  } catch {
    // Not an address at all.
  }
  return token ? linkAddress(base, token) : "";
}
