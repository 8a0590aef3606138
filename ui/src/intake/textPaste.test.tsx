// @vitest-environment jsdom
// The board page's paste handler and the editor's text elements, mounted together as on the page.
import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { boardStore } from "../board/boardStore";
import { createEditor } from "../board/editor";
import { EditorProvider } from "../board/EditorProvider";
import { installClipboard } from "../editing/clipboard/install";
import { installFakeBridge, type FakeBridge } from "../platform/testing/fakeBridge";
import { BoardIntake } from "./BoardIntake";

const board = { id: "b1", name: "Board", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };

// As in the browser, the event's data reads empty once its dispatch is over.
function pasteText(text: string, target: EventTarget = document.body) {
  const event = new Event("paste", { bubbles: true, cancelable: true });
  let dispatching = true;
  Object.defineProperty(event, "clipboardData", { value: { items: [], getData: (k: string) => (dispatching && k === "text/plain" ? text : "") } });
  target.dispatchEvent(event);
  dispatching = false;
  return event;
}

describe("pasted text on the board page", () => {
  let fake: FakeBridge;
  let uninstall: () => void;
  beforeEach(async () => {
    fake = installFakeBridge();
    // An empty system clipboard image: text is what the paste carries.
    fake.handle("plugin:clipboard-manager|read_image", () => new ArrayBuffer(0));
    fake.handle("plugin:event|listen", () => 1);
    fake.handle("plugin:event|unlisten", () => null);
    boardStore.getState().loadBoard({ board, elements: [] });
    const editor = createEditor(boardStore);
    await act(async () => void render(<EditorProvider editor={editor}><BoardIntake /></EditorProvider>));
    uninstall = installClipboard(editor, { panning: false, middlePanAt: 0 });
  });
  afterEach(() => {
    uninstall();
    cleanup();
  });

  it.each<[string, string, Record<string, unknown>]>([
    ["a note", "  hello board  ", { type: "note", content: "hello board" }],
    ["a link", "https://example.com/a", { type: "link", url: "https://example.com/a" }],
    ["a swatch", "#3366ff", { type: "swatch" }],
    ["a to-do list", "- [ ] one\n- [x] two", { type: "todo" }],
  ])("becomes %s at the view's centre", async (_, text, fields) => {
    act(() => void pasteText(text));
    await waitFor(() => expect(boardStore.getState().elements).toHaveLength(1));
    const { panX, panY } = boardStore.getState().viewport;
    expect(boardStore.getState().elements[0]).toMatchObject({ ...fields, x: panX, y: panY });
  });

  it("text aimed at a field, and text once the editor has gone, make nothing", async () => {
    const field = document.body.appendChild(document.createElement("textarea"));
    expect(pasteText("typed", field).defaultPrevented).toBe(false);
    uninstall();
    uninstall = () => {};
    await act(async () => void pasteText("after"));
    await new Promise((r) => setTimeout(r, 10));
    expect(boardStore.getState().elements).toHaveLength(0);
  });
});
