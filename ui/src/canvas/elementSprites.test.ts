import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { BoardElement } from "../board/schema";
import { fallbackMeasurer, measurerContext } from "./text";
import { CANVAS_THEMES } from "./render/theme";
import { DEFAULT_NOTE_PALETTE, DEFAULT_TODO_PALETTE } from "./render/colors";
import type { Ctx, RenderOptions } from "./render/context";
import { drawKind } from "./render/elements";
import { drawnExtent, ElementSpriteCache, spriteKind, type SurfaceMaker } from "./elementSprites";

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
});
