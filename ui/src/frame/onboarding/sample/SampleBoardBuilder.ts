// The first-run sample board: eight abstract pictures stored through the image store and laid
// out in a centred grid. Made once; asked again, the same board is answered unless it was emptied.
import type { Board } from "../../../platform/schemas";
import type { ImageSaveResult, SaveImageOptions } from "../../../platform/adapters/imageStorage";
import { createLogger } from "../../../platform/logger";
import type { SampleImageAsset } from "./assets";

const log = createLogger("SampleBoardBuilder");
export const SAMPLE_BOARD_NAME = "Sample board";
export const SAMPLE_FIT = 360;
export const SAMPLE_GAP = 24;
export const SAMPLE_COLUMNS = 3;

export class SampleBoardError extends Error {
  constructor(message: string, readonly cause?: unknown) {
    super(message);
    this.name = "SampleBoardError";
  }
}

export interface SampleBoardDeps {
  createBoard(name: string): Promise<Board>;
  saveBoard(board: Board, elements: Record<string, unknown>[]): Promise<boolean>;
  images: { saveImage(imageId: string, bytes: Uint8Array, options: SaveImageOptions): Promise<ImageSaveResult> };
  listBoards(): Promise<Board[]>;
  countElements(boardId: string): Promise<number>;
  existingSampleBoardId?: string | null;
  loadAssets?: () => Promise<SampleImageAsset[]>;
  readBytes?: (asset: SampleImageAsset) => Promise<Uint8Array>;
  newId?: () => string;
}

export interface SampleBoardResult {
  board: Board;
  created: boolean;
  images: number;
  failed: number;
}

// The pictures come in their own chunk, loaded only when the sample board is asked for.
export const loadSampleAssets = async () => (await import("./assets")).SAMPLE_IMAGE_ASSETS;

export async function readAssetBytes(asset: SampleImageAsset): Promise<Uint8Array> {
  if (asset.url.startsWith("data:")) {
    const m = /^data:[^,]*;base64,(.*)$/s.exec(asset.url);
    if (!m) throw new SampleBoardError(`Sample image ${asset.id} is not a base64 data URL`);
    const raw = atob(m[1]);
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out;
  }
  const reply = await fetch(asset.url);
  if (!reply.ok) throw new SampleBoardError(`Sample image ${asset.id} could not be read (${reply.status})`);
  return new Uint8Array(await reply.arrayBuffer());
}

export function fitSample(width: number, height: number): { width: number; height: number } {
  if (!(width > 0 && height > 0 && Number.isFinite(width) && Number.isFinite(height))) return { width: SAMPLE_FIT, height: SAMPLE_FIT };
  const s = Math.min(1, SAMPLE_FIT / Math.max(width, height));
  return { width: Math.round(width * s), height: Math.round(height * s) };
}

// Rows of at most three, 24 apart, each as high as its tallest; the grid centred on the origin.
export function layoutSample(sizes: { width: number; height: number }[]): { x: number; y: number }[] {
  const at: { x: number; y: number }[] = [];
  let y = 0;
  let totalWidth = 0;
  for (let row = 0; row * SAMPLE_COLUMNS < sizes.length; row++) {
    const items = sizes.slice(row * SAMPLE_COLUMNS, row * SAMPLE_COLUMNS + SAMPLE_COLUMNS);
    let x = 0;
    for (const s of items) {
      at.push({ x, y });
      x += s.width + SAMPLE_GAP;
    }
    totalWidth = Math.max(totalWidth, x - SAMPLE_GAP);
    y += Math.max(...items.map((s) => s.height)) + SAMPLE_GAP;
  }
  const totalHeight = sizes.length ? y - SAMPLE_GAP : 0;
  const dx = Math.round(totalWidth / 2);
  const dy = Math.round(totalHeight / 2);
  return at.map((p) => ({ x: p.x - dx, y: p.y - dy }));
}

export async function buildSampleBoard(deps: SampleBoardDeps): Promise<SampleBoardResult> {
  const newId = deps.newId ?? (() => crypto.randomUUID());
  let existing: Board | null = null;
  if (deps.existingSampleBoardId) {
    const boards = await deps.listBoards();
    existing = boards.find((b) => b.id === deps.existingSampleBoardId) ?? null;
    if (existing) {
      let count: number;
      try {
        count = await deps.countElements(existing.id);
      } catch (e) {
        throw new SampleBoardError("Could not read the existing sample board", e);
      }
      if (count > 0) return { board: existing, created: false, images: 0, failed: 0 };
    }
  }
  let assets: SampleImageAsset[];
  try {
    assets = await (deps.loadAssets ?? loadSampleAssets)();
  } catch (e) {
    throw new SampleBoardError("Could not load the sample images", e);
  }
  const stored: { result: ImageSaveResult; size: { width: number; height: number } }[] = [];
  let failed = 0;
  for (const asset of assets) {
    try {
      const bytes = await (deps.readBytes ?? readAssetBytes)(asset);
      const result = await deps.images.saveImage(newId(), bytes, { imageFormat: "original", backgroundConversion: false });
      stored.push({ result, size: fitSample(result.width, result.height) });
    } catch (e) {
      failed++;
      log.warn(`[onboarding] sample image ${asset.id} could not be added`, e);
    }
  }
  if (stored.length === 0) throw new SampleBoardError(`Not one of the ${assets.length} sample images could be saved`);
  let board = existing;
  if (!board) {
    try {
      board = await deps.createBoard(SAMPLE_BOARD_NAME);
    } catch (e) {
      throw new SampleBoardError("Could not create the sample board", e);
    }
  }
  const places = layoutSample(stored.map((s) => s.size));
  const elements = stored.map((s, i) => ({
    id: newId(),
    type: "image",
    x: places[i].x,
    y: places[i].y,
    width: s.size.width,
    height: s.size.height,
    rotation: 0,
    zIndex: i,
    src: s.result.path,
    originalWidth: s.result.width,
    originalHeight: s.result.height,
    ...(s.result.thumbnailPath ? { thumbnailSrc: s.result.thumbnailPath } : {}),
    ...(s.result.pendingOptimization ? { pendingOptimization: true } : {}),
  }));
  let written: boolean;
  try {
    written = await deps.saveBoard(board, elements);
  } catch (e) {
    throw new SampleBoardError("Could not save the sample board", e);
  }
  if (!written) throw new SampleBoardError("The sample board was not written");
  return { board, created: true, images: elements.length, failed };
}
