// A board's cloud versions through the storage adapter; only the newest request's answer is kept.
import { useCallback, useEffect, useRef, useState } from "react";

export interface SnapshotSource {
  listBoardSnapshots?(boardId: string): Promise<Record<string, unknown>[]>;
  getBoardSnapshot?(snapshotId: string): Promise<Record<string, unknown> | null>;
}

export interface VersionSummary {
  id: string;
  createdAt: string;
  elementCount: number;
  imageCount: number;
  expiresAt: string;
}

export interface HistoryCapability {
  canRead: boolean;
  canPreview: boolean;
  canRestore: boolean;
  canDelete: boolean;
  cloudOnlyNotice: boolean;
}

export function capabilityOf(source: SnapshotSource): HistoryCapability {
  return {
    canRead: typeof source.listBoardSnapshots === "function",
    canPreview: typeof source.getBoardSnapshot === "function",
    canRestore: false,
    canDelete: false,
    cloudOnlyNotice: true,
  };
}

function summaryOf(row: Record<string, unknown>): VersionSummary {
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return {
    id: text(row.id),
    createdAt: text(row.createdAt),
    elementCount: count(row.elementCount),
    imageCount: count(row.imageCount),
    expiresAt: text(row.expiresAt),
  };
}

export function useVersionHistory(boardId: string | null, source: SnapshotSource) {
  const capability = capabilityOf(source);
  const [snapshots, setSnapshots] = useState<VersionSummary[]>([]);
  const [isLoading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [hasLoaded, setHasLoaded] = useState(false);
  const generation = useRef(0);

  const reload = useCallback(async () => {
    const mine = ++generation.current;
    if (!boardId || !source.listBoardSnapshots) {
      setSnapshots([]);
      setError(null);
      setLoading(false);
      setHasLoaded(false);
      return;
    }
    setLoading(true);
    setError(null);
    try {
      const rows = await source.listBoardSnapshots(boardId);
      if (mine !== generation.current) return;
      setSnapshots((Array.isArray(rows) ? rows : []).map(summaryOf));
    } catch (e) {
      if (mine !== generation.current) return;
      setError(e instanceof Error && e.message ? e.message : "Could not load version history");
      setSnapshots([]);
    } finally {
      if (mine === generation.current) {
        setHasLoaded(true);
        setLoading(false);
      }
    }
  }, [boardId, source]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const fetchSnapshot = useCallback((id: string) => (source.getBoardSnapshot ? source.getBoardSnapshot(id) : Promise.resolve(null)), [source]);

  return { capability, snapshots, isLoading, error, hasLoaded, reload, fetchSnapshot, storage: { snapshotCount: 0, heldImageCount: 0, heldBytes: 0 } };
}
