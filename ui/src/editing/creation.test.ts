// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBoardStore } from "../board/boardStore";
import { addChosenImages, createColumn, createNote, getCreationPosition, runTool, useCreationStore } from "./creation";
import { createEditor } from "../board/editor";
import { BOARD_LIMITS, BoardFullError } from "../board/limits";
import { ToastService } from "../platform/toasts";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
let store = createBoardStore();
let editor = createEditor(store);
beforeEach(() => {
  store = createBoardStore();
  editor = createEditor(store);
  store.getState().loadBoard({ board, elements: [] });
  useCreationStore(store);
});
afterEach(() => vi.restoreAllMocks());

const at = (x: number, y: number) => store.getState().setMousePosition(x, y, true);
const positions = () => store.getState().elements.map((e) => [e.x, e.y]);

describe("creation cascade", () => {
  it("steps 30 units from a resting pointer and stops at +300", () => {
    at(100, 100);
    for (let i = 0; i < 12; i++) runTool(editor, "note");
    const p = positions();
    expect(p.slice(0, 3)).toEqual([
      [100, 100],
      [130, 130],
      [160, 160],
    ]);
    expect(p[10]).toEqual([400, 400]);
    expect(p[11]).toEqual([400, 400]);
    expect(store.getState().elements.map((e) => e.zIndex)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
  });

  it("a 40-unit move continues the cascade, a 60-unit move starts a new one", () => {
    at(100, 100);
    getCreationPosition();
    at(140, 100);
    expect(getCreationPosition()).toEqual({ x: 130, y: 130 });
    at(200, 100);
    expect(getCreationPosition()).toEqual({ x: 200, y: 100 });
  });

  it("cascades from the view centre while the pointer is outside the canvas", () => {
    store.getState().setPan(500, -20);
    store.getState().setMousePosition(0, 0, false);
    expect(getCreationPosition()).toEqual({ x: 500, y: -20 });
  });

  it("fills the defaults of each kind and refuses a column at a non-finite point", () => {
    createNote(Number.NaN, 5);
    const n = store.getState().elements[0];
    expect(n).toMatchObject({ type: "note", x: 0, y: 5, width: 300, height: 48, content: "Double-click to edit", rotation: 0, zIndex: 1 });
    expect(n.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(() => createColumn(Number.POSITIVE_INFINITY, 0)).toThrow();
  });

  it.each([
    ["note", "startNoteEditing"],
    ["todo", "startTodoEditing"],
    ["column", "startColumnTitleEditing"],
    ["link", "openLinkDialog"],
  ] as const)("the %s tool opens the new element for typing (%s)", (tool, slot) => {
    const opened = vi.fn();
    editor.register({ [slot]: opened });
    runTool(editor, tool, { x: 10, y: 20 });
    const made = store.getState().elements;
    expect(made).toHaveLength(1);
    expect(opened).toHaveBeenCalledWith(expect.objectContaining({ id: made[0].id, type: tool }));
  });

  it("stops at the element cap with a toast", () => {
    const warn = vi.spyOn(ToastService, "warning").mockImplementation(() => "");
    const many = Array.from({ length: BOARD_LIMITS.maxElementsPerBoard }, (_, i) => ({
      id: `s${i}`,
      type: "swatch",
      x: 0,
      y: 0,
      width: 10,
      height: 10,
      rotation: 0,
      zIndex: 1,
      color: "#000000",
    }));
    store.getState().loadBoard({ board, elements: many });
    expect(() => runTool(editor, "note")).toThrow(BoardFullError);
    expect(store.getState().elements).toHaveLength(BOARD_LIMITS.maxElementsPerBoard);
    expect(warn).toHaveBeenCalled();
  });
});

describe("choosing image files", () => {
  it("uploads the pictures and reports the skipped extensions", async () => {
    const uploaded: string[] = [];
    let report: unknown[] = [];
    const restore = editor.register({
      uploadImageAt: async (f) => {
        uploaded.push(f.name);
        return null;
      },
      finishUploadBatch: (_b, skipped, ext) => {
        report = [skipped, ext];
      },
    });
    await addChosenImages(editor, [new File(["x"], "a.HEIC"), new File(["x"], "b.png")], true);
    restore();
    expect(uploaded).toEqual(["b.png"]);
    expect(report).toEqual([1, [".heic"]]);
  });

  it("adds nothing on a view-only board", async () => {
    const warn = vi.spyOn(ToastService, "warning").mockImplementation(() => "");
    const upload = vi.fn(async () => null);
    const restore = editor.register({ uploadImageAt: upload });
    await addChosenImages(editor, [new File(["x"], "b.png")], false);
    restore();
    expect(upload).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith("View-Only Board", expect.stringContaining("view-only access"));
  });
});
