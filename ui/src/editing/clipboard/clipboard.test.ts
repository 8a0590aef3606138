// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { createBoardStore } from "../../board/boardStore";
import { editorOps } from "../editorOps";
import { createEditor } from "../../board/editor";
import type { BoardElement, ColumnElement, ConnectorElement, ImageElement, NoteElement } from "../../board/schema";
import { DesktopClipboardAdapter } from "../../platform/adapters/clipboard";
import { installFakeBridge } from "../../platform/testing/fakeBridge";
import { AppClipboard, CLIPBOARD_KEY, COPY_TOO_LARGE_TITLE } from "./appClipboard";
import { parseColour } from "./colour";
import { installMiddleButtonGuard } from "./middleButton";
import { plainTextOf } from "./plainText";
import { addElementFromText } from "./textElement";

const fake = installFakeBridge();
const boardA = { id: "a", name: "A", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const boardB = { ...boardA, id: "b", name: "B" };

const note = (id: string, x: number, y: number, z = 1): NoteElement => ({
  id,
  type: "note",
  x,
  y,
  width: 100,
  height: 50,
  rotation: 0,
  zIndex: z,
  title: "",
  content: id,
});
const image = (id: string, x: number, y: number, parentColumn?: string): ImageElement =>
  ({
    id,
    type: "image",
    x,
    y,
    width: 100,
    height: 100,
    rotation: 0,
    zIndex: 2,
    src: `${id}.png`,
    originalWidth: 100,
    originalHeight: 100,
    ...(parentColumn ? { parentColumn } : {}),
  }) as ImageElement;
const connector = (id: string, from: string, to: string): ConnectorElement => ({
  id,
  type: "connector",
  x: 0,
  y: 0,
  width: 0,
  height: 0,
  rotation: 0,
  zIndex: 3,
  startEndpoint: { kind: "attached", elementId: from, anchor: "right-center" },
  endEndpoint: { kind: "attached", elementId: to, anchor: "left-center" },
});

let store = createBoardStore();
let clipboard: AppClipboard;
let toasts: string[];
let n: number;
const newId = () => `n${++n}`;

function open(board: typeof boardA, elements: BoardElement[]) {
  store.getState().loadBoard({ board, elements });
}
function select(...ids: string[]) {
  store.getState().selectElements(ids);
}
const byId = (id: string) => store.getState().elements.find((e) => e.id === id)!;

beforeEach(() => {
  fake.reset();
  fake.handle("plugin:clipboard-manager|write_text", () => null);
  sessionStorage.clear();
  store = createBoardStore();
  toasts = [];
  n = 0;
  const system = new DesktopClipboardAdapter();
  clipboard = new AppClipboard({ board: store, storage: sessionStorage, writeText: (t) => system.writeText(t), newId, toast: (t) => void toasts.push(t) });
});

describe("paste", () => {
  it("three pastes with the grid off land 20, 40 and 60 down-right, each on top", async () => {
    open(boardA, [note("x", 100, 100, 5), note("other", 0, 0, 9)]);
    select("x");
    expect(clipboard.copy()).toBe(true);
    const placed: [number, number, number][] = [];
    for (let i = 0; i < 3; i++) {
      const [p] = await clipboard.paste();
      const stored = byId(p.id);
      placed.push([stored.x, stored.y, stored.zIndex]);
      expect([...store.getState().selection.selectedIds]).toEqual([p.id]);
    }
    expect(placed).toEqual([
      [120, 120, 10],
      [140, 140, 11],
      [160, 160, 12],
    ]);
    expect(fake.callsTo("plugin:clipboard-manager|write_text")[0].args).toEqual({ text: "x" });
  });

  it("copies that would land wholly out of sight go to the view's centre, or the pointer, a step further each paste", async () => {
    const free = (x: number, y: number) => ({ kind: "free" as const, x, y });
    const line: ConnectorElement = { ...connector("c", "x", "x"), startEndpoint: free(5000, 5000), endEndpoint: free(5200, 5100) };
    open(boardA, [note("x", 5000, 5000), line, note("near", 100, 100)]);
    select("x", "c");
    clipboard.copy();
    open(boardB, []);
    store.getState().setCanvasSize(1000, 800);
    // The group's box is (5000, 5000)–(5200, 5100): its centre goes to the view's centre (0, 0).
    const first = await clipboard.paste();
    expect([first[0].x, first[0].y]).toEqual([-100, -50]);
    expect((first[1] as ConnectorElement).startEndpoint).toEqual(free(-100, -50));
    expect((first[1] as ConnectorElement).endEndpoint).toEqual(free(100, 50));
    // The pointer over the board is the aim; the second paste lands one step further.
    store.getState().setMousePosition(300, 200, true);
    const second = await clipboard.paste();
    expect((second[1] as ConnectorElement).startEndpoint).toEqual(free(300 - 100 + 20, 200 - 50 + 20));
    // Copies that would show somewhere in the view keep their place, a step down-right.
    open(boardA, [note("near", 100, 100)]);
    store.getState().setCanvasSize(1000, 800);
    select("near");
    clipboard.copy();
    const [near] = await clipboard.paste();
    expect([near.x, near.y]).toEqual([120, 120]);
  });

  it("steps by the grid when it is on", async () => {
    open(boardA, [note("x", 100, 100)]);
    store.getState().setGridEnabled(true);
    store.getState().setGridSize(25);
    select("x");
    clipboard.copy();
    await clipboard.paste();
    const [p] = await clipboard.paste();
    expect([p.x, p.y]).toEqual([150, 150]);
  });

  it.each([
    ["another board", boardB, { kind: "free", x: 20, y: 20 }],
    // The image's left-centre anchor (300, 350) moved by the offset.
    ["the same board", boardA, { kind: "free", x: 320, y: 370 }],
  ])("a connector to an uncopied image pasted into %s keeps its note end and frees the other", async (_, target, freeEnd) => {
    open(boardA, [note("x", 0, 0), image("img", 300, 300), connector("c", "x", "img")]);
    select("x", "c");
    clipboard.copy();
    if (target === boardB) open(boardB, []);
    const pasted = await clipboard.paste();
    const c = pasted.find((e) => e.type === "connector") as ConnectorElement;
    const newNote = pasted.find((e) => e.type === "note")!;
    expect(c.startEndpoint).toEqual({ kind: "attached", elementId: newNote.id, anchor: "right-center" });
    expect(c.endEndpoint).toEqual(freeEnd);
  });

  it("a copied column pastes with the new ids of its copied children only", async () => {
    const column: ColumnElement = {
      id: "col",
      type: "column",
      x: 0,
      y: 0,
      width: 400,
      height: 600,
      rotation: 0,
      zIndex: 1,
      title: "C",
      children: ["i1", "i2"],
      padding: 16,
      titleFontSize: 18,
    };
    open(boardA, [column, image("i1", 16, 60, "col"), image("i2", 16, 200, "col"), image("loose", 500, 0, "elsewhere")]);
    select("col", "i1", "loose");
    clipboard.copy();
    const pasted = await clipboard.paste();
    const ids = new Map(["col", "i1", "loose"].map((old, i) => [old, pasted[i].id]));
    expect((byId(ids.get("col")!) as ColumnElement).children).toEqual([ids.get("i1")]);
    expect((byId(ids.get("i1")!) as ImageElement).parentColumn).toBe(ids.get("col"));
    expect((byId(ids.get("loose")!) as ImageElement).parentColumn ?? null).toBeNull();
    expect((byId("col") as ColumnElement).children).toEqual(["i1", "i2"]);
  });

  it.each([
    ["not JSON", "{not json", true],
    ["invalid elements", JSON.stringify({ v: 1, boardId: null, elements: [{ id: "q", type: "note" }] }), true],
  ])("a stored clipboard that is %s is removed and nothing is pasted", async (_, stored, removed) => {
    open(boardA, [note("x", 0, 0)]);
    sessionStorage.setItem(CLIPBOARD_KEY, stored);
    expect(await clipboard.paste()).toEqual([]);
    expect(store.getState().elements.map((e) => e.id)).toEqual(["x"]);
    expect(sessionStorage.getItem(CLIPBOARD_KEY) === null).toBe(removed);
  });

  it("reads a bare list of elements", async () => {
    open(boardA, []);
    sessionStorage.setItem(CLIPBOARD_KEY, JSON.stringify([note("x", 0, 0)]));
    const [p] = await clipboard.paste();
    expect([p.id, p.x, p.zIndex]).toEqual(["n1", 20, 1]);
  });

  it("a picture on the system clipboard is pasted instead of the elements", async () => {
    const pictures: unknown[] = [];
    const withPicture = new AppClipboard({
      board: store,
      storage: sessionStorage,
      writeText: async () => {},
      newId,
      toast: () => {},
      pastePicture: async (at) => (pictures.push(at), true),
    });
    open(boardA, [note("x", 0, 0)]);
    store.getState().setPan(7, 8);
    select("x");
    withPicture.copy();
    expect(await withPicture.paste()).toEqual([]);
    expect(pictures).toEqual([{ x: 7, y: 8 }]);
    expect(store.getState().elements).toHaveLength(1);
    const [copy] = await withPicture.duplicate();
    expect([copy.x, copy.y, pictures.length]).toEqual([20, 20, 1]);
  });
});

describe("copy and cut", () => {
  it("a copy above the guard is refused with a toast and keeps the previous clipboard; cut then deletes nothing", () => {
    const small = new AppClipboard({ board: store, storage: sessionStorage, writeText: async () => {}, newId, toast: (t) => void toasts.push(t), limit: 400 });
    open(boardA, [note("x", 0, 0), { ...note("big", 0, 0), content: "y".repeat(500) }]);
    select("x");
    expect(small.copy()).toBe(true);
    const before = sessionStorage.getItem(CLIPBOARD_KEY);
    select("big");
    expect(small.copy()).toBe(false);
    expect(small.cut()).toBe(false);
    expect(toasts).toEqual([COPY_TOO_LARGE_TITLE, COPY_TOO_LARGE_TITLE]);
    expect(sessionStorage.getItem(CLIPBOARD_KEY)).toBe(before);
    expect(store.getState().elements.map((e) => e.id)).toEqual(["x", "big"]);
  });

  it("a store that refuses the text refuses the cut and deletes nothing", () => {
    const full = {
      getItem: () => null,
      removeItem: () => {},
      setItem: () => {
        throw new DOMException("quota", "QuotaExceededError");
      },
    };
    const c = new AppClipboard({ board: store, storage: full, writeText: async () => {}, newId, toast: (t) => void toasts.push(t) });
    open(boardA, [note("x", 0, 0)]);
    select("x");
    expect(c.cut()).toBe(false);
    expect(toasts).toEqual([COPY_TOO_LARGE_TITLE]);
    expect(store.getState().elements).toHaveLength(1);
  });

  it("cut with only locked elements selected does nothing; otherwise it deletes the unlocked ones", () => {
    open(boardA, [{ ...note("l", 0, 0), locked: true }, note("u", 0, 0)]);
    select("l");
    expect(clipboard.cut()).toBe(false);
    expect(clipboard.hasContent()).toBe(false);
    select("l", "u");
    expect(clipboard.cut()).toBe(true);
    expect(store.getState().elements.map((e) => e.id)).toEqual(["l"]);
    expect(JSON.parse(sessionStorage.getItem(CLIPBOARD_KEY)!).elements.map((e: BoardElement) => e.id)).toEqual(["u"]);
  });

  it("duplicate after a refused copy pastes nothing of the old clipboard", async () => {
    const small = new AppClipboard({ board: store, storage: sessionStorage, writeText: async () => {}, newId, toast: () => {}, limit: 400 });
    const editor = createEditor(store);
    const restore = editor.register({ copy: () => small.copy(), paste: () => void small.paste() });
    try {
      open(boardA, [note("x", 0, 0), { ...note("big", 0, 0), content: "y".repeat(500) }]);
      select("x");
      small.copy();
      select("big");
      editorOps(editor).duplicate();
      await Promise.resolve();
      expect(store.getState().elements).toHaveLength(2);
    } finally {
      restore();
    }
    expect(editor.copy()).toBe(false);
  });
});

describe("plain-text form", () => {
  it("joins the elements' texts", () => {
    const els = [
      { ...note("n", 0, 0), title: "T", content: "body" },
      {
        id: "t",
        type: "todo",
        x: 0,
        y: 0,
        width: 1,
        height: 1,
        rotation: 0,
        zIndex: 1,
        title: "",
        items: [
          { id: "1", text: "a", completed: true },
          { id: "2", text: "b", completed: false, indent: 1 },
        ],
      },
      { id: "s", type: "swatch", x: 0, y: 0, width: 1, height: 1, rotation: 0, zIndex: 1, color: "#aabbcc", title: "Sky" },
      { id: "l", type: "link", x: 0, y: 0, width: 1, height: 1, rotation: 0, zIndex: 1, linkType: "url", label: "a[b]", url: "https://x.test/(1)" },
      { id: "k", type: "link", x: 0, y: 0, width: 1, height: 1, rotation: 0, zIndex: 1, linkType: "board", label: "Plans" },
      image("i", 0, 0),
    ] as BoardElement[];
    expect(plainTextOf(els)).toBe(
      ["## T\n\nbody", "- [x] a\n  - [ ] b", "🎨 Sky: #aabbcc", "[a\\[b\\]](https://x.test/\\(1\\))", "Board: Plans", "![image](image)"].join("\n\n---\n\n"),
    );
  });
});

describe("text to element", () => {
  it.each([
    ["hsl(0, 100%, 50%)", "#ff0000"],
    ["#ABC", "#aabbcc"],
    ["rgb(300,0,0)", "#ff0000"],
    ["#abcd", "#aabbccdd"],
    ["rgba(0, 128, 255, 0.5)", "#0080ff80"],
    ["hsl(120, 100%, 25%)", "#008000"],
    ["#abcde", null],
    ["red", null],
  ])("colour %s → %s", (text, colour) => {
    expect(parseColour(text)).toBe(colour);
  });

  it.each([
    ["hsl(0, 100%, 50%)", { type: "swatch", color: "#ff0000" }],
    ["https://example.com/a", { type: "link", linkType: "url", url: "https://example.com/a", label: "example.com" }],
    [
      "- [ ] a\n- [x] b",
      {
        type: "todo",
        items: [
          { text: "a", completed: false },
          { text: "b", completed: true },
        ],
      },
    ],
    ["three little words", { type: "note", title: "", content: "three little words" }],
    ["Title\n\nbody", { type: "note", title: "Title", content: "body" }],
    [`${"w".repeat(100)}\n\nbody`, { type: "note", title: "" }],
  ])("%j becomes %j", (text, fields) => {
    open(boardA, [note("x", 0, 0, 4)]);
    const el = addElementFromText(store, text, 10, 20, newId)!;
    expect(el).toMatchObject({ ...fields, x: 10, y: 20, width: 200, height: 150, zIndex: 5 });
  });

  it("adds nothing on a board the user may only view", () => {
    open(boardA, []);
    store.getState().setSharedBoardAccess({ accessLevel: "view", ownerEmail: "o@example.com" });
    expect(addElementFromText(store, "hello", 0, 0, newId)).toBeNull();
    expect(store.getState().elements).toHaveLength(0);
  });
});

describe("middle-button guard", () => {
  it.each([
    ["while panning", { panning: true, middlePanAt: 0 }, 10_000, true],
    ["within 500 ms of a middle-button pan", { panning: false, middlePanAt: 9_700 }, 10_000, true],
    ["later", { panning: false, middlePanAt: 9_000 }, 10_000, false],
  ])("a paste %s is cancelled: %s", (_, pan, now, cancelled) => {
    const remove = installMiddleButtonGuard(document, pan, () => now);
    let reached = false;
    const later = () => (reached = true);
    document.addEventListener("paste", later);
    try {
      const e = new Event("paste", { bubbles: true, cancelable: true });
      document.body.dispatchEvent(e);
      expect([e.defaultPrevented, reached]).toEqual([cancelled, !cancelled]);
      const press = new MouseEvent("mousedown", { button: 1, bubbles: true, cancelable: true });
      document.body.dispatchEvent(press);
      expect(press.defaultPrevented).toBe(true);
    } finally {
      document.removeEventListener("paste", later);
      remove();
    }
  });
});
