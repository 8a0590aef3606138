// Frame-drawing figures in the real window, each next to a fair reference in the same run. Loaded
// on demand by the automation seam; never part of the application's own bundle path.
import type { BoardElement } from "../board/schema";
import { drawFrame, type FrameInput } from "./paint";
import { DEFAULT_NOTE_PALETTE, DEFAULT_TODO_PALETTE } from "./render/colors";
import { CANVAS_THEMES } from "./render/theme";
import { ShadowSpriteCache } from "./shadows";
import { ElementSpriteCache } from "./elementSprites";
import { overlapSet } from "./spatialGrid";
import { fitToContent } from "../board/viewport";
import { CULL_MARGIN, isVisible, viewRect } from "./culling";
import type { LoadedImage } from "./render/context";

export const q = (xs: number[], p: number) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * (s.length - 1)))];
};
export const summary = (xs: number[]) => ({ median: q(xs, 0.5), p95: q(xs, 0.95), n: xs.length });
export const nextFrame = () => new Promise<number>((r) => requestAnimationFrame(r));

function surface(w: number, h: number) {
  const c = document.createElement("canvas");
  c.style.cssText = `position:fixed;left:0;top:0;width:${w}px;height:${h}px;z-index:9999;pointer-events:none`;
  document.body.appendChild(c);
  return { c, ctx: c.getContext("2d")!, done: () => c.remove() };
}

function bitmap(w: number, h: number, hue: number): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = w;
  c.height = h;
  const g = c.getContext("2d")!;
  g.fillStyle = `hsl(${hue}, 60%, 50%)`;
  g.fillRect(0, 0, w, h);
  g.fillStyle = "#fff";
  g.fillRect(w / 4, h / 4, w / 2, h / 2);
  return c;
}

function input(elements: BoardElement[], w: number, h: number, images: Map<string, LoadedImage>, shadows: boolean): FrameInput {
  return {
    cssWidth: w,
    cssHeight: h,
    ratio: 1,
    view: { zoom: 1, panX: 0, panY: 0 },
    theme: "light",
    colors: CANVAS_THEMES.light,
    background: CANVAS_THEMES.light.canvasBackground,
    grid: { visible: true, size: 20 },
    elements,
    selectedIds: new Set(),
    images,
    palettes: { note: DEFAULT_NOTE_PALETTE, todo: DEFAULT_TODO_PALETTE },
    shadows: shadows ? { overlap: overlapSet(elements), sprites: new ShadowSpriteCache() } : null,
    sprites: new ElementSpriteCache(),
  };
}

const base = { rotation: 0 };

// The ids a frame of this input draws.
function visibleSet(inp: FrameInput): string[] {
  const rect = viewRect(inp.cssWidth, inp.cssHeight, inp.view, CULL_MARGIN);
  return inp.elements.filter((e) => isVisible(e, rect, inp.elements)).map((e) => e.id);
}

// Frames of the input drawn into a surface of their own, one per animation frame, the view
// optionally moved before each.
async function timedFrames(inp: FrameInput, frames: number, viewAt?: (f: number) => FrameInput["view"]) {
  const { c, ctx, done } = surface(inp.cssWidth, inp.cssHeight);
  const times: number[] = [];
  try {
    for (let f = 0; f < frames; f++) {
      if (viewAt) inp.view = viewAt(f);
      await nextFrame();
      const t = performance.now();
      drawFrame(c, ctx, inp);
      times.push(performance.now() - t);
    }
  } finally {
    done();
  }
  return summary(times);
}

// The frame's script with a context that draws nothing.
async function scriptOnly(inp: FrameInput, w: number, h: number) {
  const times: number[] = [];
  const idle = idleContext();
  for (let f = 0; f < 20; f++) {
    await nextFrame();
    const t = performance.now();
    drawFrame({ width: w, height: h }, idle, inp);
    times.push(performance.now() - t);
  }
  return summary(times);
}

// A 2D context whose every call does nothing (text measured at 8 px a character): the frame's
// script alone, without the browser's drawing.
function idleContext(): CanvasRenderingContext2D {
  const ctx: Record<string, unknown> = {};
  const noop = () => {};
  for (let proto = CanvasRenderingContext2D.prototype; proto && proto !== Object.prototype; proto = Object.getPrototypeOf(proto)) {
    for (const [name, d] of Object.entries(Object.getOwnPropertyDescriptors(proto))) {
      if (name in ctx || name === "constructor") continue;
      if (typeof d.value === "function") ctx[name] = noop;
      else if (d.get) ctx[name] = name === "globalAlpha" ? 1 : name === "font" ? "10px sans-serif" : "";
    }
  }
  ctx.measureText = (t: string) => ({ width: t.length * 8 });
  ctx.createLinearGradient = () => ({ addColorStop: noop });
  ctx.createPattern = () => null;
  ctx.getTransform = () => new DOMMatrix();
  return ctx as unknown as CanvasRenderingContext2D;
}

// Pan and zoom over 2,000 images at fit to content (the interaction window is open: ratio 1, no
// shadows), each frame next to a plain loop drawing the same bitmaps at the same screen size.
export async function benchPanZoomImages(count = 2000, frames = 120) {
  const w = 1000;
  const h = 640;
  const images = new Map<string, LoadedImage>();
  for (let i = 0; i < 20; i++) images.set(`bench://${i}`, bitmap(384, 288, i * 18));
  const cols = Math.ceil(Math.sqrt(count * 1.6));
  const elements: BoardElement[] = Array.from({ length: count }, (_, i) => ({
    ...base, id: `i${i}`, type: "image", x: (i % cols) * 220, y: Math.floor(i / cols) * 170, width: 200, height: 150, zIndex: i,
    src: `bench://${i % 20}`, originalWidth: 384, originalHeight: 288,
  }) as BoardElement);
  const fit = fitToContent(elements, { canvasWidth: w, canvasHeight: h })!;
  const { c, ctx, done } = surface(w, h);
  const ours: number[] = [];
  const plain: number[] = [];
  const inp = input(elements, w, h, images, false);
  const screenW = 200 * fit.zoom;
  const screenH = 150 * fit.zoom;
  try {
    // Each on a frame of its own, alternately, so that neither pays for the other's drawing being
    // shown (the first drawing after a frame was presented costs more).
    for (let f = 0; f < frames; f++) {
      const wobble = Math.sin(f / 10);
      inp.view = { zoom: fit.zoom * (1 + 0.05 * wobble), panX: fit.panX + 200 * wobble, panY: fit.panY };
      await nextFrame();
      let t = performance.now();
      drawFrame(c, ctx, inp);
      ours.push(performance.now() - t);
      await nextFrame();
      t = performance.now();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.fillStyle = "#FAFAF9";
      ctx.fillRect(0, 0, w, h);
      for (let i = 0; i < count; i++) {
        const e = elements[i];
        const x = (e.x - inp.view.panX) * inp.view.zoom + w / 2;
        const y = (e.y - inp.view.panY) * inp.view.zoom + h / 2;
        ctx.drawImage(images.get((e as { src: string }).src) as CanvasImageSource, x, y, screenW, screenH);
        ctx.strokeRect(x, y, screenW, screenH);
      }
      plain.push(performance.now() - t);
    }
  } finally {
    done();
  }
  const script = await scriptOnly(inp, w, h);
  // The same views with no elements: background and grid alone.
  const grid = await timedFrames({ ...inp, elements: [] }, 40, (f) => {
    const wobble = Math.sin(f / 10);
    return { zoom: fit.zoom * (1 + 0.05 * wobble), panX: fit.panX + 200 * wobble, panY: fit.panY };
  });
  return { count, zoom: fit.zoom, screenSize: [screenW, screenH], ours: summary(ours), plain: summary(plain), scriptOnly: script, backgroundAndGrid: grid };
}

// 10,000 mixed elements with about 100 in view, at rest (shadows on, full ratio).
export async function benchMixed(count = 10000, frames = 60) {
  const w = 1000;
  const h = 640;
  const kinds = ["note", "todo", "swatch", "link", "column", "image", "connector"] as const;
  const elements: BoardElement[] = [];
  const cols = 100;
  for (let i = 0; i < count; i++) {
    const kind = kinds[i % kinds.length];
    const x = (i % cols) * 260;
    const y = Math.floor(i / cols) * 200;
    const common = { ...base, id: `e${i}`, x, y, width: 220, height: 160, zIndex: i % 50 };
    let e: Record<string, unknown>;
    switch (kind) {
      case "note": e = { ...common, type: "note", title: "Note", content: `**bold** text ${i}\n- item` }; break;
      case "todo": e = { ...common, type: "todo", title: "List", items: [{ id: "a", text: "first thing", completed: i % 2 === 0 }, { id: "b", text: "second", completed: false }] }; break;
      case "swatch": e = { ...common, type: "swatch", color: "#3366aa" }; break;
      case "link": e = { ...common, type: "link", linkType: "url", label: "Site", url: "https://example.com/a" }; break;
      case "column": e = { ...common, type: "column", title: "Col", children: [], padding: 16, titleFontSize: 18 }; break;
      case "image": e = { ...common, type: "image", src: "missing", originalWidth: 220, originalHeight: 160 }; break;
      default: e = { ...common, type: "connector", startEndpoint: { kind: "free", x, y }, endEndpoint: { kind: "free", x: x + 200, y: y + 100 } };
    }
    elements.push(e as BoardElement);
  }
  const { c, ctx, done } = surface(w, h);
  const times: number[] = [];
  const directTimes: number[] = [];
  let drawn = 0;
  let visibleIds: string[] = [];
  const inp = input(elements, w, h, new Map(), true);
  const direct = { ...inp, sprites: null };
  inp.view = { zoom: 0.4, panX: 1300, panY: 800 };
  try {
    drawFrame(c, ctx, inp); // the first frame lays out the text once
    // Alternately with the kept element bitmaps and with every element drawn, on frames of their own.
    for (let f = 0; f < frames; f++) {
      await nextFrame();
      inp.view = { ...inp.view, panX: 1300 + (f % 2) };
      let t = performance.now();
      drawn = drawFrame(c, ctx, inp).drawn;
      if (f === 0) visibleIds = visibleSet(inp);
      times.push(performance.now() - t);
      await nextFrame();
      direct.view = inp.view;
      t = performance.now();
      drawFrame(c, ctx, direct);
      directTimes.push(performance.now() - t);
    }
  } finally {
    done();
  }
  // The same frame split: background and grid alone, and the culling of every element with nothing
  // in view.
  const parts = (elementsOf: BoardElement[], view: FrameInput["view"]) => timedFrames({ ...input(elementsOf, w, h, new Map(), true), view }, 20);
  const backgroundAndGrid = await parts([], inp.view);
  const cullingOnly = await parts(elements, { zoom: 1, panX: -90_000, panY: -90_000 });
  // Where the frame's time goes: each kind alone in the same view, and the whole frame's script
  // with a context that draws nothing.
  const byKind: Record<string, number> = {};
  for (const kind of kinds) byKind[kind] = (await parts(elements.filter((e) => e.type === kind), inp.view)).median;
  // The reference: a board holding only the elements this view shows, drawn the same way.
  const shown = new Set(visibleIds);
  const visibleOnly = await parts(elements.filter((e) => shown.has(e.id)), inp.view);
  return { count, rendererCalls: drawn, frame: summary(times), drawnDirectly: summary(directTimes), sprites: { made: inp.sprites!.made, bytes: inp.sprites!.bytes }, visibleOnly, backgroundAndGrid, cullingOnly, byKind, scriptOnly: await scriptOnly(inp, w, h) };
}

// 1,000 notes all in view, and the cost of one fillText in the same window for comparison.
export async function benchVisibleNotes(count = 1000, frames = 30) {
  const w = 1000;
  const h = 640;
  const elements: BoardElement[] = Array.from({ length: count }, (_, i) => ({
    ...base, id: `n${i}`, type: "note", x: (i % 40) * 210, y: Math.floor(i / 40) * 160, width: 200, height: 150, zIndex: 0, title: "Note", content: `**Note** ${i} with a few words`,
  }) as BoardElement);
  const { c, ctx, done } = surface(w, h);
  const times: number[] = [];
  const inp = input(elements, w, h, new Map(), false);
  inp.view = { zoom: 0.115, panX: 4200, panY: 2000 };
  let fill = 0;
  try {
    drawFrame(c, ctx, inp);
    for (let f = 0; f < frames; f++) {
      await nextFrame();
      const t = performance.now();
      drawFrame(c, ctx, inp);
      times.push(performance.now() - t);
    }
    ctx.font = "16px Inter, sans-serif";
    const t = performance.now();
    for (let i = 0; i < 5000; i++) ctx.fillText(`n${i % 1000}`, (i % 40) * 25, Math.floor(i / 40) % 25 * 25);
    fill = ((performance.now() - t) / 5000) * 1000;
  } finally {
    done();
  }
  const frame = summary(times);
  return { count, drawn: drawFrame(c, ctx, inp).drawn, frame, usPerNote: (frame.median / count) * 1000, usPerFillText: fill };
}
