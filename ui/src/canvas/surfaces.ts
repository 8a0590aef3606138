// Offscreen drawing surfaces for the tile and sprite caches: offscreen canvases where the engine
// has them, else detached canvas elements.
export type Surface = OffscreenCanvas | HTMLCanvasElement;
export type Surface2D = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D;

export function makeSurface(width: number, height: number): { surface: Surface; ctx: Surface2D } | null {
  try {
    if (typeof OffscreenCanvas !== "undefined") {
      const surface = new OffscreenCanvas(width, height);
      const ctx = surface.getContext("2d");
      if (ctx) return { surface, ctx };
    }
    if (typeof document !== "undefined") {
      const surface = document.createElement("canvas");
      surface.width = width;
      surface.height = height;
      const ctx = surface.getContext("2d");
      if (ctx) return { surface, ctx };
    }
  } catch {
    // Falls through: no surface.
  }
  return null;
}
