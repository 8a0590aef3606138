// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BoardElement } from "../../board/schema";
import { watchCanvasGestures, WHEEL_GESTURE_MS } from "./gesture";
import { countOverlappingImages } from "./tips";

const image = (id: string, x: number, y: number, w = 100, h = 100, rotation = 0) =>
  ({ id, type: "image", x, y, width: w, height: h, rotation, zIndex: 1, src: "a.png" }) as unknown as BoardElement;
const note = (id: string, x: number, y: number) => ({ id, type: "note", x, y, width: 100, height: 100, rotation: 0, zIndex: 1, content: "" }) as unknown as BoardElement;

describe("overlapping images for the tidy tip", () => {
  it.each<[string, BoardElement[], number]>([
    ["a pile of three", [image("a", 0, 0), image("b", 50, 50), image("c", 90, 90)], 3],
    ["edges that only touch do not overlap", [image("a", 0, 0), image("b", 100, 0), image("c", 200, 0)], 0],
    ["a wide image overlapping one far to its right by left edge", [image("wide", 0, 0, 1000, 10), image("far", 900, 5), image("apart", 5000, 0)], 2],
    ["notes over images are not counted", [image("a", 0, 0), note("n", 10, 10), note("m", 20, 20)], 0],
    // 45° turns a 100-wide square into one 141 wide, which reaches the next image 110 away.
    ["rotated bounds", [image("r", 0, 0, 100, 100, 45), image("s", 110, 0)], 2],
    ["the count stops at three", Array.from({ length: 50 }, (_, i) => image(`i${i}`, i, i)), 3],
  ])("%s", (_, elements, count) => {
    expect(countOverlappingImages(elements)).toBe(count);
  });
});

describe("canvas gestures for the tips", () => {
  let canvas: HTMLElement;
  let outside: HTMLElement;
  let calls: string[];
  let stop: () => void;
  const pointer = (type: string, target: EventTarget, x = 0, y = 0, pointerType = "mouse", pointerId = 1) => {
    const e = new MouseEvent(type, { bubbles: true, clientX: x, clientY: y });
    Object.defineProperties(e, { pointerId: { value: pointerId }, pointerType: { value: pointerType } });
    target.dispatchEvent(e);
  };
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div data-testid="canvas-slot"><canvas></canvas></div><button>outside</button>';
    canvas = document.querySelector("canvas")!;
    outside = document.querySelector("button")!;
    calls = [];
    stop = watchCanvasGestures(window, (t) => !!(t as Element | null)?.closest?.('[data-testid="canvas-slot"]'), {
      onScroll: () => calls.push("scroll"),
      onDrag: () => calls.push("drag"),
      onGestureChange: (a) => calls.push(a ? "start" : "end"),
    });
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  it("a press on the canvas is a gesture until release, and a drag once it has moved 8 px", () => {
    pointer("pointerdown", canvas, 10, 10);
    pointer("pointermove", canvas, 15, 15); // 7.07 px
    pointer("pointermove", canvas, 16, 16);
    pointer("pointermove", canvas, 60, 60);
    pointer("pointerup", canvas, 60, 60);
    expect(calls).toEqual(["start", "drag", "end"]);
  });

  it("a press elsewhere is nothing; a window blur ends a press", () => {
    pointer("pointerdown", outside, 0, 0);
    pointer("pointermove", outside, 100, 100);
    pointer("pointerup", outside);
    expect(calls).toEqual([]);
    pointer("pointerdown", canvas);
    window.dispatchEvent(new Event("blur"));
    expect(calls).toEqual(["start", "end"]);
  });

  it("a wheel step scrolls and holds the gesture for a while after the last step; a second finger scrolls", () => {
    canvas.dispatchEvent(new WheelEvent("wheel", { bubbles: true }));
    vi.advanceTimersByTime(WHEEL_GESTURE_MS - 50);
    canvas.dispatchEvent(new WheelEvent("wheel", { bubbles: true }));
    vi.advanceTimersByTime(WHEEL_GESTURE_MS - 50);
    expect(calls).toEqual(["scroll", "start", "scroll"]);
    vi.advanceTimersByTime(60);
    expect(calls).toEqual(["scroll", "start", "scroll", "end"]);
    calls.length = 0;
    pointer("pointerdown", canvas, 0, 0, "touch", 1);
    pointer("pointerdown", canvas, 50, 0, "touch", 2);
    expect(calls).toEqual(["start", "scroll"]);
  });
});
