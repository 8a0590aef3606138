// Settings → Storage: where the data folder is, and moving it (with or without the data).
import { useCallback, useEffect, useState } from "react";
import { AlertTriangle, Loader2 } from "lucide-react";
import { Button } from "../../frame/kit/Button";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../frame/kit/Dialog";
import { invoke, invokePlugin, listen, subscribeSafely } from "../../platform/bridge";
import { createLogger } from "../../platform/logger";
import { showDataNotices } from "../../frame/dataNotices";
import { failureText } from "../auth/rules";

const log = createLogger("DataLocation");

export interface DataLocationInfo {
  path: string;
  size: number;
  boardCount: number;
  isDefault: boolean;
  isUnavailable: boolean;
  configuredPath?: string | null;
}
export interface DataMoveProgress {
  phase: string;
  progress: number;
  currentFile?: string | null;
  totalBytes: number;
  transferredBytes: number;
  error?: string | null;
}

export function formatSize(bytes: number): string {
  const units: [number, string][] = [
    [1024 ** 3, "GB"],
    [1024 ** 2, "MB"],
    [1024, "KB"],
  ];
  for (const [n, unit] of units) if (bytes >= n) return `${(bytes / n).toFixed(1)} ${unit}`;
  return `${bytes} bytes`;
}

const PHASES: Record<string, string> = {
  preparing: "Preparing...",
  copying: "Copying files...",
  verifying: "Verifying...",
  cleanup: "Cleaning up...",
  complete: "Complete!",
  error: "Error",
};

export function DataLocationPanel() {
  const [info, setInfo] = useState<DataLocationInfo | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [moving, setMoving] = useState(false);
  const [progress, setProgress] = useState<DataMoveProgress | null>(null);
  const [pending, setPending] = useState<{ path: string; availableSpace?: number | null } | null>(null);

  const load = useCallback(async () => {
    try {
      const next = await invoke("get_data_location");
      log.info("Fetched data location", { path: next.path, size: next.size });
      setInfo(next);
    } catch (e) {
      log.error("Failed to fetch data location", e);
      setError(failureText(e));
      setInfo(null);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    // A move the application was stopped in is finished or undone first, and the user told which.
    void (async () => {
      try {
        await invoke("check_and_recover_migration");
      } catch (e) {
        log.warn("Could not check for an interrupted move", e);
      }
      await showDataNotices();
      await load();
    })();
    return subscribeSafely(() =>
      listen("data-move-progress", (payload) => {
        const p = payload as DataMoveProgress;
        setProgress(p);
        if (p.phase === "complete" || p.phase === "error") setMoving(false);
        if (p.phase === "error" && p.error) setError(p.error);
        if (p.phase === "complete") void load();
      }),
    );
  }, [load]);

  const choose = async () => {
    setError(null);
    let chosen: unknown;
    try {
      chosen = await invokePlugin("plugin:dialog|open", { options: { directory: true, multiple: false, title: "Select Data Folder" } });
    } catch (e) {
      log.error("Failed to open folder picker:", e);
      setError(e instanceof Error ? e.message : typeof e === "string" && e ? e : "Failed to open folder picker");
      return;
    }
    if (typeof chosen !== "string" || !chosen) return;
    let verdict: { valid: boolean; error?: string | null; availableSpace?: number | null };
    try {
      verdict = await invoke("validate_data_location", { path: chosen });
    } catch (e) {
      verdict = { valid: false, error: failureText(e) };
    }
    log.info("Validated location", { path: chosen, valid: verdict.valid });
    if (!verdict.valid) {
      setError(verdict.error || "Invalid location");
      return;
    }
    setPending({ path: chosen, availableSpace: verdict.availableSpace });
  };

  const change = async (moveData: boolean) => {
    const target = pending;
    setPending(null);
    if (!target) return;
    setMoving(true);
    setProgress(null);
    setError(null);
    log.info("Changing data location", { newPath: target.path, moveData });
    try {
      await invoke("change_data_location", { newPath: target.path, moveData });
      await load();
      log.info("Data location changed successfully");
      // Without a move no progress event follows.
      if (!moveData) setMoving(false);
    } catch (e) {
      log.error("Failed to change data location", e);
      setError(failureText(e) || "Failed to change location");
      setMoving(false);
    }
  };

  const resetToDefault = async () => {
    log.info("Resetting data location to default");
    try {
      await invoke("reset_data_location");
      await load();
      log.info("Data location reset to default");
    } catch (e) {
      log.error("Failed to reset data location", e);
      setError(failureText(e) || "Failed to reset location");
    }
  };

  const pct = progress ? Math.min(100, Math.max(0, progress.progress)) : 0;
  return (
    <div className="flex flex-col gap-4 text-sm" data-testid="data-location">
      <div>
        <h3 className="font-display text-sm font-semibold">Data Location</h3>
        <p className="text-xs text-text-secondary">Where Tobrel keeps your boards and images on this computer.</p>
      </div>
      {loading ? (
        <p className="flex items-center gap-2 text-text-secondary">
          <Loader2 size={14} className="tb-spin" aria-hidden /> Loading storage information...
        </p>
      ) : !info ? (
        <div role="alert">
          <p>Failed to load storage information</p>
          {error && <p className="text-xs text-error">{error}</p>}
        </div>
      ) : (
        <>
          {info.isUnavailable && info.configuredPath && (
            <div role="alert" className="rounded-md border border-warning bg-warning-light p-3">
              <p className="flex items-center gap-1 font-medium">
                <AlertTriangle size={14} aria-hidden /> Configured location is unavailable
              </p>
              <p className="mt-1">
                The custom data folder at <code className="break-all">{info.configuredPath}</code> is not accessible. This may happen if an external drive is
                disconnected.
              </p>
              <p>Your data is temporarily being loaded from the default location.</p>
              <Button className="mt-2" variant="outline" size="sm" onClick={() => void resetToDefault()}>
                Reset to Default
              </Button>
            </div>
          )}
          <div className="flex items-start justify-between gap-3 rounded-md border border-border-light p-3">
            <div className="min-w-0">
              <p className="break-all font-mono text-xs" data-testid="data-location-path">
                {info.path}
              </p>
              <p className="mt-1 text-xs text-text-secondary" data-testid="data-location-size">
                {formatSize(info.size)} | {info.boardCount === 1 ? "1 board" : `${info.boardCount} boards`}
              </p>
            </div>
            <span className="shrink-0 rounded bg-surface-elevated px-2 py-0.5 text-xs">{info.isDefault ? "Default" : "Custom"}</span>
          </div>
          <Button variant="outline" aria-label="Change data location" disabled={moving} onClick={() => void choose()}>
            Change
          </Button>
          {error && (
            <p role="alert" className="text-error">
              {error}
            </p>
          )}
        </>
      )}
      {moving && progress && (
        <div role="status" className="flex flex-col gap-1" data-testid="data-move-progress">
          <p className="font-medium">{PHASES[progress.phase] ?? progress.phase}</p>
          <p className="text-xs">{pct}%</p>
          <div className="h-1.5 w-full overflow-hidden rounded bg-surface-elevated">
            <div className="h-full bg-primary" style={{ width: `${pct}%` }} />
          </div>
          {progress.currentFile && <p className="truncate text-xs text-text-secondary">{progress.currentFile}</p>}
          {progress.totalBytes > 0 && (
            <p className="text-xs text-text-secondary">
              {formatSize(progress.transferredBytes)} / {formatSize(progress.totalBytes)}
            </p>
          )}
          {progress.error && <p className="text-xs text-error">{progress.error}</p>}
        </div>
      )}
      {!moving && progress?.phase === "complete" && <p role="status">{PHASES.complete}</p>}
      <div className="text-xs text-text-secondary">
        <p>
          <strong>Note:</strong> When moving data, Tobrel will copy all boards and images to the new location. The original data will be kept as a local backup
          at the old location until you manually delete it.
        </p>
        <p className="mt-1">A restart may be required after changing the data location.</p>
      </div>
      <Dialog open={!!pending} onOpenChange={(o) => !o && setPending(null)}>
        <DialogContent size="small" aria-describedby={undefined}>
          <DialogHeader>
            <DialogTitle>Move Data Location</DialogTitle>
          </DialogHeader>
          <DialogBody className="flex flex-col gap-2 text-sm">
            <p>
              New location: <code className="break-all">{pending?.path}</code>
            </p>
            {pending?.availableSpace != null && <p>Available space: {formatSize(pending.availableSpace)}</p>}
            <p>Would you like to move your existing data to the new location?</p>
          </DialogBody>
          <DialogFooter>
            <Button variant="secondary" onClick={() => setPending(null)}>
              Cancel
            </Button>
            <Button variant="outline" onClick={() => void change(false)}>
              Don't Move Data
            </Button>
            <Button variant="primary" onClick={() => void change(true)}>
              Move Data
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}
