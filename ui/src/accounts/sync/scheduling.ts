// When syncs start: AutoSync after local changes, the pull every minute and after focus, the first
// sync after signing in, and the back end's progress events feeding the store.
import { localChanges } from "../../frame/boards/localChanges";
import { appStore } from "../../frame/stores/appStore";
import { invoke, listen, subscribeSafely } from "../../platform/bridge";
import { errorMessageOf } from "../../platform/errors";
import { createLogger } from "../../platform/logger";
import { runFullSync, runPull } from "./runs";
import { authStore } from "../auth/authStore";
import { sessionRefreshStore } from "../jobs/sessionRefreshStore";
import { realtimeStatus } from "./seams";
import { syncStore, type SyncPhase, type SyncState } from "./syncStore";

const autoLog = createLogger("AutoSync");

export const AUTO_SYNC_DELAY_MS = 5_000;
export const MAX_BACKOFF_MS = 5 * 60_000;
export const PULL_INTERVAL_MS = 60_000;
export const FOCUS_PULL_DELAY_MS = 1_000;

// The wait before the next automatic sync: 5 s, doubled for every failed sync in a row after the
// first, up to 5 minutes.
export function autoSyncDelay(failedInRow: number): number {
  if (failedInRow <= 1) return AUTO_SYNC_DELAY_MS;
  return Math.min(MAX_BACKOFF_MS, AUTO_SYNC_DELAY_MS * 2 ** Math.min(failedInRow - 1, 16));
}

// Every board write of the page counts one pending change.
export function startPendingChangeCounter(): () => void {
  return localChanges.subscribe((s, prev) => {
    for (let i = prev.pendingChanges; i < s.pendingChanges; i++) syncStore.getState().incrementPendingChanges();
  });
}

export const isSignedIn = () => authStore.getState().isAuthenticated();

interface AuthView {
  status: string;
  signedIn: boolean;
  needsRefresh: boolean;
}
const authView = (): AuthView => ({
  status: authStore.getState().status,
  signedIn: isSignedIn(),
  needsRefresh: sessionRefreshStore.getState().needsRefresh,
});
// Calls back with the view before and after every change of the sign-in state or its refresh flag.
function watchAuth(onChange: (now: AuthView, prev: AuthView) => void): () => void {
  let last = authView();
  const check = () => {
    const now = authView();
    const prev = last;
    if (now.status === prev.status && now.signedIn === prev.signedIn && now.needsRefresh === prev.needsRefresh) return;
    last = now;
    onChange(now, prev);
  };
  const a = authStore.subscribe(check);
  const b = sessionRefreshStore.subscribe(check);
  return () => {
    a();
    b();
  };
}

export function startAutoSync(): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const cancel = () => {
    clearTimeout(timer);
    timer = undefined;
  };
  const arm = () => {
    cancel();
    const s = syncStore.getState();
    if (s.pendingChanges === 0 || s.isSyncing || s.isOffline || !isSignedIn()) return;
    timer = setTimeout(() => {
      timer = undefined;
      autoLog.info("Auto-sync triggered");
      runFullSync("auto").catch((e) => autoLog.error("Auto-sync failed", { error: errorMessageOf(e) }));
    }, autoSyncDelay(s.failedSyncsInRow));
  };
  const watched = (s: SyncState) => [s.pendingChanges, s.completedSyncCycles, s.isSyncing, s.isOffline] as const;
  const stopStore = syncStore.subscribe((s, prev) => {
    const a = watched(s);
    const b = watched(prev);
    if (a.some((v, i) => v !== b[i])) arm();
  });
  const stopAuth = watchAuth((now, prev) => {
    if (now.signedIn !== prev.signedIn) arm();
  });
  arm();
  return () => {
    cancel();
    stopStore();
    stopAuth();
  };
}

// The footer's sync now; nothing while a sync runs.
export function footerSyncNow(): void {
  if (syncStore.getState().isSyncing) return;
  runFullSync("footer").catch((e) => console.error("[useFooterSync] Sync failed:", e));
}

export function startPeriodicCloudPull(): () => void {
  let stopped = false;
  let interval: ReturnType<typeof setInterval> | undefined;
  let focusTimer: ReturnType<typeof setTimeout> | undefined;
  const hidden = () => typeof document !== "undefined" && document.visibilityState === "hidden";
  const pull = () => {
    if (stopped || !isSignedIn() || syncStore.getState().isSyncing || realtimeStatus() === "connected") return;
    void runPull();
  };
  const startInterval = () => {
    clearInterval(interval);
    interval = setInterval(() => {
      if (!hidden()) pull();
    }, PULL_INTERVAL_MS);
  };
  const pullSoon = () => {
    clearTimeout(focusTimer);
    focusTimer = setTimeout(pull, FOCUS_PULL_DELAY_MS);
  };
  const onVisibility = () => {
    if (hidden()) {
      clearInterval(interval);
      interval = undefined;
    } else {
      pullSoon();
      startInterval();
    }
  };
  if (!hidden()) {
    pull();
    startInterval();
  }
  window.addEventListener("focus", pullSoon);
  document.addEventListener("visibilitychange", onVisibility);
  return () => {
    stopped = true;
    clearInterval(interval);
    clearTimeout(focusTimer);
    window.removeEventListener("focus", pullSoon);
    document.removeEventListener("visibilitychange", onVisibility);
  };
}

function boardNameOf(id: unknown): string | null {
  if (typeof id !== "string") return null;
  const { boards, templates } = appStore.getState();
  return (boards.find((b) => b.id === id) ?? templates.find((b) => b.id === id))?.name ?? null;
}

// One progress event from the back end, as the listener hands it to the store.
export function applySyncProgress(payload: unknown): void {
  const p = (payload ?? {}) as { phase?: unknown; current?: unknown; total?: unknown; currentItem?: unknown };
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  if (p.phase === "upload" || p.phase === "download")
    syncStore.getState().updateSyncProgress(p.phase as SyncPhase, num(p.current), num(p.total), boardNameOf(p.currentItem));
  else if (p.phase === "complete") syncStore.getState().updateSyncProgress(null, 0, 0, null);
}

// The back end may report progress far more often than anybody can read it: only the newest event
// of each 100 ms reaches the store (each one replaces every value the one before set). A finished
// sync drops an event still waiting, so it cannot bring back the progress of a sync that ended.
// Ten updates a second are as many as anybody reads; more only cost frames of the board.
const PROGRESS_BATCH_MS = 100;

export function createProgressCoalescer(apply: (payload: unknown) => void = applySyncProgress) {
  let waiting: { payload: unknown } | null = null;
  let scheduled = false;
  const run = () => {
    scheduled = false;
    const w = waiting;
    waiting = null;
    if (w) apply(w.payload);
  };
  const stop = syncStore.subscribe((s, prev) => {
    if (s.completedSyncCycles !== prev.completedSyncCycles) waiting = null;
  });
  return {
    push(payload: unknown) {
      waiting = { payload };
      if (!scheduled) {
        scheduled = true;
        setTimeout(run, PROGRESS_BATCH_MS);
      }
    },
    stop() {
      waiting = null;
      stop();
    },
  };
}

export function startSyncProgressListener(): () => void {
  const coalescer = createProgressCoalescer();
  const unlisten = subscribeSafely(
    () => listen("sync-progress", (p) => coalescer.push(p)),
    (e) => console.error("[useSyncAfterLogin] Failed to setup progress listener:", e),
  );
  return () => {
    unlisten();
    coalescer.stop();
  };
}

function hasPersistedSync(state: { lastSyncAt?: string | null; lastPullWatermark?: string | null } | null): boolean {
  return (
    !!state &&
    ((typeof state.lastSyncAt === "string" && state.lastSyncAt !== "") || (typeof state.lastPullWatermark === "string" && state.lastPullWatermark !== ""))
  );
}

async function syncAfterLogin(): Promise<void> {
  let configured: boolean;
  try {
    configured = (await invoke("check_cloud_config")).isConfigured === true;
  } catch (e) {
    console.error("[useSyncAfterLogin] Config check failed:", e);
    return;
  }
  if (!configured) {
    console.info("[useSyncAfterLogin] Cloud sync not configured, skipping sync");
    return;
  }
  let before = false;
  try {
    before = hasPersistedSync(await invoke("get_sync_state"));
  } catch (e) {
    console.warn("[useSyncAfterLogin] Could not read persisted sync state:", e);
  }
  syncStore.getState().setHasSyncedBefore(before);
  try {
    await runFullSync("login");
  } catch (e) {
    console.error("[useSyncAfterLogin] sync_all failed:", e);
  }
}

// The first sync after signing in, and again after a stale session was repaired.
export function startSyncAfterLogin(): () => void {
  const check = (now: AuthView, prev: AuthView) => {
    if (now.status !== prev.status) console.debug(`[useSyncAfterLogin] status transition: ${prev.status} -> ${now.status}`);
    const repaired = prev.needsRefresh && !now.needsRefresh;
    if (!now.signedIn || (prev.signedIn && !repaired)) return;
    if (syncStore.getState().isSyncing) return;
    void syncAfterLogin();
  };
  const initial = authView();
  if (initial.signedIn) check(initial, { status: "unknown", signedIn: false, needsRefresh: false });
  return watchAuth(check);
}
