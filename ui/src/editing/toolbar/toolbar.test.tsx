// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { boardStore } from "../../board/boardStore";
import { createEditor, TOOLBAR_TOOL } from "../../board/editor";
import { EditorProvider } from "../../board/EditorProvider";
import { ElementToolbar, parseToolDetail, toolbarMounted } from "./ElementToolbar";
import { useCreationStore } from "../creation";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const note = { id: "n", type: "note", x: 0, y: 0, width: 10, height: 10, rotation: 0, zIndex: 1, title: "", content: "" };

afterEach(() => {
  cleanup();
  boardStore.getState().clearBoard();
});

describe("toolbar events", () => {
  it.each([
    ["not a record", "note", null],
    ["unknown tool", { toolId: "pen" }, null],
    ["position not finite", { toolId: "note", position: { x: 1, y: Number.NaN } }, null],
    ["position not a record", { toolId: "note", position: 5 }, null],
    ["tool only", { toolId: "swatch" }, { toolId: "swatch" }],
    ["tool at a point", { toolId: "note", position: { x: 1, y: 2 } }, { toolId: "note", position: { x: 1, y: 2 } }],
    ["export", { toolId: "export" }, { toolId: "export" }],
  ] as const)("%s", (_n, detail, expected) => {
    expect(parseToolDetail(detail)).toEqual(expected);
  });

  it("on a view-only board the tools are disabled and tool events do nothing, while export still opens", () => {
    useCreationStore(boardStore);
    boardStore.getState().loadBoard({ board, elements: [note] });
    boardStore.getState().setSharedBoardAccess({ accessLevel: "view", ownerEmail: "o@example.com" });
    const exportDialog = vi.fn();
    const editor = createEditor(boardStore);
    const restore = editor.register({ openExportDialog: exportDialog });
    render(<EditorProvider editor={editor}><ElementToolbar /></EditorProvider>);
    expect(toolbarMounted()).toBe(true);
    expect((screen.getByLabelText("Add Note (N)") as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByLabelText("Export board") as HTMLButtonElement).disabled).toBe(false);
    act(() => {
      document.dispatchEvent(new CustomEvent(TOOLBAR_TOOL, { detail: { toolId: "note", position: { x: 5, y: 5 } } }));
      document.dispatchEvent(new CustomEvent(TOOLBAR_TOOL, { detail: { toolId: "export" } }));
    });
    expect(boardStore.getState().elements).toHaveLength(1);
    expect(exportDialog).toHaveBeenCalledTimes(1);
    act(() => boardStore.getState().setSharedBoardAccess(null));
    act(() => {
      document.dispatchEvent(new CustomEvent(TOOLBAR_TOOL, { detail: { toolId: "note", position: { x: 5, y: 6 } } }));
    });
    expect(boardStore.getState().elements.map((e) => [e.x, e.y])).toEqual([[0, 0], [5, 6]]);
    restore();
    cleanup();
    expect(toolbarMounted()).toBe(false);
  });
});
