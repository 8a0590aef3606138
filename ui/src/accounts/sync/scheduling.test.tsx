// @vitest-environment jsdom
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { boardStore } from "../../board/boardStore";
import { localChanges } from "../../frame/boards/localChanges";
import { ToastService } from "../../platform/toasts";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { startAutoSync, startPendingChangeCounter, startPeriodicCloudPull, startSyncAfterLogin, startSyncProgressListener, footerSyncNow } from "./scheduling";
import { authStore, makeSession } from "../auth/authStore";
import { resetAuthForTest } from "../auth/testing";
import { sessionRefreshStore } from "../jobs/sessionRefreshStore";
import { setRealtimeStatusSource } from "./seams";
import { SyncOverlay } from "./SyncOverlay";
import { statusView } from "./SyncStatusButton";
import { initialSyncData, syncStore } from "./syncStore";

// Rendering the dialogs is slow on a loaded machine; the checks are not about time.
vi.setConfig({ testTimeout: 30_000 });

let fake: FakeBridge;
let stops: (() => void)[] = [];
const ok = (extra: Record<string, unknown> = {}) => ({ success: true, syncedAt: "", itemsSynced: 0, conflicts: [], errors: [], ...extra });
const start = (...fns: (() => () => void)[]) => stops.push(...fns.map((f) => f()));
const syncCalls = () => fake.callsTo("sync_all").length;
const settle = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const save = () => localChanges.getState().increment();
const signInAs = (needsRefresh = false) => {
  sessionRefreshStore.setState({ needsRefresh });
  if (!authStore.getState().isAuthenticated()) authStore.getState().setSession(makeSession("u1", ""));
};
const signOut = () => authStore.getState().clearAuth();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-10T12:00:00Z"));
  fake = installFakeBridge();
  fake.handle("check_cloud_config", () => ({ isConfigured: true }));
  fake.handle("sync_all", () => ok());
  fake.handle("sync_from_cloud", () => ok());
  fake.handle("get_sync_state", () => ({ deviceId: "d" }));
  syncStore.setState(initialSyncData());
  localChanges.getState().reset();
  boardStore.getState().clearBoard();
  signInAs();
});

afterEach(() => {
  stops.forEach((s) => s());
  stops = [];
  setRealtimeStatusSource(() => "unknown");
  resetAuthForTest();
  ToastService.dismissAll();
  vi.useRealTimers();
});

describe("AutoSync", () => {
  it("starts one sync 5 s after the last of three saves made 2 s apart", async () => {
    start(startPendingChangeCounter, startAutoSync);
    save();
    await advance(2000);
    save();
    await advance(2000);
    save();
    await advance(4999);
    expect(syncCalls()).toBe(0);
    await advance(1);
    expect(syncCalls()).toBe(1);
    expect(syncStore.getState().pendingChanges).toBe(0);
    expect(syncStore.getState().pushedSyncCycles).toBe(1);
  });

  it("keeps a save made during a sync pending and syncs again 5 s later", async () => {
    fake.delay("sync_all", 3000);
    start(startPendingChangeCounter, startAutoSync);
    save();
    await advance(5000);
    expect(syncStore.getState().isSyncing).toBe(true);
    save();
    await advance(3000);
    expect(syncStore.getState()).toMatchObject({ isSyncing: false, pendingChanges: 1 });
    await advance(4999);
    expect(syncCalls()).toBe(1);
    await advance(1);
    expect(syncCalls()).toBe(2);
    await advance(3000);
    expect(syncStore.getState().pendingChanges).toBe(0);
  });

  it("re-arms a deferred result three times in a row and then stops", async () => {
    fake.handle("sync_all", () => ok({ deferred: 2 }));
    start(startPendingChangeCounter, startAutoSync);
    save();
    await advance(60_000);
    expect(syncCalls()).toBe(4);
    expect(syncStore.getState()).toMatchObject({ pendingChanges: 0, deferralRearms: 3 });
  });

  it("keeps the pending changes of a failed sync and retries after 5, 10 and 20 s until one succeeds", async () => {
    const at: number[] = [];
    const t0 = Date.now();
    let failures = 3;
    fake.handle("sync_all", () => {
      at.push(Date.now() - t0);
      if (failures-- > 0) throw "Network unreachable";
      return ok();
    });
    start(startPendingChangeCounter, startAutoSync);
    save();
    save();
    await advance(5000);
    expect(syncStore.getState()).toMatchObject({ pendingChanges: 2, failedSyncsInRow: 1 });
    expect(statusView(syncStore.getState(), null).status).toBe("error");
    await advance(60_000);
    expect(at).toEqual([5000, 10_000, 20_000, 40_000]);
    expect(syncStore.getState()).toMatchObject({ pendingChanges: 0, failedSyncsInRow: 0, pushedSyncCycles: 1 });
    // Success reset the back-off: the next change syncs 5 s later again.
    save();
    await advance(5000);
    expect(at).toEqual([5000, 10_000, 20_000, 40_000, 70_000]);
  });

  it("caps the back-off at five minutes and waits while offline or signed out", async () => {
    fake.fail("sync_all", "down");
    start(startPendingChangeCounter, startAutoSync);
    save();
    await advance(5000 + 5000 + 10_000 + 20_000 + 40_000 + 80_000 + 160_000);
    expect(syncCalls()).toBe(7);
    await advance(299_999);
    expect(syncCalls()).toBe(7);
    await advance(1);
    expect(syncCalls()).toBe(8);

    act(() => syncStore.setState({ isOffline: true, failedSyncsInRow: 0 }));
    await advance(600_000);
    expect(syncCalls()).toBe(8);
    act(() => syncStore.setState({ isOffline: false }));
    act(() => signOut());
    await advance(600_000);
    expect(syncCalls()).toBe(8);
    act(() => signInAs());
    await advance(5000);
    expect(syncCalls()).toBe(9);
  });

  it("does nothing without a cloud configuration", async () => {
    fake.handle("check_cloud_config", () => ({ isConfigured: false }));
    start(startPendingChangeCounter, startAutoSync);
    save();
    await advance(5000);
    expect(syncCalls()).toBe(0);
    expect(syncStore.getState()).toMatchObject({ isSyncing: false, completedSyncCycles: 0, pendingChanges: 1 });
  });
});

describe("a sync always ends", () => {
  it.each([
    ["throws", (f: FakeBridge) => f.fail("sync_all", "boom"), "boom"],
    ["hangs, then fails", (f: FakeBridge) => f.delay("sync_all", 120_000).fail("sync_all", "timed out"), "timed out"],
    [
      "answers item errors",
      (f: FakeBridge) => f.handle("sync_all", () => ok({ errors: [{ itemId: "b", itemType: "board", message: "Upload failed", severity: "item" }] })),
      '"b" did not sync: Upload failed',
    ],
    ["answers success false", (f: FakeBridge) => f.handle("sync_all", () => ({ ...ok(), success: false })), null],
    ["is refused because another sync runs", (f: FakeBridge) => f.fail("sync_all", "A sync is already in progress"), "A sync is already in progress"],
    [
      "answers a reply of the wrong shape",
      (f: FakeBridge) => f.handle("sync_all", () => ({ ok: 1 })),
      expect.stringContaining("Unexpected reply from sync_all"),
    ],
  ])("when sync_all %s", async (_what, arrange, error) => {
    arrange(fake);
    syncStore.setState({ pendingChanges: 2 });
    footerSyncNow();
    await advance(120_000);
    const s = syncStore.getState();
    expect(s).toMatchObject({ isSyncing: false, pendingChanges: 2, completedSyncCycles: 1 });
    expect(s.progress.status).toBe("error");
    expect(s.progress.error).toEqual(error);
    const view = statusView(s, null);
    expect([view.label, view.name, view.errorText]).toEqual(["Sync error", "Sync error - click to retry", error]);
  });

  it("does not say Synced while a board stays not up to date, and says it again once none is", async () => {
    let stalled = true;
    fake.handle("sync_all", () => ok(stalled ? { boardsWithStalledUpdates: [{ boardId: "b", boardName: "Board" }] } : {}));
    syncStore.setState({ pendingChanges: 1 });
    for (const expected of [
      { status: "error", label: "Sync error", errorText: '"Board" is not up to date' },
      { status: "error", label: "Sync error", errorText: '"Board" is not up to date' },
    ]) {
      footerSyncNow();
      await advance(1000);
      const view = statusView(syncStore.getState(), null);
      expect({ status: view.status, label: view.label, errorText: view.errorText }).toEqual(expected);
      // Not a failed run: nothing waits and no back-off starts.
      expect(syncStore.getState()).toMatchObject({ pendingChanges: 0, failedSyncsInRow: 0 });
    }
    stalled = false;
    footerSyncNow();
    await advance(1000);
    expect(statusView(syncStore.getState(), null).label).toBe("Synced");
  });

  it("skips the footer's sync while one runs", async () => {
    fake.delay("sync_all", 1000);
    footerSyncNow();
    await settle();
    footerSyncNow();
    await advance(1000);
    expect(syncCalls()).toBe(1);
  });
});

describe("PeriodicCloudPull", () => {
  it("pulls at once and every 60 s, after focus with a 1 s delay, and never lowers the pending count", async () => {
    syncStore.setState({ pendingChanges: 2 });
    start(startPeriodicCloudPull);
    await settle();
    expect(fake.callsTo("sync_from_cloud")).toHaveLength(1);
    await advance(60_000);
    expect(fake.callsTo("sync_from_cloud")).toHaveLength(2);
    window.dispatchEvent(new Event("focus"));
    await advance(500);
    window.dispatchEvent(new Event("focus"));
    await advance(999);
    expect(fake.callsTo("sync_from_cloud")).toHaveLength(2);
    await advance(1);
    expect(fake.callsTo("sync_from_cloud")).toHaveLength(3);
    expect(syncStore.getState()).toMatchObject({ pendingChanges: 2, pushedSyncCycles: 0, completedSyncCycles: 3 });
  });

  it("sends no pull while realtime is connected, also not on focus", async () => {
    setRealtimeStatusSource(() => "connected");
    start(startPeriodicCloudPull);
    await advance(60_000);
    window.dispatchEvent(new Event("focus"));
    await advance(60_000);
    expect(fake.callsTo("sync_from_cloud")).toHaveLength(0);
  });

  it.each([
    [{ itemsSynced: 0 }, 0],
    [{ itemsSynced: 2 }, 1],
    [{ itemsSynced: 0, revokedBoards: [{ boardId: "x", boardName: "Shared" }] }, 1],
  ])("reloads the board list after a pull %j: %i times", async (reply, reloads) => {
    fake.handle("sync_from_cloud", () => ok(reply));
    start(startPeriodicCloudPull);
    await settle();
    expect(fake.callsTo("list_boards")).toHaveLength(reloads);
  });

  it("completes a failed pull as failed without consuming anything", async () => {
    fake.fail("sync_from_cloud", "offline");
    syncStore.setState({ pendingChanges: 1 });
    start(startPeriodicCloudPull);
    await settle();
    expect(syncStore.getState()).toMatchObject({ isSyncing: false, pendingChanges: 1, failedSyncsInRow: 0 });
    expect(syncStore.getState().progress).toMatchObject({ status: "error", error: "offline" });
  });
});

describe("first sync after sign-in", () => {
  const signIn = () => act(() => signInAs());
  beforeEach(() => {
    signOut();
    fake.delay("sync_all", 2000);
  });

  it("covers the window for an account that never synced here, with its phases", async () => {
    render(<SyncOverlay />);
    start(startSyncProgressListener, startSyncAfterLogin);
    signIn();
    await settle();
    expect(screen.getByRole("status", { name: "Setting up cloud sync" })).toBeTruthy();
    expect(screen.getByText("Preparing sync...")).toBeTruthy();
    act(() => fake.emit("sync-progress", { phase: "download", current: 1, total: 4, currentItem: null }));
    await advance(100);
    expect(screen.getByText("Downloading your boards...")).toBeTruthy();
    expect(screen.getByText("This only happens once")).toBeTruthy();
    await advance(2000);
    expect(screen.queryByText("Setting up cloud sync")).toBeNull();
    expect(statusView(syncStore.getState(), null).tooltip[0]).toBe("Last synced: Just now");
    expect(fake.callsTo("list_boards")).toHaveLength(1);
  });

  it("shows no overlay when the sync state already has a last sync", async () => {
    fake.handle("get_sync_state", () => ({ lastSyncAt: "2026-03-01T10:00:00Z" }));
    render(<SyncOverlay />);
    start(startSyncAfterLogin);
    signIn();
    await settle();
    expect(syncStore.getState().isSyncing).toBe(true);
    expect(screen.queryByText("Setting up cloud sync")).toBeNull();
    await advance(2000);
  });

  it("syncs again when a stale session was repaired, not while it waits for repair", async () => {
    start(startSyncAfterLogin);
    signIn();
    await advance(2000);
    act(() => signInAs(true));
    await advance(2000);
    expect(syncCalls()).toBe(1);
    act(() => signInAs(false));
    await advance(2000);
    expect(syncCalls()).toBe(2);
  });
});

describe("progress events", () => {
  it.each([
    [{ phase: "upload", current: 3, total: 0, currentItem: null }, "Preparing upload...", 0],
    [{ phase: "upload", current: 1, total: 3, currentItem: null }, "Uploading boards (1/3)...", 33],
    [{ phase: "download", current: 2, total: 0, currentItem: null }, "Downloading boards...", 0],
    [{ phase: "download", current: 2, total: 4, currentItem: null }, "Downloading boards (2/4)...", 50],
  ])("%j reads %s at %i %%", async (event, operation, percent) => {
    start(startSyncProgressListener);
    syncStore.getState().startSync();
    fake.emit("sync-progress", event);
    await advance(100);
    const s = syncStore.getState();
    expect(s.progress).toMatchObject({ currentOperation: operation, progress: percent });
    expect(statusView(s, null).label).toBe(operation);
    fake.emit("sync-progress", { phase: "complete", current: 0, total: 0, currentItem: null });
    await advance(100);
    expect(syncStore.getState()).toMatchObject({ syncPhase: null, syncItemProgress: { current: 0, total: 0 } });
  });

  it("hands the store only the newest event of 100 ms, and drops one that waits past the end of its sync", async () => {
    start(startSyncProgressListener);
    syncStore.getState().startSync();
    const seen: (string | null)[] = [];
    const stop = syncStore.subscribe((s, prev) => {
      if (s.progress.currentOperation !== prev.progress.currentOperation) seen.push(s.progress.currentOperation);
    });
    for (let i = 1; i <= 500; i++) fake.emit("sync-progress", { phase: "upload", current: i, total: 500, currentItem: null });
    await advance(100);
    expect(seen).toEqual(["Uploading boards (500/500)..."]);
    fake.emit("sync-progress", { phase: "download", current: 1, total: 2, currentItem: null });
    syncStore.getState().completeSync({ success: true, conflicts: [] });
    await advance(100);
    stop();
    expect(syncStore.getState()).toMatchObject({ syncPhase: null, progress: { currentOperation: null, progress: 100 } });
  });
});
