import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { BoardElement } from "../board/schema";
import { fallbackMeasurer, measurerContext } from "./text";
import { CANVAS_THEMES } from "./render/theme";
import { DEFAULT_NOTE_PALETTE, DEFAULT_TODO_PALETTE } from "./render/colors";
import type { Ctx, RenderOptions } from "./render/context";
import { drawKind } from "./render/elements";
import { drawnExtent, ElementSpriteCache, GLANCE_SCALE, spriteKind, zoomStepScale, type SurfaceMaker } from "./elementSprites";

// A context that measures like the fallback measurer and records, in device pixels, where each
// text and image lands (only setTransform moves it: the cached kinds never translate).
function recording() {
  const texts: { text: string; x: number; y: number }[] = [];
  const images: { source: unknown; x: number; y: number }[] = [];
  const m = { a: 1, e: 0, f: 0 };
  const base = measurerContext(fallbackMeasurer) as unknown as Record<string, unknown>;
  const ctx = new Proxy(base, {
    get: (t, k) => {
      if (k === "setTransform") return (a: number, _b: number, _c: number, _d: number, e: number, f: number) => Object.assign(m, { a, e, f });
      if (k === "fillText") return (text: string, x: number, y: number) => texts.push({ text, x: x * m.a + m.e, y: y * m.a + m.f });
      if (k === "drawImage") return (source: unknown, x: number, y: number) => images.push({ source, x: x * m.a + m.e, y: y * m.a + m.f });
      if (k === "createLinearGradient") return () => ({ addColorStop: () => {} });
      return k in t ? Reflect.get(t, k) : () => {};
    },
    set: (t, k, v) => Reflect.set(t, k, v),
  });
  return { ctx: ctx as unknown as Ctx, texts, images, m };
}

function surfaces() {
  const made: { surface: { width: number; height: number }; rec: ReturnType<typeof recording> }[] = [];
  const make: SurfaceMaker = (width, height) => {
    const rec = recording();
    const surface = { width, height, getContext: () => rec.ctx } as unknown as HTMLCanvasElement;
    made.push({ surface, rec });
    return { surface, ctx: rec.ctx };
  };
  return { made, make };
}

const options = (extra: Partial<RenderOptions> = {}): RenderOptions => ({
  selected: false,
  zoom: 1,
  ratio: 1,
  theme: "light",
  colors: CANVAS_THEMES.light,
  images: new Map(),
  elements: [],
  palettes: { note: DEFAULT_NOTE_PALETTE, todo: DEFAULT_TODO_PALETTE },
  ...extra,
});
const note = (extra: Record<string, unknown> = {}) =>
  ({
    id: "n",
    type: "note",
    x: 10,
    y: 20,
    width: 200,
    height: 120,
    rotation: 0,
    zIndex: 0,
    title: "Title",
    content: "**bold** and text",
    ...extra,
  }) as BoardElement;
const origin = { x: 300, y: 200 };

describe("element bitmaps", () => {
  it.each([
    { kind: "note", e: note(), want: true },
    { kind: "rotated note", e: note({ rotation: 10 }), want: false },
    { kind: "column", e: note({ type: "column", title: "C", children: [], padding: 16, titleFontSize: 18 }), want: true },
    { kind: "link with an icon", e: note({ type: "link", linkType: "board", label: "B", previewImageSrc: "icon:board" }), want: true },
    { kind: "link with a picture", e: note({ type: "link", linkType: "url", label: "B", previewImageSrc: "data:image/png;base64,AA" }), want: false },
    { kind: "image", e: note({ type: "image", src: "a.png" }), want: false },
    { kind: "swatch", e: note({ type: "swatch", color: "#fff" }), want: true },
  ])("$kind: kept as a bitmap $want", ({ e, want }) => expect(spriteKind(e)).toBe(want));

  it("a bitmap is made the second time an element is met at a scale, then reused until what it was drawn from changes", () => {
    const { made, make } = surfaces();
    const cache = new ElementSpriteCache(1 << 30, make);
    const frame = (e: BoardElement, o: RenderOptions) => {
      cache.beginFrame();
      const { ctx } = recording();
      return cache.draw(ctx, e, o, origin, drawKind);
    };
    const e = note();
    const o = options({ zoom: 0.5 });
    const dark = options({ zoom: 0.6, selected: true, theme: "dark", colors: CANVAS_THEMES.dark });
    // [what changes, drawn from a bitmap, bitmaps made so far]
    const steps: [string, BoardElement, RenderOptions, boolean, number][] = [
      ["first sight", e, o, false, 1 - 1],
      ["second sight", e, o, true, 1],
      ["unchanged", e, o, true, 1],
      ["another zoom, once", e, options({ zoom: 0.6 }), false, 1],
      ["another zoom, again", e, options({ zoom: 0.6 }), true, 2],
      ["selected", e, options({ zoom: 0.6, selected: true }), true, 3],
      ["dark theme", e, dark, true, 4],
      ["a record moved only", note({ x: 11 }), dark, true, 4],
      ["moved again", note({ x: 12, y: 40 }), dark, true, 4],
      ["a new record", note({ x: 12, y: 40, content: "other words" }), dark, false, 4],
      ["a title changed where it was", note({ x: 12, y: 40, title: "Other" }), dark, false, 4],
      ["a new record at another look", note({ x: 11 }), options({ zoom: 0.6 }), false, 4],
    ];
    for (const [name, el, opts, fromBitmap, count] of steps) {
      expect([name, frame(el, opts), cache.made]).toEqual([name, fromBitmap, count]);
    }
    expect(made.length).toBeLessThanOrEqual(1 + 4);
  });

  it.each([
    { zoom: 1, ratio: 1, origin: { x: 300, y: 200 } },
    { zoom: 0.5, ratio: 2, origin: { x: 7, y: -13 } },
    { zoom: 1.5, ratio: 1.5, origin: { x: 101, y: 55.5 } },
    // Off the pixel grid the bitmap is placed on the nearest pixel.
    { zoom: 0.37, ratio: 1, origin: { x: 100.3, y: 20.8 }, off: true },
  ])("at zoom $zoom ratio $ratio its text lands on the device pixels of the direct drawing", ({ zoom, ratio, origin: at, off }) => {
    const e = note({ x: 12, y: 30, content: "# Head\n- item\nplain words wrapping over a line or two" });
    const o = options({ zoom, ratio });
    const s = zoom * ratio;
    const direct = recording();
    direct.ctx.setTransform(s, 0, 0, s, at.x, at.y);
    drawKind(direct.ctx, e, o);
    const { made, make } = surfaces();
    const cache = new ElementSpriteCache(1 << 30, make);
    const screen = recording();
    cache.draw(screen.ctx, e, o, at, drawKind);
    expect(cache.draw(screen.ctx, e, o, at, drawKind)).toBe(true);
    const sprite = made[made.length - 1];
    expect(screen.images).toHaveLength(1);
    const blit = screen.images[0];
    expect(blit.source).toBe(sprite.surface);
    expect([Number.isInteger(blit.x), Number.isInteger(blit.y)]).toEqual([true, true]);
    const placed = sprite.rec.texts.map((t) => ({ text: t.text, x: t.x + blit.x, y: t.y + blit.y }));
    expect(placed.length).toBeGreaterThan(2);
    placed.forEach((t, i) => {
      expect(t.text).toBe(direct.texts[i].text);
      expect(Math.abs(t.x - direct.texts[i].x)).toBeLessThanOrEqual(off ? 0.5 : 1e-6);
      expect(Math.abs(t.y - direct.texts[i].y)).toBeLessThanOrEqual(off ? 0.5 : 1e-6);
    });
    // Every text starts inside the bitmap.
    for (const t of sprite.rec.texts) expect(t.x >= 0 && t.y >= 0 && t.x < sprite.surface.width && t.y < sprite.surface.height).toBe(true);
  });

  it.each([
    { name: "a note's title wider than its card", e: note({ width: 60, title: "A title far wider than the card" }), right: 12 + 31 * 16 * 0.6 },
    // A column's title wider than it ends in "..." inside the column (the glyph margin aside).
    {
      name: "a column's title wider than it",
      e: note({ type: "column", width: 60, title: "Wide column title", children: [], padding: 16, titleFontSize: 18 }),
      maxRight: 60 + 0.3 * 18,
    },
    { name: "a note's content below its bottom", e: note({ height: 48, content: "a\nb\nc\nd\ne\nf" }), bottom: 12 + 18 + 12 + 6 * 16 },
    { name: "a swatch's title label above it", e: note({ type: "swatch", color: "#fff", title: "Sky" }), top: -(4 + 24) },
  ] as { name: string; e: BoardElement; right?: number; maxRight?: number; bottom?: number; top?: number }[])(
    "the drawn box takes in $name",
    ({ e, right, maxRight, bottom, top }) => {
      const box = drawnExtent(recording().ctx, e, options(), drawKind)!;
      if (top !== undefined) expect(box.y0 - e.y).toBeLessThanOrEqual(top);
      if (right !== undefined) expect(box.x1 - e.x).toBeGreaterThanOrEqual(right);
      if (maxRight !== undefined) expect(box.x1 - e.x).toBeLessThanOrEqual(maxRight);
      if (bottom !== undefined) expect(box.y1 - e.y).toBeGreaterThanOrEqual(bottom);
      expect(box.x0).toBeLessThanOrEqual(e.x);
      expect(box.y0).toBeLessThanOrEqual(e.y);
    },
  );

  it("an element whose bitmap would pass 512 x 512 pixels is drawn directly", () => {
    const cache = new ElementSpriteCache(1 << 30, surfaces().make);
    const o = options({ zoom: 3 });
    for (let i = 0; i < 3; i++) expect(cache.draw(recording().ctx, note(), o, origin, drawKind)).toBe(false);
    expect(cache.made).toBe(0);
  });

  it("a renderer that moves the transform gets no box", () => {
    expect(drawnExtent(recording().ctx, note(), options(), (ctx) => ctx.translate(1, 1))).toBeNull();
  });

  it("bitmaps stay within the budget, and none drawn in the current frame is evicted for another", () => {
    fc.assert(
      fc.property(
        fc.array(fc.array(fc.record({ id: fc.integer({ min: 0, max: 11 }), w: fc.integer({ min: 20, max: 300 }) }), { maxLength: 8 }), { maxLength: 12 }),
        (frames) => {
          const budget = 200_000;
          const cache = new ElementSpriteCache(budget, surfaces().make);
          const records = new Map<string, BoardElement>();
          for (const list of frames) {
            cache.beginFrame();
            const drawn: BoardElement[] = [];
            for (const { id, w } of list) {
              const key = `${id}:${w}`;
              let e = records.get(key);
              if (!e) records.set(key, (e = note({ id: String(id), width: w, height: w })));
              if (cache.draw(recording().ctx, e, options(), origin, drawKind)) drawn.push(e);
              expect(cache.bytes).toBeLessThanOrEqual(budget);
            }
            // Drawn again in the same frame: each still has its bitmap, none made anew.
            const before = cache.made;
            for (const e of drawn) expect(cache.draw(recording().ctx, e, options(), origin, drawKind)).toBe(true);
            expect(cache.made).toBe(before);
          }
        },
      ),
      { numRuns: 200 },
    );
  });

  describe("while zooming and too small to read", () => {
    // Frames of one cache at the given zooms, each drawing `e`; what each frame drew it from.
    function zoomFrames(e: BoardElement, zooms: number[], clock = () => 0) {
      const { made, make } = surfaces();
      const cache = new ElementSpriteCache(1 << 30, make, clock);
      const out = zooms.map((zoom) => {
        cache.beginFrame({ zoom, ratio: 1 });
        const screen = recording();
        const fromBitmap = cache.draw(screen.ctx, e, options({ zoom }), origin, drawKind);
        return { fromBitmap, made: cache.made, glances: cache.glancesMade, images: screen.images };
      });
      return { out, made, cache };
    }

    it.each([
      { s: 1, want: 1 },
      { s: 0.9, want: 1 },
      { s: 0.7, want: Math.SQRT1_2 },
      { s: 0.71, want: 1 },
      { s: 0.5, want: 0.5 },
      { s: 0.45, want: 0.5 },
      { s: 0.1, want: 0.125 },
      { s: 1.2, want: Math.SQRT2 },
    ])("bitmaps made while zooming to $s are made at $want", ({ s, want }) => expect(zoomStepScale(s)).toBeCloseTo(want, 9));

    it("a zoom stretches the bitmap it has nearby, makes one at the next fixed scale past that, and makes none at the scales it passes back through", () => {
      // At rest at 1 (met twice: a bitmap), then zooming out and back in over the same scales.
      const zooms = [1, 1, 0.9, 0.8, 0.7, 0.6, 0.55, 0.45, 0.4, 0.45, 0.55, 0.6, 0.7, 0.8, 0.9, 1];
      const { out } = zoomFrames(note(), zooms);
      expect(out.map((f) => [f.fromBitmap, f.made])).toEqual([
        [false, 0],
        [true, 1],
        [true, 1],
        [true, 1],
        [true, 1],
        [true, 1],
        [true, 1],
        // Past half of 1: one made at 0.5, used from 0.7 down to 0.4 and back up.
        [true, 2],
        [true, 2],
        [true, 2],
        [true, 2],
        [true, 2],
        [true, 2],
        // Past 0.5 × √2: one at 1 again.
        [true, 3],
        [true, 3],
        // At rest at the bitmap's own scale: the same bitmap, unstretched.
        [true, 3],
      ]);
      // Stretched: drawn at the size of this frame's card.
      const f = out[3].images[0] as unknown as { x: number; y: number };
      expect(f.x).toBeLessThan(origin.x + 10 * 0.8);
    });

    it("a zooming frame past its time for making bitmaps draws the rest of the cards at a glance", () => {
      let t = 0;
      const { made, make } = surfaces();
      const cache = new ElementSpriteCache(1 << 30, make, () => (t += 3));
      cache.beginFrame({ zoom: 1, ratio: 1 });
      cache.beginFrame({ zoom: 0.8, ratio: 1 });
      const drawnFrom = [0, 1, 2, 3].map((i) => {
        const screen = recording();
        expect(cache.draw(screen.ctx, note({ id: `n${i}` }), options({ zoom: 0.8 }), origin, drawKind)).toBe(true);
        return screen.images.length;
      });
      expect(drawnFrom).toEqual([1, 1, 1, 1]);
      // 3 ms a bitmap: two made within the 4 ms, the other two at a glance from one shared bitmap.
      expect([cache.made, cache.glancesMade]).toEqual([2, 1]);
      expect(made.at(-1)!.rec.texts).toEqual([]);
    });

    it.each([
      { name: "a note", e: note(), glance: true },
      { name: "a to-do list", e: note({ type: "todo", items: [{ id: "a", text: "one", completed: false }] }), glance: true },
      { name: "a column", e: note({ type: "column", title: "C", children: [], padding: 16, titleFontSize: 18 }), glance: true },
      { name: "a link", e: note({ type: "link", linkType: "url", label: "L", url: "https://example.com" }), glance: true },
      { name: "a swatch too small for its colour's text", e: note({ type: "swatch", color: "#336699", title: undefined, width: 100 }), glance: true },
      // The colour's text is drawn at screen size where it fits.
      { name: "a swatch with room for its colour's text", e: note({ type: "swatch", color: "#336699", title: undefined }), glance: false },
      // Its title is a label of screen size above it.
      { name: "a titled swatch", e: note({ type: "swatch", color: "#336699", title: "Sky" }), glance: false },
    ])("below the readable scale $name is drawn at a glance: $glance", ({ e, glance }) => {
      const zoom = GLANCE_SCALE * 0.9;
      const { out, made } = zoomFrames(e, [zoom, zoom, zoom]);
      expect(out.map((f) => f.glances > 0)).toEqual([glance, glance, glance]);
      if (!glance) return;
      expect(out.map((f) => [f.fromBitmap, f.made, f.glances])).toEqual([
        [true, 0, 1],
        [true, 0, 1],
        [true, 0, 1],
      ]);
      // The bitmap holds no text, and is placed on whole pixels.
      expect(made).toHaveLength(1);
      expect(made[0].rec.texts).toEqual([]);
      const at = out[0].images[0];
      expect([Number.isInteger(at.x), Number.isInteger(at.y)]).toEqual([true, true]);
    });

    it("cards that look the same share one glance bitmap; a colour, palette slot, size or scale of their own makes another", () => {
      const { make } = surfaces();
      const cache = new ElementSpriteCache(1 << 30, make);
      const z = 0.2;
      const drawAt = (e: BoardElement, o = options({ zoom: z })) => cache.draw(recording().ctx, e, o, origin, drawKind);
      for (let i = 0; i < 50; i++) drawAt(note({ id: `n${i}`, x: i * 300, content: `words ${i}` }));
      expect(cache.glancesMade).toBe(1);
      drawAt(note({ id: "c", color: "#ff0000" }));
      drawAt(note({ id: "w", width: 300 }));
      drawAt(note({ id: "p", colorSlotIndex: 1 }));
      drawAt(note({ id: "z" }), options({ zoom: 0.25 }));
      expect(cache.glancesMade).toBe(5);
      expect(cache.made).toBe(0);
    });
  });
});
