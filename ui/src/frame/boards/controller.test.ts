// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBoardStore } from "../../board/boardStore";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { ToastService } from "../../platform/toasts";
import { createAppStore } from "../stores/appStore";
import { createSettingsStore } from "../stores/settingsStore";
import { createUpdaterStore, NOT_SAVED_BEFORE_RESTART } from "../updater/updaterStore";
import { createAutoSaveStore, flushBeforeRestart, NOT_SAVED_TITLE, STALE_TITLE, startAutoSave, type AutoSaveHandle } from "./autoSave";
import { CLOSE_HANDLER, installCloseHandoff } from "./closeHandoff";
import { fitOnceOpened } from "./fitOnOpen";
import { BoardNotWrittenError, createBoardsController } from "./controller";
import { resetImageCleanupForTests, scheduleImageCleanup } from "./imageCleanup";
import { createLocalChanges } from "./localChanges";
import { createBoardLoadFailureStore } from "./loadFailure";
import { watchGridSettings } from "./gridWatcher";
import { createBoardNavigationHistory } from "./navigationHistory";

const A = "00000000-0000-4000-8000-00000000000a";
const B = "00000000-0000-4000-8000-00000000000b";
const C = "00000000-0000-4000-8000-00000000000c";
const record = (id: string, name = id.slice(-1)) => ({
  id,
  name,
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-01-01T00:00:00Z",
  syncVersion: 3,
});
const note = (id: string, x = 0) => ({ id, type: "note", x, y: 0, width: 200, height: 150, rotation: 0, zIndex: 1, title: "", content: "" });

type Doc = { board: ReturnType<typeof record>; elements: Record<string, unknown>[]; viewport?: unknown };

// A small back end over the fake bridge: board files in memory, patches merged into the stored
// list, and a switch that answers false as the stale-write check does.
function backEnd(fake: FakeBridge, docs: Doc[]) {
  const disk = new Map(docs.map((d) => [d.board.id, structuredClone(d)]));
  const state = { stale: false };
  fake.handle("list_boards", () => [...disk.values()].map((d) => d.board));
  fake.handle("get_board", ({ boardId }) => {
    const d = disk.get(boardId);
    if (!d) throw "Board not found";
    return d;
  });
  fake.handle("save_board", ({ boardData }) => {
    if (state.stale) return false;
    disk.set(boardData.board.id, boardData);
    return true;
  });
  fake.handle("save_elements_patch", ({ board, changed, removedIds, viewport }) => {
    if (state.stale) return false;
    const d = disk.get(board.id)!;
    const gone = new Set<string>(removedIds);
    const byId = new Map(changed.map((e: { id: string }) => [e.id, e]));
    const elements = d.elements.filter((e) => !gone.has(e.id as string)).map((e) => (byId.get(e.id as string) ?? e) as Record<string, unknown>);
    for (const e of changed) if (!d.elements.some((x) => x.id === e.id)) elements.push(e);
    disk.set(board.id, { board, elements, viewport });
    return true;
  });
  fake.handle("create_board", ({ name }) => {
    const b = record(C, name);
    disk.set(C, { board: b, elements: [] });
    return b;
  });
  fake.handle("delete_board", ({ boardId }) => {
    disk.delete(boardId);
    return null;
  });
  fake.handle("cleanup_orphan_images", () => ({ quarantined_count: 2, bytes_freed: 1_572_864, expired_deleted: 1 }));
  return { disk, state };
}

let fake: FakeBridge;
let handle: AutoSaveHandle | null = null;

function setup(
  docs: Doc[] = [
    { board: record(A), elements: [note("n1"), note("n2")] },
    { board: record(B), elements: [note("m1")] },
  ],
) {
  fake = installFakeBridge();
  const server = backEnd(fake, docs);
  const board = createBoardStore();
  const app = createAppStore({ storage: () => localStorage });
  const settings = createSettingsStore({ storage: () => localStorage });
  const navigation = createBoardNavigationHistory();
  const changes = createLocalChanges();
  const failure = createBoardLoadFailureStore();
  const controller = createBoardsController({ board, app, settings, navigation, changes, failure });
  const auto = createAutoSaveStore();
  handle = startAutoSave({ controller, board, state: auto, changes });
  app.getState().setBoards(docs.map((d) => d.board));
  const s = () => board.getState();
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const saves = () => fake.calls.filter((c) => c.name === "save_board" || c.name === "save_elements_patch") as { name: string; args: any }[];
  return { server, board, app, settings, navigation, changes, failure, controller, auto, s, saves };
}

const settle = async (ms = 0) => {
  await vi.advanceTimersByTimeAsync(ms);
};

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  handle?.stop();
  handle = null;
  ToastService.dismissAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("boards controller: elements a newer version made", () => {
  it.each([
    [0, null],
    [1, "1 element of this board is not shown."],
    [3, "3 elements of this board are not shown."],
  ])("an opened board with %i of them says so once, and its saves go on", async (n, title) => {
    const { controller, saves } = setup();
    const reply = { board: record(A), elements: [note("n1")], ...(n ? { elementsNotShown: n } : {}) };
    fake.handle("get_board", () => reply);
    expect(await controller.loadBoardData(A)).toBe(true);
    const said = ToastService.active().filter((t) => t.title.includes("not shown"));
    expect(said.map((t) => [t.type, t.title])).toEqual(title ? [["info", title]] : []);
    await controller.saveBoardData(A);
    expect(saves().length).toBeLessThanOrEqual(1);
  });
});

describe("boards controller: the save run", () => {
  it("three saves asked during a slow one make exactly one more, and all four callers resolve", async () => {
    const { controller, saves } = setup();
    await controller.loadBoardData(A);
    fake.delay("save_elements_patch", 300);
    const first = controller.saveBoardData(A);
    const more = [controller.saveBoardData(A), controller.saveBoardData(A), controller.saveBoardData(A)];
    let resolved = 0;
    for (const p of [first, ...more]) void p.then(() => resolved++);
    await settle(299);
    expect(saves()).toHaveLength(1);
    await settle(1);
    expect(saves()).toHaveLength(2);
    expect(resolved).toBe(0);
    await settle(300);
    expect(resolved).toBe(4);
    expect(saves()).toHaveLength(2);
    expect(fake.maxInFlight).toBe(1);
  });

  it("the first save after opening is a patch; after a rename the next save is whole", async () => {
    const { controller, s, saves, app, server } = setup();
    await controller.loadBoardData(A);
    s().updateElement("n1", { x: 40 });
    await controller.saveBoardData(A);
    expect(saves().map((c) => c.name)).toEqual(["save_elements_patch"]);
    expect(saves()[0].args.changed.map((e: { id: string }) => e.id)).toEqual(["n1"]);
    await controller.renameBoard(A, "Renamed");
    expect(app.getState().boards.find((b) => b.id === A)!.name).toBe("Renamed");
    expect(s().currentBoard!.name).toBe("Renamed");
    expect(server.disk.get(A)!.board.name).toBe("Renamed");
    s().updateElement("n2", { x: 5 });
    await controller.saveBoardData(A);
    expect(saves().map((c) => c.name)).toEqual(["save_elements_patch", "save_board", "save_board"]);
  });

  it("an element deleted and re-added with its id is sent in changed only", async () => {
    const { controller, s, saves } = setup();
    await controller.loadBoardData(A);
    const again = { ...s().elements[0] };
    s().deleteElement("n1");
    s().addElement(again);
    await controller.saveBoardData(A);
    expect(saves()[0].args.changed.map((e: { id: string }) => e.id)).toEqual(["n1"]);
    expect(saves()[0].args.removedIds).toEqual([]);
    s().deleteElement("n2");
    await controller.saveBoardData(A);
    expect(saves()[1].args).toMatchObject({ changed: [], removedIds: ["n2"] });
  });

  it("a save asked for one board that runs after another was opened invokes nothing", async () => {
    const { controller, saves } = setup();
    await controller.loadBoardData(B);
    await expect(controller.saveBoardData(A)).resolves.toBe("skipped");
    expect(saves()).toHaveLength(0);
    expect(String((console.warn as unknown as { mock: { calls: unknown[][] } }).mock.calls.flat())).toContain(
      "Skipping save: the active board changed before the save ran",
    );
  });

  it("rename, collapse and template writes wait for a running save, and a false reply changes nothing", async () => {
    const { controller, s, saves, app, server } = setup();
    await controller.loadBoardData(A);
    fake.delay("save_elements_patch", 200);
    s().updateElement("n1", { x: 1 });
    const saving = controller.saveBoardData(A);
    const renaming = controller.renameBoard(B, "Other");
    await settle(250);
    await Promise.all([saving, renaming]);
    expect(fake.maxInFlight).toBe(1);
    // The closed board's record comes from its file, with its viewport and elements.
    expect(saves()[1].args.boardData.board).toMatchObject({ id: B, name: "Other", syncVersion: 3 });
    expect(saves()[1].args.boardData.elements).toEqual(server.disk.get(B)!.elements);
    server.state.stale = true;
    await expect(controller.renameBoard(A, "Lost")).rejects.toBeInstanceOf(BoardNotWrittenError);
    expect(app.getState().boards.find((b) => b.id === A)!.name).toBe("a");
    await expect(controller.setBoardCollapsed(A, true)).rejects.toBeInstanceOf(BoardNotWrittenError);
    await expect(controller.saveBoardDocument({ board: record(B), elements: [] })).rejects.toBeInstanceOf(BoardNotWrittenError);
    server.state.stale = false;
    await controller.setBoardCollapsed(A, true);
    expect(s().currentBoard!.isCollapsed).toBe(true);
    expect(controller.hasSaveBase(A)).toBe(false);
  });

  it("a name too long to type but accepted by the back end is still saved", async () => {
    const long = "n".repeat(300);
    const { controller, s, saves } = setup([{ board: record(A, long), elements: [note("n1")] }]);
    await controller.loadBoardData(A);
    s().updateElement("n1", { x: 3 });
    await expect(controller.saveBoardData(A)).resolves.toBe("saved");
    expect(saves()).toHaveLength(1);
  });
});

describe("AutoSave", () => {
  it("saves 500 ms after the last change, once, and counts it", async () => {
    const { controller, s, saves, auto, changes } = setup();
    await controller.loadBoardData(A);
    for (let i = 1; i <= 2; i++) {
      s().updateElement("n1", { x: i * 10 });
      await settle(300);
    }
    expect(saves()).toHaveLength(0);
    expect(auto.getState().dirty).toBe(true);
    await settle(200);
    expect(saves()).toHaveLength(1);
    expect(saves()[0].args.changed).toEqual([expect.objectContaining({ id: "n1", x: 20 })]);
    expect(auto.getState()).toMatchObject({ dirty: false, saving: false, savedGeneration: 1 });
    expect(changes.getState().pendingChanges).toBe(1);
  });

  it("a batch placed one after another is saved as it goes, what was shown a second ago always on disk", async () => {
    const { controller, s, saves, auto, server } = setup();
    await controller.loadBoardData(A);
    const stored = () => server.disk.get(A)!.elements.filter((e) => String(e.id).startsWith("p")).length;
    for (let i = 0; i < 50; i++) {
      s().addElement(note(`p${i}`, i * 10));
      await settle(150);
      const now = (i + 1) * 150;
      // Placed at 0, 150, 300 … ms: those placed a second or more ago are written.
      const shownASecondAgo = Math.min(i + 1, Math.floor((now - 1000) / 150) + 1);
      expect(stored()).toBeGreaterThanOrEqual(Math.max(0, shownASecondAgo));
    }
    // About one save a second, not one a picture.
    expect(saves().length).toBeLessThanOrEqual(9);
    await settle(500);
    expect(stored()).toBe(50);
    expect(auto.getState().dirty).toBe(false);
  });

  it("a view-only board invokes no save", async () => {
    const { controller, s, saves, auto } = setup();
    await controller.loadBoardData(A);
    s().setSharedBoardAccess({ accessLevel: "view", ownerEmail: "o@example.com" });
    s().updateElement("n1", { x: 99 });
    await settle(2000);
    await controller.flushPendingSave();
    expect(saves()).toHaveLength(0);
    expect(auto.getState().dirty).toBe(false);
  });

  it("keeps the view: saved once it rests, when the board is left and at quit, without counting as an edit", async () => {
    const { controller, s, saves, auto, changes, server } = setup();
    const removeClose = installCloseHandoff(controller);
    try {
      await controller.loadBoardData(A);
      // A zoom and pans in steps: one save a second after the last of them, with no edit told.
      s().setZoom(2);
      for (let i = 1; i <= 4; i++) {
        s().setPan(i * 10, 0);
        await settle(400);
      }
      expect(saves()).toHaveLength(0);
      await settle(600);
      expect(saves()).toHaveLength(1);
      expect(saves()[0].args).toMatchObject({ changed: [], removedIds: [], viewport: { zoom: 2, panX: 40, panY: 0 } });
      expect(auto.getState()).toMatchObject({ dirty: false, savedGeneration: 0 });
      expect(changes.getState().pendingChanges).toBe(0);
      // A window resize is no view change; a view at rest that the file holds is not saved again.
      s().setCanvasSize(640, 480);
      await settle(2000);
      expect(saves()).toHaveLength(1);
      // Left before it rests: saved on the way out, and the board opens at it again.
      s().setPan(-5, 7);
      await controller.loadBoardData(B);
      expect(server.disk.get(A)!.viewport).toEqual({ zoom: 2, panX: -5, panY: 7 });
      // At quit: the close handler saves it.
      s().setZoom(0.5);
      await (window as unknown as Record<string, () => Promise<boolean>>)[CLOSE_HANDLER]();
      expect(server.disk.get(B)!.viewport).toEqual({ zoom: 0.5, panX: 0, panY: 0 });
      // An edit's save carries the view; no second save follows for it.
      const before = saves().length;
      s().setPan(3, 3);
      s().updateElement("m1", { x: 5 });
      await settle(2000);
      expect(saves()).toHaveLength(before + 1);
      expect(server.disk.get(B)!.viewport).toEqual({ zoom: 0.5, panX: 3, panY: 3 });
      // A board shared for viewing keeps nothing.
      s().setSharedBoardAccess({ accessLevel: "view", ownerEmail: "o@example.com" });
      s().setPan(100, 100);
      await settle(2000);
      await controller.flushPendingSave();
      expect(saves()).toHaveLength(before + 1);
    } finally {
      removeClose();
    }
  });

  it("after a false reply the board stays dirty, is told once, and the next patch carries both edits", async () => {
    const { controller, s, saves, auto, server } = setup();
    await controller.loadBoardData(A);
    server.state.stale = true;
    s().updateElement("n1", { x: 11 });
    await settle(500);
    s().updateElement("n1", { x: 12 });
    await settle(500);
    expect(auto.getState()).toMatchObject({ dirty: true, savedGeneration: 0 });
    expect(ToastService.active().filter((t) => t.title === STALE_TITLE)).toHaveLength(1);
    server.state.stale = false;
    s().updateElement("n2", { x: 22 });
    await settle(500);
    const last = saves().at(-1)!;
    expect(last.args.changed.map((e: { id: string; x: number }) => `${e.id}:${e.x}`)).toEqual(["n1:12", "n2:22"]);
    expect(auto.getState()).toMatchObject({ dirty: false, savedGeneration: 1 });
    expect(server.disk.get(A)!.elements.map((e) => e.x)).toEqual([12, 22]);
  });

  it.each([
    ["written", null, true],
    ["answered false", "stale", false],
    ["failing", "fail", false],
  ] as const)("an installed update restarts only after the pending edit is saved: %s", async (_, trouble, restarts) => {
    const { controller, s, auto, server } = setup();
    await controller.loadBoardData(A);
    fake.handle("plugin:updater|check", () => ({ version: "0.9.0", currentVersion: "0.8.11", date: "2026-12-01T00:00:00Z", body: "" }));
    fake.handle("plugin:updater|download_and_install", () => null);
    fake.handle("plugin:process|restart", () => null);
    const updater = createUpdaterStore({ beforeRestart: () => flushBeforeRestart(controller, auto) });
    await updater.getState().checkForUpdates();
    if (trouble === "stale") server.state.stale = true;
    if (trouble === "fail") fake.fail("save_elements_patch", "No space left on device");
    s().updateElement("n1", { x: 7 }); // within the 500 ms: not saved yet
    await updater.getState().installUpdate();
    const names = fake.names();
    expect(names.indexOf("save_elements_patch")).toBeGreaterThan(-1);
    expect(fake.callsTo("plugin:process|restart")).toHaveLength(restarts ? 1 : 0);
    if (restarts) {
      expect(names.indexOf("save_elements_patch")).toBeLessThan(names.indexOf("plugin:process|restart"));
      expect(server.disk.get(A)!.elements[0].x).toBe(7);
    } else {
      expect(updater.getState()).toMatchObject({ installing: false, error: NOT_SAVED_BEFORE_RESTART });
      expect(auto.getState().dirty).toBe(true);
    }
  });

  it("a failed save marks the board not saved at once, says why once, and is written by a retry without another edit", async () => {
    const { controller, s, auto, server } = setup();
    await controller.loadBoardData(A);
    fake.fail("save_elements_patch", "No space left on device (os error 28)", 3);
    s().updateElement("n1", { x: 1 });
    await settle(500);
    expect(auto.getState()).toMatchObject({ notSaved: true, notSavedReason: "No space left on device (os error 28)", dirty: true });
    expect(ToastService.active().filter((t) => t.type === "error" && t.title === NOT_SAVED_TITLE)).toHaveLength(1);
    // Retries after 2 s and 4 s fail with the same text: no second toast.
    await settle(2000);
    await settle(4000);
    expect(fake.callsTo("save_elements_patch")).toHaveLength(3);
    expect(ToastService.active().filter((t) => t.type === "error" && t.title === NOT_SAVED_TITLE)).toHaveLength(1);
    expect(auto.getState().notSaved).toBe(true);
    // Space is back: the next retry writes the edit, with no edit in between.
    await settle(8000);
    expect(fake.callsTo("save_elements_patch")).toHaveLength(4);
    expect(auto.getState()).toMatchObject({ notSaved: false, notSavedReason: null, dirty: false, savedGeneration: 1 });
    expect(server.disk.get(A)!.elements[0].x).toBe(1);
    expect(ToastService.active().filter((t) => t.title === NOT_SAVED_TITLE)).toHaveLength(0);
    // Nothing more to retry.
    await settle(60000);
    expect(fake.callsTo("save_elements_patch")).toHaveLength(4);
  });

  it("a retry that writes the board while the view is loaded again takes the not-saved toast away", async () => {
    const { controller, s, server, board } = setup();
    await controller.loadBoardData(A);
    fake.fail("save_elements_patch", "Your data folder is no longer available", 1);
    s().updateElement("n1", { x: 5 });
    await settle(500);
    expect(ToastService.active().filter((t) => t.title === NOT_SAVED_TITLE)).toHaveLength(1);
    // The retry's save is under way when the open board is read in again (as a pull does).
    fake.delay("save_elements_patch", 300);
    await settle(2100);
    board.getState().loadBoard(structuredClone(server.disk.get(A)!) as never);
    await settle(300);
    expect(server.disk.get(A)!.elements[0].x).toBe(5);
    expect(ToastService.active().filter((t) => t.title === NOT_SAVED_TITLE)).toHaveLength(0);
  });

  it("leaving a board whose save fails still flushes it, and its retries stop", async () => {
    const { controller, s, auto } = setup();
    await controller.loadBoardData(A);
    fake.fail("save_elements_patch", "No space left on device", 1);
    s().updateElement("n1", { x: 1 });
    await settle(500);
    expect(auto.getState().notSaved).toBe(true);
    fake.fail("save_elements_patch", "No space left on device", 1);
    await controller.loadBoardData(B);
    const tries = fake.callsTo("save_elements_patch").length;
    expect(tries).toBe(2);
    expect(auto.getState().notSaved).toBe(false);
    await settle(60000);
    expect(fake.callsTo("save_elements_patch")).toHaveLength(tries);
  });

  it("opening another board commits editors, then saves the pending edit of the old one first", async () => {
    const { controller, s, saves, navigation, server } = setup();
    await controller.loadBoardData(A);
    const order: string[] = [];
    controller.registerEditorCommit(() => {
      order.push("commit");
      s().updateElement("n2", { x: 77 });
    });
    s().updateElement("n1", { x: 66 });
    await settle(100);
    await controller.loadBoardData(B);
    expect(saves()).toHaveLength(1);
    expect(order).toEqual(["commit"]);
    expect(server.disk.get(A)!.elements.map((e) => e.x)).toEqual([66, 77]);
    expect(s().currentBoard!.id).toBe(B);
    expect(navigation.getState().history).toEqual([A]);
    await controller.loadBoardData(B);
    expect(navigation.getState().history).toEqual([A]);
    await settle(1000);
    expect(saves()).toHaveLength(1);
  });

  it("a failed open leaves the open board and shows the command's text", async () => {
    const { controller, s } = setup();
    await controller.loadBoardData(A);
    fake.fail("get_board", "Board file is not readable", 1);
    await expect(controller.loadBoardData(B)).resolves.toBe(false);
    expect(s()).toMatchObject({ error: "Board file is not readable", isLoading: false });
    expect(s().currentBoard!.id).toBe(A);
  });

  it("keeps which board failed to open and why, until a board opens, it is deleted or leaves the list", async () => {
    const { controller, failure, server, app } = setup();
    const unreadable = "Failed to parse board file: expected a value at line 1, column 1";
    fake.fail("get_board", unreadable, 2);
    await controller.loadBoardData(B);
    expect(failure.getState().failure).toEqual({ boardId: B, name: "b", message: unreadable });
    await controller.loadBoardData(A);
    expect(failure.getState().failure).toEqual({ boardId: A, name: "a", message: unreadable });
    await controller.loadBoardData(A);
    expect(failure.getState().failure).toBeNull();

    fake.fail("get_board", unreadable, 1);
    await controller.loadBoardData(B);
    await controller.deleteBoardById(B);
    expect(failure.getState().failure).toBeNull();

    fake.fail("get_board", unreadable, 1);
    await controller.loadBoardData(A);
    server.disk.delete(A);
    await controller.reloadBoardList("test");
    expect(failure.getState().failure).toBeNull();
    expect(app.getState().boards).toEqual([]);
  });

  it("the last active board failing to open at start is kept for the screen too", async () => {
    const { controller, failure, app, s } = setup();
    app.getState().setLastActiveBoardId(B);
    fake.fail("get_board", "Failed to read board file: Permission denied", 1);
    await controller.firstAppearance();
    expect(s().currentBoard).toBeNull();
    expect(failure.getState().failure).toEqual({ boardId: B, name: "b", message: "Failed to read board file: Permission denied" });
  });

  it("a board list that cannot be read is said as such until it is read again", async () => {
    const { controller, app } = setup();
    const gone = "Your data folder is no longer available: /media/disk/Tobrel cannot be found";
    fake.fail("list_boards", gone, 1);
    await controller.firstAppearance();
    expect(app.getState().boardListError).toBe(gone);
    await controller.reloadBoardList("test");
    expect(app.getState().boardListError).toBeNull();
    expect(app.getState().boards.map((b) => b.id)).toEqual([A, B]);
  });
});

describe("boards made for the user", () => {
  it("open fitted once the canvas has its size; another board opened first drops the fit", async () => {
    const { controller, s, board } = setup([
      { board: record(A), elements: [note("n1", 0), note("n2", 2000)] },
      { board: record(B), elements: [note("m1", 5000), note("m2", 9000)] },
    ]);
    s().setCanvasSize(0, 0);
    await controller.loadBoardData(A);
    fitOnceOpened(A, board);
    expect(s().viewport.zoom).toBe(1);
    s().setCanvasSize(1000, 600);
    expect(s().viewport.zoom).toBeLessThan(0.5);
    // Once: a later resize or zoom is the user's.
    s().setZoom(1);
    s().setCanvasSize(1200, 600);
    expect(s().viewport.zoom).toBe(1);
    const { zoom, panX, panY } = s().viewport;
    s().setCanvasSize(0, 0);
    await controller.loadBoardData(B);
    fitOnceOpened(B, board);
    await controller.loadBoardData(A);
    s().setCanvasSize(800, 600);
    expect(s().viewport).toMatchObject({ zoom, panX, panY });
  });
});

describe("boards controller: the board list", () => {
  it("deleting the home and last active board clears both and its navigation entries", async () => {
    const { controller, app, settings, navigation } = setup();
    await controller.loadBoardData(A);
    await controller.loadBoardData(B);
    await controller.loadBoardData(A);
    settings.getState().setHomeBoardId(B);
    app.getState().setLastActiveBoardId(B);
    await controller.deleteBoardById(B);
    expect(app.getState().boards.map((b) => b.id)).toEqual([A]);
    expect(settings.getState().settings.homeBoardId).toBeNull();
    expect(app.getState().lastActiveBoardId).toBeNull();
    expect(navigation.getState().history).not.toContain(B);
  });

  it.each([
    { name: "opens the last active board once per page", last: B, opened: B, loads: 1, asked: false },
    { name: "opens nothing when the last active board is gone", last: C, opened: null, loads: 0, asked: false },
    // The list asked for before the first render is in the store when that answers, and the first
    // appearance uses the same reply.
    { name: "uses the list asked for before the first render", last: B, opened: B, loads: 1, asked: true },
  ])("first appearance $name", async ({ last, opened, loads, asked }) => {
    const { controller, app, s } = setup();
    app.getState().setLastActiveBoardId(last);
    if (asked) {
      await controller.askBoardList();
      expect(app.getState().boards.map((b) => b.id)).toEqual([A, B]);
      expect(s().currentBoard).toBeNull();
    }
    await controller.firstAppearance();
    await controller.firstAppearance();
    expect(s().currentBoard?.id ?? null).toBe(opened);
    expect(fake.callsTo("get_board")).toHaveLength(loads);
    expect(fake.callsTo("list_boards")).toHaveLength(2);
    expect(s().isLoading).toBe(false);
  });

  it("creates boards, reloads the list into the open record, and tells newer versions", async () => {
    const { controller, app, s, changes, server } = setup();
    await controller.loadBoardData(A);
    const created = await controller.createNewBoard("Fresh");
    expect(app.getState().boards.map((b) => b.id)).toEqual([A, B, C]);
    expect(created.name).toBe("Fresh");
    expect(changes.getState().pendingChanges).toBe(1);
    server.disk.get(A)!.board = { ...record(A, "Elsewhere"), updatedAt: "2026-02-02T00:00:00Z" };
    await controller.reloadBoardList("test");
    expect(s().currentBoard).toMatchObject({ name: "Elsewhere", updatedAt: "2026-02-02T00:00:00Z" });
    expect([undefined, 2, 3, 4].map((v) => controller.isNewerThanLoaded(A, v))).toEqual([true, false, false, true]);
    expect(controller.isNewerThanLoaded(C, 1)).toBe(true);
  });

  it("adoptIntoSaveBase keeps a sync's rewritten sources out of the next patch", async () => {
    const { controller, s, saves } = setup();
    await controller.loadBoardData(A);
    s().updateElement("n1", { content: "from the sync" });
    controller.adoptIntoSaveBase(A, ["n1"]);
    s().updateElement("n2", { x: 8 });
    await controller.saveBoardData(A);
    expect(saves()[0].args.changed.map((e: { id: string }) => e.id)).toEqual(["n2"]);
  });

  it("collects orphan images once, 2 s after start", async () => {
    setup();
    resetImageCleanupForTests();
    const info = vi.mocked(console.info);
    const cancel = scheduleImageCleanup();
    cancel();
    scheduleImageCleanup();
    await settle(1999);
    expect(fake.callsTo("cleanup_orphan_images")).toHaveLength(0);
    await settle(1);
    scheduleImageCleanup();
    await settle(3000);
    expect(fake.callsTo("cleanup_orphan_images")).toHaveLength(1);
    expect(typeof (fake.callsTo("cleanup_orphan_images")[0].args as { gcStartTimestamp: unknown }).gcStartTimestamp).toBe("number");
    expect(String(info.mock.calls.flat())).toContain("Cleanup complete: quarantined 2 files (1.50 MB), purged 1 expired from quarantine");
  });
});

describe("grid settings", () => {
  it("the board store's grid follows showGrid and gridSize", () => {
    const { board, settings } = setup();
    settings.getState().setShowGrid(true);
    settings.getState().setGridSize(30);
    const stop = watchGridSettings(settings, board);
    expect(board.getState().grid).toEqual({ enabled: true, size: 30 });
    settings.getState().setShowGrid(false);
    settings.getState().setGridSize(500);
    expect(board.getState().grid).toEqual({ enabled: false, size: 100 });
    stop();
    settings.getState().setShowGrid(true);
    expect(board.getState().grid.enabled).toBe(false);
  });
});
