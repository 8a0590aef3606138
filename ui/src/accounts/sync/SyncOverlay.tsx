// The first sync of an account on this machine covers the window until it ends.
import { Cloud } from "lucide-react";
import { useCountWhileOpen } from "../../frame/kit/counters";
import { useSyncStore } from "./syncStore";

export function SyncOverlay() {
  const shown = useSyncStore((s) => s.isFirstSync && s.isSyncing);
  const phase = useSyncStore((s) => s.syncPhase);
  const lastBoard = useSyncStore((s) => s.syncLastCompletedBoardName);
  useCountWhileOpen("dialog", shown);
  if (!shown) return null;
  const line = phase === "upload" ? "Uploading your boards..." : phase === "download" ? "Downloading your boards..." : "Preparing sync...";
  return (
    <div
      role="status"
      aria-labelledby="initial-sync-title"
      data-testid="initial-sync-overlay"
      className="pointer-events-none fixed inset-0 z-[300] flex items-center justify-center bg-canvas/80 backdrop-blur-sm"
    >
      <div className="flex w-[340px] flex-col items-center gap-3 rounded-lg border border-border-light bg-surface p-6 text-center shadow-float">
        <Cloud size={36} className="text-primary" aria-hidden />
        <h2 id="initial-sync-title" className="font-display text-lg font-semibold">
          Setting up cloud sync
        </h2>
        <p className="text-sm text-text-secondary">{line}</p>
        <div role="progressbar" aria-label="Sync progress" className="relative h-1.5 w-full overflow-hidden rounded-full bg-hover-overlay">
          <div className="tb-sync-band absolute inset-y-0 w-1/3 rounded-full bg-primary" />
        </div>
        {lastBoard && <p className="max-w-full truncate text-xs text-text-secondary">{lastBoard}</p>}
        <p className="text-xs text-text-tertiary">This only happens once</p>
      </div>
    </div>
  );
}
