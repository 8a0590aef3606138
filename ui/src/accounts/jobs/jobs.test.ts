// @vitest-environment jsdom
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { createBoardStore } from "../../board/boardStore";
import { isSilentChange } from "../../board/silentChanges";
import { ToastService } from "../../platform/toasts";
import { resetAuthForTest, signInOnFakeBridge, ALICE } from "../auth/testing";
import { sessionRefreshStore } from "./sessionRefreshStore";
import {
  purgeNotice,
  resetBackfillSession,
  startCloudThumbnailBackfill,
  startStaleSessionRecovery,
  startTeamBoardPurgeNotice,
  thumbnailCandidates,
} from "./jobs";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  resetAuthForTest();
  resetBackfillSession();
  ToastService.dismissAll();
});
afterEach(() => vi.useRealTimers());

describe("stale-session recovery", () => {
  it("repeats the status check only once the back end says the session is good, then runs it fully", async () => {
    vi.useFakeTimers();
    await signInOnFakeBridge(fake, { ...ALICE, needsRefresh: true });
    expect(sessionRefreshStore.getState().needsRefresh).toBe(true);
    const answers = [true, true, false];
    fake.handle("get_auth_status", () => ({ isAuthenticated: true, ...ALICE, needsRefresh: answers.shift() ?? false }));
    const before = fake.callsTo("check_local_boards").length;
    const stop = startStaleSessionRecovery();
    await vi.advanceTimersByTimeAsync(60_000);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fake.callsTo("get_auth_status")).toHaveLength(1 + 2);
    expect(fake.callsTo("check_local_boards")).toHaveLength(before);
    await vi.advanceTimersByTimeAsync(60_000);
    // The answer with false led to the full check, which cleared needsRefresh and ended the job.
    expect(fake.callsTo("get_auth_status")).toHaveLength(1 + 3 + 1);
    expect(sessionRefreshStore.getState().needsRefresh).toBe(false);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(fake.callsTo("get_auth_status")).toHaveLength(5);
    stop();
  });

  it("starts one attempt for two online events while it runs", async () => {
    await signInOnFakeBridge(fake, { ...ALICE, needsRefresh: true });
    fake.delay("get_auth_status", 50);
    const stop = startStaleSessionRecovery();
    window.dispatchEvent(new Event("online"));
    window.dispatchEvent(new Event("online"));
    await new Promise((r) => setTimeout(r, 120));
    expect(fake.callsTo("get_auth_status")).toHaveLength(2);
    stop();
  });
});

describe("purge notice", () => {
  it.each([
    [1, ["Mood"], "1 shared board was removed from this device.", "Mood. Boards shared with you are only available while you are signed in."],
    [
      5,
      ["A", "B", " ", "C", "D", "E"],
      "5 shared boards were removed from this device.",
      "A, B, C and 2 more. Boards shared with you are only available while you are signed in.",
    ],
    [2, [], "2 shared boards were removed from this device.", "Boards shared with you are only available while you are signed in."],
  ])("%i boards %j", (count, names, title, description) => expect(purgeNotice(count, names)).toEqual({ title, description }));

  it("shows an info toast for each event", async () => {
    const stop = startTeamBoardPurgeNotice();
    await Promise.resolve();
    fake.emit("team-boards-purged", { count: 2, boardNames: ["A", "B"] });
    expect(ToastService.active()).toEqual([expect.objectContaining({ type: "info", title: "2 shared boards were removed from this device." })]);
    stop();
  });
});

describe("cloud thumbnail backfill", () => {
  const image = (id: string, src: string, extra: Record<string, unknown> = {}) => ({
    id,
    type: "image",
    x: 0,
    y: 0,
    width: 10,
    height: 10,
    rotation: 0,
    zIndex: 0,
    src,
    originalWidth: 10,
    originalHeight: 10,
    ...extra,
  });
  const board = (id: string) => ({ id, name: id, createdAt: "2025-01-01T00:00:00Z", updatedAt: "2025-01-01T00:00:00Z" });

  it.each([
    [image("a", "u/1/images/a.png"), true],
    [image("b", "data:image/png;base64,AAA"), false],
    [image("c", "u/1/images/c.SVG"), false],
    [image("d", ""), false],
    [image("e", "u/1/images/e.png", { thumbnailSrc: "t.webp" }), false],
  ])("candidate %#", (el, ok) => expect(thumbnailCandidates([el]).length).toBe(ok ? 1 : 0));

  it("fills in thumbnails once per board, as no undo step, and never on a view-only board", async () => {
    await signInOnFakeBridge(fake);
    fake.handle("backfill_cloud_thumbnails", ({ candidates }) => candidates.map((c: { id: string }) => ({ id: c.id, thumbnailSrc: `thumbs/${c.id}.webp` })));
    const store = createBoardStore();
    const silentWrites: boolean[] = [];
    store.subscribe((s, prev) => s.elements !== prev.elements && s.currentBoard === prev.currentBoard && silentWrites.push(isSilentChange()));
    const stop = startCloudThumbnailBackfill(store);
    const doc = { board: board("b1"), elements: [image("i1", "u/images/1.png"), image("i2", "u/images/2.png"), image("i3", "u/images/3.png")] };
    store.getState().loadBoard(doc as never);
    await vi.waitFor(() => expect(store.getState().elements.every((e) => (e as { thumbnailSrc?: string }).thumbnailSrc)).toBe(true));
    expect(fake.callsTo("backfill_cloud_thumbnails")).toHaveLength(1);
    expect(silentWrites).toEqual([true]);
    store.getState().clearBoard();
    store.getState().loadBoard(doc as never);
    // Opened as a shared board does it: the board, then its access.
    store.getState().loadBoard({ board: board("view-only"), elements: doc.elements } as never);
    store.getState().setSharedBoardAccess({ accessLevel: "view", ownerEmail: "o@x.test" });
    await new Promise((r) => setTimeout(r, 10));
    expect(fake.callsTo("backfill_cloud_thumbnails").map((c) => (c.args as { boardId: string }).boardId)).toEqual(["b1"]);
    stop();
  });
});
