// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { createBoardStore } from "./boardStore";
import { keptBounds, replacedSince } from "./listChanges";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const note = (id: string, x: number, y: number) => ({ id, type: "note", x, y, width: 100, height: 50, rotation: 0, zIndex: 1, title: "", content: "" });

function loaded() {
  const store = createBoardStore();
  store.getState().loadBoard({ board, elements: [note("left", 0, 0), note("mid", 300, 300), note("mid2", 400, 200), note("right", 900, 800)] });
  return store;
}

describe("the element list's replacement notes", () => {
  it("a change that replaced records in place names them; any other change, or another starting list, has none", () => {
    const store = loaded();
    const s = () => store.getState();
    const start = s().elements;
    s().updateElements({ mid: { x: 310 }, mid2: { y: 210 } });
    const moved = s().elements;
    const n = replacedSince(start, moved);
    expect(n?.before.map((e) => [e.id, e.x, e.y])).toEqual([
      ["mid", 300, 300],
      ["mid2", 400, 200],
    ]);
    expect(n?.after.map((e) => [e.id, e.x, e.y])).toEqual([
      ["mid", 310, 300],
      ["mid2", 400, 210],
    ]);
    s().updateElement("left", { x: 5 });
    expect(replacedSince(moved, s().elements)?.after.map((e) => e.id)).toEqual(["left"]);
    // Not from the list the watcher saw: it must look at the whole list.
    expect(replacedSince(start, s().elements)).toBeNull();
    expect(replacedSince(null, s().elements)).toBeNull();
    for (const change of [() => s().addElement(note("n", 0, 0)), () => s().deleteElements(["n"]), () => s().setElements([...s().elements])]) {
      const before = s().elements;
      change();
      expect(replacedSince(before, s().elements)).toBeNull();
    }
  });

  it.each<[string, Record<string, { x?: number; y?: number }>, { minX: number; minY: number; maxX: number; maxY: number }, boolean]>([
    ["a move inside the box keeps it (the same object)", { mid: { x: 350 }, mid2: { y: 250 } }, { minX: 0, minY: 0, maxX: 1000, maxY: 850 }, true],
    ["a move past the edge widens it", { mid: { x: 1200, y: -40 } }, { minX: 0, minY: -40, maxX: 1300, maxY: 850 }, false],
    ["a move of the record on the edge inward narrows it", { right: { x: 600, y: 600 } }, { minX: 0, minY: 0, maxX: 700, maxY: 650 }, false],
  ])("the kept box of all elements: %s", (_, patch, expected, same) => {
    const store = loaded();
    const bounds = keptBounds();
    const first = bounds(store.getState().elements);
    expect(first).toEqual({ minX: 0, minY: 0, maxX: 1000, maxY: 850 });
    store.getState().updateElements(patch);
    const next = bounds(store.getState().elements);
    expect(next).toEqual(expected);
    expect(next === first).toBe(same);
    // What a fresh measure of the same list gives.
    expect(keptBounds()([...store.getState().elements])).toEqual(expected);
  });
});
