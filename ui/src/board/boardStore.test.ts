// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { ToastService } from "../platform/toasts";
import { createBoardStore } from "./boardStore";
import { BOARD_LIMITS, BoardFullError } from "./limits";
import fixture from "../../../tests/fixtures/board_limits.json";
import { checkRename, ElementValidationError, validateElements } from "./schema";

const board = (id: string) => ({ id, name: id, createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" });
const note = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  type: "note",
  x: 0,
  y: 0,
  width: 200,
  height: 150,
  rotation: 0,
  zIndex: 1,
  title: "",
  content: "",
  ...extra,
});
const image = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  type: "image",
  x: 100,
  y: 100,
  width: 200,
  height: 100,
  rotation: 0,
  zIndex: 1,
  src: "a.png",
  originalWidth: 200,
  originalHeight: 100,
  ...extra,
});
const todoItems = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `i${i}`, text: `t${i}`, completed: false }));

function loaded(elements: unknown[]) {
  const store = createBoardStore();
  store.getState().loadBoard({ board: board("b"), elements });
  return store;
}

afterEach(() => vi.restoreAllMocks());

describe("element schema and board store", () => {
  it.each([
    {
      name: "an image without src is refused",
      run: () => {
        const store = createBoardStore();
        expect(() => store.getState().upsertElement({ id: "i1", type: "image", x: 0, y: 0 })).toThrow(
          "Invalid image element i1: missing required 'src' field. Image elements must have a valid source path.",
        );
      },
    },
    {
      name: "a swatch without color is refused",
      run: () => {
        const store = createBoardStore();
        expect(() => store.getState().upsertElement({ id: "s1", type: "swatch", x: 0, y: 0 })).toThrow(
          "Invalid swatch element s1: missing required 'color' field. Swatch elements must have a valid color value.",
        );
      },
    },
    {
      name: "a stored connector with rotation 30 loads with 0, a rotation patch leaves 0",
      run: () => {
        const store = loaded([
          {
            id: "c",
            type: "connector",
            x: 0,
            y: 0,
            width: 10,
            height: 10,
            rotation: 30,
            zIndex: 0,
            startEndpoint: { kind: "free", x: 0, y: 0 },
            endEndpoint: { kind: "free", x: 10, y: 10 },
          },
        ]);
        expect(store.getState().elements[0].rotation).toBe(0);
        store.getState().updateElement("c", { rotation: 45 });
        expect(store.getState().elements[0].rotation).toBe(0);
      },
    },
    {
      name: "roadmapRef RM-12 is dropped, RM-1234 kept",
      run: () => {
        const [a, b] = loaded([note("a", { roadmapRef: "RM-12" }), note("b", { roadmapRef: "RM-1234" })]).getState().elements;
        expect("roadmapRef" in a).toBe(false);
        expect((b as { roadmapRef?: string }).roadmapRef).toBe("RM-1234");
      },
    },
    {
      name: 'to-do indents 2.6 -> 3, -1 -> 0, "2" removed; 600 items -> 500',
      run: () => {
        const items = todoItems(600);
        Object.assign(items[0], { indent: 2.6 });
        Object.assign(items[1], { indent: -1 });
        Object.assign(items[2], { indent: "2" });
        const [t] = loaded([{ id: "t", type: "todo", x: 0, y: 0, items }]).getState().elements;
        if (t.type !== "todo") throw new Error("not a to-do list");
        expect(t.items).toHaveLength(500);
        expect(t.items.slice(0, 3).map((i) => i.indent)).toEqual([3, 0, undefined]);
        expect("indent" in t.items[2]).toBe(false);
      },
    },
    {
      name: "the stored records are cut, completed and checked on copies: a frozen document loads and is left as it was",
      run: () => {
        const freeze = (v: unknown): unknown => {
          if (typeof v === "object" && v !== null) Object.values(v).forEach(freeze);
          return Object.freeze(v);
        };
        const stored = [
          note("a", { title: "t".repeat(1200), content: "c".repeat(60_000), color: null, opacity: null }),
          {
            id: "t",
            type: "todo",
            x: 0,
            y: 0,
            title: "l".repeat(1100),
            items: [...todoItems(2), { id: "x", text: "w".repeat(1500), completed: true, indent: 7 }],
          },
          { id: "s", type: "swatch", x: 1, y: 2, color: "#336699", title: null },
        ];
        const before = JSON.stringify(stored);
        const [n, t, w] = loaded(freeze(stored) as unknown[]).getState().elements;
        expect(JSON.stringify(stored)).toBe(before);
        if (n.type !== "note" || t.type !== "todo" || w.type !== "swatch") throw new Error("not loaded");
        expect([n.title.length, n.content.length, "color" in n, n.opacity]).toEqual([1000, 50_000, false, null]);
        expect([t.title?.length, t.items.length, t.items[2].text.length, t.items[2].indent]).toEqual([1000, 3, 1000, 3]);
        expect([w.width, w.height, "title" in w]).toEqual([80, 80, false]);
      },
    },
    {
      name: "2 of 5 invalid elements are dropped with one warning",
      run: () => {
        const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
        const store = loaded([note("a"), { id: "x", type: "swatch" }, note("b"), note("c", { color: "red" }), note("d")]);
        expect(store.getState().elements.map((e) => e.id)).toEqual(["a", "b", "d"]);
        expect(warn).toHaveBeenCalledWith(
          "[boardStore] loadBoard dropped 2 invalid element(s) of 5. They failed schema validation and were not loaded. See #2256.",
        );
      },
    },
    {
      name: "every element dropped logs the error form",
      run: () => {
        const error = vi.spyOn(console, "error").mockImplementation(() => {});
        vi.spyOn(console, "warn").mockImplementation(() => {});
        expect(loaded([{ id: "x", type: "swatch" }]).getState().elements).toEqual([]);
        expect(error.mock.calls[0][0]).toMatch(/dropped 1 invalid element\(s\) of 1\..*Every element was dropped/);
      },
    },
    {
      name: "updateElement(id, {x: NaN}) raises and the list stays identical",
      run: () => {
        vi.spyOn(console, "error").mockImplementation(() => {});
        const store = loaded([note("a")]);
        const before = store.getState().elements;
        expect(() => store.getState().updateElement("a", { x: NaN })).toThrow(ElementValidationError);
        expect(store.getState().elements).toBe(before);
      },
    },
    {
      name: "an attached image deleted leaves free ends at its former anchors",
      run: () => {
        const store = loaded([
          image("img"),
          {
            id: "c",
            type: "connector",
            x: 0,
            y: 0,
            width: 1,
            height: 1,
            rotation: 0,
            zIndex: 0,
            startEndpoint: { kind: "attached", elementId: "img", anchor: "left-center" },
            endEndpoint: { kind: "attached", elementId: "img", anchor: "bottom-right" },
          },
          note("n"),
        ]);
        const n = store.getState().elements[2];
        store.getState().selectElements(["img", "n"]);
        store.getState().deleteElement("img");
        const [c, n2] = store.getState().elements;
        expect(c).toMatchObject({ startEndpoint: { kind: "free", x: 100, y: 150 }, endEndpoint: { kind: "free", x: 250, y: 200 } });
        expect(n2).toBe(n);
        expect([...store.getState().selection.selectedIds]).toEqual(["n"]);
      },
    },
  ])("$name", ({ run }) => run());

  it("keeps cloud bookkeeping and swatch colour slots, drops unknown keys, and validates each record once", () => {
    const store = loaded([{ id: "s", type: "swatch", x: 0, y: 0, color: "#abc", colorSlotIndex: 2, syncVersion: 4, synced: true, extra: 1 }]);
    const s = store.getState().elements[0];
    expect(s).toMatchObject({ colorSlotIndex: 2, syncVersion: 4, synced: true });
    expect("extra" in s).toBe(false);
    store.getState().updateElement("s", { x: 5 });
    const moved = store.getState().elements[0];
    expect(moved).not.toBe(s);
    store.getState().setElements([moved]);
    expect(store.getState().elements[0]).toBe(moved);
  });

  it("the write gate keeps every edit savable", () => {
    const store = loaded([]);
    store.getState().addElement(note("n", { title: "<b>", content: "a > b" }));
    store.getState().addElement(image("i", { x: 300000, y: -250000, width: 1_000_000, height: 0, rotation: -30 }));
    const [n, i] = store.getState().elements;
    expect(n).toMatchObject({ title: "\u2039b\u203a", content: "a \u203a b" });
    expect(i).toMatchObject({ x: 200000, y: -200000, width: 10000, height: 1, rotation: 330 });
    store.getState().updateElement("i", { rotation: 360, x: 1e9 });
    expect(store.getState().elements[1]).toMatchObject({ rotation: 0, x: 200000 });
  });

  it("a change past the element limit is refused and told", () => {
    const store = loaded([]);
    const many = Array.from({ length: BOARD_LIMITS.maxElementsPerBoard }, (_, k) => note(`n${k}`));
    store.getState().setElements(many);
    const before = store.getState().elements;
    ToastService.dismissAll();
    expect(() => store.getState().addElement(note("one-more"))).toThrow(BoardFullError);
    expect(store.getState().elements).toBe(before);
    expect(ToastService.active().map((t) => [t.type, t.title])).toEqual([["warning", "Board is full"]]);
    ToastService.dismissAll();
  });

  it("several adds in one change keep those before the first refusal: past the limit, or a bad record", () => {
    const store = loaded([]);
    store.getState().setElements(Array.from({ length: BOARD_LIMITS.maxElementsPerBoard - 2 }, (_, k) => note(`n${k}`)));
    let notified = 0;
    const stop = store.subscribe(() => notified++);
    expect(() => store.getState().addElements([note("a"), note("b"), note("c")])).toThrow(BoardFullError);
    stop();
    expect(notified).toBe(1);
    expect(
      store
        .getState()
        .elements.slice(-2)
        .map((e) => e.id),
    ).toEqual(["a", "b"]);
    ToastService.dismissAll();
    const small = loaded([]);
    expect(() => small.getState().addElements([note("x"), note("y", { color: "red" }), note("z")])).toThrow("Invalid hex color");
    expect(small.getState().elements.map((e) => e.id)).toEqual(["x"]);
  });

  it("list validation names the path of each problem", () => {
    expect(() => validateElements(null)).toThrow("Element validation failed: expected an array of elements, got null or undefined");
    expect(() => validateElements([note("a", { color: "red" })])).toThrow(
      "Element validation failed: at 0.color: Invalid hex color format. Expected #RGB, #RRGGBB, or #RRGGBBAA",
    );
  });

  it("reopening a board restores its last view, not the stored one; fit and zoom commands", () => {
    const store = createBoardStore();
    const s = () => store.getState();
    s().loadBoard({ board: board("A"), elements: [note("a", { width: 400, height: 300 })], viewport: { zoom: 2, panX: 5, panY: 5 } });
    s().setZoom(3);
    s().setPan(7, 8);
    s().loadBoard({ board: board("B"), elements: [] });
    expect(s().viewport).toMatchObject({ zoom: 1, panX: 0, panY: 0 });
    s().loadBoard({ board: board("A"), elements: [], viewport: { zoom: 2, panX: 5, panY: 5 } });
    expect(s().viewport).toEqual({ zoom: 3, panX: 7, panY: 8, canvasWidth: 800, canvasHeight: 600 });
    s().setElements([note("a", { width: 400, height: 300 })]);
    s().resetViewport();
    expect(s().viewport).toMatchObject({ zoom: 1, panX: 200, panY: 150 });
    for (let k = 0; k < 20; k++) s().zoomIn();
    expect(s().viewport.zoom).toBe(5);
    s().clearBoard();
    s().resetViewport();
    expect(s().viewport).toMatchObject({ zoom: 1, panX: 0, panY: 0 });
  });

  it.each([
    ["\u200b\u200b", "Old", { kind: "revert" }],
    ["Old   ", "Old", { kind: "unchanged" }],
    [" New ", "Old", { kind: "commit", name: "New" }],
    ["a<b", "Old", { kind: "invalid", message: "Board name cannot contain < or > characters" }],
    ["x".repeat(101), "Old", { kind: "invalid", message: "Board name must be 100 characters or less" }],
    // Control characters: a pasted line break or tab becomes a space, the rest go.
    ["Mood\nboard\t", "Old", { kind: "commit", name: "Mood board" }],
    ["a\u0007\u0085b", "Old", { kind: "commit", name: "a b" }],
    ["\u0000\u001b", "Old", { kind: "revert" }],
    ["שלום עולם", "Old", { kind: "commit", name: "שלום עולם" }],
  ])("rename check %j", (typed, current, expected) => {
    expect(checkRename(typed, current)).toEqual(expected);
  });

  it("the gate's limits are the back end's", () => {
    expect(BOARD_LIMITS).toEqual(fixture);
  });
});
