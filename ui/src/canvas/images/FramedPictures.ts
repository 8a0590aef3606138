// Small pictures with their outline drawn in, at the size the frame draws them: a zoomed-out board
// of thousands of pictures then costs one drawing call per picture instead of two (the picture and
// its outline), and on this engine each call costs about as much as a small picture's pixels.
// A framed copy is made only once the drawn size has stayed the same for a moment (150–300 ms: a
// zoom animation changes it every frame and keeps drawing the two calls), a few hundred per task, and
// the frame is asked for again when some are made. A copy is kept per source bitmap, for one size.
export const SETTLE_MS = 150;
const BATCH = 250;
// Larger pictures are few on screen; the outline's call is nothing beside their pixels.
export const FRAMED_MAX_SIDE = 160;

// A framed copy: its picture rectangle lies `pad` pixels in from each edge and is `innerWidth` ×
// `innerHeight` of the bitmap's pixels.
export interface Framed {
  bitmap: CanvasImageSource;
  pad: number;
  innerWidth: number;
  innerHeight: number;
}

// Draws the picture into `inner` (device pixels, at `pad` from each edge) and its outline,
// `line` device pixels wide, centred on the picture's edge as a stroke of it would be.
export type FramedMaker = (source: CanvasImageSource, w: number, h: number, pad: number, line: number, color: string) => CanvasImageSource | null;

function offscreenMaker(source: CanvasImageSource, w: number, h: number, pad: number, line: number, color: string): CanvasImageSource | null {
  if (typeof OffscreenCanvas !== "function") return null;
  try {
    const c = new OffscreenCanvas(w + 2 * pad, h + 2 * pad);
    const g = c.getContext("2d");
    if (!g) return null;
    g.drawImage(source, pad, pad, w, h);
    g.strokeStyle = color;
    g.lineWidth = line;
    g.strokeRect(pad, pad, w, h);
    return c.transferToImageBitmap();
  } catch {
    return null;
  }
}

export interface Timers {
  set(cb: () => void, ms: number): unknown;
  clear(id: unknown): void;
}
const pageTimers: Timers = {
  set: (cb, ms) => setTimeout(cb, ms),
  clear: (id) => clearTimeout(id as ReturnType<typeof setTimeout>),
};

interface Want {
  w: number;
  h: number;
  line: number;
  color: string;
}

const closeOf = (b: unknown) => (b as { close?: () => void }).close?.();
// A closed bitmap answers no width.
const usable = (b: CanvasImageSource) => ((b as { width?: number }).width ?? 0) > 0;

export class FramedPictures {
  private readonly made = new WeakMap<object, Framed & { line: number; color: string }>();
  // Keyed by the source bitmap itself.
  private readonly wanted = new Map<CanvasImageSource, Want>();
  private timer: unknown = null;
  // A wanted size changed since the timer was set: it waits another while.
  private changed = false;
  // Framed copies made so far (for the automation seam's figures).
  madeCount = 0;

  constructor(
    private readonly onMade: () => void,
    private readonly make: FramedMaker = offscreenMaker,
    private readonly timers: Timers = pageTimers,
  ) {}

  // The framed copy of `source` drawn `dw` × `dh` device pixels with a `line`-pixel outline, or
  // none yet (one is then made once that size has held for a moment).
  get(source: CanvasImageSource, dw: number, dh: number, line: number, color: string): Framed | undefined {
    if (!(dw > 0 && dh > 0) || dw > FRAMED_MAX_SIDE || dh > FRAMED_MAX_SIDE) return undefined;
    // The nearest whole size: the copy is drawn pixel for pixel.
    const w = Math.max(1, Math.round(dw));
    const h = Math.max(1, Math.round(dh));
    // Asked for every picture of every frame: compared field by field, no key made.
    const made = this.made.get(source);
    if (made && made.innerWidth === w && made.innerHeight === h && made.line === line && made.color === color) return made;
    const want = this.wanted.get(source);
    if (!want || want.w !== w || want.h !== h || want.line !== line || want.color !== color) {
      this.wanted.set(source, { w, h, line, color });
      // A size still changing (a zoom) waits until it has rested a whole while. A flag, not a new
      // timer: a zoom's frame changes the size of every picture in view.
      this.changed = true;
      this.arm(SETTLE_MS);
    }
    return undefined;
  }

  private arm(ms: number): void {
    if (this.timer !== null) return;
    this.timer = this.timers.set(() => {
      this.timer = null;
      if (this.changed) {
        this.changed = false;
        this.arm(SETTLE_MS);
      } else this.makeSome();
    }, ms);
  }

  private makeSome(): void {
    let n = 0;
    for (const [source, want] of this.wanted) {
      if (n >= BATCH) break;
      this.wanted.delete(source);
      if (!usable(source)) continue;
      const pad = Math.ceil(want.line / 2);
      const bitmap = this.make(source, want.w, want.h, pad, want.line, want.color);
      n++;
      if (!bitmap) continue;
      const old = this.made.get(source);
      if (old) closeOf(old.bitmap);
      this.madeCount++;
      this.made.set(source, { bitmap, pad, innerWidth: want.w, innerHeight: want.h, line: want.line, color: want.color });
    }
    if (this.wanted.size > 0) this.arm(0);
    if (n > 0) this.onMade();
  }

  dispose(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
    this.changed = false;
    this.wanted.clear();
  }
}
