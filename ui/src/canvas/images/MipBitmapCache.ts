// Downscaled bitmaps of large images, so that an image drawn small is not sampled from its full
// resolution every frame. Levels 512 and 1024 wide; at most 4 jobs make bitmaps at once.
import { createLocalLogger } from "../../platform/logger";
import { imageBudgets } from "./budgets";
import { imageBlobs } from "./ImageLoader";
import { reducedSource } from "./sources";
import type { LoadedImage } from "./types";

const log = createLocalLogger("MipBitmapCache");

export const MIP_LEVELS = [512, 1024] as const;
export const MIP_MAX_ENTRIES = 64;
export const MIP_MAX_JOBS = 4;
// A browser that ignores the resize request gives a bitmap this much wider than asked.
const IGNORED_RESIZE_FACTOR = 1.5;

export interface Bitmap {
  width: number;
  height: number;
  close(): void;
}

// The browser's bitmap maker; resize options as the page's createImageBitmap takes them.
export type BitmapMaker = (
  source: Blob | LoadedImage,
  options: { resizeWidth: number; resizeHeight: number; resizeQuality: "high"; imageOrientation?: "from-image" },
) => Promise<Bitmap>;

function pageBitmapMaker(): BitmapMaker | null {
  if (typeof createImageBitmap !== "function") return null;
  return (source, options) => createImageBitmap(source as ImageBitmapSource, options) as Promise<Bitmap>;
}

interface Stored {
  bitmap: Bitmap;
  access: number;
  bytes: number;
}

interface Job {
  key: string;
  src: string;
  level: number;
  generation: number;
  image: WeakRef<LoadedImage>;
}

export interface MipCounters {
  generated: number;
  committed: number;
  failed: number;
  discarded: number;
  evicted: number;
  totalMs: number;
}

export class MipBitmapCache {
  private readonly bitmaps = new Map<string, Stored>();
  private readonly generations = new Map<string, number>();
  private readonly failedSources = new Set<string>();
  private readonly queue: Job[] = [];
  private readonly pending = new Set<string>();
  private running = 0;
  private access = 0;
  private totalBytes = 0;
  private readonly listeners = new Set<() => void>();
  readonly counters: MipCounters = { generated: 0, committed: 0, failed: 0, discarded: 0, evicted: 0, totalMs: 0 };

  constructor(
    readonly byteBudget: number = imageBudgets().mip,
    private readonly make: BitmapMaker | null = pageBitmapMaker(),
    readonly maxEntries: number = MIP_MAX_ENTRIES,
  ) {}

  get size(): number {
    return this.bitmaps.size;
  }
  get bytes(): number {
    return this.totalBytes;
  }
  isFailed(src: string): boolean {
    return this.failedSources.has(src);
  }

  // Called whenever a bitmap lands, so that the canvas can draw it.
  onReady(cb: () => void): () => void {
    this.listeners.add(cb);
    return () => {
      this.listeners.delete(cb);
    };
  }

  // The image or one of its bitmaps, for a drawing that needs `neededWidth` source pixels.
  choose(src: string, image: LoadedImage, neededWidth: number): LoadedImage | Bitmap {
    const natural = image.naturalWidth;
    if (!(natural > 0) || this.failedSources.has(src) || !this.make) return image;
    const level = MIP_LEVELS.find((l) => l < natural && l >= neededWidth);
    if (level === undefined) return image;
    const key = `${src}@${level}`;
    const stored = this.bitmaps.get(key);
    if (stored) {
      stored.access = ++this.access;
      return stored.bitmap;
    }
    this.request(key, src, level, image);
    return image;
  }

  invalidate(src: string): void {
    this.generations.set(src, this.generationOf(src) + 1);
    for (let i = this.queue.length - 1; i >= 0; i--) {
      if (this.queue[i].src === src) {
        this.pending.delete(this.queue[i].key);
        this.queue.splice(i, 1);
      }
    }
    for (const level of MIP_LEVELS) this.drop(`${src}@${level}`);
    this.failedSources.delete(src);
  }

  clear(): void {
    for (const key of Array.from(this.bitmaps.keys())) this.drop(key);
  }

  private generationOf(src: string): number {
    return this.generations.get(src) ?? 0;
  }

  private drop(key: string): void {
    const s = this.bitmaps.get(key);
    if (!s) return;
    s.bitmap.close();
    this.bitmaps.delete(key);
    this.totalBytes -= s.bytes;
  }

  private request(key: string, src: string, level: number, image: LoadedImage): void {
    if (this.pending.has(key) || this.bitmaps.has(key) || this.failedSources.has(src)) return;
    this.pending.add(key);
    this.queue.push({ key, src, level, generation: this.generationOf(src), image: new WeakRef(image) });
    this.pump();
  }

  private pump(): void {
    while (this.running < MIP_MAX_JOBS && this.queue.length > 0) {
      const job = this.queue.shift()!;
      const image = job.image.deref();
      if (!image || this.bitmaps.has(job.key) || this.failedSources.has(job.src)) {
        this.pending.delete(job.key);
        continue;
      }
      this.running++;
      void this.run(job, image).finally(() => {
        this.running--;
        this.pending.delete(job.key);
        this.pump();
      });
    }
  }

  private async run(job: Job, image: LoadedImage): Promise<void> {
    const started = typeof performance !== "undefined" ? performance.now() : Date.now();
    const height = Math.max(1, Math.round((job.level * image.naturalHeight) / image.naturalWidth));
    const options = { resizeWidth: job.level, resizeHeight: height, resizeQuality: "high" as const };
    const blob = imageBlobs.get(image);
    const svg = blob?.type === "image/svg+xml";
    let bitmap: Bitmap;
    try {
      if (blob && !svg) {
        try {
          bitmap = await this.make!(blob, { ...options, imageOrientation: "from-image" });
        } catch {
          // The blob path failed; the image element is tried once more.
          if (this.generationOf(job.src) !== job.generation) return;
          bitmap = await this.make!(image, options);
        }
      } else bitmap = await this.make!(image, options);
    } catch (e) {
      if (this.generationOf(job.src) === job.generation) {
        this.failedSources.add(job.src);
        this.counters.failed++;
        log.debug("Mip bitmap failed", { src: reducedSource(job.src), error: String(e) });
      }
      return;
    }
    this.counters.generated++;
    this.counters.totalMs += (typeof performance !== "undefined" ? performance.now() : Date.now()) - started;
    if (this.generationOf(job.src) !== job.generation) {
      bitmap.close();
      this.counters.discarded++;
      return;
    }
    if (bitmap.width > IGNORED_RESIZE_FACTOR * job.level) {
      bitmap.close();
      this.failedSources.add(job.src);
      this.counters.failed++;
      return;
    }
    this.drop(job.key);
    const bytes = bitmap.width * bitmap.height * 4;
    this.bitmaps.set(job.key, { bitmap, access: ++this.access, bytes });
    this.totalBytes += bytes;
    this.counters.committed++;
    this.evictFor(job.key);
    for (const cb of Array.from(this.listeners)) cb();
  }

  private evictFor(keep: string): void {
    while ((this.bitmaps.size > this.maxEntries || this.totalBytes > this.byteBudget) && this.bitmaps.size > 1) {
      let victim: string | null = null;
      let oldest = Infinity;
      for (const [k, s] of this.bitmaps) {
        if (k !== keep && s.access < oldest) {
          oldest = s.access;
          victim = k;
        }
      }
      if (victim === null) return;
      this.drop(victim);
      this.counters.evicted++;
    }
  }
}
