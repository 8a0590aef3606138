// One conflict at a time: both versions side by side and the choices its type allows.
import { AlertTriangle } from "lucide-react";
import { useStore } from "zustand";
import { Button } from "../../frame/kit/Button";
import { cn } from "../../frame/kit/cn";
import { Dialog, DialogBody, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../frame/kit/Dialog";
import type { SyncConflict } from "../../platform/schemas";
import { conflictPanel } from "./conflictPanel";
import { relativeTime } from "./relativeTime";
import { resolveConflict } from "./runs";
import { useSyncStore, type Strategy } from "./syncStore";

const SENTENCE: Record<string, string> = {
  both_modified: " was modified both locally and on another device.",
  deleted_remotely: " was deleted on another device, but you have local changes.",
  deleted_locally: " was deleted locally, but has new changes from another device.",
};

type Choice = { label: string; strategy: Strategy; variant: "primary" | "secondary" | "destructive" };

export function choicesFor(type: string): Choice[] {
  if (type === "deleted_locally")
    return [
      { label: "Confirm Deletion", strategy: "keep_local", variant: "destructive" },
      { label: "Restore from Cloud", strategy: "keep_remote", variant: "primary" },
    ];
  if (type === "deleted_remotely")
    return [
      { label: "Keep Local", strategy: "keep_local", variant: "primary" },
      { label: "Accept Deletion", strategy: "keep_remote", variant: "destructive" },
    ];
  return [
    { label: "Keep Local", strategy: "keep_local", variant: "secondary" },
    { label: "Keep Cloud", strategy: "keep_remote", variant: "secondary" },
    { label: "Keep Both", strategy: "keep_both", variant: "primary" },
  ];
}

const knownVersion = (v: number | null | undefined) => typeof v === "number" && v !== -1;

function VersionPanel({
  title,
  deleted,
  modifiedAt,
  version,
  testId,
}: {
  title: string;
  deleted: boolean;
  modifiedAt?: string | null;
  version?: number | null;
  testId: string;
}) {
  return (
    <section aria-label={title} data-testid={testId} className="flex flex-1 flex-col gap-1 rounded-md border border-border-light p-3">
      <h4 className="font-semibold">{title}</h4>
      {deleted ? (
        <p className="text-error opacity-70">Deleted</p>
      ) : (
        <>
          <p className="text-sm">
            <span className="text-text-secondary">Modified:</span> {relativeTime(modifiedAt)}
          </p>
          {knownVersion(version) && (
            <p className="text-sm">
              <span className="text-text-secondary">Version:</span> v{version}
            </p>
          )}
        </>
      )}
    </section>
  );
}

export function ConflictResolverView({
  conflict,
  resolving,
  onChoose,
  onClose,
}: {
  conflict: SyncConflict;
  resolving: boolean;
  onChoose(s: Strategy): void;
  onClose(): void;
}) {
  const name = conflict.boardName ?? "";
  return (
    <Dialog open onOpenChange={(o) => !o && onClose()}>
      <DialogContent size="large" aria-describedby={undefined} data-testid="conflict-resolver">
        <DialogHeader>
          <DialogTitle className="flex items-center gap-2">
            <AlertTriangle size={18} className="text-warning" aria-hidden />
            Sync Conflict Detected
          </DialogTitle>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-4">
          <p className="font-semibold">{name || "Unnamed Board"}</p>
          <p className="text-sm">
            {name ? `"${name}"` : "This board"}
            {SENTENCE[conflict.type] ?? " has a sync conflict that needs resolution."}
          </p>
          <div className="flex gap-3">
            <VersionPanel
              title="Local Version"
              testId="local-version"
              deleted={conflict.type === "deleted_locally"}
              modifiedAt={conflict.localModifiedAt}
              version={conflict.localVersion}
            />
            <VersionPanel
              title="Cloud Version"
              testId="cloud-version"
              deleted={conflict.type === "deleted_remotely"}
              modifiedAt={conflict.remoteModifiedAt}
              version={conflict.remoteVersion}
            />
          </div>
          <p className="text-sm text-text-secondary">
            <strong>&quot;Keep Both&quot;</strong> creates a copy so you don&apos;t lose any work. You can merge the boards later.
          </p>
        </DialogBody>
        <DialogFooter>
          {choicesFor(conflict.type).map((c) => (
            <Button
              key={c.label}
              variant={c.variant}
              loading={resolving}
              disabled={resolving}
              onClick={() => onChoose(c.strategy)}
              className={cn(resolving && "min-w-[110px]")}
            >
              {resolving ? "Resolving..." : c.label}
            </Button>
          ))}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function ConflictResolver() {
  const chosen = useStore(conflictPanel, (s) => s.chosenBoardId);
  const resolving = useStore(conflictPanel, (s) => s.resolving);
  const conflict = useSyncStore((s) => s.conflicts.find((c) => c.boardId === chosen) ?? null);
  if (!conflict) return null;
  const panel = conflictPanel.getState();
  const choose = (strategy: Strategy) => {
    panel.choose(null);
    panel.setResolving(true);
    resolveConflict(conflict.boardId, strategy, conflict.conflictCopyId)
      // The store's error state, shown by the status button, reports a failure.
      .catch(() => {})
      .finally(() => conflictPanel.getState().setResolving(false));
  };
  return <ConflictResolverView conflict={conflict} resolving={resolving} onChoose={choose} onClose={() => panel.choose(null)} />;
}
