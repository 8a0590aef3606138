import { describe, expect, it } from "vitest";
import { createBoardStore } from "../../board/boardStore";
import { createEditor } from "../../board/editor";
import { canvasMenuItems, elementMenuItems, type ElementMenuContext } from "./menuItems";
import { groupItems, menuAnchor } from "./ContextMenu";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const img = (id: string, x: number, extra = {}) => ({ id, type: "image", x, y: 0, width: 100, height: 50, rotation: 0, zIndex: 1, src: "a.png", originalWidth: 100, originalHeight: 50, ...extra });

function menuFor(elements: unknown[], selected: string[], target: string, over: Partial<ElementMenuContext> = {}) {
  const store = createBoardStore();
  store.getState().loadBoard({ board, elements });
  store.getState().selectElements(selected);
  const el = store.getState().elements.find((e) => e.id === target)!;
  const ctx: ElementMenuContext = { store, editor: createEditor(store), theme: "light", notePalette: [], todoPalette: [], canWriteClipboard: true, writeClipboard: async () => {}, close: () => {}, ...over };
  return { store, items: elementMenuItems(el, ctx) };
}
const labels = (items: { label: string }[]) => items.map((i) => i.label);
const ARRANGE_GRID = ["Align Left", "Align Center", "Align Right", "Align Top", "Align Middle", "Align Bottom", "Distribute Horizontally", "Distribute Vertically"];

describe("element menu", () => {
  it("a locked image shows Unlock and no Delete; its rotation items still act on it", () => {
    const { store, items } = menuFor([img("a", 0, { locked: true })], ["a"], "a");
    expect(labels(items)).toContain("Unlock");
    expect(labels(items)).not.toContain("Delete");
    items.find((i) => i.label === "Rotate 90° CW")!.action!();
    expect(store.getState().elements[0].rotation).toBe(90);
  });

  it("three images offer the eight align and distribute icons, two no distribute", () => {
    const three = menuFor([img("a", 0), img("b", 200), img("c", 400)], ["a", "b", "c"], "a").items;
    expect(three.filter((i) => i.layout === "grid" && i.gridColumns === 3).map((i) => i.label)).toEqual(ARRANGE_GRID);
    expect(labels(three)).toEqual(expect.arrayContaining(["Spread Out", "Auto-arrange", "Shuffle layout"]));
    const two = menuFor([img("a", 0), img("b", 200)], ["a", "b"], "a").items;
    expect(two.filter((i) => i.layout === "grid").map((i) => i.label)).toEqual(ARRANGE_GRID.slice(0, 6));
  });

  it("a note with an empty palette offers the eight family colours; a to-do with none offers no colours", () => {
    const note = menuFor([{ id: "n", type: "note", x: 0, y: 0, width: 100, height: 100, rotation: 0, zIndex: 1, title: "", content: "" }], ["n"], "n").items;
    expect(note.filter((i) => i.label.startsWith("Color ")).length).toBe(8);
    const todo = menuFor([{ id: "t", type: "todo", x: 0, y: 0, width: 100, height: 100, rotation: 0, zIndex: 1, items: [{ id: "i", text: "a", completed: true }] }], ["t"], "t").items;
    expect(todo.some((i) => i.label.startsWith("Color "))).toBe(false);
    expect(labels(todo).slice(0, 3)).toEqual(["Mark All Incomplete", "Clear Completed Items", "Clear All Completed Todos"]);
  });

  it("Clear Completed Items shrinks the list to its open items, and deletes a list it empties", () => {
    const todo = (items: [string, boolean][]) => ({ id: "t", type: "todo", x: 0, y: 0, width: 200, height: 300, rotation: 0, zIndex: 1, items: items.map(([text, completed], i) => ({ id: `i${i}`, text, completed })) });
    const run = (items: [string, boolean][]) => {
      const { store, items: menu } = menuFor([todo(items)], ["t"], "t");
      menu.find((i) => i.label === "Clear Completed Items")!.action!();
      return store.getState().elements;
    };
    const kept = run([["a", true], ["b", false], ["c", true]]);
    expect(kept).toHaveLength(1);
    expect(kept[0]).toMatchObject({ items: [{ id: "i1", text: "b", completed: false }], height: 48 });
    expect(run([["a", true], ["c", true]])).toEqual([]);
  });

  it("a connector marks its current styles and offers the curve", () => {
    const k = { id: "k", type: "connector", x: 0, y: 0, width: 300, height: 400, rotation: 0, zIndex: 1, startEndpoint: { kind: "free", x: 0, y: 0 }, endEndpoint: { kind: "free", x: 300, y: 400 }, dashStyle: "dotted" };
    const items = menuFor([k], ["k"], "k").items;
    expect(labels(items)).toEqual(expect.arrayContaining(["Normal (2px) ✓", "Dotted ✓", "Arrow at End ✓", "Solid", "Switch to Curve"]));
  });
});

describe("canvas menu", () => {
  const base = { editor: createEditor(createBoardStore()), canEdit: true, canExport: true, connectorMode: false, hasSelection: false, arrangeableOnBoard: 3, position: { x: 5, y: 6 } };
  it.each([
    ["view-only with elements", { canEdit: false }, ["Export"]],
    ["view-only, empty", { canEdit: false, canExport: false }, []],
    ["editable", {}, ["Add Note", "Add Todo", "Add Swatch", "Add Column", "Add Link", "Connector", "Add Image", "Auto-arrange board", "Spread out board", "Shuffle layout", "Export"]],
    ["connector drawing on", { connectorMode: true, canExport: false }, ["Add Note", "Add Todo", "Add Swatch", "Add Column", "Add Link", "Connector (on)", "Add Image"]],
  ] as const)("%s", (_n, over, expected) => {
    expect(labels(canvasMenuItems({ ...base, ...over }))).toEqual(expected);
  });
});

describe("menu component pieces", () => {
  it("clamps the anchor into the window and groups by layout and separators", () => {
    expect(menuAnchor(-5, 900, 5, { width: 1000, height: 800 })).toEqual({ x: 0, y: 600 });
    expect(menuAnchor(950, 10, 5, { width: 1000, height: 800 })).toEqual({ x: 800, y: 10 });
    const g = groupItems([{ label: "a" }, { label: "b" }, { label: "c", layout: "grid" }, { label: "d", layout: "grid" }, { label: "e", separator: true, layout: "grid" }, { label: "f" }]);
    expect(g.map((x) => x.map((i) => i.label).join(""))).toEqual(["ab", "cd", "e", "f"]);
  });
});
