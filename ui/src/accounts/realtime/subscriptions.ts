// The row-change subscriptions the frame keeps while someone is signed in, each debounced, off
// while the page is hidden, and their notices turned into remote pulls.
import type { StoreApi } from "zustand/vanilla";
import type { Board } from "../../platform/schemas";
import type { RealtimeStatusState } from "./statusStore";
import type { RowHandler } from "./adapter";
import type { RemoteChangeQueue } from "./remoteChanges";
import type { EchoGuard } from "./echoGuard";
import type { RowChange } from "../../platform/adapters/realtimeTypes";

export const DEBOUNCE_MS = 250;

export interface Visibility {
  visible(): boolean;
  onChange(listener: () => void): () => void;
}

export const pageVisibility: Visibility = {
  visible: () => typeof document === "undefined" || document.visibilityState !== "hidden",
  onChange(listener) {
    if (typeof document === "undefined") return () => {};
    document.addEventListener("visibilitychange", listener);
    return () => document.removeEventListener("visibilitychange", listener);
  },
};

export type DebounceMode = "latest" | "per-row";

export interface DebouncedOptions {
  subscribe(handler: RowHandler): () => void;
  onChanges(changes: RowChange[]): void;
  status: StoreApi<RealtimeStatusState>;
  mode?: DebounceMode;
  visibility?: Visibility;
}

function rowIdOf(change: RowChange): string | null {
  const id = change.new?.id ?? change.old?.id;
  return typeof id === "string" ? id : null;
}

// Subscribes while the page is visible; notices are handed on 250 ms after the last one. In
// `latest` mode a waiting notice is replaced by the next (counted as dropped); in `per-row` mode
// only a waiting notice of the same row is.
export function debouncedSubscription(o: DebouncedOptions): () => void {
  const mode = o.mode ?? "latest";
  const visibility = o.visibility ?? pageVisibility;
  let unsubscribe: (() => void) | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let byRow = new Map<string, RowChange>();
  let withoutId: RowChange[] = [];
  let latest: RowChange | null = null;
  let ended = false;

  const handOn = () => {
    timer = null;
    const changes = mode === "latest" ? (latest ? [latest] : []) : [...byRow.values(), ...withoutId];
    latest = null;
    byRow = new Map();
    withoutId = [];
    if (changes.length) o.onChanges(changes);
  };

  const onChange: RowHandler = (change) => {
    if (ended) return;
    o.status.getState().recordEvent(change);
    if (timer) clearTimeout(timer);
    if (mode === "latest") {
      if (latest) o.status.getState().recordDropped(latest.table);
      latest = change;
    } else {
      const id = rowIdOf(change);
      if (id === null) withoutId.push(change);
      else {
        if (byRow.has(id)) {
          o.status.getState().recordDropped(change.table);
          byRow.delete(id);
        }
        byRow.set(id, change);
      }
    }
    timer = setTimeout(handOn, DEBOUNCE_MS);
  };

  const follow = () => {
    if (ended) return;
    if (visibility.visible()) {
      if (!unsubscribe) unsubscribe = o.subscribe(onChange);
    } else if (unsubscribe) {
      unsubscribe();
      unsubscribe = null;
    }
  };
  const stopVisibility = visibility.onChange(follow);
  follow();
  return () => {
    if (ended) return;
    ended = true;
    stopVisibility();
    if (timer) clearTimeout(timer);
    timer = null;
    unsubscribe?.();
    unsubscribe = null;
  };
}

export interface RowChangeEnv {
  boards(): readonly Board[];
  openCloudId(): string | null;
  queue: RemoteChangeQueue;
  echoGuard: EchoGuard;
}

export const cloudIdOf = (b: Pick<Board, "id" | "cloudId">) => b.cloudId ?? b.id;

// The hosted service passes every deletion of a table to every subscriber of it, whatever the
// filter and without row security: a deletion names a board of this account only when the list
// holds it (or has it open).
const holds = (env: RowChangeEnv, boardId: string) => boardId === env.openCloudId() || env.boards().some((b) => cloudIdOf(b) === boardId || b.id === boardId);

export function handleBoardChange(change: RowChange, env: RowChangeEnv): void {
  const rowId = rowIdOf(change) ?? "";
  if (change.type === "DELETE" && !holds(env, rowId)) return;
  const version = change.new?.sync_version;
  if (change.type === "UPDATE" && typeof version === "number" && Number.isFinite(version)) {
    const local = env.boards().find((b) => cloudIdOf(b) === rowId);
    // This window's own write, or older than what it has.
    if (local && typeof local.syncVersion === "number" && Number.isFinite(local.syncVersion) && local.syncVersion >= version) return;
  }
  env.queue
    .request(rowId, { reload: rowId !== "" && rowId === env.openCloudId(), context: "realtime:boards" })
    .catch((e) => console.error("[App] apply_remote_change(boards) failed:", e));
}

export function handleElementChange(change: RowChange, env: RowChangeEnv): void {
  const rowId = rowIdOf(change);
  if (rowId !== null && env.echoGuard.isRecentlyWritten(rowId)) return;
  const board = change.new?.board_id ?? change.old?.board_id;
  if (typeof board === "string" && !holds(env, board)) return;
  const boardId = typeof board === "string" ? board : (env.openCloudId() ?? "");
  env.queue.request(boardId, { reload: true, context: "realtime:elements" }).catch((e) => console.error("[App] apply_remote_change(elements) failed:", e));
}
