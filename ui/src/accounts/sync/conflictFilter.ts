// Which conflicts a period shows, counted in the user's own time zone, newest first.
import type { SyncConflict } from "../../platform/schemas";

export type ConflictPeriod = "all" | "today" | "week" | "month";

const formatters = new Map<string, Intl.DateTimeFormat>();
const userZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone;

// The wall clock of an instant in a zone, read as if it were UTC.
function wallAsUtc(t: number, timeZone: string): number {
  let f = formatters.get(timeZone);
  if (!f) {
    f = new Intl.DateTimeFormat("en-US", {
      timeZone,
      hourCycle: "h23",
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
      second: "numeric",
    });
    formatters.set(timeZone, f);
  }
  const n: Record<string, number> = {};
  for (const p of f.formatToParts(new Date(t))) if (p.type !== "literal") n[p.type] = Number(p.value);
  return Date.UTC(n.year, n.month - 1, n.day, n.hour, n.minute, n.second, ((t % 1000) + 1000) % 1000);
}

// The instant whose wall clock in the zone shows `wall` (read as UTC); where the zone skips that
// time, the moment after the skip.
function instantOf(wall: number, timeZone: string): number {
  let t = wall;
  for (let i = 0; i < 3; i++) t = wall - (wallAsUtc(t, timeZone) - t);
  return t;
}

// Counted in the given zone, by default the user's own, so the answer never depends on how the
// process was told its zone.
export function periodStart(period: ConflictPeriod, now: Date = new Date(), timeZone: string = userZone()): number {
  if (period === "all") return -Infinity;
  const w = new Date(wallAsUtc(now.getTime(), timeZone));
  if (period === "today") w.setUTCHours(0, 0, 0, 0);
  else if (period === "week") w.setUTCDate(w.getUTCDate() - 7);
  else w.setUTCMonth(w.getUTCMonth() - 1);
  return instantOf(w.getTime(), timeZone);
}

export function filterConflicts(list: readonly SyncConflict[], period: ConflictPeriod, now: Date = new Date(), timeZone: string = userZone()): SyncConflict[] {
  const start = periodStart(period, now, timeZone);
  const at = (c: SyncConflict) => {
    const t = c.detectedAt ? Date.parse(c.detectedAt) : NaN;
    return Number.isFinite(t) ? t : -Infinity;
  };
  // A stable sort keeps entries of one moment in their order.
  return list.filter((c) => period === "all" || at(c) >= start).sort((a, b) => at(b) - at(a));
}

export const CONFLICT_TYPE_LABEL: Record<string, string> = {
  both_modified: "Modified on both devices",
  deleted_remotely: "Deleted remotely",
  deleted_locally: "Deleted locally",
  version_mismatch: "Version mismatch",
};
export const conflictTypeLabel = (type: string) => CONFLICT_TYPE_LABEL[type] ?? "Conflict";
