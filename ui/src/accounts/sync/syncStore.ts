// The one place that knows whether a sync runs, how far it got, what the last result said and how
// many local changes wait for the next push.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import type { SyncConflict, SyncResult } from "../../platform/schemas";
import { errorMessageOf } from "../../platform/errors";
import { ToastService } from "../../platform/toasts";
import { appStore } from "../../frame/stores/appStore";

export type SyncStatus = "idle" | "syncing" | "error" | "offline";
export type SyncPhase = "upload" | "download";
export type Strategy = "keep_local" | "keep_remote" | "keep_both";

export interface SyncProgress {
  status: SyncStatus;
  progress: number;
  currentOperation: string | null;
  lastSyncAt: string | null;
  error: string | null;
}

export interface SyncData {
  progress: SyncProgress;
  conflicts: SyncConflict[];
  lastResult: SyncResult | null;
  isSyncing: boolean;
  isOffline: boolean;
  pendingChanges: number;
  changesDuringSync: number;
  deferralRearms: number;
  completedSyncCycles: number;
  pushedSyncCycles: number;
  // Full syncs that failed in a row; the automatic sync backs off by it.
  failedSyncsInRow: number;
  isFirstSync: boolean;
  hasSyncedBefore: boolean;
  syncPhase: SyncPhase | null;
  syncItemProgress: { current: number; total: number };
  syncLastCompletedBoardName: string | null;
}

export interface SyncActions {
  incrementPendingChanges(): void;
  startSync(options?: { isInitialSync?: boolean }): void;
  completeSync(result: SyncResult, options?: { consumesPendingChanges?: boolean }): void;
  resetSync(): void;
  setHasSyncedBefore(flag: boolean): void;
  updateSyncProgress(phase: SyncPhase | null, current: number, total: number, lastBoardName: string | null): void;
  hasSyncHistory(): boolean;
  addConflict(conflict: SyncConflict): void;
  removeConflict(boardId: string): void;
  resolveConflict(
    boardId: string,
    strategy: Strategy,
    action: (boardId: string, strategy: Strategy, conflictCopyId?: string) => Promise<SyncResult>,
    conflictCopyId?: string,
  ): Promise<SyncResult>;
}

export type SyncState = SyncData & SyncActions;

const MAX_DEFERRAL_REARMS = 3;

export function initialSyncData(): SyncData {
  return {
    progress: { status: "idle", progress: 0, currentOperation: null, lastSyncAt: null, error: null },
    conflicts: [],
    lastResult: null,
    isSyncing: false,
    isOffline: false,
    pendingChanges: 0,
    changesDuringSync: 0,
    deferralRearms: 0,
    completedSyncCycles: 0,
    pushedSyncCycles: 0,
    failedSyncsInRow: 0,
    isFirstSync: false,
    hasSyncedBefore: false,
    syncPhase: null,
    syncItemProgress: { current: 0, total: 0 },
    syncLastCompletedBoardName: null,
  };
}

export function resultFailed(result: Pick<SyncResult, "success" | "errors">): boolean {
  return result.success === false || (result.errors?.length ?? 0) > 0;
}

export interface FailedBoard {
  boardId: string;
  name: string;
  message: string;
}

// The boards of a result's item errors, each once with its first reason, named as the board list
// names them (or by id when the list has no such board).
export function failedBoards(result: Pick<SyncResult, "errors">): FailedBoard[] {
  const { boards, templates } = appStore.getState();
  const nameOf = (id: string) => [...boards, ...templates].find((b) => b.id === id || (b.cloudId ?? null) === id)?.name ?? id;
  const out: FailedBoard[] = [];
  for (const e of result.errors ?? []) {
    const item = e as { itemId?: unknown; itemType?: unknown; message?: string | null };
    if (item.itemType !== "board" || typeof item.itemId !== "string" || !item.itemId) continue;
    if (out.some((f) => f.boardId === item.itemId)) continue;
    out.push({ boardId: item.itemId, name: nameOf(item.itemId), message: item.message ?? "" });
  }
  return out;
}

// The failure text of a result: its own error, else its first item error's message, after the
// name of its board and how many others failed too.
export function resultErrorText(result: SyncResult): string | null {
  if (result.error) return result.error;
  const boards = failedBoards(result);
  if (boards.length > 0) {
    const more = boards.length > 1 ? ` (and ${boards.length - 1} more ${boards.length > 2 ? "boards" : "board"})` : "";
    return `"${clip(boards[0].name)}" did not sync: ${boards[0].message}${more}`;
  }
  const first = result.errors?.find((e) => typeof e.message === "string" && e.message);
  return first?.message ?? null;
}

// The footer's text for boards whose cloud copy could not reach this device for several runs.
function stalledText(result: SyncResult): string | null {
  const stalled = result.boardsWithStalledUpdates ?? [];
  if (stalled.length === 0) return null;
  const more = stalled.length > 1 ? ` (and ${stalled.length - 1} more ${stalled.length > 2 ? "boards" : "board"})` : "";
  return `"${clip(trimmedName(stalled[0].boardName) || "Untitled")}" is not up to date${more}`;
}

export function failedResult(error: unknown): SyncResult {
  return { success: false, conflicts: [], error: errorMessageOf(error) };
}

export function trimmedName(name: string | null | undefined): string {
  return (name ?? "").trim();
}

// The copy-kept warning after a resolution that kept the local version as a new board.
export function showCopyKeptToast(boardName: string | null | undefined): void {
  const name = clip(trimmedName(boardName));
  if (name)
    ToastService.warning(
      `Your version of "${name}" was kept as a copy.`,
      `Another device saved "${name}" first, so it now holds that version. Yours is in the board list as "${name} (Conflict Copy)".`,
      10_000,
    );
  else
    ToastService.warning(
      "Your version was kept as a copy.",
      'Another device saved this board first, so it now holds that version. Yours is in the board list as a new "(Conflict Copy)" board.',
      10_000,
    );
}

// Texts from a result are cut before they reach a toast.
export const TOAST_TEXT_LIMIT = 200;
export function clip(text: string | null | undefined): string {
  const t = text ?? "";
  const chars = Array.from(t);
  return chars.length <= TOAST_TEXT_LIMIT ? t : chars.slice(0, TOAST_TEXT_LIMIT - 1).join("") + "\u2026";
}

export function createSyncStore(now: () => Date = () => new Date()) {
  return createStore<SyncState>()((set, get) => ({
    ...initialSyncData(),

    incrementPendingChanges() {
      const s = get();
      set({ pendingChanges: s.pendingChanges + 1, changesDuringSync: s.isSyncing ? s.changesDuringSync + 1 : s.changesDuringSync });
    },

    startSync(options) {
      const s = get();
      set({
        isSyncing: true,
        isFirstSync: options?.isInitialSync === true && !s.hasSyncedBefore,
        syncPhase: null,
        syncItemProgress: { current: 0, total: 0 },
        syncLastCompletedBoardName: null,
        progress: { status: "syncing", progress: 0, currentOperation: "Starting sync...", lastSyncAt: s.progress.lastSyncAt, error: null },
      });
    },

    completeSync(result, options) {
      const s = get();
      const consumes = options?.consumesPendingChanges !== false;
      const failed = resultFailed(result);
      // Boards the cloud could not update for several runs are no failure of this run (nothing
      // is retried sooner for them), but the footer does not call the account synced while any stays so.
      const stalled = failed ? null : stalledText(result);
      const carried = Math.min(s.changesDuringSync, s.pendingChanges);
      let pendingChanges = s.pendingChanges;
      let deferralRearms = s.deferralRearms;
      let failedSyncsInRow = s.failedSyncsInRow;
      if (consumes && failed) {
        // A failed push took nothing away: every change still waits, and the next try backs off.
        failedSyncsInRow += 1;
      } else if (consumes) {
        failedSyncsInRow = 0;
        const deferred = result.deferred ?? 0;
        if (deferred === 0) {
          pendingChanges = carried;
          deferralRearms = 0;
        } else if (deferralRearms >= MAX_DEFERRAL_REARMS) {
          pendingChanges = carried;
        } else {
          pendingChanges = Math.max(carried, 1);
          deferralRearms += 1;
        }
      }
      set({
        pendingChanges,
        deferralRearms,
        failedSyncsInRow,
        isSyncing: false,
        isFirstSync: false,
        hasSyncedBefore: s.hasSyncedBefore || !failed,
        syncPhase: null,
        syncItemProgress: { current: 0, total: 0 },
        syncLastCompletedBoardName: null,
        lastResult: result,
        conflicts: result.conflicts ?? [],
        changesDuringSync: 0,
        completedSyncCycles: s.completedSyncCycles + 1,
        pushedSyncCycles: s.pushedSyncCycles + (!failed && consumes ? 1 : 0),
        progress: {
          status: failed || stalled ? "error" : "idle",
          progress: 100,
          currentOperation: null,
          lastSyncAt: failed ? s.progress.lastSyncAt : now().toISOString(),
          error: failed ? resultErrorText(result) : stalled,
        },
      });
    },

    resetSync: () => set(initialSyncData()),

    setHasSyncedBefore: (flag) => set({ hasSyncedBefore: flag }),

    updateSyncProgress(phase, current, total, lastBoardName) {
      const s = get();
      let op: string | null = null;
      if (phase === "upload") op = total > 0 ? `Uploading boards (${current}/${total})...` : "Preparing upload...";
      else if (phase === "download") op = total > 0 ? `Downloading boards (${current}/${total})...` : "Downloading boards...";
      set({
        syncPhase: phase,
        syncItemProgress: { current, total },
        syncLastCompletedBoardName: lastBoardName,
        progress: { ...s.progress, progress: total > 0 ? Math.round((current / total) * 100) : 0, currentOperation: op },
      });
    },

    hasSyncHistory: () => !!get().progress.lastSyncAt,

    addConflict(conflict) {
      const list = get().conflicts;
      const at = list.findIndex((c) => c.boardId === conflict.boardId);
      set({ conflicts: at < 0 ? [...list, conflict] : list.map((c, i) => (i === at ? conflict : c)) });
    },

    removeConflict(boardId) {
      set({ conflicts: get().conflicts.filter((c) => c.boardId !== boardId) });
    },

    async resolveConflict(boardId, strategy, action, conflictCopyId) {
      // The entry as listed before the choice: a kept pair's reply names no conflict, so its
      // board name can only come from here.
      const listed = get().conflicts.find((c) => c.boardId === boardId);
      try {
        const reply = await action(boardId, strategy, conflictCopyId);
        if (resultFailed(reply)) throw new Error(resultErrorText(reply) ?? "Conflict resolution failed");
        const conflicts = reply.conflicts ?? [];
        for (const c of conflicts) get().addConflict(c);
        const mine = conflicts.find((c) => c.boardId === boardId);
        if (!mine) get().removeConflict(boardId);
        if (mine?.conflictCopyId) showCopyKeptToast(mine.boardName);
        // Keeping both settles the board with the copy the sync already made, and answers an
        // empty conflict list; the copy it accepted is the one that was sent.
        else if (!mine && strategy === "keep_both" && conflictCopyId) showCopyKeptToast(listed?.boardName);
        return reply;
      } catch (e) {
        const message = errorMessageOf(e, "") || "Failed to resolve conflict";
        set({ progress: { ...get().progress, status: "error", error: message } });
        throw e;
      }
    },
  }));
}

export const syncStore = createSyncStore();
export function useSyncStore<T>(selector: (s: SyncState) => T): T {
  return useStore(syncStore, selector);
}
