// Figures the intake benchmark reads in the real window: the last drop's time in the page against
// the time its save_image calls took, and export times of a generated board.
import type { BoardElement } from "../board/schema";
import { encodeCanvas, exportBoardFile, exportBounds, pictureSize, type ExportFormat } from "./export/ExportRenderer";
import { DesktopImageStorageAdapter } from "../platform/adapters/imageStorage";
import { settingsStore } from "../frame/stores/settingsStore";

export const intakeFigures = { dropMs: 0, saveImageMs: 0, saveImageCalls: 0, dropsFinished: 0, dropStartedAt: 0 };

export function resetIntakeFigures(): void {
  Object.assign(intakeFigures, { dropMs: 0, saveImageMs: 0, saveImageCalls: 0, dropsFinished: 0, dropStartedAt: 0 });
}

function benchBoard(count: number): BoardElement[] {
  const out: BoardElement[] = [];
  for (let i = 0; i < count; i++) {
    const x = (i % 50) * 110;
    const y = Math.floor(i / 50) * 90;
    const base = { id: `e${i}`, x, y, width: 100, height: 80, rotation: i % 7 === 0 ? 15 : 0, zIndex: i };
    const k = i % 4;
    if (k === 0) out.push({ ...base, type: "note", title: "Note", content: `**Note** ${i} with some text to wrap across lines` } as BoardElement);
    else if (k === 1) out.push({ ...base, type: "todo", title: "List", items: [{ id: "a", text: "first", completed: false }, { id: "b", text: "second", completed: true }] } as BoardElement);
    else if (k === 2) out.push({ ...base, type: "swatch", color: `#${((i * 2654435761) >>> 8).toString(16).padStart(6, "0").slice(0, 6)}` } as BoardElement);
    else out.push({ ...base, type: "link", linkType: "url", label: "Site", url: "https://example.com/a" } as BoardElement);
  }
  return out;
}

// One export of a generated board (1,000 elements unless told), and encoding a blank canvas of the
// same size as reference (none when `reference` is false). With `keep`, the file's bytes come back
// as base64, for looking at the picture.
export async function benchExport(
  format: ExportFormat,
  scale: number,
  count = 1000,
  options: { keep?: boolean; reference?: boolean } = {},
): Promise<{ ms: number; bytes: number; width: number; height: number; referenceMs: number; base64?: string }> {
  const elements = benchBoard(count);
  const started = performance.now();
  const size = pictureSize(exportBounds(elements)!, scale);
  const file = await exportBoardFile(elements, { format, scale, transparent: false, includeGrid: false, quality: 0.92 }, { theme: "light", images: new Map() });
  const ms = performance.now() - started;
  let base64: string | undefined;
  if (options.keep && file) {
    let text = "";
    for (let i = 0; i < file.bytes.length; i += 0x8000) text += String.fromCharCode(...file.bytes.subarray(i, i + 0x8000));
    base64 = btoa(text);
  }
  if (options.reference === false) return { ms, bytes: file?.bytes.byteLength ?? 0, ...size, referenceMs: 0, base64 };
  const blank = document.createElement("canvas");
  blank.width = size.width;
  blank.height = size.height;
  const ctx = blank.getContext("2d")!;
  ctx.fillStyle = "#FAFAF9";
  ctx.fillRect(0, 0, size.width, size.height);
  const refStart = performance.now();
  await encodeCanvas(blank, format === "jpeg" ? "jpeg" : "png", 0.92);
  const referenceMs = performance.now() - refStart;
  blank.width = blank.height = 0;
  return { ms, bytes: file?.bytes.byteLength ?? 0, ...size, referenceMs, base64 };
}

// The reference for a drop: the same files' bytes stored one after another straight through the
// image store, with nothing of the page around them. Only the saves are timed.
export async function benchSerialSaves(files: string[]): Promise<{ ms: number; calls: number }> {
  const images = new DesktopImageStorageAdapter();
  const { imageFormat } = settingsStore.getState().settings;
  let ms = 0;
  for (let i = 0; i < files.length; i++) {
    const bytes = Uint8Array.from(atob(files[i]), (c) => c.charCodeAt(0));
    const started = performance.now();
    await images.saveImage(`bench-serial-${i}-${Date.now()}`, bytes, { imageFormat, backgroundConversion: imageFormat === "webp" });
    ms += performance.now() - started;
  }
  return { ms, calls: files.length };
}
