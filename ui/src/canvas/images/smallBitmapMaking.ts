// Making one small bitmap from stored bytes, and the messages of the worker that makes them (the
// page's side is smallBitmaps.ts).

export interface SmallBitmap {
  width: number;
  height: number;
  close(): void;
}

export interface SmallRequest {
  id: number;
  blob: Blob;
  width: number;
}
export type SmallAnswer = { id: number; bitmap: ImageBitmap } | { id: number; error: string };

// A browser that ignores the resize request gives a bitmap much wider than asked; it is drawn
// down once into a canvas of the asked size.
export async function makeSmallBitmap(blob: Blob, width: number): Promise<ImageBitmap> {
  const made = await createImageBitmap(blob, { resizeWidth: width, resizeQuality: "medium", imageOrientation: "from-image" });
  if (made.width <= width * 1.5 || typeof OffscreenCanvas !== "function") return made;
  const height = Math.max(1, Math.round((width * made.height) / made.width));
  const c = new OffscreenCanvas(width, height);
  c.getContext("2d")!.drawImage(made, 0, 0, width, height);
  made.close();
  return c.transferToImageBitmap();
}
