// Which conflicts a period shows, counted in the user's own time zone, newest first.
import type { SyncConflict } from "../../platform/schemas";

export type ConflictPeriod = "all" | "today" | "week" | "month";

export function periodStart(period: ConflictPeriod, now: Date = new Date()): number {
  if (period === "all") return -Infinity;
  const d = new Date(now.getTime());
  if (period === "today") d.setHours(0, 0, 0, 0);
  else if (period === "week") d.setDate(d.getDate() - 7);
  else d.setMonth(d.getMonth() - 1);
  return d.getTime();
}

export function filterConflicts(list: readonly SyncConflict[], period: ConflictPeriod, now: Date = new Date()): SyncConflict[] {
  const start = periodStart(period, now);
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
