// Upright notes, to-do lists, columns, links and swatches drawn once into a bitmap of their own at the
// frame's scale, then copied: one drawImage per frame instead of a card, its strokes and several
// fillTexts (text drawing is most of a frame of such elements). At rest a bitmap is made only for
// an element met a second time at the same scale; it is kept until the record, the scale or
// anything else it was drawn from changes. In a frame whose zoom differs from the last frame's (a
// zoom under way) an element is drawn from the bitmap it has at a nearby scale, stretched, or from
// one made at the next of a few fixed scales (two an octave), within a time budget a frame; past
// that budget a card is drawn at a glance. Where a card's text is too small to be read, it is
// drawn at a glance, zooming or not: its body and outline without text, from one small bitmap
// shared by every card that looks the same at that scale. A record that differs from the one a bitmap was drawn for only in its place (each move
// of a drag) takes that bitmap over: the drawing does not depend on where the element is. The bitmaps together stay within a byte budget, and one used in the current frame is
// never evicted for another (the element is then drawn directly).
import type { BoardElement } from "../board/schema";
import type { Ctx, RenderOptions } from "./render/context";
import { fontEpoch } from "./text";
import type { Surface } from "./surfaces";
import { rendererOf, type Glance } from "./render/kindRenderers";

export const SPRITE_BUDGET_BYTES = 32 * 1024 * 1024;
// Larger bitmaps are not worth keeping: few such elements fit on screen.
export const SPRITE_MAX_PIXELS = 512 * 512;
// Device pixels kept around the drawn extent for antialiasing.
const PAD = 2;
// Below this scale the cards' body text (16 board units) is under 5 device pixels: none of it can
// be read, and a card is drawn at a glance.
export const GLANCE_SCALE = 5 / 16;
// Time a zooming frame may spend making bitmaps.
const ZOOM_BUILD_MS = 4;
// A bitmap drawn during a zoom is stretched by at most this factor, or shrunk by at most half.
const STRETCH_MAX = Math.SQRT2;
const SHRINK_MAX = 2;
// Shared glance bitmaps kept before they are dropped all at once (they are a few hundred bytes).
const GLANCES_MAX = 512;

type DrawKind = (ctx: Ctx, e: BoardElement, o: RenderOptions) => void;
export type SurfaceMaker = (width: number, height: number) => { surface: Surface; ctx: Ctx } | null;

// What the drawing depends on besides the record.
interface Look {
  zoom: number;
  ratio: number;
  theme: RenderOptions["theme"];
  colors: RenderOptions["colors"];
  notePalette: RenderOptions["palettes"]["note"];
  todoPalette: RenderOptions["palettes"]["todo"];
  selected: boolean;
  editing: boolean;
  epoch: number;
}

interface Entry {
  look: Look;
  surface: Surface;
  // Where the record's (x, y) lies in the bitmap, in device pixels.
  left: number;
  top: number;
  bytes: number;
  frame: number;
}

export interface WorldBox {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

// Canvas elements, not offscreen canvases: their text takes the page's loaded fonts.
function canvasSurface(width: number, height: number): { surface: Surface; ctx: Ctx } | null {
  if (typeof document === "undefined") return null;
  try {
    const surface = document.createElement("canvas");
    surface.width = width;
    surface.height = height;
    const ctx = surface.getContext("2d");
    return ctx ? { surface, ctx } : null;
  } catch {
    return null;
  }
}

export function spriteKind(e: BoardElement): boolean {
  if (e.rotation) return false;
  return rendererOf(e.type)?.keptAsBitmap(e) ?? false;
}

function lookOf(e: BoardElement, o: RenderOptions): Look {
  return {
    zoom: o.zoom,
    ratio: o.ratio,
    theme: o.theme,
    colors: o.colors,
    notePalette: o.palettes.note,
    todoPalette: o.palettes.todo,
    selected: o.selected,
    editing: (e.type === "todo" && o.editingTodoId === e.id) || (e.type === "column" && o.editingColumnId === e.id),
    epoch: fontEpoch(),
  };
}

function sameLook(a: Look, b: Look): boolean {
  return a.zoom === b.zoom && sameLookAtAnyZoom(a, b);
}

function sameLookAtAnyZoom(a: Look, b: Look): boolean {
  return (
    a.ratio === b.ratio &&
    a.theme === b.theme &&
    a.colors === b.colors &&
    a.notePalette === b.notePalette &&
    a.todoPalette === b.todoPalette &&
    a.selected === b.selected &&
    a.editing === b.editing &&
    a.epoch === b.epoch
  );
}

const fontPx = (font: string) => {
  const m = /(\d+(?:\.\d+)?)px/.exec(font);
  return m ? Number(m[1]) : 16;
};

// The world box a kind's drawing covers: the renderer run once against a context that records
// coordinates (text measured by the real context) instead of drawing. Null when the renderer moved
// the transform, which the box cannot follow.
export function drawnExtent(measure: Ctx, e: BoardElement, o: RenderOptions, draw: DrawKind): WorldBox | null {
  const box = { x0: e.x, y0: e.y, x1: e.x + e.width, y1: e.y + e.height };
  let line = 0;
  let moved = false;
  const add = (x: number, y: number) => {
    if (x < box.x0) box.x0 = x;
    if (x > box.x1) box.x1 = x;
    if (y < box.y0) box.y0 = y;
    if (y > box.y1) box.y1 = y;
  };
  const text = (t: string, x: number, y: number, maxWidth?: number) => {
    const size = fontPx(measure.font);
    let w = measure.measureText(t).width;
    if (maxWidth !== undefined && maxWidth < w) w = Math.max(0, maxWidth);
    const align = measure.textAlign;
    const left = align === "center" ? x - w / 2 : align === "right" || align === "end" ? x - w : x;
    // Generous above and below the baseline, and for overhanging glyphs on both sides.
    const baseline = measure.textBaseline;
    const top =
      baseline === "top" || baseline === "hanging"
        ? y
        : baseline === "middle"
          ? y - 0.75 * size
          : baseline === "bottom" || baseline === "ideographic"
            ? y - 1.4 * size
            : y - 1.2 * size;
    add(left - 0.3 * size, top - 0.1 * size);
    add(left + w + 0.3 * size, top + 1.5 * size);
  };
  const rectangle = (x: number, y: number, w: number, h: number) => {
    add(x, y);
    add(x + w, y + h);
  };
  const nothing = () => {};
  const handlers: Record<string, unknown> = {
    moveTo: add,
    lineTo: add,
    rect: rectangle,
    roundRect: rectangle,
    fillRect: rectangle,
    strokeRect: rectangle,
    clearRect: rectangle,
    arc: (x: number, y: number, r: number) => rectangle(x - r, y - r, 2 * r, 2 * r),
    arcTo: (x1: number, y1: number, x2: number, y2: number) => (add(x1, y1), add(x2, y2)),
    quadraticCurveTo: (x1: number, y1: number, x: number, y: number) => (add(x1, y1), add(x, y)),
    bezierCurveTo: (x1: number, y1: number, x2: number, y2: number, x: number, y: number) => (add(x1, y1), add(x2, y2), add(x, y)),
    fillText: text,
    strokeText: text,
    drawImage: (...a: number[]) => (a.length >= 9 ? rectangle(a[5], a[6], a[7], a[8]) : a.length >= 5 ? rectangle(a[1], a[2], a[3], a[4]) : (moved = true)),
    fill: nothing,
    stroke: nothing,
    clip: nothing,
    beginPath: nothing,
    closePath: nothing,
    save: () => measure.save(),
    restore: () => measure.restore(),
    translate: () => (moved = true),
    rotate: () => (moved = true),
    scale: () => (moved = true),
    transform: () => (moved = true),
    setTransform: () => (moved = true),
  };
  const recorder = new Proxy(measure, {
    get(target, p) {
      if (typeof p === "string" && p in handlers) return handlers[p];
      const v = Reflect.get(target, p);
      return typeof v === "function" ? v.bind(target) : v;
    },
    set(target, p, v) {
      if (p === "lineWidth" && typeof v === "number" && v > line) line = v;
      return Reflect.set(target, p, v);
    },
  });
  measure.save();
  try {
    draw(recorder, e, o);
  } finally {
    measure.restore();
  }
  if (moved || ![box.x0, box.y0, box.x1, box.y1].every(Number.isFinite)) return null;
  const half = line / 2;
  return { x0: box.x0 - half, y0: box.y0 - half, x1: box.x1 + half, y1: box.y1 + half };
}

// What a card's glance is worked out from besides its record and the scale.
type GlanceFor = Pick<RenderOptions, "theme" | "colors" | "selected" | "palettes">;
const glanceFor = (o: RenderOptions): GlanceFor => ({ theme: o.theme, colors: o.colors, selected: o.selected, palettes: o.palettes });
const sameGlanceFor = (a: GlanceFor, o: RenderOptions) =>
  a.theme === o.theme && a.colors === o.colors && a.selected === o.selected && a.palettes.note === o.palettes.note && a.palettes.todo === o.palettes.todo;

// The fixed scale a zooming frame makes bitmaps at: the next at or above `s` of two an octave.
export function zoomStepScale(s: number): number {
  return 2 ** (Math.ceil(2 * Math.log2(s) - 1e-9) / 2);
}

// Whether two records of an element differ in nothing but x and y.
function movedOnly(a: BoardElement, b: BoardElement): boolean {
  const ra = a as unknown as Record<string, unknown>;
  const rb = b as unknown as Record<string, unknown>;
  const ka = Object.keys(ra);
  if (ka.length !== Object.keys(rb).length) return false;
  for (const k of ka) if (k !== "x" && k !== "y" && (!(k in rb) || ra[k] !== rb[k])) return false;
  return true;
}

export class ElementSpriteCache {
  private readonly entries = new Map<BoardElement, Entry>();
  // The record each element's bitmap was last drawn or taken over for, by id.
  private readonly byId = new Map<string, BoardElement>();
  // The scale each record was last met at without a bitmap, and whether it cannot have one there.
  private readonly seen = new WeakMap<BoardElement, { scale: number; never: boolean }>();
  private frame = 0;
  private used = 0;
  private measureCtx: Ctx | null | undefined;
  // The last frame's view, whether this frame zooms from it, and its time making bitmaps so far.
  private lastView: { zoom: number; ratio: number } | null = null;
  private zooming = false;
  private buildMs = 0;
  // Glance bitmaps by look and scale, and each record's last one with what it was found for (a
  // frame at 0.1 draws thousands: most find theirs without building the key).
  private readonly glances = new Map<string, Surface>();
  private readonly glanceOf = new WeakMap<BoardElement, { s: number; o: GlanceFor; surface: Surface | null }>();
  made = 0;
  glancesMade = 0;

  constructor(
    private readonly budget = SPRITE_BUDGET_BYTES,
    private readonly make: SurfaceMaker = canvasSurface,
    private readonly now: () => number = () => performance.now(),
  ) {}

  get bytes(): number {
    return this.used;
  }
  get size(): number {
    return this.entries.size;
  }

  clear(): void {
    this.entries.clear();
    this.byId.clear();
    this.glances.clear();
    this.used = 0;
  }

  // A frame begins; given its view, a frame at another zoom than the last one (at the same ratio)
  // is a zooming frame.
  beginFrame(view?: { zoom: number; ratio: number }): void {
    this.frame++;
    this.buildMs = 0;
    const last = this.lastView;
    this.zooming = !!view && !!last && view.ratio === last.ratio && view.zoom !== last.zoom;
    if (view) this.lastView = { zoom: view.zoom, ratio: view.ratio };
  }

  // Draws the kind of `e` from its bitmap, `origin` being where world (0, 0) lies in device
  // pixels; false when the caller is to draw it directly.
  draw(ctx: Ctx, e: BoardElement, o: RenderOptions, origin: { x: number; y: number }, draw: DrawKind): boolean {
    const s = o.zoom * o.ratio;
    if (s < GLANCE_SCALE) {
      const hit = this.glanceOf.get(e);
      if (hit && hit.s === s && sameGlanceFor(hit.o, o)) {
        if (hit.surface) return this.blitGlance(ctx, e, hit.surface, s, origin);
      } else {
        const glance = rendererOf(e.type)?.glance(e, o);
        const surface = glance ? this.glanceSurface(e, glance, s) : null;
        this.glanceOf.set(e, { s, o: glanceFor(o), surface });
        if (surface) return this.blitGlance(ctx, e, surface, s, origin);
      }
    }
    const look = lookOf(e, o);
    let entry = this.entries.get(e) ?? this.takeOver(e);
    if (!entry || !sameLook(entry.look, look)) {
      if (this.zooming) return this.drawZooming(ctx, e, o, look, entry, origin, draw);
      const seen = this.seen.get(e);
      if (!seen || seen.scale !== s) {
        this.seen.set(e, { scale: s, never: false });
        return false;
      }
      if (seen.never) return false;
      const built = this.build(e, o, look, s, entry, draw);
      if (built === "never") seen.never = true;
      if (!built || built === "never") return false;
      entry = built;
    } else {
      // Most recently used last.
      this.entries.delete(e);
      this.entries.set(e, entry);
    }
    entry.frame = this.frame;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(entry.surface as CanvasImageSource, Math.round(e.x * s + origin.x) - entry.left, Math.round(e.y * s + origin.y) - entry.top);
    return true;
  }

  // A zooming frame: the element's bitmap from a nearby scale, stretched to this one; else one made
  // at the next fixed scale while the frame's time for that lasts; else the card at a glance, or
  // false for the caller to draw it.
  private drawZooming(
    ctx: Ctx,
    e: BoardElement,
    o: RenderOptions,
    look: Look,
    entry: Entry | undefined,
    origin: { x: number; y: number },
    draw: DrawKind,
  ): boolean {
    const s = o.zoom * o.ratio;
    const near = (x: Entry) => {
      const f = s / (x.look.zoom * x.look.ratio);
      return f <= STRETCH_MAX && f >= 1 / SHRINK_MAX && sameLookAtAnyZoom(x.look, look);
    };
    if (!entry || !near(entry)) {
      if (this.buildMs >= ZOOM_BUILD_MS) {
        const glance = rendererOf(e.type)?.glance(e, o);
        const surface = glance ? this.glanceSurface(e, glance, s) : null;
        return surface ? this.blitGlance(ctx, e, surface, s, origin) : false;
      }
      const q = zoomStepScale(s);
      const at: RenderOptions = { ...o, zoom: q / o.ratio };
      const started = this.now();
      const built = this.build(e, at, lookOf(e, at), q, entry, draw);
      this.buildMs += this.now() - started;
      if (!built || built === "never") return false;
      entry = built;
    } else {
      this.entries.delete(e);
      this.entries.set(e, entry);
    }
    entry.frame = this.frame;
    const f = s / (entry.look.zoom * entry.look.ratio);
    const surface = entry.surface as HTMLCanvasElement;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(surface, e.x * s + origin.x - entry.left * f, e.y * s + origin.y - entry.top * f, surface.width * f, surface.height * f);
    return true;
  }

  private blitGlance(ctx: Ctx, e: BoardElement, surface: Surface, s: number, origin: { x: number; y: number }): boolean {
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(surface as CanvasImageSource, Math.round(e.x * s + origin.x) - PAD, Math.round(e.y * s + origin.y) - PAD);
    return true;
  }

  // The bitmap shared by the card's look at this scale; null when no surface can be made.
  private glanceSurface(e: BoardElement, g: Glance, s: number): Surface | null {
    const w = Math.max(1, Math.round(e.width * s));
    const h = Math.max(1, Math.round(e.height * s));
    const key = `${w} ${h} ${s} ${g.fill} ${g.stroke} ${g.radius} ${g.line} ${g.bar ? `${g.bar.height} ${g.bar.fill}` : ""}`;
    let surface = this.glances.get(key);
    if (!surface) {
      const made = this.make(w + 2 * PAD, h + 2 * PAD);
      if (!made) return null;
      if (this.glances.size >= GLANCES_MAX) this.glances.clear();
      const c = made.ctx;
      const r = Math.min(g.radius * s, w / 2, h / 2);
      c.setTransform(1, 0, 0, 1, PAD, PAD);
      c.beginPath();
      if (r > 0 && typeof c.roundRect === "function") c.roundRect(0, 0, w, h, r);
      else c.rect(0, 0, w, h);
      c.fillStyle = g.fill;
      c.fill();
      if (g.bar) {
        c.save();
        c.clip();
        c.fillStyle = g.bar.fill;
        c.fillRect(0, 0, w, Math.min(h, g.bar.height * s));
        c.restore();
      }
      c.strokeStyle = g.stroke;
      c.lineWidth = g.line;
      c.stroke();
      surface = made.surface;
      this.glances.set(key, surface);
      this.glancesMade++;
    }
    return surface;
  }

  // The bitmap of the element's previous record when only its place changed.
  private takeOver(e: BoardElement): Entry | undefined {
    const prev = this.byId.get(e.id);
    if (!prev || prev === e || !movedOnly(prev, e)) return undefined;
    const entry = this.entries.get(prev);
    if (!entry) return undefined;
    this.entries.delete(prev);
    this.entries.set(e, entry);
    this.byId.set(e.id, e);
    return entry;
  }

  // The new entry; null when there is no room or no surface now, "never" when the element cannot
  // have a bitmap at this scale.
  private build(e: BoardElement, o: RenderOptions, look: Look, s: number, old: Entry | undefined, draw: DrawKind): Entry | "never" | null {
    if (this.measureCtx === undefined) this.measureCtx = this.make(1, 1)?.ctx ?? null;
    if (!this.measureCtx) return null;
    const box = drawnExtent(this.measureCtx, e, o, draw);
    if (!box) return "never";
    const left = Math.ceil((e.x - box.x0) * s) + PAD;
    const top = Math.ceil((e.y - box.y0) * s) + PAD;
    const width = left + Math.ceil((box.x1 - e.x) * s) + PAD;
    const height = top + Math.ceil((box.y1 - e.y) * s) + PAD;
    if (!(width > 0 && height > 0) || width * height > SPRITE_MAX_PIXELS) return "never";
    const bytes = width * height * 4;
    if (old) {
      this.entries.delete(e);
      this.used -= old.bytes;
    }
    // Room from the least recently used, never from what this frame has drawn.
    for (const [key, other] of this.entries) {
      if (this.used + bytes <= this.budget || other.frame === this.frame) break;
      this.entries.delete(key);
      if (this.byId.get(key.id) === key) this.byId.delete(key.id);
      this.used -= other.bytes;
    }
    if (this.used + bytes > this.budget) return null;
    let surface = old?.surface;
    let sctx: Ctx | null = null;
    if (surface) {
      surface.width = width;
      surface.height = height;
      sctx = surface.getContext("2d") as Ctx | null;
    }
    if (!sctx) {
      const made = this.make(width, height);
      if (!made) return null;
      surface = made.surface;
      sctx = made.ctx;
    }
    sctx.setTransform(s, 0, 0, s, left - e.x * s, top - e.y * s);
    draw(sctx, e, o);
    const entry: Entry = { look, surface: surface!, left, top, bytes, frame: this.frame };
    this.entries.set(e, entry);
    this.byId.set(e.id, e);
    this.used += bytes;
    this.made++;
    return entry;
  }
}
