// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";
import { createBoardStore } from "../board/boardStore";
import { createHistoryStore } from "../board/history";
import { createEditor } from "../board/editor";
import { editorOps } from "./editorOps";
import { buildShortcuts, dispatchShortcut, helpSections, listingOps, matchShortcut, type KeyLike, type Platform } from "./shortcuts";
import * as cmd from "./commands";
import { settingsStore } from "../frame/stores/settingsStore";
import { registerOpen } from "../frame/kit/counters";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const img = (id: string, z = 1) => ({ id, type: "image", x: 0, y: 0, width: 100, height: 50, rotation: 0, zIndex: z, src: "a.png", originalWidth: 400, originalHeight: 200 });

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({ key: k, code: "", ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });
const firstMatch = (k: KeyLike, platform: Platform = "linux") => buildShortcuts(listingOps(), true).find((s) => matchShortcut(s, k, platform))?.id ?? null;

describe("shortcut matching", () => {
  it.each([
    ["Ctrl+Alt+Z", key("z", { ctrlKey: true, altKey: true }), "linux", null],
    ["Ctrl+Z", key("z", { ctrlKey: true }), "linux", "undo"],
    ["macOS Meta+Z", key("z", { metaKey: true }), "mac", "undo"],
    ["macOS Ctrl+Z", key("z", { ctrlKey: true }), "mac", null],
    ["Ctrl+Shift+} on BracketRight", key("}", { code: "BracketRight", ctrlKey: true, shiftKey: true }), "linux", "bring-to-front"],
    ["Ctrl+] on BracketRight", key("]", { code: "BracketRight", ctrlKey: true }), "linux", "bring-forward"],
    ["Shift+R", key("R", { shiftKey: true }), "linux", null],
    ["R", key("r"), "linux", "rotate-clockwise"],
    ["Shift+A", key("A", { shiftKey: true }), "linux", "shuffle-layout"],
    ["A", key("a"), "linux", "auto-arrange"],
    ["Ctrl+A", key("a", { ctrlKey: true }), "linux", "select-all"],
    ["Ctrl+S", key("s", { ctrlKey: true }), "linux", "save-board"],
    ["S", key("s"), "linux", "create-swatch"],
    ["Ctrl+Shift+Z", key("Z", { ctrlKey: true, shiftKey: true }), "linux", "redo-shift-z"],
  ] as const)("%s", (_n, k, platform, id) => {
    expect(firstMatch(k, platform)).toBe(id);
  });

  it("A auto-arranges the selection and Shift+A shuffles it", () => {
    const store = createBoardStore();
    store.getState().loadBoard({ board, elements: [img("a"), img("b")] });
    store.getState().selectElements(["a", "b"]);
    const arrange = vi.fn();
    const table = buildShortcuts({ ...editorOps(createEditor(store), createHistoryStore()), arrange }, true);
    const press = (k: string, shiftKey = false) => dispatchShortcut(table, new KeyboardEvent("keydown", { key: k, shiftKey, cancelable: true }), { platform: "linux" })?.id ?? null;
    expect(press("a")).toBe("auto-arrange");
    expect(press("A", true)).toBe("shuffle-layout");
    expect(arrange.mock.calls.map((c) => [c[0], c[1] === true])).toEqual([["auto-arrange", false], ["auto-arrange", true]]);
  });

  it("R with two images selected does nothing; with one it rotates", () => {
    const store = createBoardStore();
    store.getState().loadBoard({ board, elements: [img("a"), img("b")] });
    store.getState().selectElements(["a", "b"]);
    const table = buildShortcuts(editorOps(createEditor(store), createHistoryStore()), true);
    const ev = () => new KeyboardEvent("keydown", { key: "r", cancelable: true });
    expect(dispatchShortcut(table, ev(), { platform: "linux" })).toBeNull();
    store.getState().selectElements(["a"]);
    expect(dispatchShortcut(table, ev(), { platform: "linux" })?.id).toBe("rotate-clockwise");
    expect(store.getState().elements.map((e) => e.rotation)).toEqual([90, 0]);
  });

  it("on a view-only board N, Ctrl+V, Ctrl+Z and L do nothing while Ctrl+C, Ctrl+A, G and Ctrl+0 work", () => {
    const store = createBoardStore();
    const history = createHistoryStore();
    store.getState().loadBoard({ board, elements: [img("a"), img("b")] });
    history.getState().pushState(store.getState().elements.slice());
    history.getState().pushState([]);
    store.getState().setSharedBoardAccess({ accessLevel: "view", ownerEmail: "o@example.com" });
    store.getState().selectElements(["a"]);
    const ops = editorOps(createEditor(store), history);
    const spied = { copy: vi.fn(), paste: vi.fn(), hasClipboard: () => true };
    const table = buildShortcuts({ ...ops, ...spied }, true);
    const run = (k: string, mods: KeyboardEventInit = {}) => dispatchShortcut(table, new KeyboardEvent("keydown", { key: k, cancelable: true, ...mods }), { platform: "linux" })?.id ?? null;
    expect([run("n"), run("v", { ctrlKey: true }), run("z", { ctrlKey: true }), run("l")]).toEqual([null, null, null, null]);
    const grid = settingsStore.getState().settings.showGrid;
    expect([run("c", { ctrlKey: true }), run("a", { ctrlKey: true }), run("g"), run("0", { ctrlKey: true })]).toEqual(["copy", "select-all", "toggle-grid", "reset-viewport-or-image"]);
    expect(spied.copy).toHaveBeenCalled();
    expect(store.getState().selection.selectedIds.size).toBe(2);
    expect(settingsStore.getState().settings.showGrid).toBe(!grid);
    // Ctrl+0 with images selected sets their natural size.
    expect(store.getState().elements.map((e) => [e.width, e.height])).toEqual([[400, 200], [400, 200]]);
  });

  it("keys typed into a field reach only the records allowed there", () => {
    const table = buildShortcuts(listingOps(), true);
    const input = document.createElement("input");
    document.body.append(input);
    const ev = (k: string, mods: KeyboardEventInit = {}) => {
      let id: string | null = null;
      input.addEventListener("keydown", (e) => (id = dispatchShortcut(table, e, { platform: "linux" })?.id ?? null), { once: true });
      input.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...mods }));
      return id;
    };
    expect([ev("n"), ev("Escape"), ev("m", { ctrlKey: true, shiftKey: true })]).toEqual([null, "deselect-all", "toggle-compact-mode"]);
    input.remove();
  });

  describe("every record of the table stays away from the board while something above it has the keys", () => {
    // Operations whose conditions all answer yes and whose every action is counted.
    const calls: string[] = [];
    const ops = new Proxy({} as never, {
      get: (_t, k) => (["canEdit", "hasSelection", "singleImage", "arrangeable", "hasClipboard", "canUndo", "canRedo"].includes(String(k)) ? () => true : k === "save" ? async () => void calls.push("save") : () => void calls.push(String(k))),
    });
    const table = buildShortcuts(ops, true);
    const init = (s: (typeof table)[number]): KeyboardEventInit => {
      const m = s.modifiers ?? [];
      return { key: s.key, code: s.keyCodes?.[0] ?? "", ctrlKey: m.includes("ctrl"), shiftKey: m.includes("shift"), altKey: m.includes("alt"), metaKey: m.includes("meta"), bubbles: true, cancelable: true };
    };
    const press = (target: HTMLElement, s: (typeof table)[number]) => {
      let id: string | null = null;
      target.addEventListener("keydown", (e) => (id = dispatchShortcut(table, e, { platform: "linux" })?.id ?? null), { once: true });
      target.dispatchEvent(new KeyboardEvent("keydown", init(s)));
      return id;
    };
    const surfaces: [string, () => { target: HTMLElement; done(): void }][] = [
      ["an open dialog (focus on the page)", () => {
        const release = registerOpen("dialog");
        return { target: document.body, done: release };
      }],
      ["an open menu", () => {
        const release = registerOpen("menu");
        return { target: document.body, done: release };
      }],
      ...(["dialog", "alertdialog", "menu", "listbox"].map((role) => [`focus inside role=${role}`, () => {
        const box = document.createElement("div");
        box.setAttribute("role", role);
        const button = document.createElement("button");
        box.append(button);
        document.body.append(box);
        return { target: button, done: () => box.remove() };
      }]) as [string, () => { target: HTMLElement; done(): void }][]),
      ["a text field inside a popover", () => {
        const box = document.createElement("div");
        box.setAttribute("data-radix-popper-content-wrapper", "");
        const input = document.createElement("input");
        box.append(input);
        document.body.append(box);
        return { target: input, done: () => box.remove() };
      }],
    ];
    it.each(table.map((s) => [s.id, s] as const))("%s", (_id, s) => {
      // On the board the key runs an action.
      calls.length = 0;
      expect(press(document.body, s)).not.toBeNull();
      expect(calls.length).toBe(1);
      for (const [, open] of surfaces) {
        const { target, done } = open();
        calls.length = 0;
        try {
          expect(press(target, s)).toBeNull();
          expect(calls).toEqual([]);
        } finally {
          done();
        }
      }
    });
  });

  it("the help dialog lists Redo once and ends with the modifier rows", () => {
    const sections = helpSections(buildShortcuts(listingOps(), true), "linux");
    const editing = sections.find((s) => s.category === "editing")!;
    const redo = editing.rows.filter((r) => r.description === "Redo");
    expect(redo).toEqual([{ description: "Redo", keys: ["Ctrl", "Shift", "Z"] }]);
    expect(sections.map((s) => s.title)).toEqual(["Selection", "Element Creation", "Editing", "Rotation", "Layers", "Other", "Arrange", "Modifiers"]);
    expect(sections.at(-1)!.fixed![0]).toEqual(["Shift + Drag", "Disable grid snapping"]);
    expect(helpSections(buildShortcuts(listingOps(), true), "mac").find((s) => s.category === "editing")!.rows[0].keys).toEqual(["Cmd", "S"]);
  });
});

describe("element commands", () => {
  const z = (store: ReturnType<typeof createBoardStore>) => Object.fromEntries(store.getState().elements.map((e) => [e.id, e.zIndex]));
  const loaded = (zs: Record<string, number>, selected: string[]) => {
    const store = createBoardStore();
    store.getState().loadBoard({ board, elements: Object.entries(zs).map(([id, zi]) => img(id, zi)) });
    store.getState().selectElements(selected);
    return store;
  };

  it("Send to Back of two on a board whose lowest zIndex is 1 gives -1 and 0", () => {
    const store = loaded({ a: 1, b: 2, c: 3 }, ["b", "c"]);
    cmd.sendToBack(store);
    expect(z(store)).toEqual({ a: 1, b: -1, c: 0 });
    cmd.bringToFront(store);
    expect(z(store)).toEqual({ a: 1, b: 2, c: 3 });
  });

  it("Bring Forward swaps with the nearest unselected above; the topmost stays", () => {
    const store = loaded({ a: 1, b: 2, c: 3 }, ["a", "b"]);
    cmd.bringForward(store);
    expect(z(store)).toEqual({ c: 1, a: 2, b: 3 });
    const top = loaded({ a: 1, b: 2, c: 3 }, ["c"]);
    cmd.bringForward(top);
    expect(z(top)).toEqual({ a: 1, b: 2, c: 3 });
    const down = loaded({ a: 1, b: 2, c: 3 }, ["b", "c"]);
    cmd.sendBackward(down);
    expect(z(down)).toEqual({ a: 3, b: 1, c: 2 });
  });

  it("Switch to Curve on a 300 x 400 box puts the control point 80 from the centre, perpendicular to the diagonal", () => {
    const store = createBoardStore();
    store.getState().loadBoard({
      board,
      elements: [{ id: "k", type: "connector", x: 100, y: 100, width: 300, height: 400, rotation: 0, zIndex: 1, startEndpoint: { kind: "free", x: 100, y: 100 }, endEndpoint: { kind: "free", x: 400, y: 500 } }],
    });
    const before = store.getState().elements[0] as never;
    cmd.switchToCurve(store, before);
    const k = store.getState().elements[0];
    if (k.type !== "connector") throw new Error("kind");
    const p = k.controlPoint!;
    expect(Math.hypot(p.x - 250, p.y - 300)).toBeCloseTo(80, 9);
    expect((p.x - 250) * 300 + (p.y - 300) * 400).toBeCloseTo(0, 9);
    expect(k.lineType).toBe("quadratic");
    expect(k.x).toBeLessThanOrEqual(p.x);
    cmd.switchToStraight(store, k);
    const s = store.getState().elements[0];
    expect(s.type === "connector" && s.lineType === "straight" && !("controlPoint" in s && s.controlPoint)).toBe(true);
  });

  it("Delete removes only unlocked selected elements", () => {
    const store = createBoardStore();
    store.getState().loadBoard({ board, elements: [img("a"), { ...img("b"), locked: true }] });
    store.getState().selectElements(["b"]);
    cmd.deleteSelectedUnlocked(store);
    expect(store.getState().elements).toHaveLength(2);
    store.getState().selectElements(["a", "b"]);
    cmd.deleteSelectedUnlocked(store);
    expect(store.getState().elements.map((e) => e.id)).toEqual(["b"]);
  });
});
