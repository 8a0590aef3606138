// A PureRef board into a new board, all or nothing: the images are stored first, and the board is
// created last with all its elements in one step, so no board named after the file is ever listed
// without them (not even when the application ends mid-import). Images already stored when a
// failure stops the import stay behind for the orphan cleanup.
import type { Board, Element } from "../../platform/schemas";
import type { ImageSaveResult, SaveImageOptions } from "../../platform/adapters/imageStorage";
import { createLogger } from "../../platform/logger";
import { formatBytes } from "../files";
import { imageTooLarge, mapPureRefBoard, MAX_IMAGE_BYTES, PureRefImportRefusedError, type ImportReport } from "./map";
import type { PureRefBoardData } from "./types";

const log = createLogger("PureRefImport");

export const IMAGE_UNREADABLE = "An image in this board could not be read. Nothing was imported.";
const NAME_LIMIT = 100;
// The largest file read at all: the file, the worker's copy and the database engine's copy all
// live at once, so the cap keeps the web process well inside its memory.
export const MAX_FILE_BYTES = 268_435_456;
export const fileTooLarge = (bytes: number) =>
  `This PureRef file is ${formatBytes(bytes)}, over the ${formatBytes(MAX_FILE_BYTES)} Tobrel can read. Nothing was imported.`;

export const imageTooLargeToOpen = (size: string) => `An image in this board is too large to open (${size}). Nothing was imported.`;

// The image store refusing an image's content is the board's fault, said in words; a store that
// cannot write is not, and stays a failure to try again.
function refusedImage(error: unknown): PureRefImportRefusedError | null {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  const large = /^This image is too large to open \(([^)]*)\)/.exec(text);
  if (large) return new PureRefImportRefusedError(imageTooLargeToOpen(large[1]));
  if (/^Failed to (load image|detect image format)\b/.test(text)) return new PureRefImportRefusedError(IMAGE_UNREADABLE);
  return null;
}

// Where the last import spent its time, for the benchmark: reading and mapping, storing images,
// saving the board, and the whole call.
export const pureRefFigures = { readMs: 0, imagesMs: 0, saveBoardMs: 0, totalMs: 0, images: 0, elements: 0 };

export interface PureRefImportDeps {
  // May take the bytes over: the import reads them only through what this answers.
  read(bytes: Uint8Array): Promise<PureRefBoardData>;
  // Lists the board only with its elements.
  createBoard(name: string, elements: Element[]): Promise<Board>;
  saveImage(imageId: string, bytes: Uint8Array, options: SaveImageOptions): Promise<ImageSaveResult>;
  saveHints(): SaveImageOptions;
  newId(): string;
  encodePng(bytes: Uint8Array, type: string): Promise<Uint8Array>;
  onProgress?(saved: number, total: number): void;
  publish?(event: "board.created", detail: { boardId: string }): void;
}

export interface PureRefImportResult {
  board: Board;
  imageCount: number;
  noteCount: number;
  report: ImportReport;
}

// The file name's last component without ".pur", brackets removed, at most 100 code points.
export function boardNameFor(fileName: string): string {
  const last = fileName.split(/[\\/]/).pop() ?? "";
  const bare = last
    .replace(/\.pur$/i, "")
    .replace(/[<>]/g, "")
    .trim();
  const cut = [...bare].slice(0, NAME_LIMIT).join("").trim();
  return cut.replace(/[\u200b-\u200d\u2060\ufeff]/g, "").trim() === "" ? "PureRef board" : cut;
}

// Images are stored SAVES_AT_ONCE at a time, as the intake stores them: the back end saves on its
// pool, so one save at a time leaves it mostly idle. Each result keeps its image's place; after a
// failure no further save starts, and the failure is thrown once those running have ended.
export const SAVES_AT_ONCE = 4;
async function saveAll(stored: { bytes: Uint8Array; type: string }[], hints: SaveImageOptions, deps: PureRefImportDeps): Promise<ImageSaveResult[]> {
  const saved: ImageSaveResult[] = new Array(stored.length);
  let next = 0;
  let done = 0;
  let failed = false;
  const run = async () => {
    while (!failed && next < stored.length) {
      const i = next++;
      try {
        saved[i] = await deps.saveImage(deps.newId(), stored[i].bytes, hints);
      } catch (e) {
        failed = true;
        throw refusedImage(e) ?? e;
      }
      deps.onProgress?.(++done, stored.length);
    }
  };
  const runs = await Promise.allSettled(Array.from({ length: Math.min(SAVES_AT_ONCE, stored.length) }, run));
  const failure = runs.find((r): r is PromiseRejectedResult => r.status === "rejected");
  if (failure) throw failure.reason;
  return saved;
}

export async function importPureRefBoard(bytes: Uint8Array, fileName: string, deps: PureRefImportDeps): Promise<PureRefImportResult> {
  if (bytes.length > MAX_FILE_BYTES) throw new PureRefImportRefusedError(fileTooLarge(bytes.length));
  const started = performance.now();
  // The file is handed to the reader; the bytes are not used after this.
  const mapped = mapPureRefBoard(await deps.read(bytes));
  pureRefFigures.readMs = performance.now() - started;

  const stored: { bytes: Uint8Array; type: string }[] = [];
  for (const image of mapped.images) {
    if (image.mimeType !== "image/bmp") {
      stored.push({ bytes: image.bytes, type: image.mimeType });
      continue;
    }
    let png: Uint8Array;
    try {
      png = await deps.encodePng(image.bytes, image.mimeType);
    } catch (e) {
      log.warn("A board image could not be converted", e);
      throw new PureRefImportRefusedError(IMAGE_UNREADABLE);
    }
    if (png.length > MAX_IMAGE_BYTES) throw new PureRefImportRefusedError(imageTooLarge(png.length, true));
    stored.push({ bytes: png, type: "image/png" });
  }

  const name = boardNameFor(fileName);
  const hints = deps.saveHints();
  const imagesStarted = performance.now();
  const saved = await saveAll(stored, hints, deps);
  pureRefFigures.imagesMs = performance.now() - imagesStarted;
  let images = 0;
  let notes = 0;
  const elements = mapped.elements.map((m) => {
    const common = {
      id: deps.newId(),
      x: m.x,
      y: m.y,
      width: m.width,
      height: m.height,
      rotation: m.rotation,
      zIndex: m.zIndex,
      ...(m.locked ? { locked: true } : {}),
      ...(m.opacity !== undefined ? { opacity: m.opacity } : {}),
    };
    if (m.kind === "note") {
      notes++;
      return { ...common, type: "note", title: "", content: m.content, color: m.color, colorSlotIndex: m.colorSlotIndex } as Element;
    }
    images++;
    const reply = saved[m.image];
    return {
      ...common,
      type: "image",
      src: reply.path,
      originalWidth: reply.width,
      originalHeight: reply.height,
      ...(m.mirroredX ? { mirroredX: true } : {}),
      ...(m.mirroredY ? { mirroredY: true } : {}),
      ...(m.crop ? { crop: m.crop } : {}),
      ...(reply.thumbnailPath ? { thumbnailSrc: reply.thumbnailPath } : {}),
      ...(reply.pendingOptimization ? { pendingOptimization: true } : {}),
    } as Element;
  });
  const saveStarted = performance.now();
  const board = await deps.createBoard(name, elements);
  pureRefFigures.saveBoardMs = performance.now() - saveStarted;
  Object.assign(pureRefFigures, { totalMs: performance.now() - started, images: stored.length, elements: elements.length });
  deps.publish?.("board.created", { boardId: board.id });
  return { board, imageCount: images, noteCount: notes, report: mapped.report };
}
