// Which image sources to load for the current view, in what order, into which cache, and what a
// failure shows. Thumbnails come first; full resolution only for images large on screen or selected.
import { boardStore } from "../../board/boardStore";
import type { BoardElement, ImageElement } from "../../board/schema";
import { rotatedSize } from "../../board/geometry";
import { ToastService } from "../../platform/toasts";
import { createLogger } from "../../platform/logger";
import type { ImageCaches } from "./caches";
import type { ImageLoader, LoadFailure } from "./ImageLoader";
import type { MipBitmapCache } from "./MipBitmapCache";
import { SmallBitmapCache } from "./SmallBitmapCache";
import { lastPathComponent, reducedSource } from "./sources";
import type { LoadedImage } from "./types";

const log = createLogger("ImageLoader");

export const MAX_CONCURRENT_LOADS = 6;
// Small bitmaps are kilobytes of pixels the back end makes: many more are under way at once, so
// that a zoomed-out board's thousands of round trips to the back end overlap.
export const MAX_CONCURRENT_SMALL = 32;
export const NOTIFY_BATCH_MS = 150;
export const FAILURE_REPEAT_MS = 5_000;
export const EXTERNAL_TOAST_REPEAT_MS = 30_000;
export const FULL_RES_SCREEN_PX = 384 * 1.75;
const VISIBLE_MARGIN_PX = 40;
const TITLE_LABEL_SPACE = 28;

export const EXTERNAL_TOAST_TITLE = "External images not loaded";
export const EXTERNAL_TOAST_TEXT =
  'This board points at images hosted outside Tobrel. They were left unloaded so those servers cannot see that you opened the board. Turn on "Load external images" in Settings → Images to show them.';
export const FAILED_TOAST_TITLE = "Image Load Failed";

export interface ViewportLike {
  zoom: number;
  panX: number;
  panY: number;
  canvasWidth: number;
  canvasHeight: number;
}

export const isImage = (e: BoardElement): e is ImageElement => e.type === "image";
// What a small bitmap of the picture is made from.
const smallSourceOf = (e: ImageElement): string => e.thumbnailSrc || e.src;

function sameWants(a: ReadonlyMap<string, number>, b: ReadonlyMap<string, number>): boolean {
  if (a.size !== b.size) return false;
  for (const [k, v] of a) if (b.get(k) !== v) return false;
  return true;
}

// Ids of the image elements in view (widened by 40 screen pixels); every image without a usable view.
export function visibleImageIds(elements: readonly BoardElement[], viewport: ViewportLike): Set<string> {
  const ids = new Set<string>();
  const { zoom, canvasWidth: w, canvasHeight: h } = viewport;
  const usable = zoom > 0 && w > 0 && h > 0;
  const margin = usable ? VISIBLE_MARGIN_PX / zoom : 0;
  const left = viewport.panX - w / 2 / zoom - margin;
  const right = viewport.panX + w / 2 / zoom + margin;
  const top = viewport.panY - h / 2 / zoom - margin;
  const bottom = viewport.panY + h / 2 / zoom + margin;
  for (const e of elements) {
    if (!isImage(e) || e.isPlaceholder) continue;
    if (!usable) {
      ids.add(e.id);
      continue;
    }
    // The axis-aligned box of the rotated rectangle, plus the title label above it.
    // (Upright ones, nearly all, skip the trigonometry: this runs over every picture each move.)
    let bw = e.width;
    let bh = e.height;
    if (e.rotation) ({ width: bw, height: bh } = rotatedSize(e.width, e.height, e.rotation));
    const cx = e.x + e.width / 2;
    const cy = e.y + e.height / 2;
    const minY = cy - bh / 2 - (e.title ? TITLE_LABEL_SPACE : 0);
    if (cx + bw / 2 >= left && cx - bw / 2 <= right && cy + bh / 2 >= top && minY <= bottom) ids.add(e.id);
  }
  return ids;
}

export function wantsFullResolution(e: ImageElement, zoom: number, deviceRatio: number, selectedIds: ReadonlySet<string>): boolean {
  return selectedIds.has(e.id) || Math.max(e.width, e.height) * zoom * deviceRatio > FULL_RES_SCREEN_PX;
}

interface QueuedLoad {
  src: string;
  // A small bitmap of `src` this wide, kept for `element`'s source.
  small?: { level: number; element: ImageElement };
  // Set for a thumbnail: the element source the thumbnail stands in for in the main cache.
  thumbnailFor?: string;
  fullWanted: boolean;
  hasThumbnail: boolean;
}

export interface ControllerOptions {
  loader: ImageLoader;
  caches: ImageCaches;
  mip: MipBitmapCache;
  small?: SmallBitmapCache;
  onImageLoad?: () => void;
  now?: () => number;
  nextFrame?: (cb: () => void) => void;
}

export interface PassInput {
  elements: readonly BoardElement[];
  visibleIds: ReadonlySet<string>;
  wantsFull: (e: ImageElement) => boolean;
  // The small bitmap width an element drawn small needs (null: drawn larger).
  smallLevel?: (e: ImageElement) => number | null;
  // The view is still zooming: small bitmaps are read as few at a time as decoded loads run and
  // made by one worker, so that the others leave the processors to the frames of the move.
  moving?: boolean;
}

export class ImageLoadController {
  loadCounter = 0;
  mounted = true;
  inFlight = 0;
  maxInFlight = 0;
  smallInFlight = 0;
  maxSmallInFlight = 0;
  onImageLoad: () => void;
  private readonly queue: QueuedLoad[] = [];
  private readonly queuedOrLoading = new Set<string>();
  private previousSources: Set<string> | null = null;
  private previousElements: readonly BoardElement[] | null = null;
  private readonly lastFailure = new Map<string, number>();
  private readonly lastExternalToast = new Map<string, number>();
  private notifyScheduled = false;
  private notifyTimer: ReturnType<typeof setTimeout> | null = null;
  private mapCache: { elements: readonly BoardElement[]; counter: number; evictions: number; map: Map<string, LoadedImage> } | null = null;
  private drawCache: {
    elements: readonly BoardElement[];
    counter: number;
    evictions: number;
    small: number;
    wanted: number;
    map: Map<string, LoadedImage | ImageBitmap>;
  } | null = null;
  // The small width each visible source drawn small wanted at the last pass.
  private wantedSmall = new Map<string, number>();
  private wantedVersion = 0;
  private moving = false;
  readonly small: SmallBitmapCache;
  private readonly now: () => number;
  private readonly nextFrame: (cb: () => void) => void;

  constructor(private readonly o: ControllerOptions) {
    this.onImageLoad = o.onImageLoad ?? (() => {});
    this.small = o.small ?? new SmallBitmapCache();
    this.now = o.now ?? (() => Date.now());
    this.nextFrame = o.nextFrame ?? ((cb) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => cb()) : setTimeout(cb, 16)));
  }

  update(input: PassInput): void {
    const { caches, mip } = this.o;
    this.moving = !!input.moving;
    const images = input.elements.filter(isImage);
    const visible = images.filter((e) => input.visibleIds.has(e.id) && !e.isPlaceholder && e.src);
    // A picture drawn small is drawn from a small bitmap the back end makes from its thumbnail, or
    // from the picture itself where it has none (as boards of older versions and other programs
    // are): its decoded images need not stay, and the page decodes no whole pictures to draw them a
    // few pixels wide. One that wants full resolution (a selected one, which the crop dialog may
    // show) loads as before.
    const wanted = new Map<string, number>();
    for (const e of visible) {
      const level = !input.wantsFull(e) ? (input.smallLevel?.(e) ?? null) : null;
      if (level !== null && this.o.loader.canMakeSmall() && this.small.canMake(smallSourceOf(e))) wanted.set(e.src, level);
    }
    if (!sameWants(wanted, this.wantedSmall)) {
      this.wantedSmall = wanted;
      this.wantedVersion++;
      this.scheduleNotify();
    }
    const large = visible.filter((e) => !wanted.has(e.src));
    caches.main.setVisibleKeys(large.map((e) => e.src));
    caches.full.setVisibleKeys(large.map((e) => e.src));
    caches.thumbnail.setVisibleKeys(large.flatMap((e) => (e.thumbnailSrc ? [e.thumbnailSrc] : [])));
    this.small.setVisible(visible.map((e) => e.src));

    // The same element list as the last pass has the same sources: a move or zoom, which passes
    // often over thousands of pictures, skips the sweep.
    if (input.elements !== this.previousElements) {
      const sources = new Set<string>();
      for (const e of images) {
        if (e.src) sources.add(e.src);
        if (e.thumbnailSrc) sources.add(e.thumbnailSrc);
      }
      const prev = this.previousSources;
      if (prev === null || Array.from(prev).some((s) => !sources.has(s))) {
        if (prev) for (const s of prev) if (!sources.has(s)) mip.invalidate(s);
        for (const cache of [caches.main, caches.thumbnail]) {
          for (const key of cache.keys()) if (!sources.has(key) && !this.queuedOrLoading.has(key)) cache.delete(key);
        }
        for (const key of caches.full.keys()) if (!sources.has(key)) caches.full.delete(key);
        for (const key of this.small.keys()) if (!sources.has(key)) this.small.delete(key);
      }
      this.previousSources = sources;
      this.previousElements = input.elements;
    }

    // Loads still waiting are for the previous view: only what this one wants is asked for.
    for (const item of this.queue.splice(0)) this.queuedOrLoading.delete(this.keyOf(item));
    for (const e of visible) {
      const level = wanted.get(e.src);
      if (level !== undefined) {
        if (!this.small.get(e.src, level))
          this.enqueue({ src: smallSourceOf(e), small: { level, element: e }, fullWanted: false, hasThumbnail: !!e.thumbnailSrc });
        continue;
      }
      this.enqueueDecoded(e, input.wantsFull(e));
    }
    this.pump();
  }

  private enqueueDecoded(e: ImageElement, full: boolean): void {
    const { caches } = this.o;
    if (e.thumbnailSrc && !caches.thumbnail.has(e.thumbnailSrc)) {
      this.enqueue({ src: e.thumbnailSrc, thumbnailFor: e.src, fullWanted: false, hasThumbnail: true });
    }
    if (full && !caches.full.has(e.src)) this.enqueue({ src: e.src, fullWanted: true, hasThumbnail: !!e.thumbnailSrc });
    if (!e.thumbnailSrc && !caches.main.has(e.src)) this.enqueue({ src: e.src, fullWanted: full, hasThumbnail: false });
  }

  reloadImage(e: ImageElement): void {
    const { caches, mip } = this.o;
    caches.full.delete(e.src);
    caches.main.delete(e.src);
    this.small.delete(e.src);
    mip.invalidate(e.src);
    this.scheduleNotify();
    this.enqueue({ src: e.src, fullWanted: true, hasThumbnail: !!e.thumbnailSrc });
    this.pump();
  }

  dispose(): void {
    this.mounted = false;
    const { caches } = this.o;
    for (const cache of [caches.full, caches.thumbnail, caches.main]) cache.setVisibleKeys([]);
  }

  getImageForElement(e: ImageElement): LoadedImage | undefined {
    const { caches } = this.o;
    return caches.full.get(e.src) ?? (e.thumbnailSrc ? caches.thumbnail.get(e.thumbnailSrc) : undefined) ?? caches.main.get(e.src);
  }

  peekImageForElement(e: ImageElement): LoadedImage | undefined {
    const { caches } = this.o;
    return caches.full.peek(e.src) ?? (e.thumbnailSrc ? caches.thumbnail.peek(e.thumbnailSrc) : undefined) ?? caches.main.peek(e.src);
  }

  isFullImageLoaded(e: ImageElement): boolean {
    return this.o.caches.full.has(e.src);
  }

  // Source → the element's best image, peeked so that drawing does not reorder the caches.
  imageMap(elements: readonly BoardElement[]): Map<string, LoadedImage> {
    const { caches } = this.o;
    const evictions = caches.full.evictions + caches.thumbnail.evictions + caches.main.evictions;
    const c = this.mapCache;
    if (c && c.elements === elements && c.counter === this.loadCounter && c.evictions === evictions) return c.map;
    const map = new Map<string, LoadedImage>();
    for (const e of elements) {
      if (!isImage(e) || !e.src) continue;
      const image = this.peekImageForElement(e);
      if (image) map.set(e.src, image);
    }
    this.mapCache = { elements, counter: this.loadCounter, evictions, map };
    return map;
  }

  // Source → what the canvas draws for it: the small bitmap where the picture is drawn small and
  // it is made, else the element's best decoded image, else any small bitmap kept.
  drawMap(elements: readonly BoardElement[]): Map<string, LoadedImage | ImageBitmap> {
    const { caches } = this.o;
    const evictions = caches.full.evictions + caches.thumbnail.evictions + caches.main.evictions;
    const c = this.drawCache;
    if (
      c &&
      c.elements === elements &&
      c.counter === this.loadCounter &&
      c.evictions === evictions &&
      c.small === this.small.changes &&
      c.wanted === this.wantedVersion
    )
      return c.map;
    const map = new Map<string, LoadedImage | ImageBitmap>();
    for (const e of elements) {
      if (!isImage(e) || !e.src) continue;
      const level = this.wantedSmall.get(e.src);
      const small = level !== undefined ? this.small.get(e.src, level) : undefined;
      const image = small ?? this.peekImageForElement(e) ?? this.small.get(e.src);
      // Small bitmaps are the browser's own bitmaps (tests give stand-ins of the same shape).
      if (image) map.set(e.src, image as LoadedImage | ImageBitmap);
    }
    this.drawCache = { elements, counter: this.loadCounter, evictions, small: this.small.changes, wanted: this.wantedVersion, map };
    return map;
  }

  // How many sources the last map the canvas drew from could draw.
  get drawableCount(): number {
    return this.drawCache?.map.size ?? 0;
  }

  private keyOf(item: QueuedLoad): string {
    return item.small ? `small ${item.small.level} ${item.src}` : item.src;
  }

  private enqueue(item: QueuedLoad): void {
    const key = this.keyOf(item);
    if (this.queuedOrLoading.has(key)) return;
    this.queuedOrLoading.add(key);
    this.queue.push(item);
  }

  private pump(): void {
    // Loads keep their order: the first one waiting goes when its own kind has room.
    while (this.mounted && this.queue.length > 0) {
      const head = this.queue[0];
      const smallLimit = this.moving ? MAX_CONCURRENT_LOADS : MAX_CONCURRENT_SMALL;
      if (head.small ? this.smallInFlight >= smallLimit : this.inFlight >= MAX_CONCURRENT_LOADS) return;
      const item = this.queue.shift()!;
      if (item.small) {
        this.startSmall(item, item.small);
        continue;
      }
      this.inFlight++;
      this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
      void this.o.loader.loadWithReason(item.src).then((result) => {
        this.inFlight--;
        this.queuedOrLoading.delete(item.src);
        if (!this.mounted) return;
        if (result.image) this.store(item, result.image);
        else this.failed(item, result.failure);
        this.pump();
      });
    }
  }

  private startSmall(item: QueuedLoad, small: NonNullable<QueuedLoad["small"]>): void {
    const { level, element } = small;
    const key = this.keyOf(item);
    this.smallInFlight++;
    this.maxSmallInFlight = Math.max(this.maxSmallInFlight, this.smallInFlight);
    void this.o.loader.loadSmall(item.src, level).then((bitmap) => {
      this.smallInFlight--;
      this.queuedOrLoading.delete(key);
      if (!this.mounted) {
        bitmap?.close();
        return;
      }
      if (bitmap) {
        this.small.set(element.src, level, bitmap);
        this.scheduleNotify();
      } else {
        // No small bitmap for this one: its decoded images are loaded as for a large picture.
        this.small.markFailed(item.src);
        this.wantedSmall.delete(element.src);
        this.wantedVersion++;
        this.enqueueDecoded(element, false);
      }
      this.pump();
    });
  }

  private store(item: QueuedLoad, image: LoadedImage): void {
    const { caches } = this.o;
    if (item.thumbnailFor !== undefined) {
      caches.thumbnail.set(item.src, image);
      if (!caches.main.has(item.thumbnailFor)) caches.main.set(item.thumbnailFor, image);
    } else {
      caches.full.set(item.src, image);
      caches.main.set(item.src, image);
    }
    this.scheduleNotify();
  }

  private scheduleNotify(): void {
    // The last load's arrival is shown at the next frame, not after a batch's wait begun earlier:
    // that wait is for frames among loads still to come, and none are.
    const settled = this.queue.length === 0 && this.inFlight === 0 && this.smallInFlight === 0;
    if (this.notifyScheduled && !(settled && this.notifyTimer !== null)) return;
    if (this.notifyTimer !== null) clearTimeout(this.notifyTimer);
    this.notifyTimer = null;
    this.notifyScheduled = true;
    const notify = () => {
      this.notifyScheduled = false;
      if (!this.mounted) return;
      this.loadCounter++;
      this.onImageLoad();
    };
    // While many loads still wait, arrivals are shown in batches: each showing redraws the board,
    // and frames that busy would hold up the loads' own steps on the page's thread.
    if (!settled && this.queue.length > MAX_CONCURRENT_LOADS)
      this.notifyTimer = setTimeout(() => {
        this.notifyTimer = null;
        this.nextFrame(notify);
      }, NOTIFY_BATCH_MS);
    else this.nextFrame(notify);
  }

  private failed(item: QueuedLoad, failure: LoadFailure): void {
    const t = this.now();
    const last = this.lastFailure.get(item.src);
    if (last !== undefined && t - last < FAILURE_REPEAT_MS) return;
    this.lastFailure.set(item.src, t);
    if (failure === "blocked-external") {
      log.warn("External image not loaded", { src: reducedSource(item.src) });
      const board = boardStore.getState().currentBoard?.id ?? "";
      const shown = this.lastExternalToast.get(board);
      if (shown === undefined || t - shown >= EXTERNAL_TOAST_REPEAT_MS) {
        this.lastExternalToast.set(board, t);
        ToastService.warning(EXTERNAL_TOAST_TITLE, EXTERNAL_TOAST_TEXT);
      }
      return;
    }
    if (item.fullWanted && item.hasThumbnail && item.thumbnailFor === undefined) {
      log.warn("full-res load failed; staying on thumbnail", { src: reducedSource(item.src) });
      return;
    }
    ToastService.error(FAILED_TOAST_TITLE, `Failed to load image: ${lastPathComponent(item.src)}`);
  }
}
