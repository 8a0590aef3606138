// The versions the cloud keeps of a synced board, each with a schematic preview. Restoring is not
// offered on the desktop: the next sync could undo it.
import { useEffect, useMemo, useState } from "react";
import { Button } from "../../frame/kit/Button";
import { Dialog, DialogBody, DialogClose, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../frame/kit/Dialog";
import { buildPreviewModel, countsLine, previewLabel, viewBoxOf, type PreviewBox, type PreviewModel } from "./previewModel";
import { useVersionHistory, type SnapshotSource, type VersionSummary } from "./useVersionHistory";

const DATE_TIME: Intl.DateTimeFormatOptions = { year: "numeric", month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" };
const DATE: Intl.DateTimeFormatOptions = { year: "numeric", month: "short", day: "numeric" };

function formatted(text: string, options: Intl.DateTimeFormatOptions): string {
  const t = Date.parse(text);
  return Number.isFinite(t) ? new Date(t).toLocaleString(undefined, options) : text;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

const FILL: Partial<Record<PreviewBox["kind"], string>> = {
  image: "var(--color-primary)",
  note: "var(--color-surface-hover)",
  todo: "var(--color-surface-hover)",
  column: "none",
};

export function PreviewDrawing({ model }: { model: PreviewModel }) {
  const [x, y, w, h] = viewBoxOf(model.bounds!);
  return (
    <svg
      role="img"
      aria-label={previewLabel(model)}
      viewBox={`${x} ${y} ${w} ${h}`}
      preserveAspectRatio="xMidYMid meet"
      className="h-32 w-full rounded border border-border-light bg-canvas"
    >
      {model.boxes.map((b, i) => (
        <rect
          key={i}
          x={b.x}
          y={b.y}
          width={b.width}
          height={b.height}
          fill={FILL[b.kind] ?? "var(--color-border-medium)"}
          fillOpacity={b.kind === "image" ? 0.35 : undefined}
          stroke="var(--color-border-medium)"
          vectorEffect="non-scaling-stroke"
          transform={b.rotation ? `rotate(${b.rotation} ${b.x + b.width / 2} ${b.y + b.height / 2})` : undefined}
        />
      ))}
    </svg>
  );
}

type PreviewState = { phase: "loading" } | { phase: "failed" } | { phase: "ready"; model: PreviewModel };

function Preview({ id, fetchSnapshot }: { id: string; fetchSnapshot(id: string): Promise<Record<string, unknown> | null> }) {
  const [state, setState] = useState<PreviewState>({ phase: "loading" });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let live = true;
    setState({ phase: "loading" });
    fetchSnapshot(id).then(
      (detail) => {
        if (!live) return;
        const model = detail ? buildPreviewModel(detail.payload) : null;
        setState(model ? { phase: "ready", model } : { phase: "failed" });
      },
      () => live && setState({ phase: "failed" }),
    );
    return () => {
      live = false;
    };
  }, [id, attempt, fetchSnapshot]);
  return (
    <div aria-live="polite" className="mt-2 flex flex-col gap-2" data-testid="version-preview">
      {state.phase === "loading" && <p className="text-sm text-text-secondary">Loading preview…</p>}
      {state.phase === "failed" && (
        <div className="flex items-center gap-2 text-sm">
          <span>Preview not available right now.</span>
          <Button size="sm" onClick={() => setAttempt((a) => a + 1)}>
            Try again
          </Button>
        </div>
      )}
      {state.phase === "ready" &&
        (state.model.total === 0 ? (
          <p className="text-sm text-text-secondary">This version is an empty board.</p>
        ) : (
          <>
            {state.model.bounds ? (
              <PreviewDrawing model={state.model} />
            ) : (
              <p className="text-sm text-text-secondary">Nothing in this version can be drawn as a layout.</p>
            )}
            <p className="text-xs text-text-secondary">{countsLine(state.model)}</p>
          </>
        ))}
    </div>
  );
}

function Entry({
  v,
  open,
  onToggle,
  fetchSnapshot,
}: {
  v: VersionSummary;
  open: boolean;
  onToggle(): void;
  fetchSnapshot(id: string): Promise<Record<string, unknown> | null>;
}) {
  return (
    <li className="rounded-md border border-border-light p-3" data-testid="version-entry">
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <div className="text-sm font-medium">{formatted(v.createdAt, DATE_TIME)}</div>
          <div className="text-xs text-text-secondary">
            {`${plural(v.elementCount, "item", "items")} \u00b7 ${plural(v.imageCount, "image", "images")} \u00b7 available until ${formatted(v.expiresAt, DATE)}`}
          </div>
        </div>
        <Button size="sm" aria-expanded={open} onClick={onToggle}>
          {open ? "Hide preview" : "Preview"}
        </Button>
      </div>
      {open && <Preview id={v.id} fetchSnapshot={fetchSnapshot} />}
    </li>
  );
}

export interface VersionHistoryDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  boardId: string;
  boardName?: string;
  source: SnapshotSource;
}

export function VersionHistoryDialog({ open, onOpenChange, boardId, boardName, source }: VersionHistoryDialogProps) {
  const { snapshots, isLoading, error, hasLoaded, reload, fetchSnapshot } = useVersionHistory(open ? boardId : null, source);
  const [openId, setOpenId] = useState<string | null>(null);
  const ids = useMemo(() => new Set(snapshots.map((s) => s.id)), [snapshots]);
  // A version gone after a reload takes its preview with it.
  useEffect(() => {
    if (openId && !ids.has(openId)) setOpenId(null);
  }, [ids, openId]);
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent size="medium" data-testid="version-history" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>{boardName ? `History of ${boardName}` : "Version history"}</DialogTitle>
          <DialogClose label="Close" />
        </DialogHeader>
        <DialogBody className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto">
          <p className="text-sm text-text-secondary">
            Version history is kept in the cloud, so it covers the synced copy of this board. To put an older version back, open this board in the Tobrel web
            app — restoring from the desktop app could be undone by the next sync.
          </p>
          {error && (
            <div role="alert" className="flex items-center gap-2 text-sm text-error">
              <span>{error}</span>
              <Button size="sm" onClick={() => void reload()}>
                Try again
              </Button>
            </div>
          )}
          {isLoading && snapshots.length === 0 && <p className="text-sm text-text-secondary">Loading version history…</p>}
          {hasLoaded && !isLoading && !error && snapshots.length === 0 && (
            <p className="text-sm text-text-secondary">
              No earlier versions yet. Tobrel saves a version of a synced board at most once a day, and keeps them for 30 days on Pro and 365 days on Team.
            </p>
          )}
          {snapshots.length > 0 && (
            <ul className="flex flex-col gap-2">
              {snapshots.map((v) => (
                <Entry key={v.id} v={v} open={openId === v.id} onToggle={() => setOpenId((id) => (id === v.id ? null : v.id))} fetchSnapshot={fetchSnapshot} />
              ))}
            </ul>
          )}
        </DialogBody>
        <DialogFooter>
          <Button onClick={() => onOpenChange(false)}>Close</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
