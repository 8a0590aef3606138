// One accepted image file into an image element on the open board: checked, shown as a spinner
// while the back end stores it, sized by the "Initial image size" preference, added, and later
// swapped for its optimised file without an undo step.
import type { StoreApi } from "zustand";
import { boardStore, type BoardStore } from "../board/boardStore";
import { runSilentChange } from "../board/history";
import { resetImageSize } from "../editing/commands";
import { revealRect, roomFor } from "../editing/placement";
import type { ImageElement } from "../board/schema";
import { initialImageSize } from "../frame/settings/initialImageSize";
import { settingsStore, type SettingsState } from "../frame/stores/settingsStore";
import { publish } from "../frame/onboarding/eventBus";
import { createLogger } from "../platform/logger";
import { DesktopImageStorageAdapter, type ImageSaveResult, type SaveImageOptions } from "../platform/adapters/imageStorage";
import type { Unsubscribe } from "../platform/bridge";
import { ALLOWED_TYPES, formatLimit, MAX_IMAGE_BYTES, type IntakeFile } from "./files";
import { ImportBatchReport } from "./batchReport";
import {
  FileTooLargeError,
  imageStoreError,
  InvalidMimeTypeError,
  INTAKE_TOASTS,
  type FailureReport,
  type FailureReporter,
  type IntakeToasts,
  uploadFailure,
} from "./reports";
import { formatBytes } from "./files";
import { sanitizeSvgFile, SvgTooLargeToSanitizeError } from "../board/svg";
import { intakeFigures } from "./bench";

const log = createLogger("ImageUploadService");
export const PLACEHOLDER_SIZE = 200;

export interface ImageStore {
  saveImage(imageId: string, bytes: Uint8Array, options: SaveImageOptions): Promise<ImageSaveResult>;
  loadImage(imagePath: string): Promise<ArrayBuffer>;
  deleteImage(imagePath: string): Promise<void>;
  onImageOptimized(handler: (n: { imageId: string; optimizedPath: string }) => void): Unsubscribe;
}

export interface UploadEnv {
  board: StoreApi<BoardStore>;
  settings: StoreApi<SettingsState>;
  images: ImageStore;
  toasts: IntakeToasts;
  newId: () => string;
}

// The board-store writes of one batch's uploads, applied together just before a frame: nothing
// they change shows before then, and the page renders and draws once for all that are ready
// instead of once per image. The batch's first writes show at the next frame; later ones gather
// for FLUSH_SPACING_MS after the last flush (each flush costs the page a render and a canvas frame
// of the growing board, which the batch's saves would otherwise wait behind), and once the batch
// is closed and every slot settled, the rest goes at the next frame. Placements keep the order
// their slots were taken in (the user's order): a slot's write waits for every earlier slot to be
// filled or given up.
export const FLUSH_SPACING_MS = 200;

export class BatchWrites {
  private free: (() => void)[] = [];
  private slots: { write: (() => void) | null; settled: boolean }[] = [];
  private lastFlush = -Infinity;
  private closed = false;
  private spacing: ReturnType<typeof setTimeout> | undefined;
  private frameSet = false;

  // A write whose order against other uploads does not matter (a placeholder appearing or going).
  later(write: () => void): void {
    this.free.push(write);
    this.schedule();
  }

  reserve(): PlacementSlot {
    const slot: { write: (() => void) | null; settled: boolean } = { write: null, settled: false };
    this.slots.push(slot);
    return {
      fill: <T>(write: () => T) =>
        new Promise<T>((resolve, reject) => {
          if (slot.settled) throw new Error("placement slot used twice");
          slot.settled = true;
          slot.write = () => {
            try {
              resolve(write());
            } catch (e) {
              reject(e);
            }
          };
          this.schedule();
        }),
      skip: () => {
        if (slot.settled) return;
        slot.settled = true;
        this.schedule();
      },
    };
  }

  // No more slots will be taken: what is left needs no gathering.
  close(): void {
    this.closed = true;
    if (this.spacing !== undefined) this.schedule();
  }

  private schedule(): void {
    if (this.frameSet) return;
    const finishing = this.closed && this.slots.every((s) => s.settled);
    const wait = finishing ? 0 : this.lastFlush + FLUSH_SPACING_MS - performance.now();
    if (wait > 0) {
      this.spacing ??= setTimeout(() => {
        this.spacing = undefined;
        this.atNextFrame();
      }, wait);
      return;
    }
    clearTimeout(this.spacing);
    this.spacing = undefined;
    this.atNextFrame();
  }

  private atNextFrame(): void {
    if (this.frameSet) return;
    this.frameSet = true;
    let frame: number | undefined;
    const flush = () => {
      clearTimeout(timer);
      if (frame !== undefined) cancelAnimationFrame(frame);
      this.frameSet = false;
      this.lastFlush = performance.now();
      const free = this.free;
      this.free = [];
      for (const w of free) w();
      while (this.slots.length > 0 && this.slots[0].settled) this.slots.shift()!.write?.();
    };
    // A hidden window gets no frames; the timer keeps the batch going then.
    const timer = setTimeout(flush, 50);
    if (typeof requestAnimationFrame === "function") frame = requestAnimationFrame(flush);
  }
}

export interface PlacementSlot {
  // Runs `write` once this slot's turn has come, in the batch's next flush.
  fill<T>(write: () => T): Promise<T>;
  // This upload places nothing; later slots go on without it.
  skip(): void;
}

export interface BatchPlacement {
  writes: BatchWrites;
  slot: PlacementSlot;
  // Called once this image's save has ended (or it will not be saved), before its placement.
  saved?: () => void;
}

// Set while the intake itself moves the view to show what it placed: a batch's fit watches for the
// user's own moves and must not take these for one.
let ownMoves = 0;
export const intakeIsMovingTheView = () => ownMoves > 0;
function revealPlaced(board: StoreApi<BoardStore>, r: { x: number; y: number; width: number; height: number }): void {
  ownMoves++;
  try {
    revealRect(board, r);
  } finally {
    ownMoves--;
  }
}

// The aim moved the least so that a box of `size` centred on it lies in the view (an aim near the
// view's edge, or a drop beside the canvas); unchanged when the box is larger than the view.
function aimInView(
  at: { x: number; y: number },
  size: { width: number; height: number },
  v: { zoom: number; panX: number; panY: number; canvasWidth: number; canvasHeight: number },
): { x: number; y: number } {
  if (!(v.canvasWidth > 0 && v.canvasHeight > 0 && v.zoom > 0)) return at;
  const axis = (p: number, pan: number, half: number, box: number) => (box / 2 > half ? p : Math.min(pan + half - box / 2, Math.max(pan - half + box / 2, p)));
  return { x: axis(at.x, v.panX, v.canvasWidth / 2 / v.zoom, size.width), y: axis(at.y, v.panY, v.canvasHeight / 2 / v.zoom, size.height) };
}

export class UploadFailedError extends Error {
  constructor(
    readonly report: FailureReport,
    readonly cause?: unknown,
  ) {
    super(report.message);
    this.name = "UploadFailedError";
  }
}

const uuid = () => crypto.randomUUID();

function svgFailure(error: unknown, file?: string): FailureReport {
  const named = file ? { file } : {};
  if (error instanceof SvgTooLargeToSanitizeError) {
    const limit = formatLimit(error.limit);
    return {
      title: "SVG too large",
      message: `This SVG is ${formatLimit(error.bytes)}, over the ${limit} limit for SVG files, and was not uploaded.`,
      summary: `SVGs over the ${limit} limit`,
      ...named,
    };
  }
  return {
    title: "Invalid SVG",
    message: "This SVG could not be sanitized safely and was not uploaded.",
    summary: "SVGs that could not be sanitized safely",
    ...named,
  };
}

// The file's bytes after the type, size and SVG checks, or the report of the first that failed.
export function checkImageFile(file: IntakeFile): { bytes: Uint8Array } | { report: FailureReport; error: Error } {
  const named = file.fileName ? { file: file.fileName } : {};
  if (!(ALLOWED_TYPES as readonly string[]).includes(file.type)) {
    const error = new InvalidMimeTypeError(file.type);
    return { error, report: { title: "Invalid File Type", message: error.message, summary: "not a supported image type", ...named } };
  }
  if (file.bytes.byteLength > MAX_IMAGE_BYTES) {
    const error = new FileTooLargeError(file.bytes.byteLength);
    const max = formatBytes(MAX_IMAGE_BYTES);
    return {
      error,
      report: {
        title: "File Too Large",
        message: `Maximum file size is ${max}. Your file is ${formatBytes(file.bytes.byteLength)}.`,
        summary: `over the ${max} size limit`,
        ...named,
      },
    };
  }
  if (file.bytes.byteLength === 0) {
    const error = new Error("image bytes must not be empty");
    return { error, report: uploadFailure(error, file.fileName) };
  }
  return { bytes: file.bytes };
}

export class ImageUploadService {
  private readonly env: UploadEnv;
  private readonly pending = new Map<string, string>();
  private readonly stop: Unsubscribe;

  constructor(env: Partial<UploadEnv> = {}) {
    this.env = {
      board: env.board ?? boardStore,
      settings: env.settings ?? settingsStore,
      images: env.images ?? new DesktopImageStorageAdapter(),
      toasts: env.toasts ?? INTAKE_TOASTS,
      newId: env.newId ?? uuid,
    };
    this.stop = this.env.images.onImageOptimized((n) => this.optimized(n.imageId, n.optimizedPath));
  }

  dispose(): void {
    this.stop();
    this.pending.clear();
  }

  // The rest of the board page's image hook: stored bytes, removal, and the natural size back.
  loadImageData(imagePath: string): Promise<ArrayBuffer> {
    return this.env.images.loadImage(imagePath);
  }
  async deleteImage(imagePath: string): Promise<void> {
    try {
      await this.env.images.deleteImage(imagePath);
    } catch (e) {
      log.error("Image delete failed", e);
      this.env.toasts.show("error", "Delete Failed", "Failed to delete image. Please try again.");
      throw e;
    }
  }
  resetImageSize(elementId: string): void {
    this.resetImageSizes([elementId]);
  }
  resetImageSizes(elementIds: readonly string[]): void {
    const ids = new Set(elementIds);
    resetImageSize(
      this.env.board,
      this.env.board.getState().elements.filter((e) => ids.has(e.id)),
    );
  }

  private fail(report: FailureReport, reporter: FailureReporter | undefined, cause: unknown): never {
    if (reporter) reporter(report);
    else this.env.toasts.show("error", report.title, report.message);
    throw new UploadFailedError(report, cause);
  }

  // With `batch`, the image is stored at once and its store writes go through the batch's writes,
  // so uploads that run side by side still land in the order their slots were taken.
  // With `room`, (x, y) is the centre the image aims for: it goes to the nearest spot there that
  // covers no element, and the view moves to show it when any part lies outside.
  async uploadImage(file: IntakeFile, x: number, y: number, reporter?: FailureReporter, batch?: BatchPlacement, room = false): Promise<ImageElement> {
    try {
      return await this.upload(file, x, y, reporter, batch, room);
    } finally {
      batch?.saved?.();
      batch?.slot.skip();
    }
  }

  private async upload(
    file: IntakeFile,
    x: number,
    y: number,
    reporter: FailureReporter | undefined,
    batch: BatchPlacement | undefined,
    room: boolean,
  ): Promise<ImageElement> {
    const checked = checkImageFile(file);
    if ("report" in checked) this.fail(checked.report, reporter, checked.error);
    const board = this.env.board;
    const at = { x: Number.isFinite(x) ? x : 0, y: Number.isFinite(y) ? y : 0 };
    const topLeft = (size: { width: number; height: number }) => (room ? { x: at.x - size.width / 2, y: at.y - size.height / 2 } : at);
    const placeholderId = `uploading-${this.env.newId()}`;
    const write = (fn: () => void) => (batch ? batch.writes.later(fn) : fn());
    const box = { width: PLACEHOLDER_SIZE, height: PLACEHOLDER_SIZE };
    write(() => board.getState().addUploadingImage({ id: placeholderId, ...topLeft(box), ...box }));
    const removePlaceholder = () => write(() => board.getState().removeUploadingImage(placeholderId));

    let bytes = checked.bytes;
    if (file.type === "image/svg+xml") {
      try {
        bytes = sanitizeSvgFile(bytes);
      } catch (e) {
        removePlaceholder();
        this.fail(svgFailure(e, file.fileName), reporter, e);
      }
    }
    const imageId = this.env.newId();
    try {
      const { imageFormat, initialImageSize: preset } = this.env.settings.getState().settings;
      const saveStarted = performance.now();
      const reply = await this.env.images.saveImage(imageId, bytes, { imageFormat, backgroundConversion: imageFormat === "webp" }).finally(() => {
        intakeFigures.saveImageMs += performance.now() - saveStarted;
        intakeFigures.saveImageCalls++;
        batch?.saved?.();
      });
      const place = () => {
        const state = board.getState();
        const size = initialImageSize(reply.width, reply.height, preset, state.viewport);
        const top = state.elements.reduce((m, e) => Math.max(m, e.zIndex), 0);
        const corner = room ? roomFor(size, aimInView(at, size, state.viewport), state.elements) : topLeft(size);
        const element = {
          id: this.env.newId(),
          type: "image",
          ...corner,
          width: size.width,
          height: size.height,
          rotation: 0,
          zIndex: top + 1,
          src: reply.path,
          originalWidth: reply.width,
          originalHeight: reply.height,
          thumbnailSrc: reply.thumbnailPath ?? undefined,
          pendingOptimization: reply.pendingOptimization,
        } as ImageElement;
        if (reply.pendingOptimization) this.pending.set(imageId, element.id);
        state.removeUploadingImage(placeholderId);
        state.addElement(element);
        if (room) revealPlaced(board, { ...corner, ...size });
        return { id: element.id, boardId: state.currentBoard?.id };
      };
      const placed = batch ? await batch.slot.fill(place) : place();
      publish("item.added", { boardId: placed.boardId, elementType: "image" });
      return board.getState().elements.find((e) => e.id === placed.id) as ImageElement;
    } catch (raw) {
      removePlaceholder();
      this.pending.delete(imageId);
      const e = imageStoreError(raw);
      log.error("Image upload failed", e);
      this.fail(uploadFailure(e, file.fileName), reporter, e);
    }
  }

  // Several files as 300 × 300 cells from (x, y), or staggered 30 down-right each.
  async uploadImages(files: IntakeFile[], x: number, y: number, options: { gridSpread?: boolean; gap?: number; stagger?: number } = {}): Promise<void> {
    const { gridSpread = true, gap = 20, stagger = 30 } = options;
    const cols = files.length <= 1 ? 1 : files.length <= 4 ? 2 : files.length <= 9 ? 3 : files.length <= 16 ? 4 : 5;
    const report = new ImportBatchReport(files.length, this.env.toasts);
    for (let i = 0; i < files.length; i++) {
      const at = gridSpread ? { x: x + (i % cols) * (300 + gap), y: y + Math.floor(i / cols) * (300 + gap) } : { x: x + stagger * i, y: y + stagger * i };
      try {
        await this.uploadImage(files[i], at.x, at.y, report.reporter);
        report.success();
      } catch (e) {
        log.warn("An image of the batch failed", e);
        report.failure();
      }
    }
    report.finish();
  }

  private optimized(imageId: string, optimizedPath: string): void {
    const elementId = this.pending.get(imageId);
    if (!elementId) return;
    this.pending.delete(imageId);
    const state = this.env.board.getState();
    if (!state.elements.some((e) => e.id === elementId)) return;
    runSilentChange(() => state.updateElement(elementId, { src: optimizedPath, pendingOptimization: false }));
  }
}
