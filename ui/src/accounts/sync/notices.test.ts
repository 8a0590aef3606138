// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from "vitest";
import { boardStore } from "../../board/boardStore";
import { boardsController } from "../../frame/boards/controller";
import { ToastService } from "../../platform/toasts";
import { appStore } from "../../frame/stores/appStore";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import type { SyncResult } from "../../platform/schemas";
import { authStore, makeSession } from "../auth/authStore";
import { resetAuthForTest } from "../auth/testing";
import { forgetPageNoticeMemory, orphanedBoardsStore, showSyncNotices, type SyncEntry } from "./notices";
import { runFullSync } from "./runs";
import { initialSyncData, syncStore } from "./syncStore";

// Rendering the dialogs is slow on a loaded machine; the checks are not about time.
vi.setConfig({ testTimeout: 30_000 });

let fake: FakeBridge;
let notify: MockInstance<typeof ToastService.notify>;
const base = { success: true, conflicts: [], errors: [] };
const toasts = () => notify.mock.calls.map(([o]) => o);

beforeEach(() => {
  fake = installFakeBridge();
  notify = vi.spyOn(ToastService, "notify");
  forgetPageNoticeMemory();
  orphanedBoardsStore.getState().clear();
  boardStore.getState().clearBoard();
  syncStore.setState(initialSyncData());
});
afterEach(() => {
  vi.restoreAllMocks();
  ToastService.dismissAll();
  resetAuthForTest();
});

const longName = "N".repeat(250);
const clipped = "N".repeat(199) + "\u2026";

// Each fixture: the result, then per entry point the toasts it gives as [type, title, message, duration].
type Toast = [string, string, string | undefined, number];
const FIXTURES: [string, Partial<SyncResult>, Partial<Record<SyncEntry, Toast[]>>][] = [
  [
    "two orphans, auto-delete off",
    {
      orphanedBoards: [
        { boardId: "o1", boardName: "Alpha" },
        { boardId: "o2", boardName: "Beta" },
      ],
    },
    {
      full: [
        [
          "warning",
          "2 boards were deleted in the cloud.",
          "Alpha, Beta. These boards still exist locally. Keep them as new boards to upload them to the cloud again, or delete them here.",
          20_000,
        ],
      ],
      login: [],
      pull: [],
      resolve: [],
    },
  ],
  [
    "one orphan kept by auto-delete, with its quarantined file",
    { autoDeleteOrphanedBoardsEnabled: true, orphanedBoards: [{ boardId: "o1", boardName: "Alpha", quarantinedFile: "a.corrupt" }] },
    {
      full: [
        [
          "warning",
          'Board "Alpha" was deleted in the cloud.',
          'This board still exists locally. Auto-delete kept it: changes here were never uploaded to the cloud, or the board is no longer syncing. Keep it as a new board to upload it to the cloud again, or delete it here. Saved copies of unreadable board files were kept: "a.corrupt".',
          20_000,
        ],
      ],
    },
  ],
  [
    "five orphans with quarantined files",
    { orphanedBoards: ["a", "b", "c", "d", "e"].map((n) => ({ boardId: n, boardName: n.toUpperCase(), quarantinedFile: `${n}.corrupt` })) },
    {
      full: [
        [
          "warning",
          "5 boards were deleted in the cloud.",
          'A, B, C and 2 more. These boards still exist locally. Keep them as new boards to upload them to the cloud again, or delete them here. Saved copies of unreadable board files were kept: "a.corrupt", "b.corrupt", "c.corrupt" and 2 more.',
          20_000,
        ],
      ],
    },
  ],
  [
    "auto-deleted boards and pushed deletions",
    { autoDeletedBoards: [{ boardId: "x", boardName: "Old" }], boardsAutoDeleted: 1, boardsDeleted: 2 },
    {
      full: [
        ["success", "Removed 1 board deleted in the cloud.", "Old", 5000],
        ["info", "Pushed 2 board deletions to cloud.", undefined, 4000],
      ],
      pull: [],
      resolve: [],
    },
  ],
  [
    "a count of auto-deleted boards without names",
    { boardsAutoDeleted: 3, boardsDeleted: 1 },
    {
      full: [
        ["success", "Removed 3 boards deleted in the cloud.", "", 5000],
        ["info", "Pushed 1 board deletion to cloud.", undefined, 4000],
      ],
    },
  ],
  [
    "revoked shared boards, one without a name",
    {
      revokedBoards: [
        { boardId: "s1", boardName: "Shared" },
        { boardId: "s2", boardName: "  " },
      ],
    },
    {
      full: [["info", "2 shared boards were removed from this device.", "Shared. They are only available while you have access to them.", 8000]],
      login: [["info", "2 shared boards were removed from this device.", "Shared. They are only available while you have access to them.", 8000]],
      pull: [["info", "2 shared boards were removed from this device.", "Shared. They are only available while you have access to them.", 8000]],
      resolve: [],
    },
  ],
  [
    "one revoked board without a name",
    { revokedBoards: [{ boardId: "s1", boardName: "" }] },
    { pull: [["info", "1 shared board was removed from this device.", "They are only available while you have access to them.", 8000]] },
  ],
  [
    "an unreadable board file with an over-long name",
    { quarantinedBoardFiles: [{ boardId: "q", boardName: longName, quarantinedFile: "board-q.json.corrupt-1" }] },
    {
      pull: [
        [
          "warning",
          `Board "${clipped}" could not be read on this computer.`,
          'Tobrel will use the cloud copy if there is one, so any changes in that file that were never uploaded will not be synced. Nothing was deleted: the file was kept as "board-q.json.corrupt-1" in your boards folder, so you can recover them by hand.',
          15_000,
        ],
      ],
      resolve: [],
    },
  ],
  [
    "stalled updates of one and of four boards",
    { boardsWithStalledUpdates: [{ boardName: "One" }] },
    {
      login: [
        [
          "warning",
          'Board "One" is not up to date.',
          "One. Their files on this computer could not be updated, possibly because another program has them open. Your other boards synced normally, and these will be retried automatically.",
          10_000,
        ],
      ],
    },
  ],
  [
    "four stalled boards",
    { boardsWithStalledUpdates: ["A", "B", "C", "D"].map((boardName) => ({ boardName })) },
    {
      full: [
        [
          "warning",
          "4 boards are not up to date.",
          "A, B, C and 1 more. Their files on this computer could not be updated, possibly because another program has them open. Your other boards synced normally, and these will be retried automatically.",
          10_000,
        ],
      ],
    },
  ],
  [
    "a refused image that blocks the sync",
    { rejectedImages: [{ boardId: "b", boardName: "Trip", fileName: "huge.tif", reason: "is a TIFF", cause: "unsupportedType", blocksSync: true }] },
    {
      full: [
        [
          "warning",
          'An image on "Trip" cannot be uploaded.',
          '"huge.tif" is a TIFF. Nothing was deleted and the file is still on this computer, but this board cannot finish syncing while it uses that image. Re-saving it as a JPEG, PNG, WebP or GIF will fix it.',
          15_000,
        ],
      ],
      pull: [],
      resolve: [
        [
          "warning",
          'An image on "Trip" cannot be uploaded.',
          '"huge.tif" is a TIFF. Nothing was deleted and the file is still on this computer, but this board cannot finish syncing while it uses that image. Re-saving it as a JPEG, PNG, WebP or GIF will fix it.',
          15_000,
        ],
      ],
    },
  ],
  [
    "a refused image the board syncs without",
    {
      rejectedImages: [
        {
          boardId: "b",
          boardName: "Trip",
          fileName: "big.png",
          reason: "is too large to open (20000\u00d720000 pixels)",
          cause: "oversize",
          blocksSync: false,
        },
      ],
    },
    {
      login: [
        [
          "warning",
          'An image on "Trip" cannot be uploaded.',
          '"big.png" is too large to open (20000\u00d720000 pixels). Nothing was deleted and the file is still on this computer, and the rest of this board synced normally -- only that image is missing from the cloud. Resizing it to 10,000 pixels or less on each side will fix it.',
          15_000,
        ],
      ],
    },
  ],
];

describe("sync outcome notices", () => {
  const cases = FIXTURES.flatMap(([what, result, byEntry]) =>
    Object.entries(byEntry).map(([entry, expected]) => [what, entry as SyncEntry, result, expected] as const),
  );
  it.each(cases)("%s after %s", (_what, entry, result, expected) => {
    showSyncNotices({ ...base, ...result } as SyncResult, entry);
    expect(toasts().map((t) => [t.type, t.title, t.message, t.duration])).toEqual(expected);
  });

  it("names the boards whose push failed and why, in a notice and in the footer's status", () => {
    appStore.getState().setBoards([
      { id: "b1", name: "Trip", createdAt: "", updatedAt: "", syncVersion: 1, synced: false },
      { id: "b2", name: "Plans", cloudId: "c2", createdAt: "", updatedAt: "", syncVersion: 1, synced: false },
    ] as never);
    const result = {
      ...base,
      errors: [
        { itemId: "b1", itemType: "board", message: "Server error (HTTP 503): busy", code: "SERVER_UNAVAILABLE", severity: "item" },
        { itemId: "c2", itemType: "board", message: "Not found (HTTP 404): gone", code: "NOT_FOUND", severity: "item" },
        { itemId: "b1", itemType: "board", message: "a second reason", code: "UNKNOWN", severity: "item" },
        { itemId: "x", itemType: "image", message: "not a board", code: "UNKNOWN", severity: "item" },
      ],
    } as SyncResult;
    showSyncNotices(result, "full");
    expect(toasts().map((t) => [t.type, t.title, t.message])).toEqual([
      [
        "warning",
        "2 boards did not sync.",
        '"Trip": Server error (HTTP 503): busy; "Plans": Not found (HTTP 404): gone. Their changes stay on this computer and are tried again at the next sync.',
      ],
    ]);
    syncStore.getState().startSync();
    syncStore.getState().completeSync(result);
    expect(syncStore.getState().progress).toMatchObject({ status: "error", error: '"Trip" did not sync: Server error (HTTP 503): busy (and 1 more board)' });
    appStore.getState().setBoards([]);
  });

  it("marks orphans for the sidebar after full syncs only, and clears them when none are left", () => {
    showSyncNotices({ ...base, orphanedBoards: [{ boardId: "o1", boardName: "A" }] }, "full");
    expect(orphanedBoardsStore.getState().isOrphaned("o1")).toBe(true);
    showSyncNotices({ ...base }, "pull");
    expect(orphanedBoardsStore.getState().isOrphaned("o1")).toBe(true);
    showSyncNotices({ ...base }, "full");
    expect(orphanedBoardsStore.getState().orphanedBoardIds.size).toBe(0);
  });

  it("offers to keep a board deleted in the cloud as a new board; the open one opens under its new id; its failed upload is not a second notice", async () => {
    const OLD = "00000000-0000-4000-8000-00000000000a";
    const NEW = "00000000-0000-4000-8000-00000000000b";
    const board = (id: string, extra: Record<string, unknown> = {}) => ({
      id,
      name: "Trip",
      createdAt: "2026-01-01T00:00:00Z",
      updatedAt: "2026-01-01T00:00:00Z",
      ...extra,
    });
    let listed = [board(OLD, { cloudId: OLD, syncVersion: 3 })];
    fake.handle("list_boards", () => listed);
    fake.handle("get_board", ({ boardId }) => ({ board: listed.find((b) => b.id === boardId) ?? board(boardId), elements: [] }));
    fake.handle("keep_board_as_new", ({ boardId }) => {
      expect(boardId).toBe(OLD);
      listed = [board(NEW, { syncVersion: 1 })];
      return listed[0];
    });
    appStore.getState().setBoards(listed as never);
    boardStore.getState().loadBoard({ board: listed[0] as never, elements: [] });
    const error = { itemId: OLD, itemType: "board", message: '"Trip" is no longer in the cloud', severity: "item" };
    showSyncNotices({ ...base, errors: [error], orphanedBoards: [{ boardId: OLD, boardName: "Trip", cloudId: OLD }] } as SyncResult, "full");
    const shown = toasts();
    expect(shown.map((t) => [t.title, t.action?.label])).toEqual([['Board "Trip" was deleted in the cloud.', "Keep as a new board"]]);
    expect(shown[0].message).not.toContain("auto-delete");
    shown[0].action!.onClick();
    await vi.waitFor(() => expect(boardStore.getState().currentBoard?.id).toBe(NEW));
    expect(fake.callsTo("keep_board_as_new")).toHaveLength(1);
    expect(orphanedBoardsStore.getState().isOrphaned(OLD)).toBe(false);
    expect(appStore.getState().boards.map((b) => b.id)).toEqual([NEW]);
    await vi.waitFor(() => expect(toasts().at(-1)?.title).toBe('"Trip" is kept as a new board.'));
    expect(toasts().at(-1)?.message).toBe("It goes to the cloud again at the next sync.");
  });

  it("warns once per page about a skipped orphan check and about each oversized board", () => {
    const r = { ...base, orphanCheckSkipped: true, oversizedBoardFiles: [{ boardId: "big", boardName: "Big" }] } as SyncResult;
    showSyncNotices(r, "full");
    showSyncNotices(r, "full");
    showSyncNotices({ ...r, oversizedBoardFiles: [{ boardId: "big2", boardName: "Big 2" }] }, "pull");
    expect(toasts().map((t) => t.title)).toEqual([
      "Could not check for boards deleted in the cloud.",
      'Board "Big" is too large for Tobrel to open or sync.',
      'Board "Big 2" is too large for Tobrel to open or sync.',
    ]);
    expect(toasts()[0].duration).toBe(8000);
  });

  it("goes on with the other notices when a list is malformed", () => {
    showSyncNotices({ ...base, revokedBoards: "nope", boardsDeleted: 1 } as unknown as SyncResult, "full");
    expect(toasts().map((t) => t.title)).toEqual(["Pushed 1 board deletion to cloud."]);
  });
});

describe("the open board after a sync", () => {
  const record = (id: string, extra: Record<string, unknown> = {}) => ({
    id,
    name: id,
    createdAt: "2026-01-01T00:00:00Z",
    updatedAt: "2026-01-01T00:00:00Z",
    ...extra,
  });

  it("closes a revoked open board before the board list is reloaded", async () => {
    authStore.getState().setSession(makeSession("u1", ""));
    const order: string[] = [];
    fake.handle("check_cloud_config", () => ({ isConfigured: true }));
    fake.handle("sync_all", () => ({ ...base, revokedBoards: [{ boardId: "local-x", cloudId: "cloud-s", boardName: "Theirs" }] }));
    fake.handle("list_boards", () => {
      order.push(`list_boards open=${boardStore.getState().currentBoard?.id ?? "none"}`);
      return [];
    });
    // A shared board is open under its cloud id.
    boardStore.getState().setCurrentBoard(record("cloud-s", { cloudId: "cloud-s" }));
    await runFullSync("footer");
    expect(order).toEqual(["list_boards open=none"]);
    expect(toasts().map((t) => t.title)).toEqual(["1 shared board was removed from this device."]);
  });

  it("takes image sources the push rewrote, without an undo step or an unsaved edit, and keeps the user's own change", async () => {
    const img = (id: string, src: string, extra: Record<string, unknown> = {}) => ({
      id,
      type: "image",
      x: 0,
      y: 0,
      width: 100,
      height: 100,
      rotation: 0,
      zIndex: 1,
      src,
      originalWidth: 100,
      originalHeight: 100,
      ...extra,
    });
    const B = "00000000-0000-4000-8000-0000000000b1";
    const doc = {
      board: record(B, { cloudId: "c-b1" }),
      elements: [img("i1", "/data/images/a.png", { thumbnailSrc: "/data/images/a_t.png" }), img("i2", "/data/images/b.png"), img("i3", "u/c-b1/ok.png")],
    };
    let disk = structuredClone(doc);
    fake.handle("get_board", () => disk);
    fake.handle("list_boards", () => [doc.board]);
    appStore.getState().setBoards([doc.board]);
    await boardsController.loadBoardData(B, false);
    // The user replaces i2's source after the last save; then the push rewrites the file.
    boardStore.getState().updateElement("i2", { src: "/data/images/mine.png" });
    disk = {
      ...disk,
      elements: [img("i1", "u/c-b1/a.png", { thumbnailSrc: "u/c-b1/a_t.png" }), img("i2", "u/c-b1/b.png"), img("i3", "u/c-b1/ok.png")],
    };
    const before = boardStore.getState().elements;
    const { adoptRewrittenImageSources } = await import("./postSync");
    await adoptRewrittenImageSources("useFooterSync");
    const after = boardStore.getState().elements;
    const src = (id: string) => after.find((e) => e.id === id) as unknown as { src: string; thumbnailSrc?: string };
    expect([src("i1").src, src("i1").thumbnailSrc, src("i2").src, src("i3").src]).toEqual([
      "u/c-b1/a.png",
      "u/c-b1/a_t.png",
      "/data/images/mine.png",
      "u/c-b1/ok.png",
    ]);
    expect(after.find((e) => e.id === "i3")).toBe(before.find((e) => e.id === "i3"));
    // i1 is saved as adopted; i2 still holds the user's unsaved edit.
    expect(boardsController.savedElement(B, "i1")).toBe(after.find((e) => e.id === "i1"));
    expect(boardsController.savedElement(B, "i2")).not.toBe(after.find((e) => e.id === "i2"));
  });

  // Taken in as saved, the rewrite is not answered by AutoSave with a save, a counted local change
  // and so another sync; an edit that was waiting is still saved, with the new sources in it.
  it.each([
    ["a board with nothing unsaved", false, 0],
    ["a board with an edit waiting", true, 1],
  ])("adopting sources on %s saves only what was waiting", async (_what, edited, saves) => {
    const { autoSaveStore, startAutoSave } = await import("../../frame/boards/autoSave");
    const img = (id: string, src: string) => ({
      id,
      type: "image",
      x: 0,
      y: 0,
      width: 100,
      height: 100,
      rotation: 0,
      zIndex: 1,
      src,
      originalWidth: 100,
      originalHeight: 100,
    });
    const B = "00000000-0000-4000-8000-0000000000b2";
    const doc = { board: record(B, { cloudId: "c-b2" }), elements: [img("i1", "/data/images/a.png"), img("n", "/data/images/n.png")] };
    let disk = structuredClone(doc);
    fake.handle("get_board", () => disk);
    fake.handle("list_boards", () => [doc.board]);
    fake.handle("save_elements_patch", () => true);
    appStore.getState().setBoards([doc.board]);
    await boardsController.loadBoardData(B, false);
    const auto = startAutoSave({ delay: 20 });
    try {
      if (edited) {
        boardStore.getState().updateElement("n", { x: 5 });
        expect(autoSaveStore.getState().dirty).toBe(true);
      }
      disk = { ...disk, elements: [img("i1", "u/c-b2/a.png"), { ...img("n", "/data/images/n.png"), x: edited ? 5 : 0 }] };
      const { adoptRewrittenImageSources } = await import("./postSync");
      await adoptRewrittenImageSources("useAutoSyncDesktop");
      await new Promise((r) => setTimeout(r, 100));
      expect((boardStore.getState().elements[0] as unknown as { src: string }).src).toBe("u/c-b2/a.png");
      expect(fake.callsTo("save_elements_patch")).toHaveLength(saves);
      expect(autoSaveStore.getState().dirty).toBe(false);
    } finally {
      auto.stop();
    }
  });
});
