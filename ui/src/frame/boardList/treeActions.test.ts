// @vitest-environment jsdom
import type { Board } from "../../platform/schemas";
import { installFakeBridge } from "../../platform/testing/fakeBridge";
import { boardStore } from "../../board/boardStore";
import { ToastService } from "../../platform/toasts";
import { openSharedBoard } from "../shell/sharedBoard";
import { appVersionText } from "../updater/appVersion";
import { itemCountText } from "../shell/Footer";
import { createSettingsStore } from "../stores/settingsStore";
import { boardNameFromTemplate, copyWithFreshIds, templateElements, templateSummary } from "./templateCopy";
import { dropZoneAt, planDrop, planDropAtEnd } from "./treeActions";

const b = (id: string, over: Partial<Board> = {}): Board => ({ id, name: id, createdAt: "t", updatedAt: "t", ...over });

describe("drops", () => {
  const boards = [b("A", { sortKey: "a0" }), b("B", { sortKey: "a1" }), b("C", { sortKey: "a2" }), b("C1", { parentId: "C", sortKey: "a0" }), b("C2", { parentId: "C", sortKey: "a1" }), b("X", { sortKey: "a3", isCollapsed: true }), b("X1", { parentId: "X", sortKey: "a0" })];
  const collapsed = (x: Board) => x.isCollapsed === true;
  it.each([
    [9, 40, "above"],
    [35, 40, "below"],
    [20, 40, "centre"],
    [7, 20, "above"],
    [13, 20, "below"],
    // A tall row: the bands are a quarter of its height each, no more and no less.
    [24.9, 100, "above"],
    [25, 100, "centre"],
    [75, 100, "centre"],
    [75.1, 100, "below"],
  ] as const)("offset %i in a %i px row is %s", (y, h, z) => expect(dropZoneAt(y, h)).toBe(z));
  it.each([
    ["B into A's top zone", "B", "A", "above", { kind: "move", parentId: null, afterId: null, beforeId: "A" }],
    ["A below B", "A", "B", "below", { kind: "move", parentId: null, afterId: "B", beforeId: "C" }],
    ["A below an open folder becomes its first child", "A", "C", "below", { kind: "move", parentId: "C", afterId: null, beforeId: "C1" }],
    ["A below a collapsed folder stays a sibling", "A", "X", "below", { kind: "move", parentId: null, afterId: "X", beforeId: null }],
    ["A into B's centre", "A", "B", "centre", { kind: "nest", parentId: "B" }],
    ["C1 above C2 where it already is", "C1", "C2", "above", null],
    ["C into its own child", "C", "C1", "centre", null],
    ["C next to its own child", "C", "C2", "above", null],
    ["a board onto itself", "A", "A", "above", null],
    ["C1 into its own parent", "C1", "C", "centre", null],
  ] as const)("%s", (_, dragged, target, zone, expected) => {
    const r = planDrop(boards, dragged, target, zone, collapsed, null);
    if (expected === null) expect(r).toBeNull();
    else expect(r).toMatchObject({ boardId: dragged, ...expected });
  });
  it("moves to the end of the top level", () => {
    expect(planDropAtEnd(boards, "C1", null)).toMatchObject({ parentId: null, afterId: "X", beforeId: null });
    expect(planDropAtEnd(boards, "X", null)).toBeNull();
  });
});

describe("templates", () => {
  const elements = [
    { id: "img", type: "image", x: 0, y: 0, src: "a.webp", thumbnailSrc: "t.webp", originalSrc: "o.png", pendingOptimization: true, parentColumn: "col" },
    { id: "img2", type: "image", x: 0, y: 0, src: "b.webp", parentColumn: "elsewhere" },
    { id: "col", type: "column", children: ["img", "gone"] },
    { id: "n", type: "note" },
    { id: "con", type: "connector", x: 5, y: 6, startEndpoint: { kind: "attached", elementId: "n", anchor: "top" }, endEndpoint: { kind: "attached", elementId: "outside", anchor: "left" } },
    { id: "lnk", type: "link", previewImageSrc: "p.png" },
    { id: "td", type: "todo", items: [{ id: "i", text: "x", completed: true }] },
  ];
  it("copies with fresh ids and remapped references", () => {
    const copy = copyWithFreshIds(elements);
    const ids = new Map(elements.map((e, i) => [e.id, copy[i].id]));
    expect(new Set(copy.map((e) => e.id)).size).toBe(elements.length);
    for (const e of copy) expect(ids.has(e.id)).toBe(false);
    expect(copy[2].children).toEqual([ids.get("img")]);
    expect(copy[0].parentColumn).toBe(ids.get("col"));
    expect("parentColumn" in copy[1]).toBe(false);
    expect(copy[4].startEndpoint).toEqual({ kind: "attached", elementId: ids.get("n"), anchor: "top" });
    expect(copy[4].endEndpoint).toEqual({ kind: "free", x: 5, y: 6 });
  });
  it("keeps the layout only", () => {
    const t = templateElements(elements);
    expect(t[0]).toMatchObject({ src: "", isPlaceholder: true });
    for (const k of ["thumbnailSrc", "originalSrc", "pendingOptimization"]) expect(k in t[0]).toBe(false);
    expect("previewImageSrc" in t[5]).toBe(false);
    expect(t[6].items).toEqual([{ id: "i", text: "x", completed: false }]);
  });
  it.each([
    [[], "Empty template"],
    [elements, "1 column, 1 connector, 2 images, 1 link, 1 note, 1 todo"],
    [[{ type: "swatch" }, { type: "swatch" }], "2 swatches"],
  ])("summary %#", (list, text) => expect(templateSummary(list)).toBe(text));
  it.each([
    ["Moodboard Template", "Moodboard"],
    [" Template", " Template"],
    ["Plain", "Plain"],
  ])("%s makes %s", (t, n) => expect(boardNameFromTemplate(t)).toBe(n));
});

describe("shared boards", () => {
  it.each([
    ["Board not found or access revoked", "Board unavailable"],
    ["network down", "Failed to load board"],
  ])("a refusal %s shows %s and leaves the open board", async (failure, title) => {
    const fake = installFakeBridge();
    fake.fail("load_shared_board", failure);
    boardStore.getState().setCurrentBoard(b("open"));
    expect(await openSharedBoard({ boardId: "s1", accessLevel: "view" })).toBe(false);
    expect(boardStore.getState().currentBoard?.id).toBe("open");
    expect(ToastService.active().map((t) => t.title)).toContain(title);
    ToastService.dismissAll();
  });
});

describe("frame texts", () => {
  it.each([
    [0, 0, "0 items"],
    [1, 0, "1 item"],
    [5, 2, "2 of 5 items"],
  ])("%i elements, %i selected", (n, s, t) => expect(itemCountText(n, s)).toBe(t));
  it.each([
    [undefined, "v..."],
    [null, "v?"],
    ["0.8.11", "v0.8.11"],
    ["v1.0", "v1.0"],
  ])("version %s", (v, t) => expect(appVersionText(v)).toBe(t));
  it("resets to grid 20, shown, pan and medium", () => {
    const m = new Map<string, string>();
    const store = createSettingsStore({ storage: () => ({ getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v), removeItem: (k) => void m.delete(k) }) });
    const s = store.getState();
    s.setGridSize(70);
    s.setShowGrid(false);
    s.setWheelMode("zoom");
    s.setInitialImageSize("large");
    store.getState().resetToDefaults();
    expect(store.getState().settings).toMatchObject({ gridSize: 20, showGrid: true, wheelMode: "pan", initialImageSize: "medium" });
  });
});
