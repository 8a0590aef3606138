// The footer's realtime pill: hidden until the connection first reports, then live, offline or
// reconnecting.
import { Tooltip, TooltipContent, TooltipTrigger } from "../../frame/kit/controls";
import { cn } from "../../frame/kit/cn";
import { useRealtimeStatus, type RealtimeStatus } from "./statusStore";

const LOOK: Record<Exclude<RealtimeStatus, "unknown">, { label: string; name: string; tip: string; tone: string; dot: string }> = {
  connected: {
    label: "Live",
    name: "Realtime connected",
    tip: "Realtime sync is connected",
    tone: "text-success",
    dot: "bg-success",
  },
  disconnected: {
    label: "Offline",
    name: "Realtime disconnected",
    tip: "Realtime sync is offline — changes will catch up when it reconnects",
    tone: "text-text-tertiary",
    dot: "bg-text-tertiary",
  },
  error: {
    label: "Reconnecting",
    name: "Realtime error — reconnecting",
    tip: "Realtime sync hit an error; the client is reconnecting",
    tone: "text-warning",
    dot: "bg-warning",
  },
};

export function RealtimeStatusPill() {
  const status = useRealtimeStatus();
  if (status === "unknown") return null;
  const look = LOOK[status];
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <span
          role="status"
          aria-label={look.name}
          data-testid="realtime-pill"
          data-status={status}
          className={cn("inline-flex h-6 items-center gap-1.5 rounded-full px-2 text-xs", look.tone)}
        >
          <span aria-hidden className={cn("size-1.5 rounded-full", look.dot)} />
          {look.label}
        </span>
      </TooltipTrigger>
      <TooltipContent>{look.tip}</TooltipContent>
    </Tooltip>
  );
}
