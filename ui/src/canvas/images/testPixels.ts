// Test-only: the back end's answer to load_image_pixels (its size, then RGBA rows), and the page's
// bitmap maker taking those pixels as they are (the unit-test runner has neither).
export const pixels = (w: number, h: number) => {
  const reply = new Uint8Array(8 + w * h * 4);
  new DataView(reply.buffer).setUint32(0, w, true);
  new DataView(reply.buffer).setUint32(4, h, true);
  return reply.buffer;
};

// Runs `run` with stand-ins of `ImageData` and `createImageBitmap`; `made` lists each bitmap's width.
export async function withPixelBitmaps(run: (made: number[]) => Promise<void>) {
  const made: number[] = [];
  const g = globalThis as { createImageBitmap?: unknown; ImageData?: unknown };
  const original = [g.createImageBitmap, g.ImageData];
  g.ImageData = class {
    constructor(
      readonly data: Uint8ClampedArray,
      readonly width: number,
      readonly height: number,
    ) {
      if (data.length !== width * height * 4) throw new RangeError("wrong length");
    }
  };
  g.createImageBitmap = async (d: { width: number; height: number }) => (made.push(d.width), { width: d.width, height: d.height, close() {} });
  try {
    await run(made);
  } finally {
    [g.createImageBitmap, g.ImageData] = original;
  }
}
