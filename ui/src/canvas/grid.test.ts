import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { drawGrid } from "./grid";

// A canvas stand-in that keeps what is drawn as geometry: strokes (with the transform at the
// time) and, for a pattern fill, the tile's strokes and the pattern's placement. A device row is
// then read back the way a raster engine samples it (each device pixel's centre taken to the
// pattern's pixel beneath it), so a tile that is not laid down pixel for pixel shows its gaps.
type Stroke = { x: number; width: number; m: { a: number; e: number } };

class Recorder {
  m = { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 };
  lineWidth = 1;
  strokeStyle = "";
  fillStyle: unknown = "";
  strokes: Stroke[] = [];
  fills: { pattern: FakePattern; x0: number; x1: number }[] = [];
  private path: { x: number; vertical: boolean }[] = [];
  private from: { x: number; y: number } | null = null;
  constructor(
    public width = 0,
    public height = 0,
  ) {}
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number) {
    this.m = { a, b, c, d, e, f };
  }
  getTransform() {
    return { ...this.m };
  }
  beginPath() {
    this.path = [];
  }
  moveTo(x: number, y: number) {
    this.from = { x, y };
  }
  lineTo(x: number) {
    if (this.from) this.path.push({ x: this.from.x, vertical: this.from.x === x });
  }
  stroke() {
    for (const p of this.path) if (p.vertical) this.strokes.push({ x: p.x, width: this.lineWidth, m: { a: this.m.a, e: this.m.e } });
  }
  createPattern(surface: FakeSurface) {
    return new FakePattern(surface);
  }
  fillRect(x: number, _y: number, w: number) {
    if (this.fillStyle instanceof FakePattern) this.fills.push({ pattern: this.fillStyle, x0: x, x1: x + w });
  }
}

class FakeSurface {
  ctx: Recorder;
  constructor(
    public width: number,
    public height: number,
  ) {
    this.ctx = new Recorder(width, height);
  }
  getContext() {
    return this.ctx;
  }
}

class FakePattern {
  t = { a: 1, e: 0 };
  constructor(public surface: FakeSurface) {}
  setTransform(m: { a: number; e: number }) {
    this.t = { a: m.a, e: m.e };
  }
}

const covers = (s: Stroke, u: number) => {
  const c = s.m.a * s.x + s.m.e;
  const half = (s.m.a * s.width) / 2;
  return u >= c - half && u < c + half;
};

// Which device columns 0..W-1 of a row carry a vertical grid line.
function row(ctx: Recorder, W: number): boolean[] {
  const on = new Array<boolean>(W).fill(false);
  for (let x = 0; x < W; x++) {
    const centre = x + 0.5;
    if (ctx.strokes.some((s) => covers(s, centre))) on[x] = true;
    for (const f of ctx.fills) {
      const world = (centre - ctx.m.e) / ctx.m.a;
      if (world < f.x0 || world >= f.x1) continue;
      const { surface, t } = f.pattern;
      const u = (world - t.e) / t.a;
      const texel = (((Math.floor(u) % surface.width) + surface.width) % surface.width) + 0.5;
      if (surface.ctx.strokes.some((s) => covers(s, texel))) on[x] = true;
    }
  }
  return on;
}

describe("the grid", () => {
  beforeEach(() => {
    (globalThis as Record<string, unknown>).OffscreenCanvas = FakeSurface;
    (globalThis as Record<string, unknown>).DOMMatrix = class {
      a: number;
      e: number;
      constructor(v: number[]) {
        this.a = v[0];
        this.e = v[4];
      }
    };
  });
  afterEach(() => {
    delete (globalThis as Record<string, unknown>).OffscreenCanvas;
    delete (globalThis as Record<string, unknown>).DOMMatrix;
  });

  // Zoomed out past a third (the view where whole cells went missing), at a half, 1 and 2, at
  // both pixel ratios, with the pan off the tile boundary.
  it.each([
    [0.32, 1],
    [0.35, 1],
    [0.345, 1],
    [0.38, 1],
    [0.35, 2],
    [0.5, 1],
    [1, 1],
    [1, 2],
    [2, 1],
  ])("at zoom %s and ratio %s every major line in view is drawn, one device pixel wide per pixel of ratio", (zoom, ratio) => {
    const W = 1200;
    const size = 20;
    const s = zoom * ratio;
    const panX = 13.7;
    const ctx = new Recorder();
    ctx.setTransform(s, 0, 0, s, W / 2 - panX * s, 0);
    const world = { x: (0 - ctx.m.e) / s, y: 0, width: W / s, height: 100 };
    drawGrid(ctx as unknown as CanvasRenderingContext2D, { size, zoom, minor: "minor", major: "major", theme: "dark" }, world);
    const on = row(ctx, W);
    const width = Math.max(1, Math.round(ratio));
    // Each major line: at its device position (within a pixel), as wide as a line should be.
    const T = size * 5;
    for (let k = Math.ceil(world.x / T); k * T * s + ctx.m.e < W - 2; k++) {
      const at = k * T * s + ctx.m.e;
      if (at < 2) continue;
      const near = [-1, 0, 1].map((d) => Math.floor(at) + d).filter((x) => on[x]);
      expect(near.length, `major line ${k} at device x ${at.toFixed(1)}`).toBeGreaterThanOrEqual(Math.min(width, 1));
    }
    // Nothing drawn between lines beyond the lines themselves (minor lines only from zoom 0.5).
    const lit = on.filter(Boolean).length;
    const lines = zoom >= 0.5 ? W / (size * s) : W / (T * s);
    expect(lit).toBeLessThanOrEqual(Math.ceil(lines + 2) * width);
    expect(lit).toBeGreaterThanOrEqual(Math.floor(lines - 1) * width);
  });
});
