// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { createBoardStore } from "../../board/boardStore";
import { createEditor } from "../../board/editor";
import type { BoardElement, ColumnElement, NoteElement } from "../../board/schema";
import { ARRANGE_EVENT, Arranger, installArranging } from "./install";
import { mulberry32, planArrange, type ArrangeMode } from "./plan";

const board = { id: "b", name: "B", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const note = (id: string, x: number, y: number, width = 100, height = 50, extra: Partial<NoteElement> = {}): NoteElement =>
  ({ id, type: "note", x, y, width, height, rotation: 0, zIndex: 1, title: "", content: "", ...extra });

let store = createBoardStore();
beforeEach(() => {
  store = createBoardStore();
});
function open(elements: BoardElement[], grid?: number) {
  store.getState().loadBoard({ board, elements });
  if (grid) {
    store.getState().setGridEnabled(true);
    store.getState().setGridSize(grid);
  }
  store.getState().selectElements(elements.map((e) => e.id));
}
const at = () => store.getState().elements.map((e) => [e.x, e.y]);

describe("arranging", () => {
  it.each([
    ["align-left without snapping moves only the second", undefined, "align-left", [note("a", 10, 0), note("b", 40, 100)], [[10, 0], [10, 100]], 1],
    ["align-left with grid 20 snaps the line to 20", 20, "align-left", [note("a", 10, 0), note("b", 40, 100)], [[20, 0], [20, 100]], 2],
    ["distributing widths 100 at 0, 50, 400 puts the middle at 200", undefined, "distribute-horizontal", [note("a", 0, 0), note("b", 50, 0), note("c", 400, 0)], [[0, 0], [200, 0], [400, 0]], 1],
    ["distributing two does nothing", undefined, "distribute-horizontal", [note("a", 0, 0), note("b", 50, 0)], [[0, 0], [50, 0]], 0],
    ["a locked element stays and one left does nothing", undefined, "align-left", [note("a", 10, 0, 100, 50, { locked: true }), note("b", 40, 100)], [[10, 0], [40, 100]], 0],
  ] as const)("%s", (_, grid, mode, elements, expected, moved) => {
    open([...elements], grid);
    expect(new Arranger(store).run(mode as ArrangeMode, "selection")).toBe(moved);
    expect(at()).toEqual(expected);
  });

  it("five notes up to 300 × 200 auto-arrange into 3 columns of 300 × 200 cells with gaps of 20 from the snapped corner", () => {
    open([note("a", 13, 27, 300, 200), note("b", 500, 30, 120, 80), note("c", 900, 30, 200, 150), note("d", 13, 600, 90, 90), note("e", 400, 600, 250, 60)], 20);
    new Arranger(store).run("auto-arrange", "selection");
    expect(at()).toEqual([[20, 20], [340, 20], [660, 20], [20, 240], [340, 240]]);
  });

  it("a rotated element is aligned by its rotated box, and a moved column carries its unlocked children", () => {
    const column: ColumnElement = { id: "col", type: "column", x: 100, y: 0, width: 200, height: 300, rotation: 0, zIndex: 1, title: "C", children: ["k", "lk"], padding: 16, titleFontSize: 18 };
    const rotated = note("r", 50, 400, 100, 50, { rotation: 90 });
    open([column, note("k", 116, 60), note("lk", 116, 120, 100, 50, { locked: true }), rotated]);
    const moves = planArrange(store.getState().elements, "align-left", () => true, { gridSize: 20, snap: false });
    // The rotated note's box starts at x 75, the line; the column moves by -25 with its unlocked child.
    expect(Object.fromEntries(moves)).toEqual({ col: { x: 75, y: 0 }, k: { x: 91, y: 60 } });
  });

  it("the first five Mulberry32 values of seed 1", () => {
    const r = mulberry32(1);
    expect(Array.from({ length: 5 }, r)).toEqual([0.6270739405881613, 0.002735721180215478, 0.5274470399599522, 0.9810509674716741, 0.9683778982143849]);
  });

  it("two shuffles use different seeds and send the request through the event and the hook", () => {
    const elements = Array.from({ length: 6 }, (_, i) => note(`n${i}`, i * 200, 0));
    open(elements);
    const shuffleFlags: number[] = [];
    const arranger = new Arranger(store, () => false, () => 1);
    const original = arranger.run.bind(arranger);
    arranger.run = (m, s, sh) => (shuffleFlags.push(sh ? 1 : 0), original(m, s, sh));
    const editor = createEditor(store);
    const remove = installArranging(editor, arranger);
    try {
      document.dispatchEvent(new CustomEvent(ARRANGE_EVENT, { detail: { mode: "auto-arrange", scope: "board", shuffle: true } }));
      const first = at();
      editor.arrange({ action: "auto-arrange", scope: "board", shuffle: true });
      document.dispatchEvent(new CustomEvent(ARRANGE_EVENT, { detail: { mode: "nope", scope: "board" } }));
      expect(shuffleFlags).toEqual([1, 1]);
      expect(at()).not.toEqual(first);
    } finally {
      remove();
    }
  });

  it("does nothing in connector drawing or while cropping", () => {
    open([note("a", 10, 0), note("b", 40, 100)]);
    expect(new Arranger(store, () => true).run("align-left", "selection")).toBe(0);
    store.getState().setCanvasMode("connector-drawing");
    expect(new Arranger(store).run("align-left", "selection")).toBe(0);
  });
});
