import { describe, expect, it, vi } from "vitest";
import { createBoardStore } from "../../board/boardStore";
import { PointerInput, type PointerContext } from "./pointerInput";
import { ResizeController } from "../controllers/controllers";
import { rotatedBoxOffset } from "../../board/geometry";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const base = { rotation: 0, zIndex: 1 };
const note = (id: string, x: number, y: number, w: number, h: number, extra = {}) => ({
  ...base,
  id,
  type: "note",
  x,
  y,
  width: w,
  height: h,
  title: "",
  content: "",
  ...extra,
});
const image = (id: string, x: number, y: number, w: number, h: number, extra = {}) => ({
  ...base,
  id,
  type: "image",
  x,
  y,
  width: w,
  height: h,
  src: "a.png",
  originalWidth: w,
  originalHeight: h,
  ...extra,
});
const connector = (id: string, zIndex: number, from: [number, number], to: [number, number]) => ({
  ...base,
  zIndex,
  id,
  type: "connector",
  x: 0,
  y: 0,
  width: 1,
  height: 1,
  startEndpoint: { kind: "free", x: from[0], y: from[1] },
  endEndpoint: { kind: "free", x: to[0], y: to[1] },
});

function setup(elements: unknown[], selected: string[] = [], grid?: number) {
  const store = createBoardStore();
  store.getState().loadBoard({ board, elements });
  store.getState().selectElements(selected);
  if (grid) {
    store.getState().setGridEnabled(true);
    store.getState().setGridSize(grid);
  }
  const input = new PointerInput(store, { readOnly: () => false });
  const ctx = (x: number, y: number, zoom = 1): PointerContext => ({ world: { x, y }, zoom, openContextMenu: () => {}, requestFrame: () => {} });
  // Client points equal world points at zoom 1 here.
  const press = (x: number, y: number, o: { shift?: boolean; zoom?: number } = {}) =>
    input.down({ button: 0, shiftKey: !!o.shift, clientX: x, clientY: y, pointerType: "mouse" }, ctx(x, y, o.zoom));
  const move = (x: number, y: number, shift = false) => input.move({ button: 0, shiftKey: shift, clientX: x, clientY: y, pointerType: "mouse" }, ctx(x, y));
  const release = (x: number, y: number, shift = false) => input.up({ button: 0, shiftKey: shift, clientX: x, clientY: y }, ctx(x, y));
  const el = (id: string) => store.getState().elements.find((e) => e.id === id)!;
  const selection = () => [...store.getState().selection.selectedIds].sort();
  return { store, input, press, move, release, el, selection };
}

describe("element at point", () => {
  it("a connector drawn above an element wins inside it; one below is ignored", () => {
    const above = setup([note("n", 0, 0, 200, 200, { zIndex: 2 }), connector("k", 3, [0, 100], [200, 100])]);
    expect(above.input.hits.at(above.store.getState().elements, 100, 102, 1)?.id).toBe("k");
    const below = setup([note("n", 0, 0, 200, 200, { zIndex: 2 }), connector("k", 1, [0, 100], [200, 100])]);
    expect(below.input.hits.at(below.store.getState().elements, 100, 102, 1)?.id).toBe("n");
    // Outside the note the lower connector is hit.
    expect(below.input.hits.at(below.store.getState().elements, 100, 98, 1)?.id).toBe("n");
    expect(below.input.hits.at(below.store.getState().elements, 250, 100, 1)).toBeNull();
  });
});

describe("press decisions", () => {
  it("a press 30 / zoom outside a selected element's edge starts no resize; within the band it does", () => {
    const t = setup([note("n", 0, 0, 1000, 1000)], ["n"]);
    // The edge band is 30 units here, but outside the box only 24 / zoom counts.
    t.press(1000 + 30 / 2, 500, { zoom: 2 });
    expect(t.input.resize.isResizing()).toBe(false);
    t.release(1015, 500);
    t.store.getState().selectElements(["n"]);
    t.press(1000 + 10 / 2, 500, { zoom: 2 });
    expect(t.input.resize.isResizing()).toBe(true);
  });

  it("a press on a selected image's corner under an unselected note resizes the image", () => {
    const t = setup([image("i", 0, 0, 200, 100), note("n", 190, 90, 100, 100, { zIndex: 5 })], ["i"]);
    t.press(198, 98);
    t.move(248, 98);
    t.release(248, 98);
    expect(t.el("i").width).toBe(250);
    expect(t.el("i").height).toBe(125);
    expect(t.selection()).toEqual(["i"]);
  });

  it("Shift-click on a selected note deselects it; a Shift press moved 4 px drags the whole selection", () => {
    const t = setup([note("a", 0, 0, 100, 100), note("b", 200, 0, 100, 100)], ["a", "b"]);
    t.press(50, 50, { shift: true });
    t.move(52, 51, true);
    t.release(52, 51, true);
    expect(t.selection()).toEqual(["b"]);
    expect(t.el("a").x).toBe(0);

    t.store.getState().selectElements(["a", "b"]);
    t.press(50, 50, { shift: true });
    t.move(54, 50, true);
    t.release(54, 50, true);
    expect(t.selection()).toEqual(["a", "b"]);
    expect([t.el("a").x, t.el("b").x]).toEqual([4, 204]);
  });

  it("a Shift press on an unselected note adds it and drags it with the selection", () => {
    const t = setup([note("a", 0, 0, 100, 100), note("b", 200, 0, 100, 100)], ["a"]);
    t.press(250, 50, { shift: true });
    t.move(260, 60, true);
    t.release(260, 60, true);
    expect(t.selection()).toEqual(["a", "b"]);
    expect([t.el("a").x, t.el("b").x]).toEqual([10, 210]);
  });

  it("on a view-only board a press selects but never drags, and the marquee still works", () => {
    const t = setup([note("a", 0, 0, 100, 100), note("b", 200, 0, 100, 100)]);
    t.store.getState().setSharedBoardAccess({ accessLevel: "view", ownerEmail: "o@example.com" });
    t.press(50, 50);
    t.move(80, 80);
    t.release(80, 80);
    expect(t.selection()).toEqual(["a"]);
    expect(t.el("a").x).toBe(0);
    t.press(150, -10);
    t.move(200, 50);
    t.release(200, 50);
    expect(t.selection()).toEqual(["b"]);
  });
});

describe("long press", () => {
  it.each([
    ["touch", "touch", 500, 1],
    ["touch released early", "touch", 400, 0],
    ["pen", "pen", 500, 1],
    ["mouse held a second", "mouse", 1000, 0],
  ] as const)("%s", (_n, pointerType, heldMs, menus) => {
    vi.useFakeTimers();
    try {
      const t = setup([note("a", 0, 0, 100, 100)]);
      const opened: [number, number][] = [];
      const ctx = { world: { x: 50, y: 50 }, zoom: 1, openContextMenu: (x: number, y: number) => opened.push([x, y]), requestFrame: () => {} };
      t.input.down({ button: 0, shiftKey: false, clientX: 50, clientY: 50, pointerType }, ctx);
      vi.advanceTimersByTime(heldMs);
      t.input.up({ button: 0, shiftKey: false, clientX: 50, clientY: 50 }, ctx);
      vi.advanceTimersByTime(1000);
      expect(opened).toEqual(menus ? [[50, 50]] : []);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a touch moved more than 8 px opens nothing", () => {
    vi.useFakeTimers();
    try {
      const t = setup([note("a", 0, 0, 100, 100)], ["a"]);
      const opened: unknown[] = [];
      const ctx = (x: number) => ({ world: { x, y: 50 }, zoom: 1, openContextMenu: () => opened.push(1), requestFrame: () => {} });
      t.input.down({ button: 0, shiftKey: false, clientX: 50, clientY: 50, pointerType: "touch" }, ctx(50));
      t.input.move({ button: 0, shiftKey: false, clientX: 59, clientY: 50, pointerType: "touch" }, ctx(59));
      vi.advanceTimersByTime(600);
      expect(opened).toEqual([]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("controllers", () => {
  it("dragging a 45° element with grid 20 puts its rotated box's corner on the grid", () => {
    const t = setup([note("r", 3, 7, 100, 60, { rotation: 45 })], ["r"], 20);
    t.press(53, 37);
    t.move(90, 71);
    const r = t.el("r");
    const o = rotatedBoxOffset(r);
    for (const v of [r.x + o.x, r.y + o.y]) expect(Math.abs(v / 20 - Math.round(v / 20))).toBeLessThan(1e-9);
    // With Shift the grid lets go.
    t.move(91, 72, true);
    expect([t.el("r").x, t.el("r").y]).toEqual([41, 42]);
  });

  it("dragging a column carries its children once", () => {
    const t = setup([
      { ...base, id: "c", type: "column", x: 0, y: 0, width: 300, height: 400, title: "C", children: ["i", "j"], padding: 16, titleFontSize: 18 },
      image("i", 16, 60, 100, 100, { parentColumn: "c" }),
      image("j", 16, 200, 100, 100, { parentColumn: "c" }),
    ]);
    t.input.drag.startDrag(150, 20, "c", ["c", "i"]);
    t.input.drag.updateDrag(160, 30);
    expect([t.el("c").x, t.el("i").x, t.el("j").x, t.el("j").y]).toEqual([10, 26, 26, 210]);
  });

  it("Shift-rotation gives only multiples of 15 in [0, 360)", () => {
    const t = setup([image("i", 0, 0, 100, 100)], ["i"]);
    const seen = new Set<number>();
    t.input.rotate.startRotate(t.el("i"), 100, 50);
    for (let deg = -400; deg <= 400; deg += 7) {
      const a = (deg * Math.PI) / 180;
      t.input.rotate.updateRotate(50 + 50 * Math.cos(a), 50 + 50 * Math.sin(a), true);
      seen.add(t.el("i").rotation);
    }
    for (const r of seen) {
      expect(r % 15).toBe(0);
      expect(r >= 0 && r < 360).toBe(true);
    }
    t.input.rotate.updateRotate(50 + 50 * Math.cos(-0.001), 50 + 50 * Math.sin(-0.001), false);
    expect(t.el("i").rotation).toBeGreaterThan(359);
    expect(t.el("i").rotation).toBeLessThan(360);
  });

  it("a marquee touching only an edge selects, adding with Shift", () => {
    const t = setup([note("a", 100, 100, 50, 50), note("b", 300, 300, 50, 50)], ["b"]);
    t.press(0, 0, { shift: true });
    t.move(100, 100, true);
    t.release(100, 100, true);
    expect(t.selection()).toEqual(["a", "b"]);
    t.press(0, 0);
    t.move(99, 99);
    t.release(99, 99);
    expect(t.selection()).toEqual([]);
  });

  it("Shift+resize frees the aspect ratio and the snapping; without it both hold", () => {
    const t = setup([image("i", 0, 0, 200, 100), note("n", 0, 300, 200, 100)], ["i"], 20);
    t.press(199, 99);
    t.move(263, 151, true);
    expect([t.el("i").width, t.el("i").height]).toEqual([264, 152]);
    t.move(263, 151);
    expect([t.el("i").width, t.el("i").height]).toEqual([264, 132]);
    t.release(263, 151);
    // Notes snap their moving edge; images do not.
    t.store.getState().selectElements(["n"]);
    t.press(199, 350);
    t.move(253, 350);
    expect(t.el("n").width).toBe(260);
    t.move(253, 350, true);
    expect(t.el("n").width).toBe(254);
    t.release(253, 350);
  });

  it("resizing keeps kind minimums and the content minimum height", () => {
    const t = setup([note("n", 0, 0, 200, 100)], ["n"]);
    const r = new ResizeController(t.store, { contentMinHeight: (_e, w) => 8000 / w });
    r.startResize("n", 0, 50, "w");
    r.updateResize(300, 50);
    expect([t.el("n").x, t.el("n").width, t.el("n").height]).toEqual([152, 48, 8000 / 48]);
  });
});
