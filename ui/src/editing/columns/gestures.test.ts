// @vitest-environment jsdom
// Column gestures and to-do item drags through the press ladder, on the real board store.
import { afterEach, describe, expect, it, vi } from "vitest";
import { createEditor } from "../../board/editor";
import { boardStore } from "../../board/boardStore";
import { useCreationStore } from "../creation";
import type { BoardElement, ColumnElement, TodoElement } from "../../board/schema";
import { PointerInput, type PointerContext } from "../../canvas/pointer/pointerInput";
import { ResizeController, type Handle } from "../../canvas/controllers/controllers";
import { fallbackMeasurer } from "../../canvas/text";
import { textEditStore } from "../text/session";
import { TodoItemDrag } from "../text/itemDrag";
import { addMenuItems, addMenuStore, ColumnGestures } from "./gestures";
import { columnContentMin, columnResize } from "./resize";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const base = { rotation: 0 };
const column = (over: object = {}) => ({ id: "c", type: "column", x: 0, y: 0, width: 300, height: 400, zIndex: 1, ...base, title: "C", children: [], padding: 16, titleFontSize: 18, ...over });
const note = (id: string, x: number, y: number, w = 100, h = 60, z = 2) => ({ id, type: "note", x, y, width: w, height: h, zIndex: z, ...base, title: "", content: id });
const image = (id: string, x: number, y: number, w: number, h: number, over: object = {}) => ({ id, type: "image", x, y, width: w, height: h, zIndex: 2, ...base, src: "a.png", ...over });
const el = (id: string) => boardStore.getState().elements.find((e) => e.id === id)!;
const col = () => el("c") as ColumnElement;
useCreationStore(boardStore);
const editor = createEditor(boardStore);
afterEach(() => {
  addMenuStore.setState({ menu: null });
  boardStore.getState().clearBoard();
});

function setup(elements: unknown[], selected: string[] = []) {
  boardStore.getState().loadBoard({ board, elements });
  boardStore.getState().selectElements(selected);
  const textNeed = () => 0;
  const resize = new ResizeController(boardStore, { columnResize: columnResize(columnContentMin(textNeed)) });
  const input = new PointerInput(
    boardStore,
    { readOnly: () => false, columns: new ColumnGestures(boardStore), todoItems: new TodoItemDrag(boardStore, () => fallbackMeasurer) },
    { resize },
  );
  const ctx = (x: number, y: number): PointerContext => ({ world: { x, y }, zoom: 1, openContextMenu: () => {}, requestFrame: () => {} });
  const ev = (x: number, y: number) => ({ button: 0, shiftKey: false, clientX: x, clientY: y, pointerType: "mouse" });
  return {
    input,
    press: (x: number, y: number) => input.down(ev(x, y), ctx(x, y)),
    move: (x: number, y: number) => input.move(ev(x, y), ctx(x, y)),
    release: (x: number, y: number, cancelled = false) => input.up(ev(x, y), ctx(x, y), cancelled),
  };
}

describe("column gestures from the pointer", () => {
  it("a note dragged over a column highlights it and drops in; dragged out again it leaves", () => {
    const t = setup([column(), note("x", 500, 50)]);
    t.press(550, 80);
    t.move(150, 100);
    expect(t.input.overlayState().columnHighlightId).toBe("c");
    t.release(150, 100);
    expect(t.input.overlayState().columnHighlightId).toBeNull();
    expect(col().children).toEqual(["x"]);
    expect(el("x")).toMatchObject({ x: 16, y: 44, width: 268 });
    t.press(100, 60);
    t.move(700, 60);
    expect(t.input.overlayState().columnHighlightId).toBeNull();
    t.release(700, 60);
    expect(col().children).toEqual([]);
    expect(el("x")).toMatchObject({ x: 616, y: 44 });
  });

  it("a cancelled drag over a column drops nothing; a press without movement detaches nothing", () => {
    const t = setup([column({ children: ["a"] }), note("a", 16, 44, 268, 60), note("x", 500, 50)]);
    t.press(550, 80);
    t.move(150, 300);
    t.release(150, 300, true);
    expect(col().children).toEqual(["a"]);
    t.press(100, 60);
    t.release(100, 60);
    expect(col().children).toEqual(["a"]);
  });

  it("the plus button opens the add menu on release; its items add in the column and open the editors", () => {
    const t = setup([column({ height: 200 })]);
    // Shown for the pointer's column: hovering the column finds it and the button.
    t.move(150, 200 - 16 - 12);
    expect(t.input.overlayState()).toMatchObject({ pointerColumnId: "c", hoveredPlusColumnId: "c" });
    expect(t.input.cursor()).toBe("pointer");
    t.press(150, 200 - 16 - 12);
    expect(addMenuStore.getState().menu).toBeNull();
    t.release(150, 200 - 16 - 12);
    expect(addMenuStore.getState().menu).toMatchObject({ columnId: "c", x: 150, y: 172 });
    expect(boardStore.getState().selection.selectedIds.size).toBe(0);
    const items = addMenuItems(editor, "c");
    expect(items.map((i) => i.label)).toEqual(["Note", "Todo", "Link", "Image"]);
    items[0].action();
    const added = col().children.map(el);
    expect(added[0]).toMatchObject({ type: "note", x: 16, y: 44 });
    expect(textEditStore.getState().note?.id).toBe(added[0].id);
    items[1].action();
    expect(boardStore.getState().editingTodo?.id).toBe(col().children[1]);
  });

  it("Image hands the column's slot to the file dialog for every picture; a dialog failure is logged", async () => {
    setup([column({ x: 100, y: 200, children: ["a"] }), note("a", 116, 244, 268, 60)]);
    const asked: { x: number; y: number }[] = [];
    let fail = false;
    const restore = editor.register({
      openFileDialogAt: async (at) => {
        if (fail) throw new Error("no portal");
        for (let i = 0; i < 3; i++) asked.push(typeof at === "function" ? at() : at);
      },
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      const image = addMenuItems(editor, "c")[3];
      image.action();
      await vi.waitFor(() => expect(asked).toEqual([0, 1, 2].map(() => ({ x: 116, y: 244 + 60 + 8 }))));
      fail = true;
      image.action();
      await vi.waitFor(() => expect(errors).toHaveBeenCalledWith("Failed to open file picker for column:", expect.any(Error)));
    } finally {
      errors.mockRestore();
      restore();
    }
  });

  it("the detach handle of an image in a column takes it out without starting a drag", () => {
    const t = setup([column({ children: ["i"] }), image("i", 16, 44, 268, 100, { parentColumn: "c" })]);
    t.move(200, 100);
    expect(t.input.overlayState().detachBadgeId).toBe("i");
    t.move(16 + 268 - 12 + 5, 44 + 12 + 5);
    expect(t.input.cursor()).toBe("pointer");
    t.press(16 + 268 - 12 + 5, 44 + 12 + 5);
    expect(t.input.drag.isDragging()).toBe(false);
    expect(el("i")).not.toHaveProperty("parentColumn");
    expect(col().children).toEqual([]);
  });
});

describe("to-do item drag by the grip", () => {
  const todo = { id: "t", type: "todo", x: 0, y: 0, width: 200, height: 120, zIndex: 1, ...base, items: ["a", "b", "c"].map((text) => ({ id: text, text, completed: false })) };
  const order = () => (el("t") as TodoElement).items.map((i) => i.text).join("");
  // Rows at 12, 44, 76 (24 high); the grip lies 28 to 12 in from the right edge.
  it.each([
    ["the first below the third's centre goes last", 24, 100, false, "bca"],
    ["the third above the first's centre goes first", 88, 10, false, "cab"],
    ["a small move keeps the order", 24, 30, false, "abc"],
    ["a cancelled drag changes nothing", 24, 100, true, "abc"],
  ] as const)("%s", (_n, from, to, cancelled, expected) => {
    const t = setup([todo], ["t"]);
    t.press(180, from);
    expect(t.input.isBusy()).toBe(true);
    t.move(180, to);
    expect(t.input.overlayState().todoActiveIds?.has("t")).toBe(true);
    t.release(180, to, cancelled);
    expect(order()).toBe(expected);
    expect(t.input.overlayState().todoItemDrag).toBeNull();
  });
});

describe("resizing with columns", () => {
  const drag = (t: ReturnType<typeof setup>, id: string, handle: Handle, dx: number, dy: number) => {
    const e = el(id);
    const x = handle.includes("e") ? e.x + e.width : handle.includes("w") ? e.x : e.x + e.width / 2;
    const y = handle.includes("s") ? e.y + e.height : handle.includes("n") ? e.y : e.y + e.height / 2;
    t.input.resize.startResize(id, x, y, handle);
    t.input.resize.updateResize(x + dx, y + dy, true, true);
    t.input.resize.endResize();
  };
  const rect = (e: BoardElement) => [e.x, e.y, e.width, e.height];

  it("narrowing a column stops at its widest child's minimum plus padding", () => {
    const t = setup([column({ children: ["td"] }), { id: "td", type: "todo", x: 16, y: 44, width: 268, height: 48, zIndex: 2, ...base, items: [{ id: "i", text: "", completed: false }] }]);
    drag(t, "c", "e", -250, 0);
    expect(col().width).toBe(88 + 32);
    expect(rect(el("td"))).toEqual([16, 44, 88, 48]);
  });

  it("a column widened with one child a row: children keep their width, images keep their aspect, later ones move down", () => {
    const t = setup([column({ width: 200, children: ["i", "n"] }), image("i", 16, 44, 168, 84), note("n", 16, 136, 168, 60)]);
    drag(t, "c", "w", 100, 0);
    // 100 narrower: inner width 68 → image 68 × 34, the note 68 wide and below it by the 50 it lost.
    expect(rect(el("i"))).toEqual([116, 44, 68, 34]);
    expect(rect(el("n"))).toEqual([116, 86, 68, 60]);
    expect(col()).toMatchObject({ x: 100, width: 100, height: 400 });
  });

  it("a column with a row of two is laid out anew; a top handle moves the children along", () => {
    const t = setup([column({ width: 300, children: ["a", "b"] }), note("a", 16, 44, 130, 60), note("b", 154, 44, 130, 60)]);
    drag(t, "c", "se", 100, 0);
    // Each item 180 wide now, its height following its aspect.
    expect(rect(el("a"))).toEqual([16, 44, 180, (180 * 60) / 130]);
    expect(rect(el("b"))).toEqual([204, 44, 180, (180 * 60) / 130]);
    drag(t, "c", "n", 0, -40);
    expect([el("a").y, el("b").y, col().y]).toEqual([4, 4, -40]);
  });

  it("a child in a row of two keeps the row's width; a lone child is capped at the inner width and pushes the next down", () => {
    const t = setup([column({ children: ["a", "b"] }), note("a", 16, 44, 130, 60), note("b", 154, 44, 130, 60)]);
    drag(t, "a", "s", 200, 40);
    expect(rect(el("a"))).toEqual([16, 44, 130, 100]);
    expect(rect(el("b"))).toEqual([154, 44, 130, 60]);
    const s = setup([column({ children: ["a", "b"] }), note("a", 16, 44, 268, 60), note("b", 16, 112, 268, 60)]);
    drag(s, "a", "e", 100, 0);
    expect(rect(el("a"))).toEqual([16, 44, 268, 60]);
    drag(s, "a", "s", 0, 30);
    expect(rect(el("a"))).toEqual([16, 44, 268, 90]);
    expect(el("b").y).toBe(44 + 90 + 8);
  });
});
