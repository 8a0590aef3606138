// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { boardStore } from "../../board/boardStore";
import { useCreationStore } from "../creation";
import type { BoardElement, ColumnElement } from "../../board/schema";
import { columnRows, planColumnMove } from "./layout";
import { addToColumn, detachElementsFromColumns, dropElementsOnColumn } from "./ops";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const base = { rotation: 0 };
const column = (over: object = {}) => ({
  id: "c",
  type: "column",
  x: 0,
  y: 0,
  width: 300,
  height: 400,
  zIndex: 1,
  ...base,
  title: "C",
  children: [],
  padding: 16,
  titleFontSize: 18,
  ...over,
});
const note = (id: string, x: number, y: number, w = 100, h = 60, z = 2) => ({
  id,
  type: "note",
  x,
  y,
  width: w,
  height: h,
  zIndex: z,
  ...base,
  title: "",
  content: id,
});
const el = (id: string) => boardStore.getState().elements.find((e) => e.id === id)!;
const col = () => el("c") as ColumnElement;
const byId = () => new Map(boardStore.getState().elements.map((e) => [e.id, e] as const));
const rowIds = () => columnRows(col(), byId()).map((r) => r.map((e) => e.id));
useCreationStore(boardStore);
afterEach(() => boardStore.getState().clearBoard());

describe("dropping into columns", () => {
  it("one note on the middle band of a row of two joins it; in a narrow column it becomes a new row", () => {
    for (const [width, expected] of [
      [400, [["a", "x", "b"]]],
      [260, [["a", "b"], ["x"]]],
    ] as const) {
      // Inner width 368: (368 − 16) / 3 ≈ 117 ≥ 88 joins; inner width 228: (228 − 16) / 3 ≈ 71 < 88 does not.
      const half = (width - 32 - 8) / 2;
      boardStore.getState().loadBoard({
        board,
        elements: [
          column({ width, children: ["a", "b"] }),
          note("a", 16, 44, half, 60),
          note("b", 24 + half, 44, half, 60),
          note("x", width / 2 - 50, 50, 100, 60, 9),
        ],
      });
      dropElementsOnColumn(boardStore, ["x"], "c");
      expect(rowIds()).toEqual(expected);
      expect(col().children).toEqual(expected.flat());
    }
  });

  it("three dropped at once append three rows in rising zIndex; ids of deleted children stay last", () => {
    boardStore.getState().loadBoard({
      board,
      elements: [
        column({ children: ["gone", "a"] }),
        note("a", 16, 44, 268, 60),
        note("p", 500, 0, 100, 60, 7),
        note("q", 500, 100, 100, 60, 5),
        note("r", 500, 200, 100, 60, 6),
      ],
    });
    dropElementsOnColumn(boardStore, ["p", "q", "r"], "c");
    expect(rowIds()).toEqual([["a"], ["q"], ["r"], ["p"]]);
    expect(col().children).toEqual(["a", "q", "r", "p", "gone"]);
    expect(["p", "q", "r"].map((id) => el(id).zIndex)).toEqual([2, 2, 2]);
    expect(el("q")).toMatchObject({ x: 16, y: 44 + 60 + 8, width: 268 });
  });

  it("dragging an image out removes its parentColumn and the column keeps its height", () => {
    const img = { id: "i", type: "image", x: 16, y: 44, width: 268, height: 100, zIndex: 2, ...base, src: "a.png", parentColumn: "c" };
    boardStore.getState().loadBoard({ board, elements: [column({ children: ["i"], height: 500 }), img] });
    detachElementsFromColumns(boardStore, ["i"]);
    expect(el("i")).not.toHaveProperty("parentColumn");
    expect(col().children).toEqual([]);
    expect(col().height).toBe(500);
    expect(planColumnMove(boardStore.getState().elements, ["c"], null).size).toBe(0);
  });
});

describe("the plus button", () => {
  it("places a note 44 below an empty new column's top and 16 in, a second 8 below it", () => {
    boardStore.getState().loadBoard({ board, elements: [column({ x: 100, y: 200, height: 100 })] });
    const first = addToColumn(boardStore, "c", "note") as BoardElement;
    expect(first).toMatchObject({ x: 116, y: 244, width: 268, height: 100, content: "Double-click to edit" });
    const second = addToColumn(boardStore, "c", "todo") as BoardElement;
    expect(second).toMatchObject({ x: 116, y: 352, height: 48 });
    expect(col().children).toEqual([first.id, second.id]);
    expect(col().height).toBe(352 + 48 - 200 + 16);
  });
});
