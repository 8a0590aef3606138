// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { boardStore } from "../../board/boardStore";
import { createEditor } from "../../board/editor";
import type { TodoElement } from "../../board/schema";
import { applyNoteCommand, noteCommandOfKey } from "./noteFormat";
import { clearAllCompletedTodos, clearCompletedItems, reorderTodoItems, todoDragTarget, todoItemKey } from "./todoOps";
import { commitAll, startNoteEditing, textEditStore, updateNoteContent } from "./session";
import { installTextEditing } from "./install";
import { ColumnTitleEditor, NoteEditor, TodoEditor } from "./TextOverlays";
import { boardsController } from "../../frame/boards/controller";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const note = (over: object = {}) => ({
  id: "n",
  type: "note",
  x: 0,
  y: 0,
  width: 300,
  height: 48,
  rotation: 0,
  zIndex: 1,
  title: "",
  content: "Double-click to edit",
  ...over,
});
const item = (id: string, text = "", extra: object = {}) => ({ id, text, completed: false, ...extra });
const todo = (items: object[], over: object = {}) => ({ id: "t", type: "todo", x: 0, y: 0, width: 300, height: 48, rotation: 0, zIndex: 2, items, ...over });
const el = (id: string) => boardStore.getState().elements.find((e) => e.id === id);
const load = (...elements: object[]) => boardStore.getState().loadBoard({ board, elements });

const editor = createEditor(boardStore);
let uninstall: () => void = () => {};
beforeEach(() => {
  uninstall = installTextEditing(editor);
});
afterEach(() => {
  cleanup();
  uninstall();
  textEditStore.setState({ note: null, buffer: "", todoCaret: null });
  boardStore.getState().setEditingTodo(null);
  boardStore.getState().clearBoard();
});

describe("note formatting", () => {
  const sel = (text: string, part: string) => [text.indexOf(part), text.indexOf(part) + part.length] as const;
  it("bold twice on a word gives the text back; once on a selection holding the markers removes them", () => {
    const text = "hello world";
    const once = applyNoteCommand("bold", text, ...sel(text, "world"));
    expect(once).toEqual({ text: "hello **world**", start: 8, end: 13 });
    expect(applyNoteCommand("bold", once.text, once.start, once.end)).toEqual({ text, start: 6, end: 11 });
    expect(applyNoteCommand("bold", "a **b** c", 2, 7)).toEqual({ text: "a b c", start: 2, end: 3 });
    expect(applyNoteCommand("italic", "x y", 2, 3)).toEqual({ text: "x *y*", start: 3, end: 4 });
  });

  // Typed as on/off switches: Ctrl+B, "bold", Ctrl+B, " plain" stores "**bold** plain".
  it.each([
    ["bold", "**bold**", 6, "**bold**", 8],
    ["bold", "Hello ****", 8, "Hello ", 6],
    ["bold", "Hello****", 7, "Hello", 5],
    ["italic", "a *it*", 5, "a *it*", 6],
    ["italic", "x**", 2, "x", 1],
    ["italic", "****", 2, "******", 3],
    ["italic", "***x***", 4, "***x***", 5],
    ["bold", "***x***", 5, "***x***", 7],
    ["bold", "**a****b**", 5, "**a********b**", 7],
    ["bold", "**a**\n****", 8, "**a**\n", 6],
    ["bold", "plain", 5, "plain****", 7],
  ] as const)("%s at a caret in %j", (command, text, caret, expected, at) => {
    expect(applyNoteCommand(command, text, caret, caret)).toEqual({ text: expected, start: at, end: at });
  });

  it("typing with the keys as switches leaves no stray markers", () => {
    const type = (e: { text: string; start: number }, typed: string) => {
      const text = e.text.slice(0, e.start) + typed + e.text.slice(e.start);
      return { text, start: e.start + typed.length };
    };
    const key = (e: { text: string; start: number }, command: "bold" | "italic") => applyNoteCommand(command, e.text, e.start, e.start);
    let e: { text: string; start: number } = { text: "", start: 0 };
    e = type(key(type(key(e, "bold"), "bold"), "bold"), " plain");
    expect(e.text).toBe("**bold** plain");
    e = type(key(type(key(key(e, "bold"), "italic"), "both"), "italic"), "");
    e = type(key(e, "bold"), " end");
    expect(e.text).toBe("**bold** plain***both*** end");
    expect(key(key(e, "italic"), "italic")).toEqual({ text: e.text, start: e.start, end: e.start });
  });

  it.each([
    ["h2", "# a", 3, "## a", 4],
    ["h2", "## a", 4, "a", 1],
    ["h1", "a", 0, "# a", 2],
    ["h3", "x\n# b", 3, "x\n### b", 5],
    ["bullet", "- a", 0, "a", 0],
    ["bullet", "a\nb", 3, "a\n- b", 5],
  ] as const)("%s on %j", (command, text, caret, expected, at) => {
    expect(applyNoteCommand(command, text, caret, caret)).toEqual({ text: expected, start: at, end: at });
  });

  it.each([
    [{ key: "b", ctrlKey: true }, false, "bold"],
    [{ key: "B", ctrlKey: true, shiftKey: true }, false, null],
    [{ key: "2", code: "Digit2", ctrlKey: true }, false, "h2"],
    [{ key: "L", code: "KeyL", ctrlKey: true, shiftKey: true }, false, "bullet"],
    [{ key: "i", metaKey: true }, true, "italic"],
    [{ key: "i", ctrlKey: true }, true, null],
    [{ key: "b" }, false, null],
  ] as const)("key %j (mac %s) → %s", (key, mac, expected) => {
    expect(noteCommandOfKey({ ctrlKey: false, metaKey: false, shiftKey: false, ...key }, mac)).toBe(expected);
  });
});

describe("to-do operations", () => {
  it("clearing completed items writes the rest or deletes an all-done list; clearing all keeps empty and open lists", () => {
    load(
      todo([item("a", "x", { completed: true }), item("b", "y")], { height: 200 }),
      todo([item("c", "z", { completed: true })], { id: "u" }),
      todo([], { id: "e" }),
    );
    clearCompletedItems(boardStore, "t");
    expect((el("t") as TodoElement).items.map((i) => i.id)).toEqual(["b"]);
    expect(el("t")!.height).toBe(48);
    clearAllCompletedTodos(boardStore);
    expect(
      boardStore
        .getState()
        .elements.map((e) => e.id)
        .sort(),
    ).toEqual(["e", "t"]);
  });

  it("reorders by drag target: the first of three dragged below the middle of the third goes last", () => {
    const rows = [0, 1, 2].map((i) => ({ top: 12 + 32 * i, height: 24 }));
    expect(todoDragTarget(rows, 0, 66)).toBe(2);
    expect(todoDragTarget(rows, 0, 10)).toBe(0);
    expect(todoDragTarget(rows, 2, -40)).toBe(1);
    load(todo([item("a"), item("b"), item("c")]));
    reorderTodoItems(boardStore, "t", 0, 2);
    reorderTodoItems(boardStore, "t", 0, 9);
    expect((el("t") as TodoElement).items.map((i) => i.id)).toEqual(["b", "c", "a"]);
  });

  it.each([
    ["Tab at indent 3 does nothing", [item("a", "x", { indent: 3 })], 0, { key: "Tab" }, { items: null, focus: 0 }],
    ["Shift+Tab to indent 0 drops the indent", [item("a", "x", { indent: 1 })], 0, { key: "Tab", shiftKey: true }, { items: [item("a", "x")], focus: 0 }],
    ["Backspace in the only item stays", [item("a")], 0, { key: "Backspace" }, null],
    ["ArrowDown before the end stays", [item("a", "xy"), item("b")], 0, { key: "ArrowDown", selectionStart: 1, selectionEnd: 1 }, null],
    ["ArrowUp at the start moves up", [item("a"), item("b", "q")], 1, { key: "ArrowUp" }, { items: null, focus: 0 }],
  ] as const)("%s", (_n, items, index, key, expected) => {
    const r = todoItemKey(items as never, index, { shiftKey: false, selectionStart: 0, selectionEnd: 0, ...key });
    if (expected === null) expect(r).toBeNull();
    else expect(r).toMatchObject(expected);
  });
});

describe("the note overlay", () => {
  it("follows the view while it is shown; the editors not shown render nothing for a zoom or a pan", () => {
    load(note({ x: 100, y: 40 }));
    let renders = 0;
    render(
      <Profiler id="editors" onRender={() => renders++}>
        <NoteEditor canvas={() => null} />
        <TodoEditor canvas={() => null} />
        <ColumnTitleEditor canvas={() => null} />
      </Profiler>,
    );
    const before = renders;
    for (let i = 1; i <= 5; i++) act(() => boardStore.getState().setPan(i * 10, 0));
    act(() => boardStore.getState().zoomIn());
    expect(renders).toBe(before);
    act(() => startNoteEditing(el("n") as never, "end"));
    const left = () => parseFloat((screen.getByTestId("note-editor") as HTMLElement).style.left);
    const at = left();
    act(() => boardStore.getState().setPan(boardStore.getState().viewport.panX + 50, 0));
    expect(left()).toBeCloseTo(at - 50 * boardStore.getState().viewport.zoom, 5);
  });

  it("a double-click on a new note shows an empty field; typing and Escape saves it, the title cut to 1,000", () => {
    load(note({ title: "t".repeat(1200) }));
    render(<NoteEditor canvas={() => null} />);
    act(() => void editor.doubleClick(el("n")!, { x: 10, y: 10 }));
    const area = screen.getByTestId("note-editor") as HTMLTextAreaElement;
    expect(area.value).toBe("");
    expect(editor.isEditingText()).toBe(true);
    fireEvent.change(area, { target: { value: "plan" } });
    fireEvent.keyDown(area, { key: "Escape" });
    expect(el("n")).toMatchObject({ content: "plan" });
    expect((el("n") as { title: string }).title.length).toBe(1000);
    expect(screen.queryByTestId("note-editor")).toBeNull();
    expect(() => updateNoteContent("gone", "x", "")).toThrow("Note with id gone not found");
  });

  it("Ctrl+B in the field formats the buffer; the pre-switch commit writes an unsaved buffer", async () => {
    load(note({ content: "word" }));
    render(<NoteEditor canvas={() => null} />);
    act(() => startNoteEditing(el("n") as never, "end"));
    const area = screen.getByTestId("note-editor") as HTMLTextAreaElement;
    area.setSelectionRange(0, 4);
    fireEvent.keyDown(area, { key: "b", ctrlKey: true });
    expect(area.value).toBe("**word**");
    await act(async () => boardsController.flushPendingSave());
    expect(el("n")).toMatchObject({ content: "**word**" });
    expect(editor.isEditingText()).toBe(false);
  });

  it("grows the note 100 ms after the last change and never shrinks it", () => {
    vi.useFakeTimers();
    try {
      load(note({ content: "", height: 60 }));
      render(<NoteEditor canvas={() => null} />);
      act(() => startNoteEditing(el("n") as never, "end"));
      const area = screen.getByTestId("note-editor");
      fireEvent.change(area, { target: { value: "line\n".repeat(10) } });
      act(() => void vi.advanceTimersByTime(50));
      expect(el("n")!.height).toBe(60);
      act(() => void vi.advanceTimersByTime(60));
      const grown = el("n")!.height;
      expect(grown).toBeGreaterThan(150);
      fireEvent.change(area, { target: { value: "x" } });
      act(() => void vi.advanceTimersByTime(200));
      expect(el("n")!.height).toBe(grown);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("the to-do overlay", () => {
  const fields = () => screen.getAllByRole("textbox") as HTMLTextAreaElement[];
  it("Enter in the last of three items adds and focuses a fourth; Backspace there removes it and focuses the third", () => {
    load(todo([item("a", "one"), item("b", "two"), item("c", "three")], { height: 120 }));
    render(<TodoEditor canvas={() => null} />);
    act(() => editor.startTodoEditing(el("t") as TodoElement));
    expect(fields()[0].getAttribute("aria-label")).toBe("Todo item 1");
    // An item's field takes what a save keeps, no more.
    expect(fields().map((f) => f.maxLength)).toEqual([1000, 1000, 1000]);
    act(() => fields()[2].focus());
    fields()[2].setSelectionRange(5, 5);
    fireEvent.keyDown(fields()[2], { key: "Enter" });
    expect(fields()).toHaveLength(4);
    expect(document.activeElement).toBe(fields()[3]);
    expect((el("t") as TodoElement).items).toHaveLength(4);
    expect((el("t") as TodoElement).items[3].id).toMatch(/^item-/);
    fireEvent.keyDown(fields()[3], { key: "Backspace" });
    expect(fields()).toHaveLength(3);
    expect(document.activeElement).toBe(fields()[2]);
    fireEvent.change(fields()[0], { target: { value: "changed" } });
    expect((el("t") as TodoElement).items[0].text).toBe("one");
    fireEvent.keyDown(fields()[0], { key: "Escape" });
    expect((el("t") as TodoElement).items[0].text).toBe("changed");
  });

  it("Escape in an untouched new list deletes it; a titled empty list stays", () => {
    load(todo([item("a")]), todo([item("b")], { id: "titled", title: "Plan" }));
    render(<TodoEditor canvas={() => null} />);
    act(() => editor.startTodoEditing(el("t") as TodoElement));
    fireEvent.keyDown(fields()[0], { key: "Escape" });
    expect(el("t")).toBeUndefined();
    act(() => editor.startTodoEditing(el("titled") as TodoElement));
    act(() => commitAll());
    expect(el("titled")).toBeDefined();
  });
});
