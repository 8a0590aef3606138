import fc from "fast-check";
import { describe, expect, it, vi } from "vitest";
import type { BoardElement } from "../board/schema";
import { FrameScheduler, KeptThroughEdits, WATCH_FRAMES, clampRatio } from "./frameLoop";
import { backgroundOf, drawFrame, drawList, type FrameInput } from "./paint";
import { overlapSet } from "./spatialGrid";
import { tilePlan } from "./grid";
import { isVisible, viewRect } from "./culling";
import { ShadowSpriteCache, spriteGeometry, spriteShape } from "./shadows";
import { ElementSpriteCache } from "./elementSprites";
import { elementAt, hitOrder } from "./picking";

const el = (id: string, extra: Record<string, unknown> = {}) =>
  ({ id, type: "note", x: 0, y: 0, width: 100, height: 100, rotation: 0, zIndex: 0, title: "", content: "", ...extra }) as BoardElement;

describe("frame loop", () => {
  it("five requests while one is pending give one frame; a request during a frame gives exactly one more", () => {
    const queue: (() => void)[] = [];
    let inFrame = 0;
    const s = new FrameScheduler(
      () => {
        if (inFrame++ === 0) for (let i = 0; i < 3; i++) s.request();
      },
      { request: (cb) => queue.push(cb), cancel: () => {} },
    );
    for (let i = 0; i < 5; i++) s.request();
    expect(queue).toHaveLength(1);
    queue.shift()!();
    expect(queue).toHaveLength(1);
    queue.shift()!();
    expect(s.frames).toBe(2);
    // Then it only watches the frames for a while: none of them draws, and the watch ends.
    let watched = 0;
    while (queue.length > 0 && watched < 1000) {
      queue.shift()!();
      watched++;
    }
    expect(watched).toBe(WATCH_FRAMES);
    expect(s.frames).toBe(2);
  });

  // A page stand-in: animation-frame callbacks, microtasks and tasks run when the test says.
  const page = () => {
    const frames: (() => void)[] = [];
    const micro: (() => void)[] = [];
    const tasks: (() => void)[] = [];
    const drain = (q: (() => void)[]) => {
      while (q.length > 0) q.shift()!();
    };
    return {
      clock: { request: (cb: () => void) => frames.push(cb), cancel: () => {} },
      turns: { microtask: (cb: () => void) => micro.push(cb), task: (cb: () => void) => tasks.push(cb) },
      frames,
      // One frame: its callbacks (each followed by the microtasks), then the tasks after it.
      frame(during: (() => void)[] = []) {
        const callbacks = frames.splice(0).concat(during);
        for (const cb of callbacks) {
          cb();
          drain(micro);
        }
        drain(tasks);
      },
      task(cb: () => void) {
        cb();
        drain(micro);
      },
    };
  };

  it.each([
    // [when the change is made, draws in the frame it was made, draws in the next]
    ["in an input handler, between frames", "task", 0, 1],
    ["in an animation-frame callback after the canvas's own", "after", 1, 0],
    ["in an animation-frame callback before the canvas's own", "before", 1, 0],
  ] as const)("a change made %s is drawn once, as early as the frame allows", (_name, when, sameFrame, nextFrame) => {
    const pg = page();
    let draws = 0;
    const s = new FrameScheduler(() => draws++, pg.clock, pg.turns);
    // A first change and its frame: the scheduler is watching the frames from then on.
    s.request();
    pg.frame();
    expect(draws).toBe(1);
    pg.frame();
    draws = 0;
    const change = () => {
      s.request();
      s.request();
    };
    if (when === "task") {
      pg.task(change);
      pg.frame();
      expect(draws).toBe(nextFrame);
    } else {
      const callbacks = pg.frames.splice(0);
      const order = when === "after" ? [...callbacks, change] : [change, ...callbacks];
      pg.frame(order);
      expect(draws).toBe(sameFrame);
      pg.frame();
      expect(draws).toBe(sameFrame + nextFrame);
    }
    // Nothing more is drawn for it.
    for (let i = 0; i < 3; i++) pg.frame();
    expect(draws).toBe(1);
  });

  it("two changes in one frame after its draw: one draw in that frame, one in the next", () => {
    const pg = page();
    let draws = 0;
    const s = new FrameScheduler(() => draws++, pg.clock, pg.turns);
    s.request();
    pg.frame();
    draws = 0;
    pg.frame([...pg.frames.splice(0), () => s.request(), () => s.request()]);
    expect(draws).toBe(1);
    pg.frame();
    expect(draws).toBe(2);
    pg.frame();
    expect(draws).toBe(2);
  });

  it("a change while idle, not watching, waits for the next frame; a cancel drops a change not yet drawn", () => {
    const pg = page();
    let draws = 0;
    const s = new FrameScheduler(() => draws++, pg.clock, pg.turns);
    s.request();
    pg.frame();
    for (let i = 0; i < WATCH_FRAMES + 2; i++) pg.frame();
    expect(pg.frames).toHaveLength(0);
    draws = 0;
    pg.frame([() => s.request()]);
    expect(draws).toBe(0);
    pg.frame();
    expect(draws).toBe(1);
    pg.frame([...pg.frames.splice(0), () => (s.request(), s.cancel())]);
    pg.frame();
    expect(draws).toBe(1);
  });

  it("a value kept through edits: a burst keeps the first list's, the rest works out the last", () => {
    vi.useFakeTimers();
    try {
      let now = 0;
      const made: string[] = [];
      let rests = 0;
      const kept = new KeptThroughEdits(
        (list: string) => (made.push(list), list.toUpperCase()),
        () => rests++,
        () => now,
      );
      expect(kept.get("a")).toBe("A");
      expect(kept.get("a")).toBe("A");
      // A burst of new lists 40 ms apart: the first is worked out, the others keep it.
      for (const [i, l] of ["b", "c", "d"].entries()) {
        now = 40 * (i + 1);
        vi.advanceTimersByTime(40);
        expect(kept.get(l)).toBe("B");
      }
      expect(rests).toBe(0);
      now = 120 + 150;
      vi.advanceTimersByTime(150);
      expect(rests).toBe(1);
      expect(kept.get("d")).toBe("D");
      expect(made).toEqual(["a", "b", "d"]);
      // Reads of an unchanged list open no window: a list after a long rest is worked out at once.
      now += 1000;
      vi.advanceTimersByTime(1000);
      expect(kept.get("e")).toBe("E");
      // Held (a press down), new lists keep the value, even after a rest; the first read let go works
      // out the list of that moment.
      now += 1000;
      vi.advanceTimersByTime(1000);
      expect(kept.get("f", true)).toBe("E");
      now += 200;
      vi.advanceTimersByTime(200);
      expect(kept.get("g", true)).toBe("E");
      now += 200;
      vi.advanceTimersByTime(200);
      expect(kept.get("g")).toBe("G");
      expect(made).toEqual(["a", "b", "d", "e", "g"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    [NaN, 1],
    [0, 1],
    [-2, 1],
    [0.5, 1],
    [1.5, 1.5],
    [3, 2],
    ["2", 1],
  ])("device ratio %s counts as %s", (v, want) => expect(clampRatio(v)).toBe(want));
});

describe("what a frame draws", () => {
  it.each([
    { name: "the board's colour for the theme wins", settings: { backgroundColor: { dark: "#101010" } }, theme: "dark", want: "#101010" },
    { name: "a colour set only for the other theme is ignored", settings: { backgroundColor: { light: "#eeeeee" } }, theme: "dark", want: "#121314" },
    { name: "both empty is transparent", settings: { backgroundColor: { dark: "" } }, theme: "dark", fallback: "", want: "" },
  ] as const)("$name", ({ settings, theme, want, ...rest }) => {
    expect(backgroundOf(settings, theme, "fallback" in rest ? rest.fallback : "#121314")).toBe(want);
  });

  it("only elements above an overlapping lower zIndex cast shadows; a selected note takes the context shadow", () => {
    const set = overlapSet([
      el("a", { zIndex: 1 }),
      el("b", { zIndex: 1, x: 50 }),
      el("c", { zIndex: 2, x: 500, y: 500 }),
      el("d", { zIndex: 3, x: 560, y: 560, rotation: 45 }),
    ]);
    expect([...set]).toEqual(["d"]);
    expect(spriteShape(el("a"), true)).toBeNull();
    expect(spriteShape(el("a"), false)).toEqual({ radius: 8, outset: 0.5 });
  });

  it("a dragged selection draws above the board, columns excepted", () => {
    const input = {
      elements: [el("a", { zIndex: 7 }), el("b", { zIndex: -3 }), el("c", { type: "column", zIndex: 1 })],
      selectedIds: new Set(["b", "c"]),
      selectionDragging: true,
    } as unknown as FrameInput;
    expect(drawList(input).map((e) => e.zIndex)).toEqual([7, 8, 1]);
  });

  it("culling: a zero-height view shows everything, and a connector to deleted elements is never culled", () => {
    const far = el("far", { x: 10_000 });
    const lost = {
      ...el("k"),
      type: "connector",
      startEndpoint: { kind: "attached", elementId: "x", anchor: "top-center" },
      endEndpoint: { kind: "attached", elementId: "y", anchor: "top-center" },
    } as BoardElement;
    const view = { zoom: 1, panX: 0, panY: 0 };
    expect(isVisible(far, viewRect(800, 0, view, 40), [])).toBe(true);
    expect(isVisible(far, viewRect(800, 600, view, 40), [])).toBe(false);
    expect(isVisible(lost, viewRect(800, 600, { ...view, panX: 50_000 }, 40), [lost])).toBe(true);
    // The margin is 40 / zoom: an element 30 px past the edge at zoom 2 is still drawn.
    expect(isVisible(el("edge", { x: 215, y: 0 }), viewRect(800, 600, { zoom: 2, panX: 0, panY: 0 }, 40), [])).toBe(true);
  });

  it("a grid tile is made only when a major cell is whole device pixels", () => {
    expect(tilePlan(20, 5, 1)).toEqual({ pixels: 100, lineWidth: 1 });
    expect(tilePlan(20, 5, 0.49)).toEqual({ pixels: 49, lineWidth: 1 });
    expect(tilePlan(17, 5, 0.33)).toBeNull();
    expect(tilePlan(20, 2.5, 1)).toBeNull();
  });

  it("sprite geometry rounds the blur to quarters and sizes the surface from it", () => {
    expect(spriteGeometry(8, 0.5, 1, 1)).toMatchObject({ blur: 8, corner: 9, offset: 2, spread: 13, side: 45, surface: 71, slice: 35 });
    expect(spriteGeometry(8, 0.5, 1 / 3, 1)!.blur).toBe(2.75);
    expect(spriteGeometry(8, 0.5, Infinity, 1)).toBeNull();
  });

  it("a connector drawn above an element wins inside it; one below is ignored", () => {
    const box = el("box", { zIndex: 1 });
    const line = (z: number) =>
      ({
        ...el("line", { zIndex: z }),
        type: "connector",
        startEndpoint: { kind: "free", x: 0, y: 50 },
        endEndpoint: { kind: "free", x: 100, y: 50 },
      }) as BoardElement;
    expect(elementAt(50, 52, 1, hitOrder([box, line(2)]), [box, line(2)])!.id).toBe("line");
    expect(elementAt(50, 52, 1, hitOrder([box, line(0)]), [box, line(0)])!.id).toBe("box");
    expect(elementAt(50, 80, 1, hitOrder([line(2)]), [line(2)])).toBeNull();
  });
});

describe("the frame's visible set", () => {
  // A light frame of 800 x 600 at ratio 1 without grid or background, the rest as the case says.
  const plainInput = (elements: BoardElement[], over: Partial<FrameInput> = {}) =>
    ({
      cssWidth: 800,
      cssHeight: 600,
      ratio: 1,
      view: { zoom: 1, panX: 0, panY: 0 },
      theme: "light",
      colors: {},
      background: "",
      grid: { visible: false, size: 20 },
      elements,
      selectedIds: new Set(),
      images: new Map(),
      palettes: { note: [], todo: [] },
      ...over,
    }) as unknown as FrameInput;

  // Swatches of distinct colours: each fillRect's fill style names the element drawn.
  function drawnOrder(input: FrameInput, withPlace = false): string[] {
    const order: string[] = [];
    const state: Record<string, unknown> = { fillStyle: "", globalAlpha: 1, font: "10px sans-serif" };
    const ctx = new Proxy(state, {
      get: (t, k) =>
        k in t
          ? t[k as string]
          : k === "fillRect"
            ? (x: number, y: number) => order.push(withPlace ? `${String(t.fillStyle)}@${x},${y}` : String(t.fillStyle))
            : k === "measureText"
              ? (s: string) => ({ width: s.length * 8 })
              : () => {},
      set: (t, k, v) => ((t[k as string] = v), true),
    }) as unknown as CanvasRenderingContext2D;
    drawFrame({ width: 0, height: 0 }, ctx, input);
    return order.filter((c) => c.startsWith("#e"));
  }

  it("is the same, in zIndex order, on a list's first draw and on the kept arrays of later ones", () => {
    fc.assert(
      fc.property(
        fc.array(
          fc.record({
            x: fc.integer({ min: -3000, max: 3000 }),
            y: fc.integer({ min: -3000, max: 3000 }),
            w: fc.integer({ min: 1, max: 900 }),
            z: fc.integer({ min: -3, max: 3 }),
            rot: fc.constantFrom(0, 30, 90),
            title: fc.boolean(),
          }),
          { maxLength: 40 },
        ),
        fc.record({ zoom: fc.constantFrom(0.1, 0.5, 1, 3), panX: fc.integer({ min: -2000, max: 2000 }), panY: fc.integer({ min: -2000, max: 2000 }) }),
        (specs, view) => {
          const elements = specs.map((s, i) =>
            el(`s${i}`, {
              type: "swatch",
              color: `#e${i.toString(16).padStart(5, "0")}`,
              x: s.x,
              y: s.y,
              width: s.w,
              height: s.w / 2,
              zIndex: s.z,
              rotation: s.rot,
              title: s.title ? "T" : undefined,
            }),
          );
          const input = plainInput(elements, { view });
          const rect = viewRect(800, 600, view, 40);
          const expected = elements
            .filter((e) => isVisible(e, rect, elements))
            .sort((a, b) => a.zIndex - b.zIndex)
            .map((e) => (e as { color: string }).color);
          expect(drawnOrder(input)).toEqual(expected);
          expect(drawnOrder(input)).toEqual(expected);
          expect(drawnOrder({ ...input, view: { ...view, panX: view.panX + 500 } })).toEqual(
            elements
              .filter((e) => isVisible(e, viewRect(800, 600, { ...view, panX: view.panX + 500 }, 40), elements))
              .sort((a, b) => a.zIndex - b.zIndex)
              .map((e) => (e as { color: string }).color),
          );
        },
      ),
      { numRuns: 150 },
    );
  });

  it("stays the same while a few elements move or change zIndex list after list, as a drag's moves do", () => {
    const viewOf = { zoom: 0.5, panX: 0, panY: 0 };
    fc.assert(
      fc.property(
        fc.array(fc.record({ x: fc.integer({ min: -3000, max: 3000 }), y: fc.integer({ min: -3000, max: 3000 }), z: fc.integer({ min: -3, max: 3 }) }), {
          minLength: 8,
          maxLength: 40,
        }),
        fc.array(fc.record({ pick: fc.nat(), dx: fc.integer({ min: -2500, max: 2500 }), dz: fc.constantFrom(0, 0, 0, 5) }), { minLength: 1, maxLength: 12 }),
        (specs, moves) => {
          let elements = specs.map((s, i) =>
            el(`s${i}`, { type: "swatch", color: `#e${i.toString(16).padStart(5, "0")}`, x: s.x, y: s.y, width: 300, height: 150, zIndex: s.z }),
          );
          const input = (list: BoardElement[]) => plainInput(list, { view: viewOf });
          const expected = (list: BoardElement[]) => {
            const rect = viewRect(800, 600, viewOf, 40);
            return list
              .filter((e) => isVisible(e, rect, list))
              .sort((a, b) => a.zIndex - b.zIndex)
              .map((e) => (e as { color: string }).color);
          };
          drawnOrder(input(elements));
          drawnOrder(input(elements));
          for (const m of moves) {
            const i = m.pick % elements.length;
            elements = elements.map((e, k) => (k === i ? { ...e, x: e.x + m.dx, zIndex: e.zIndex + m.dz } : e));
            expect(drawnOrder(input(elements))).toEqual(expected(elements));
            // Drawn where they are now: the same as a list of fresh records drawn for the first time.
            expect(drawnOrder(input(elements), true)).toEqual(drawnOrder(input(elements.map((e) => ({ ...e }))), true));
          }
        },
      ),
      { numRuns: 150 },
    );
  });

  it("a connector attached to a moved element follows it into the view", () => {
    const strokes: string[] = [];
    const ctx = new Proxy({ fillStyle: "", strokeStyle: "", globalAlpha: 1, font: "10px sans-serif" } as Record<string, unknown>, {
      get: (t, k) =>
        k in t ? t[k as string] : k === "measureText" ? (s: string) => ({ width: s.length * 8 }) : k === "stroke" ? () => strokes.push("stroke") : () => {},
      set: (t, k, v) => ((t[k as string] = v), true),
    }) as unknown as CanvasRenderingContext2D;
    const a = el("a", { type: "swatch", color: "#e00001", x: 5000, y: 0 });
    const b = el("b", { type: "swatch", color: "#e00002", x: 5400, y: 0 });
    const line = {
      ...el("line", { zIndex: 1 }),
      type: "connector",
      startEndpoint: { kind: "attached", elementId: "a", anchor: "right-center" },
      endEndpoint: { kind: "attached", elementId: "b", anchor: "left-center" },
    } as BoardElement;
    const filler = Array.from({ length: 20 }, (_, i) => el(`f${i}`, { type: "swatch", color: "#e10000", x: 9000 + i * 200, y: 0 }));
    const frame = (elements: BoardElement[]) => {
      strokes.length = 0;
      drawFrame({ width: 0, height: 0 }, ctx, plainInput(elements));
      return strokes.length;
    };
    const rest = [a, b, line, ...filler];
    frame(rest);
    expect(frame(rest)).toBe(0);
    const moved = [{ ...a, x: -300 }, { ...b, x: 200 }, line, ...filler];
    expect(frame(moved)).toBeGreaterThan(0);
  });

  it("a plain picture's frame draws its framed copy in one call at whole device pixels, the same picture cropped or selected as before", () => {
    const calls: string[] = [];
    const ctx = new Proxy({ fillStyle: "", strokeStyle: "", globalAlpha: 1, lineWidth: 1 } as Record<string, unknown>, {
      get: (t, k) =>
        k in t
          ? t[k as string]
          : (...a: unknown[]) => calls.push(`${String(k)}${k === "drawImage" ? ` ${a.slice(1).join(" ")}` : k === "setTransform" ? ` ${a.join(" ")}` : ""}`),
      set: (t, k, v) => ((t[k as string] = v), true),
    }) as unknown as CanvasRenderingContext2D;
    const img = (id: string, extra: Record<string, unknown> = {}) =>
      ({ id, type: "image", x: 0, y: 0, width: 400, height: 300, rotation: 0, zIndex: 0, src: `${id}.png`, ...extra }) as BoardElement;
    const bitmap = { width: 32, height: 24 };
    const copy = { width: 18, height: 14 };
    const framed = {
      get: (s: CanvasImageSource) =>
        s === (bitmap as unknown) ? { bitmap: copy as unknown as CanvasImageSource, pad: 1, innerWidth: 16, innerHeight: 12 } : undefined,
    };
    const view = "setTransform 0.04 0 0 0.04 391.948 294";
    const frame = (elements: BoardElement[], selected: string[] = []) => {
      calls.length = 0;
      drawFrame(
        { width: 0, height: 0 },
        ctx,
        plainInput(elements, {
          view: { zoom: 0.04, panX: 201.3, panY: 150 },
          selectedIds: new Set(selected),
          images: new Map(elements.map((e) => [(e as { src: string }).src, bitmap as unknown as ImageBitmap])),
          framed,
        }),
      );
      const out = calls.filter((c) => c.startsWith("drawImage") || c === "strokeRect" || c.startsWith("setTransform"));
      // From the view's transform on (the frame clears its backing store before it).
      return out.slice(out.indexOf(view));
    };
    // Pixel for pixel, in device pixels: the copy's picture rectangle (1 in from its edge) at the
    // element's corner rounded to a whole pixel (world 0 lies at 391.948, 294).
    expect(frame([img("a")])).toEqual([view, "setTransform 1 0 0 1 0 0", "drawImage 391 293"]);
    // A run switches between the two only where it must.
    expect(frame([img("a", { x: 10.3 }), img("a2", { x: 500 }), img("b", { crop: { x: 0, y: 0, width: 0.5, height: 0.5 } }), img("a3", { x: 1000 })])).toEqual([
      view,
      "setTransform 1 0 0 1 0 0",
      "drawImage 391 293",
      "drawImage 411 293",
      view,
      "drawImage 0 0 16 12 0 0 400 300",
      "strokeRect",
      "setTransform 1 0 0 1 0 0",
      "drawImage 431 293",
    ]);
    // Selected: the picture, its outline and the selection's.
    expect(frame([img("c")], ["c"]).filter((c) => !c.startsWith("setTransform"))).toEqual(["drawImage 0 0 400 300", "strokeRect", "strokeRect"]);
  });

  // A continuous zoom met each card at a new scale in every frame and drew all of them with their
  // text (2,500 cards at 0.1); the frame's view now reaches the kept bitmaps.
  it("a zoom's frames draw cards from bitmaps without text; at rest they are drawn as before", () => {
    const counting = () => {
      const calls: string[] = [];
      const state: Record<string, unknown> = {
        fillStyle: "",
        strokeStyle: "",
        globalAlpha: 1,
        lineWidth: 1,
        font: "10px sans-serif",
        textAlign: "left",
        textBaseline: "alphabetic",
      };
      const ctx = new Proxy(state, {
        get: (t, k) =>
          k in t
            ? t[k as string]
            : k === "measureText"
              ? (text: string) => ({ width: text.length * 8 })
              : k === "createLinearGradient"
                ? () => ({ addColorStop: () => {} })
                : (...a: unknown[]) => calls.push(String(k) + (k === "drawImage" ? a.length : "")),
        set: (t, k, v) => ((t[k as string] = v), true),
      }) as unknown as CanvasRenderingContext2D;
      return { ctx, calls };
    };
    const sprites = new ElementSpriteCache(1 << 30, (width, height) => {
      const { ctx } = counting();
      return { surface: { width, height, getContext: () => ctx } as unknown as HTMLCanvasElement, ctx };
    });
    const notes = [0, 1, 2, 3].map(
      (i) =>
        ({
          id: `n${i}`,
          type: "note",
          x: i * 250 - 400,
          y: -100,
          width: 220,
          height: 160,
          rotation: 0,
          zIndex: i,
          title: "T",
          content: `words ${i}`,
        }) as BoardElement,
    );
    const frame = (zoom: number) => {
      const { ctx, calls } = counting();
      drawFrame({ width: 0, height: 0 }, ctx, plainInput(notes, { view: { zoom, panX: 0, panY: 0 }, sprites }));
      return { texts: calls.filter((c) => c === "fillText").length, images: calls.filter((c) => c.startsWith("drawImage")) };
    };
    // [zoom, texts drawn on the board, bitmaps copied (drawImage with its argument count)]
    const steps: [number, number, string[]][] = [];
    for (const zoom of [1, 1, 0.8, 0.6, 0.2, 0.5, 0.5]) {
      const f = frame(zoom);
      steps.push([zoom, f.texts > 0 ? 1 : 0, f.images]);
    }
    const each = (call: string) => notes.map(() => call);
    expect(steps).toEqual([
      // At rest: drawn, then from bitmaps at the frame's scale.
      [1, 1, []],
      [1, 0, each("drawImage3")],
      // Zooming: bitmaps stretched to the frame's size.
      [0.8, 0, each("drawImage5")],
      [0.6, 0, each("drawImage5")],
      // Too small to read: at a glance, at the frame's scale.
      [0.2, 0, each("drawImage3")],
      [0.5, 0, each("drawImage5")],
      // At rest again: drawn with their text, as at any first sight of a scale.
      [0.5, 1, []],
    ]);
  });

  // Overlapping pictures zoomed out to fit a long diagonal: a shadow grown as the view zooms out was
  // a blur of hundreds of pixels around each picture a few pixels wide, seconds a frame.
  it.each([
    { zoom: 1, ratio: 2, blurs: [16, 16], framedCopies: 1 },
    { zoom: 0.25, ratio: 1, blurs: [2, 2], framedCopies: 1 },
    { zoom: 0.04, ratio: 1, blurs: [], framedCopies: 3 },
  ])("overlapping pictures' shadows scale with the board at zoom $zoom: blurs $blurs", ({ zoom, ratio, blurs, framedCopies }) => {
    const calls: string[] = [];
    const seen: number[] = [];
    const ctx = new Proxy({ fillStyle: "", strokeStyle: "", globalAlpha: 1, lineWidth: 1, shadowBlur: 0 } as Record<string, unknown>, {
      get: (t, k) => (k in t ? t[k as string] : (...a: unknown[]) => calls.push(`${String(k)}${k === "drawImage" ? ` ${a.slice(1).join(" ")}` : ""}`)),
      set: (t, k, v) => (k === "shadowBlur" && v !== 0 && seen.push(v as number), (t[k as string] = v), true),
    }) as unknown as CanvasRenderingContext2D;
    const bitmap = { width: 32, height: 24 };
    const copy = { width: 18, height: 14 };
    const framed = { get: () => ({ bitmap: copy as unknown as CanvasImageSource, pad: 1, innerWidth: 16, innerHeight: 12 }) };
    const pictures = [0, 1, 2].map(
      (i) => ({ id: `p${i}`, type: "image", x: i * 30, y: i * 30, width: 400, height: 300, rotation: 0, zIndex: i, src: `p${i}.png` }) as BoardElement,
    );
    drawFrame(
      { width: 0, height: 0 },
      ctx,
      plainInput(pictures, {
        ratio,
        view: { zoom, panX: 200, panY: 150 },
        images: new Map(pictures.map((e) => [(e as { src: string }).src, bitmap as unknown as ImageBitmap])),
        framed,
        shadows: { overlap: overlapSet(pictures), sprites: new ShadowSpriteCache() },
      }),
    );
    // The two upper pictures overlap one below: each casts a shadow of 8 board units' blur, drawn
    // with the picture through the view; below a device pixel of blur none is drawn, and every
    // picture is a plain framed copy (drawn at a device position, two numbers).
    expect(seen).toEqual(blurs);
    expect(calls.filter((c) => /^drawImage \S+ \S+$/.test(c))).toHaveLength(framedCopies);
    expect(calls.filter((c) => c.startsWith("drawImage"))).toHaveLength(3);
  });
});
