// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { createBoardStore } from "../../board/boardStore";
import { imagesLoadingKey } from "./useBoardImages";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const image = (id: string, x: number) => ({
  id,
  type: "image",
  x,
  y: 0,
  width: 100,
  height: 80,
  rotation: 0,
  zIndex: 1,
  src: `${id}.png`,
  originalWidth: 100,
  originalHeight: 80,
});
const note = (id: string, x: number) => ({ id, type: "note", x, y: 0, width: 100, height: 80, rotation: 0, zIndex: 1, title: "", content: "" });
const viewport = { zoom: 1, panX: 0, panY: 0, canvasWidth: 800, canvasHeight: 600 };

describe("the image loading's key of the board", () => {
  it.each<[string, Record<string, Record<string, unknown>>, boolean]>([
    ["notes moved", { n1: { x: 50 }, n2: { x: -90 } }, true],
    ["a picture moved within the view", { a: { x: -150 } }, true],
    ["a picture moved out of the view", { a: { x: 5000 } }, false],
    ["a picture's source changed", { b: { src: "other.png" } }, false],
    ["a picture resized", { b: { width: 120 } }, false],
  ])("%s: the same key (no new pass) or a new one", (_, patch, same) => {
    const store = createBoardStore();
    store.getState().loadBoard({ board, elements: [image("a", -200), note("n1", 0), image("b", 200), note("n2", -100), image("far", 3000)] });
    // The picture no change touches, watched: a key worked out again reads it, a kept one does not.
    let reads = 0;
    const list = store.getState().elements;
    list[4] = new Proxy(list[4], { get: (t, k) => (reads++, Reflect.get(t, k)) });
    const before = imagesLoadingKey({ elements: list, viewport });
    expect(before).toContain("a.png");
    store.getState().updateElements(patch);
    reads = 0;
    const after = imagesLoadingKey({ elements: store.getState().elements, viewport });
    expect(after === before).toBe(same);
    expect(reads === 0).toBe(same);
    // What the key of the same records is when worked out over the whole list.
    expect(imagesLoadingKey({ elements: [...store.getState().elements], viewport })).toBe(after);
  });
});
