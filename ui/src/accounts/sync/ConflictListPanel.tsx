// The footer's list of boards that changed on both sides, each with its way into the resolver.
import { AlertTriangle, FileWarning, Trash2 } from "lucide-react";
import { useState } from "react";
import { useStore } from "zustand";
import { Button } from "../../frame/kit/Button";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../frame/kit/controls";
import { conflictPanel } from "./conflictPanel";
import { conflictTypeLabel, filterConflicts, type ConflictPeriod } from "./conflictFilter";
import { relativeTime } from "./relativeTime";
import { useSyncStore } from "./syncStore";

const FILTER_AT = 5;
const PERIODS: [ConflictPeriod, string][] = [
  ["all", "All time"],
  ["today", "Today"],
  ["week", "This week"],
  ["month", "This month"],
];

export function ConflictListPanel() {
  const conflicts = useSyncStore((s) => s.conflicts);
  const [period, setPeriod] = useState<ConflictPeriod>("all");
  const shown = filterConflicts(conflicts, conflicts.length >= FILTER_AT ? period : "all");
  return (
    <section
      aria-label="Conflict list"
      data-testid="conflict-list"
      className="flex w-[360px] flex-col gap-2 rounded-lg border border-border-light bg-surface p-3 text-sm text-text-primary shadow-float"
    >
      <div className="flex items-center justify-between gap-2">
        <h3 className="flex items-center gap-1.5 font-display font-semibold">
          <AlertTriangle size={14} className="text-warning" aria-hidden />
          Sync Conflicts
        </h3>
        {conflicts.length >= FILTER_AT && (
          <Select value={period} onValueChange={(v) => setPeriod(v as ConflictPeriod)}>
            <SelectTrigger aria-label="Filter conflicts" className="h-7 w-[130px] text-xs">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {PERIODS.map(([v, label]) => (
                <SelectItem key={v} value={v}>
                  {label}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        )}
      </div>
      <ul className="flex max-h-[260px] flex-col gap-1 overflow-auto">
        {shown.map((c) => {
          const name = c.boardName ?? "";
          const deletion = c.type === "deleted_locally" || c.type === "deleted_remotely";
          return (
            <li key={c.boardId} className="flex items-center gap-2 rounded-md px-1 py-1 hover:bg-hover-overlay">
              {deletion ? <Trash2 size={14} className="text-error" aria-hidden /> : <FileWarning size={14} className="text-warning" aria-hidden />}
              <div className="flex min-w-0 flex-1 flex-col">
                <button type="button" className="truncate text-left font-medium" aria-label={`Open board ${name || "Unnamed"}`}>
                  {name || "Unnamed Board"}
                </button>
                <span className="text-xs text-text-secondary">
                  {conflictTypeLabel(c.type)} · Detected {relativeTime(c.detectedAt)}
                </span>
              </div>
              <Button size="sm" aria-label={`Resolve conflict for ${name || "Unnamed"}`} onClick={() => conflictPanel.getState().choose(c.boardId)}>
                Resolve
              </Button>
            </li>
          );
        })}
      </ul>
      {shown.length < conflicts.length && (
        <p className="text-xs text-text-secondary">
          Showing {shown.length} of {conflicts.length} conflicts
        </p>
      )}
    </section>
  );
}

// The footer's conflicts slot: the panel while it is open and there is something to list, and the
// resolver for the chosen entry.
export function FooterConflicts() {
  const open = useStore(conflictPanel, (s) => s.open);
  const count = useSyncStore((s) => s.conflicts.length);
  return <div className="fixed bottom-[calc(var(--footer-height)+6px)] left-1/2 z-[60] -translate-x-1/2">{open && count > 0 && <ConflictListPanel />}</div>;
}
