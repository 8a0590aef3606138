// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { boardStore } from "../../board/boardStore";
import { useCreationStore } from "../creation";
import type { ConnectorElement } from "../../board/schema";
import { ConnectorTool } from "./tool";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const note = { id: "n", type: "note", x: 100, y: 100, width: 200, height: 100, rotation: 0, zIndex: 4, title: "", content: "" };
const connectors = () => boardStore.getState().elements.filter((e): e is ConnectorElement => e.type === "connector");
useCreationStore(boardStore);
afterEach(() => boardStore.getState().clearBoard());

describe("connector drawing", () => {
  it("two clicks on empty board make two free ends; a click near an anchor attaches; the mode is default after", () => {
    boardStore.getState().loadBoard({ board, elements: [note] });
    const tool = new ConnectorTool(boardStore);
    const stop = tool.watchMode();
    boardStore.getState().setCanvasMode("connector-drawing");
    tool.click({ x: -50, y: -50 }, 1);
    tool.click({ x: 0, y: -60 }, 1);
    expect(connectors()[0]).toMatchObject({ startEndpoint: { kind: "free", x: -50, y: -50 }, endEndpoint: { kind: "free", x: 0, y: -60 }, zIndex: 5, x: -54, y: -64 });
    expect(boardStore.getState().canvasMode).toBe("default");

    // The right edge's middle anchor lies at (300, 150); 15 units off at zoom 1 attaches, at zoom 0.5 too (limit 40).
    boardStore.getState().setCanvasMode("connector-drawing");
    tool.click({ x: 0, y: 0 }, 1);
    tool.click({ x: 315, y: 150 }, 1);
    expect(connectors()[1].endEndpoint).toMatchObject({ kind: "attached", elementId: "n" });
    // Leaving the mode drops a started line.
    boardStore.getState().setCanvasMode("connector-drawing");
    tool.click({ x: 0, y: 0 }, 1);
    boardStore.getState().setCanvasMode("default");
    expect(tool.isDrawing()).toBe(false);
    stop();
  });

  it.each([
    ["by drag", (tool: ConnectorTool) => {
      tool.click({ x: 150, y: 130 }, 1);
      tool.preview({ x: 500, y: 160 }, 1);
      return tool.releaseDrawing({ x: 520, y: 160 }, 1);
    }],
    ["by click and click", (tool: ConnectorTool) => {
      tool.click({ x: 150, y: 130 }, 1);
      // The first click's own release (a pixel away) leaves the line waiting.
      expect(tool.releaseDrawing({ x: 151, y: 130 }, 1)).toBeNull();
      return tool.click({ x: 520, y: 160 }, 1);
    }],
  ] as const)("a line drawn %s from one element's body to another's attaches both ends to their nearest anchors", (_how, draw) => {
    const other = { ...note, id: "o", x: 450, y: 100, zIndex: 1 };
    boardStore.getState().loadBoard({ board, elements: [note, other] });
    const tool = new ConnectorTool(boardStore);
    const stop = tool.watchMode();
    boardStore.getState().setCanvasMode("connector-drawing");
    expect(draw(tool)).not.toBeNull();
    const c = connectors()[0];
    expect([c.startEndpoint, c.endEndpoint]).toEqual([
      { kind: "attached", elementId: "n", anchor: expect.any(String) },
      { kind: "attached", elementId: "o", anchor: expect.any(String) },
    ]);
    expect(boardStore.getState().canvasMode).toBe("default");
    stop();
  });

  it("dragging an end handle onto an anchor re-attaches it; into empty space frees it", () => {
    const c = { id: "c", type: "connector", x: 0, y: 0, width: 1, height: 1, rotation: 0, zIndex: 1, startEndpoint: { kind: "free", x: 0, y: 0 }, endEndpoint: { kind: "free", x: 50, y: 0 } };
    boardStore.getState().loadBoard({ board, elements: [note, c] });
    boardStore.getState().selectElements(["c"]);
    const tool = new ConnectorTool(boardStore);
    expect(tool.press({ x: 53, y: 2 }, 1)).toBe(true);
    tool.dragTo({ x: 302, y: 148 }, 1);
    tool.release(1);
    expect(connectors()[0].endEndpoint).toMatchObject({ kind: "attached", elementId: "n" });
    expect(connectors()[0].width).toBeGreaterThan(300);
    expect(tool.press({ x: 300, y: 150 }, 1)).toBe(true);
    tool.dragTo({ x: -200, y: -200 }, 1);
    tool.release(1);
    expect(connectors()[0].endEndpoint).toEqual({ kind: "free", x: -200, y: -200 });
    expect(tool.press({ x: 100, y: 100 }, 1)).toBe(false);
  });
});
