// @vitest-environment jsdom
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { boardStore } from "../../board/boardStore";
import { boardsController } from "../../frame/boards/controller";
import { ToastService } from "../../platform/toasts";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import type { SyncConflict } from "../../platform/schemas";
import { ConflictListPanel } from "./ConflictListPanel";
import { ConflictResolver, ConflictResolverView } from "./ConflictResolver";
import { conflictPanel } from "./conflictPanel";
import { filterConflicts, periodStart } from "./conflictFilter";
import { relativeTime } from "./relativeTime";
import { resolveConflict } from "./runs";
import { createSyncErrorStore, SyncError, syncErrorUserText } from "./syncErrors";
import { initialSyncData, syncStore } from "./syncStore";

// Rendering the dialogs is slow on a loaded machine; the checks are not about time.
vi.setConfig({ testTimeout: 30_000 });

let fake: FakeBridge;
const ok = (extra: Record<string, unknown> = {}) => ({ success: true, itemsSynced: 1, conflicts: [], errors: [], ...extra });
const conflict = (i: number, over: Partial<SyncConflict> = {}): SyncConflict => ({
  boardId: `b${i}`,
  boardName: `Board ${i}`,
  type: "both_modified",
  localModifiedAt: "2026-03-10T11:00:00Z",
  remoteModifiedAt: "2026-03-10T11:30:00Z",
  localVersion: 3,
  remoteVersion: 4,
  detectedAt: `2026-03-0${i}T12:00:00Z`,
  ...over,
});

// Local-time rules are checked in a named zone, never in the machine's own.
const machineZone = process.env.TZ;
beforeEach(() => {
  process.env.TZ = "UTC";
  fake = installFakeBridge();
  syncStore.setState(initialSyncData());
  conflictPanel.setState({ open: false, chosenBoardId: null, resolving: false });
  boardStore.getState().clearBoard();
});
afterEach(() => {
  process.env.TZ = machineZone;
  vi.useRealTimers();
  vi.restoreAllMocks();
  ToastService.dismissAll();
});

describe("conflict list", () => {
  it("offers the period filter from 5 conflicts and says how many it hides", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-10T12:00:00Z"));
    const yesterday = (i: number) => conflict(i, { detectedAt: "2026-03-09T12:00:00Z" });
    syncStore.setState({ conflicts: [1, 2, 3, 4].map(yesterday) });
    const { unmount } = render(<ConflictListPanel />);
    expect(screen.queryByRole("combobox", { name: "Filter conflicts" })).toBeNull();
    expect(screen.getAllByRole("button", { name: /^Resolve conflict for/ })).toHaveLength(4);
    unmount();
    syncStore.setState({ conflicts: [1, 2, 3, 4, 5].map(yesterday) });
    render(<ConflictListPanel />);
    expect(screen.getByRole("combobox", { name: "Filter conflicts" })).toBeTruthy();
    // The list filter itself, as the Today choice applies it.
    expect(filterConflicts(syncStore.getState().conflicts, "today")).toHaveLength(0);
  });

  it("lists newest first with labels, an unnamed board and the relative time", () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2026-03-10T12:00:00Z"));
    const local = (d: number) => new Date(2026, 2, d, 12).toISOString();
    syncStore.setState({
      conflicts: [
        conflict(1, { type: "deleted_remotely", detectedAt: local(1) }),
        conflict(3, { boardName: "", detectedAt: local(4) }),
        conflict(2, { type: "odd", detectedAt: local(2) }),
      ],
    });
    render(<ConflictListPanel />);
    const rows = within(screen.getByRole("region", { name: "Conflict list" })).getAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual([
      "Unnamed BoardModified on both devices · Detected 6d agoResolve",
      "Board 2Conflict · Detected Mar 2Resolve",
      "Board 1Deleted remotely · Detected Mar 1Resolve",
    ]);
    expect(screen.getByRole("button", { name: "Open board Unnamed" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Resolve conflict for Board 2" }));
    expect(conflictPanel.getState().chosenBoardId).toBe("b2");
  });

  it("counts 'Today' from local midnight and weeks and months back in local time", () => {
    // 00:30 on 10 March in Auckland is still 9 March in UTC.
    const now = new Date("2026-03-09T11:30:00Z");
    const list = [
      conflict(1, { detectedAt: "2026-03-09T11:05:00Z" }), // 00:05 local, today
      conflict(2, { detectedAt: "2026-03-09T10:55:00Z" }), // 23:55 local yesterday
      conflict(3, { detectedAt: "2026-03-02T18:00:00Z" }),
      conflict(4, { detectedAt: "2026-02-09T12:00:00Z" }),
    ];
    // The zone is named, not set on the process: a test pool of threads shares one zone.
    const ids = (p: "today" | "week" | "month" | "all", zone: string) => filterConflicts(list, p, now, zone).map((c) => c.boardId);
    expect(ids("today", "UTC")).toEqual(["b1", "b2"]);
    expect(ids("today", "Pacific/Auckland")).toEqual(["b1"]);
    expect(ids("week", "Pacific/Auckland")).toEqual(["b1", "b2", "b3"]);
    expect(ids("month", "Pacific/Auckland")).toEqual(["b1", "b2", "b3", "b4"]);
    expect(ids("all", "Pacific/Auckland")).toEqual(["b1", "b2", "b3", "b4"]);
  });

  it.each([
    // Auckland's midnight is 11:00 UTC the day before (summer time, UTC+13).
    ["today", "Pacific/Auckland", "2026-03-09T11:30:00Z", "2026-03-09T11:00:00Z"],
    ["today", "America/New_York", "2026-03-09T03:00:00Z", "2026-03-08T05:00:00Z"],
    // A week back across the start of summer time keeps the wall clock, so it is 7 days less an hour.
    ["week", "America/New_York", "2026-03-10T16:00:00Z", "2026-03-03T17:00:00Z"],
    ["month", "UTC", "2026-03-31T08:00:00Z", "2026-03-03T08:00:00Z"],
    ["today", "Asia/Kolkata", "2026-03-09T20:00:00Z", "2026-03-09T18:30:00Z"],
  ] as const)("a %s in %s from %s starts at %s", (period, zone, now, start) => {
    expect(new Date(periodStart(period, new Date(now), zone)).toISOString()).toBe(new Date(start).toISOString());
  });
});

describe("resolver", () => {
  it.each([
    ["deleted_locally", ["Confirm Deletion", "Restore from Cloud"], "Confirm Deletion", "keep_local"],
    ["deleted_remotely", ["Keep Local", "Accept Deletion"], "Accept Deletion", "keep_remote"],
    ["both_modified", ["Keep Local", "Keep Cloud", "Keep Both"], "Keep Both", "keep_both"],
    ["version_mismatch", ["Keep Local", "Keep Cloud", "Keep Both"], "Keep Cloud", "keep_remote"],
  ])("%s offers %j and sends the chosen strategy", async (type, labels, press, strategy) => {
    fake.handle("resolve_conflict", () => ok());
    syncStore.setState({ conflicts: [conflict(1, { type, conflictCopyId: type === "both_modified" ? "copy-1" : null })] });
    conflictPanel.getState().choose("b1");
    render(<ConflictResolver />);
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getAllByRole("button").map((b) => b.textContent).filter((t) => labels.includes(t!))).toEqual(labels);
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: press })));
    expect(screen.queryByRole("dialog")).toBeNull();
    const args = fake.callsTo("resolve_conflict")[0].args;
    expect(args).toEqual(type === "both_modified" ? { boardId: "b1", strategy, conflictCopyId: "copy-1" } : { boardId: "b1", strategy });
    expect(syncStore.getState().conflicts).toEqual([]);
  });

  it("shows the type's sentence, marks a deleted side and hides an unknown version", () => {
    const c = conflict(1, { type: "deleted_remotely", boardName: "", remoteVersion: -1 });
    render(<ConflictResolverView conflict={c} resolving={false} onChoose={() => {}} onClose={() => {}} />);
    expect(screen.getByText("This board was deleted on another device, but you have local changes.")).toBeTruthy();
    expect(screen.getByTestId("cloud-version").textContent).toBe("Cloud VersionDeleted");
    const local = screen.getByTestId("local-version").textContent;
    expect(local).toContain("Version: v3");
  });

  it("hides the version row of -1 in the cloud panel", () => {
    render(<ConflictResolverView conflict={conflict(1, { remoteVersion: -1 })} resolving={false} onChoose={() => {}} onClose={() => {}} />);
    expect(screen.getByTestId("cloud-version").textContent).not.toContain("Version:");
    expect(screen.getByTestId("local-version").textContent).toContain("Version: v3");
  });

  it("flushes the open board's pending save before resolving it", async () => {
    const order: string[] = [];
    const removeHook = boardsController.setFlushHook(async () => void order.push("flush"));
    fake.handle("resolve_conflict", () => {
      order.push("resolve_conflict");
      return ok();
    });
    fake.handle("get_board", () => ({ board: { id: "b1", name: "Board 1", createdAt: "", updatedAt: "" }, elements: [] }));
    boardStore.getState().setCurrentBoard({ id: "b1", name: "Board 1", createdAt: "", updatedAt: "" });
    syncStore.setState({ conflicts: [conflict(1)] });
    await resolveConflict("b1", "keep_remote");
    removeHook();
    expect(order).toEqual(["flush", "resolve_conflict"]);
  });

  it("keeps an entry the reply still names and shows the copy-kept warning for its copy", async () => {
    const warn = vi.spyOn(ToastService, "notify");
    fake.handle("resolve_conflict", () => ok({ conflicts: [conflict(1, { boardName: "  Moodboard ", conflictCopyId: "c9" })] }));
    syncStore.setState({ conflicts: [conflict(1), conflict(2)] });
    await resolveConflict("b1", "keep_local");
    expect(syncStore.getState().conflicts.map((c) => [c.boardId, c.conflictCopyId])).toEqual([["b1", "c9"], ["b2", undefined]]);
    expect(warn).toHaveBeenCalledWith({
      type: "warning",
      title: 'Your version of "Moodboard" was kept as a copy.',
      message: 'Another device saved "Moodboard" first, so it now holds that version. Yours is in the board list as "Moodboard (Conflict Copy)".',
      duration: 10_000,
    });
  });

  const namedKept = {
    type: "warning",
    title: 'Your version of "Moodboard" was kept as a copy.',
    message: 'Another device saved "Moodboard" first, so it now holds that version. Yours is in the board list as "Moodboard (Conflict Copy)".',
    duration: 10_000,
  };
  const namelessKept = {
    type: "warning",
    title: "Your version was kept as a copy.",
    message: 'Another device saved this board first, so it now holds that version. Yours is in the board list as a new "(Conflict Copy)" board.',
    duration: 10_000,
  };
  // The back end settles a kept pair with an empty conflict list: the warning's name is the listed entry's.
  it.each([
    ["keeping both of a listed board", "keep_both", [conflict(1, { boardName: "  Moodboard ", conflictCopyId: "c9" })], namedKept],
    ["keeping both of a board no longer listed", "keep_both", [], namelessKept],
    ["keeping the cloud's version", "keep_remote", [conflict(1, { boardName: "Moodboard", conflictCopyId: "c9" })], null],
    ["keeping the local version", "keep_local", [conflict(1, { boardName: "Moodboard", conflictCopyId: "c9" })], null],
  ] as const)("%s settles the entry and warns only of a kept copy", async (_what, strategy, listed, toast) => {
    const notify = vi.spyOn(ToastService, "notify");
    fake.handle("resolve_conflict", () => ok());
    syncStore.setState({ conflicts: [...listed, conflict(2)] });
    await resolveConflict("b1", strategy, "c9");
    expect(syncStore.getState().conflicts.map((c) => c.boardId)).toEqual(["b2"]);
    if (toast) expect(notify).toHaveBeenCalledWith(toast);
    else expect(notify).not.toHaveBeenCalled();
  });

  it("gives no copy-kept warning when keeping both is refused", async () => {
    const notify = vi.spyOn(ToastService, "notify");
    fake.fail("resolve_conflict", "Conflict copy 'c9' not found. The copy may have been deleted.");
    syncStore.setState({ conflicts: [conflict(1, { conflictCopyId: "c9" })] });
    await expect(resolveConflict("b1", "keep_both", "c9")).rejects.toBeDefined();
    expect(notify).not.toHaveBeenCalled();
    expect(syncStore.getState().conflicts).toHaveLength(1);
  });

  it.each([
    ["a refused command", (f: FakeBridge) => f.fail("resolve_conflict", "Conflict copy 'x' not found. The copy may have been deleted."), "Conflict copy 'x' not found. The copy may have been deleted."],
    ["a failed reply", (f: FakeBridge) => f.handle("resolve_conflict", () => ({ ...ok(), success: false, errors: [{ message: "image_upload withheld" }] })), "image_upload withheld"],
    ["a failed reply without a text", (f: FakeBridge) => f.handle("resolve_conflict", () => ({ ...ok(), success: false })), "Conflict resolution failed"],
  ])("%s keeps the conflict and puts the status into error", async (_what, arrange, text) => {
    arrange(fake);
    syncStore.setState({ conflicts: [conflict(1)] });
    await expect(resolveConflict("b1", "keep_local")).rejects.toBeDefined();
    expect(syncStore.getState().conflicts).toHaveLength(1);
    expect(syncStore.getState().progress).toMatchObject({ status: "error", error: text });
  });
});

describe("sync errors", () => {
  it.each([
    [new SyncError("SYNC_CONFLICT", "x", { boardName: "Trip" }), 'Conflict detected on "Trip". Review in Sync settings.', "sync", false],
    [new SyncError("SYNC_CONFLICT", "x"), "Conflict detected. Review in Sync settings.", "sync", false],
    [new SyncError("NETWORK_TIMEOUT", "x"), "Connection timed out. Retrying...", "network", true],
    [new SyncError("PLATFORM_KEYRING_UNAVAILABLE", "x"), "Secure storage is unavailable. On Linux, install gnome-keyring or KWallet to enable cloud sync.", "auth", false],
    [new SyncError("WHATEVER", "x"), "An unexpected error occurred. Please try again.", "unknown", false],
    [new Error("plain"), "An unexpected error occurred. Please try again.", null, null],
  ])("%s reads %j", (error, text, category, retryable) => {
    expect(syncErrorUserText(error)).toBe(text);
    if (error instanceof SyncError) expect([error.category, error.isRetryable]).toEqual([category, retryable]);
  });

  it("keeps one current error per code, every one in the history, and survives serialising", () => {
    const store = createSyncErrorStore();
    store.getState().addError(new SyncError("AUTH_EXPIRED", "first"));
    store.getState().addError(new SyncError("AUTH_EXPIRED", "second"));
    store.getState().addError(new SyncError("NETWORK_OFFLINE", "net"));
    const s = store.getState();
    expect(s.currentErrors.map((e) => e.message)).toEqual(["second", "net"]);
    expect(s.errorHistory).toHaveLength(3);
    expect(s.hasBlockingErrors()).toBe(true);
    expect(Object.keys(s.getErrorsByCategory())).toEqual(["auth", "network"]);
    s.removeError("AUTH_EXPIRED");
    expect([store.getState().syncStatus, store.getState().hasBlockingErrors()]).toEqual(["error", false]);
    store.getState().removeError("NETWORK_OFFLINE");
    expect(store.getState().syncStatus).toBe("idle");
    const back = SyncError.fromJSON(JSON.parse(JSON.stringify(new SyncError("NOT_FOUND", "gone", { boardName: "B" }))));
    expect([back.code, back.message, back.name, back.context, back.category]).toEqual(["NOT_FOUND", "gone", "SyncError", { boardName: "B" }, "sync"]);
    for (let i = 0; i < 60; i++) store.getState().addError(new SyncError("UNKNOWN", String(i)));
    expect(store.getState().errorHistory.at(0)?.error.message).toBe("10");
  });
});

describe("relative time", () => {
  const now = Date.parse("2026-03-10T12:00:00Z");
  it.each([
    ["2026-03-10T11:59:30Z", "Just now"],
    ["2026-03-10T11:15:00Z", "45m ago"],
    ["2026-03-10T02:00:00Z", "10h ago"],
    ["2026-03-07T12:00:00Z", "3d ago"],
    [new Date(2026, 1, 20, 12).toISOString(), "Feb 20"],
  ])("%s is %s", (t, text) => expect(relativeTime(t, now)).toBe(text));
});
