import { describe, expect, it } from "vitest";
import { fitToContent } from "../../board/viewport";
import { applyChange, MAX_PAN, type View } from "./viewport";
import { wheelToChange, type WheelInput } from "./wheel";
import { TouchPinch } from "./pinch";
import { ViewportBuffer, type FrameClock } from "./ViewportBuffer";

const rect = { left: 0, top: 0, width: 800, height: 600 };
const wheel = (w: Partial<WheelInput>): WheelInput => ({ deltaX: 0, deltaY: 0, deltaMode: 0, ctrlKey: false, clientX: 400, clientY: 300, ...w });

describe("wheel to view change", () => {
  it.each([
    { name: "3 lines down pans 48 px", e: wheel({ deltaY: 3, deltaMode: 1 }), mode: "pan", want: { dx: 0, dy: -48, scale: 1 } },
    { name: "a page is 400 px", e: wheel({ deltaX: 1, deltaMode: 2 }), mode: "pan", want: { dx: -400, dy: 0, scale: 1 } },
    { name: "Ctrl deltaY 100 scales like 20", e: wheel({ deltaY: 100, ctrlKey: true }), mode: "pan", want: { dx: 0, dy: 0, scale: Math.exp(-0.2) } },
    { name: "Ctrl deltaY -20", e: wheel({ deltaY: -20, ctrlKey: true }), mode: "pan", want: { dx: 0, dy: 0, scale: Math.exp(0.2) } },
    { name: "zoom mode down", e: wheel({ deltaY: 5 }), mode: "zoom", want: { dx: 0, dy: 0, scale: 0.9 } },
    { name: "zoom mode up", e: wheel({ deltaY: -5 }), mode: "zoom", want: { dx: 0, dy: 0, scale: 1.1 } },
    { name: "zoom mode horizontal only is dropped", e: wheel({ deltaX: 30 }), mode: "zoom", want: null },
    { name: "Ctrl without vertical delta is dropped", e: wheel({ deltaX: 30, ctrlKey: true }), mode: "pan", want: null },
    { name: "no movement is dropped", e: wheel({}), mode: "pan", want: null },
    { name: "a non-finite delta is dropped", e: wheel({ deltaY: NaN }), mode: "pan", want: null },
    { name: "an unknown mode reads as pan", e: wheel({ deltaY: 10 }), mode: "sideways", want: { dx: 0, dy: -10, scale: 1 } },
  ])("$name", ({ e, mode, want }) => {
    const got = wheelToChange(e, mode);
    if (want === null) expect(got).toBeNull();
    else {
      expect(got).toMatchObject({ dx: want.dx, dy: want.dy });
      expect(got!.scale).toBeCloseTo(want.scale, 12);
      expect(Object.is(got!.dx, -0) || Object.is(got!.dy, -0)).toBe(false);
    }
  });
});

describe("applying a change", () => {
  const at = (v: Partial<View>): View => ({ zoom: 1, panX: 0, panY: 0, ...v });
  it.each([
    { name: "at zoom 5 a zoom-in is refused", view: at({ zoom: 5 }), change: { dx: 0, dy: 0, scale: 1.2 }, want: null },
    { name: "at zoom 5 a pan still works", view: at({ zoom: 5 }), change: { dx: 50, dy: 0, scale: 1 }, want: at({ zoom: 5, panX: -10 }) },
    { name: "a pan past the limit stops at 100,000", view: at({ panX: -99_999.5 }), change: { dx: 10, dy: 0, scale: 1 }, want: at({ panX: -MAX_PAN }) },
    { name: "further pan at the limit is refused", view: at({ panX: -MAX_PAN }), change: { dx: 10, dy: 0, scale: 1 }, want: null },
    {
      name: "zoom keeps the point under the focus",
      view: at({}),
      change: { dx: 0, dy: 0, scale: 2, clientX: 600, clientY: 300 },
      want: at({ zoom: 2, panX: 100 }),
    },
    { name: "zoom clamps at 0.1", view: at({ zoom: 0.11 }), change: { dx: 0, dy: 0, scale: 0.5 }, want: at({ zoom: 0.1 }) },
    { name: "a zero scale is refused", view: at({}), change: { dx: 0, dy: 0, scale: 0 }, want: null },
    { name: "a non-finite pan is refused", view: at({}), change: { dx: Infinity, dy: 0, scale: 1 }, want: null },
  ])("$name", ({ view, change, want }) => {
    const got = applyChange(view, { clientX: 400, clientY: 300, ...change }, rect);
    if (want === null) expect(got).toBeNull();
    else {
      expect(got!.zoom).toBeCloseTo(want.zoom, 12);
      expect(got!.panX).toBeCloseTo(want.panX, 9);
      expect(got!.panY).toBeCloseTo(want.panY, 9);
    }
  });

  it("fit of one 400 x 300 element in 800 x 600 is zoom 1 centred on it; an empty board has none", () => {
    expect(fitToContent([{ x: 100, y: 50, width: 400, height: 300 }], { canvasWidth: 800, canvasHeight: 600 })).toEqual({ zoom: 1, panX: 300, panY: 200 });
    expect(fitToContent([], { canvasWidth: 800, canvasHeight: 600 })).toBeNull();
  });
});

describe("touch pinch", () => {
  it("fingers 3 px apart do not pinch until they are 4 px apart", () => {
    const p = new TouchPinch();
    expect(p.down(1, 100, 100, true)).toBe(false);
    expect(p.down(2, 103, 100, true)).toBe(false);
    expect(p.move(2, 103.9, 100)).toEqual({ started: false, change: null });
    expect(p.active).toBe(false);
    expect(p.move(2, 104, 100).started).toBe(true);
    expect(p.active).toBe(true);
  });

  it("small distance changes add up until they pass 3 %, and a mouse never pinches", () => {
    const p = new TouchPinch();
    p.down(1, 0, 0, true);
    p.down(2, 100, 0, true);
    expect(p.move(2, 102, 0).change!.scale).toBe(1);
    const c = p.move(2, 104, 0).change!;
    expect(c.scale).toBeCloseTo(Math.pow(1.04, 0.6), 12);
    expect(c.dx).toBeCloseTo(1, 12);
    p.up(2);
    expect(p.active).toBe(false);
    const m = new TouchPinch();
    m.down(1, 0, 0, true);
    expect(m.down(2, 100, 0, false)).toBe(false);
  });
});

describe("viewport buffer", () => {
  it("a hundred changes in one frame give one setZoom and one setPan; a store move resets it", () => {
    const frames: (() => void)[] = [];
    const clock: FrameClock = { request: (cb) => frames.push(cb), cancel: (h) => (frames[h - 1] = () => {}) };
    const calls: string[] = [];
    const sink = { setZoom: (z: number) => calls.push(`zoom ${z}`), setPan: (x: number, y: number) => calls.push(`pan ${x} ${y}`) };
    const b = new ViewportBuffer({ zoom: 1, panX: 0, panY: 0 }, () => sink, clock);
    for (let i = 1; i <= 100; i++) b.hand({ zoom: 1 + i / 100, panX: i, panY: 0 });
    expect(frames).toHaveLength(1);
    expect(b.drawn).toEqual({ zoom: 2, panX: 100, panY: 0 });
    frames[0]();
    expect(calls).toEqual(["zoom 2", "pan 100 0"]);
    expect(b.storeChanged({ zoom: 2, panX: 100, panY: 0 })).toBe(false);
    b.hand({ zoom: 2, panX: 5, panY: 5 });
    expect(b.storeChanged({ zoom: 1, panX: 0, panY: 0 })).toBe(true);
    frames[1]();
    expect(calls).toHaveLength(2);
    expect(b.drawn).toEqual({ zoom: 1, panX: 0, panY: 0 });
  });

  it("a store watched directly sees the commit's half view between setZoom and setPan, and it is not taken for someone else's", () => {
    const frames: (() => void)[] = [];
    const clock: FrameClock = { request: (cb) => frames.push(cb), cancel: () => {} };
    const store = { zoom: 1, panX: 0, panY: 0 };
    const seen: boolean[] = [];
    let b: ViewportBuffer | null = null;
    const sink = {
      setZoom: (z: number) => ((store.zoom = z), seen.push(b!.storeChanged({ ...store }))),
      setPan: (x: number, y: number) => ((store.panX = x), (store.panY = y), seen.push(b!.storeChanged({ ...store }))),
    };
    b = new ViewportBuffer({ zoom: 1, panX: 0, panY: 0 }, () => sink, clock);
    b.hand({ zoom: 2, panX: 30, panY: 40 });
    frames[0]();
    expect(seen).toEqual([false, false]);
    expect(b.drawn).toEqual({ zoom: 2, panX: 30, panY: 40 });
    expect(b.storeChanged({ zoom: 2, panX: 30, panY: 40 })).toBe(false);
  });
});
