// The footer's sync status: what the store says, as one button that syncs now or opens the
// conflict list.
import { AlertCircle, Check, CloudOff, Loader2 } from "lucide-react";
import { Button } from "../../frame/kit/Button";
import { cn } from "../../frame/kit/cn";
import { Tooltip, TooltipContent, TooltipTrigger } from "../../frame/kit/controls";
import { conflictPanel } from "./conflictPanel";
import { relativeTime } from "./relativeTime";
import { useAuthStore } from "../auth/authStore";
import { footerSyncNow } from "./scheduling";
import { syncErrorUserText, useSyncErrorStore } from "./syncErrors";
import { useSyncStore, type SyncData } from "./syncStore";

export type DisplayStatus = "pending" | "conflict" | "idle" | "syncing" | "offline" | "error";

export function displayStatus(s: Pick<SyncData, "progress" | "conflicts" | "pendingChanges">): DisplayStatus {
  const status = s.progress.status;
  if (status === "idle" && s.conflicts.length > 0) return "conflict";
  if (status === "idle" && s.pendingChanges > 0) return "pending";
  return status;
}

const pendingText = (n: number) => `${n} pending change${n === 1 ? "" : "s"}`;
const conflictText = (n: number) => `${n} conflict${n === 1 ? "" : "s"}`;

export interface StatusView {
  status: DisplayStatus;
  label: string;
  name: string;
  tooltip: string[];
  errorText: string | null;
}

export function statusView(s: Pick<SyncData, "progress" | "conflicts" | "pendingChanges">, firstErrorText: string | null, now = Date.now()): StatusView {
  const status = displayStatus(s);
  const p = s.progress;
  const pct = p.progress > 0 ? `Syncing ${p.progress}%` : null;
  const errorText = p.error || firstErrorText || null;
  let label: string;
  let name: string;
  switch (status) {
    case "pending":
      label = `${s.pendingChanges} pending`;
      name = `${pendingText(s.pendingChanges)} - click to sync`;
      break;
    case "conflict":
      label = conflictText(s.conflicts.length);
      name = `${label} - click to resolve`;
      break;
    case "idle":
      label = "Synced";
      name = "Synced - click to sync";
      break;
    case "syncing":
      label = p.currentOperation || pct || "Syncing...";
      name = pct ?? "Syncing";
      break;
    case "offline":
      label = "Offline";
      name = "Offline - sync unavailable";
      break;
    case "error":
      label = "Sync error";
      name = "Sync error - click to retry";
      break;
  }
  const tip: string[] = [];
  if (p.lastSyncAt) tip.push(`Last synced: ${relativeTime(p.lastSyncAt, now)}`);
  if (s.pendingChanges > 0) tip.push(pendingText(s.pendingChanges));
  if (s.conflicts.length > 0) tip.push(`${conflictText(s.conflicts.length)} to resolve`);
  if (status === "syncing" && p.currentOperation) tip.push(p.currentOperation);
  if (status === "error" && errorText) tip.push(errorText);
  tip.push(status === "conflict" ? "Click to resolve" : "Click to sync");
  return { status, label, name, tooltip: tip, errorText };
}

const ICON: Record<DisplayStatus, React.ReactNode> = {
  pending: <span aria-hidden className="inline-block h-1.5 w-1.5 rounded-full bg-current" />,
  conflict: <AlertCircle size={14} aria-hidden />,
  idle: <Check size={14} aria-hidden />,
  syncing: <Loader2 size={14} className="tb-spin" aria-hidden />,
  offline: <CloudOff size={14} aria-hidden />,
  error: <AlertCircle size={14} aria-hidden />,
};

const COLOUR: Record<DisplayStatus, string> = {
  pending: "text-warning",
  conflict: "text-warning",
  idle: "text-success",
  syncing: "text-primary",
  offline: "text-text-tertiary",
  error: "text-error",
};

export function SyncStatusButton() {
  const signedIn = useAuthStore((s) => s.isAuthenticated());
  const progress = useSyncStore((s) => s.progress);
  const conflicts = useSyncStore((s) => s.conflicts);
  const pendingChanges = useSyncStore((s) => s.pendingChanges);
  const firstError = useSyncErrorStore((s) => s.currentErrors[0]);
  if (!signedIn) return null;
  const view = statusView({ progress, conflicts, pendingChanges }, firstError ? syncErrorUserText(firstError) : null);
  const disabled = view.status === "syncing" || view.status === "offline";
  const onClick = () => {
    if (conflicts.length > 0) conflictPanel.getState().toggle();
    else footerSyncNow();
  };
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button
          variant="ghost"
          size="sm"
          aria-label={view.name}
          aria-busy={view.status === "syncing" || undefined}
          disabled={disabled}
          data-testid="sync-status"
          data-status={view.status}
          data-error-message={view.errorText ?? undefined}
          onClick={onClick}
          className={cn("h-6 gap-1 px-1.5 text-xs", COLOUR[view.status])}
        >
          {ICON[view.status]}
          <span className="max-w-[220px] truncate">{view.label}</span>
        </Button>
      </TooltipTrigger>
      <TooltipContent>
        <div className="flex flex-col" data-testid="sync-status-tooltip">
          {view.tooltip.map((line, i) => (
            <span key={i}>{line}</span>
          ))}
        </div>
      </TooltipContent>
    </Tooltip>
  );
}
