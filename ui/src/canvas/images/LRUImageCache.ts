// Decoded images by source, bounded by entry count and bytes. Visible entries are never evicted
// for count, and for bytes only beyond twice the budget.
import { createLocalLogger } from "../../platform/logger";
import { reducedSource } from "./sources";
import { imageBytes, revokeIfBlob, type LoadedImage } from "./types";

const log = createLocalLogger("LRUImageCache");

interface Entry {
  image: LoadedImage;
  lastAccess: number;
  bytes: number;
}

export class LRUImageCache {
  private readonly map = new Map<string, Entry>();
  private visible = new Set<string>();
  private total = 0;
  private clock = 0;
  // Raised on every eviction, so that maps built from the cache know to rebuild.
  evictions = 0;

  constructor(
    readonly maxSize: number,
    readonly byteBudget: number,
  ) {}

  get maxBytes(): number {
    return this.byteBudget;
  }
  get visibleBytesCeiling(): number {
    return 2 * this.byteBudget;
  }
  get size(): number {
    return this.map.size;
  }
  get visibleSize(): number {
    let n = 0;
    for (const k of this.visible) if (this.map.has(k)) n++;
    return n;
  }
  get bytes(): number {
    return this.total;
  }
  keys(): string[] {
    return Array.from(this.map.keys());
  }
  entries(): [string, LoadedImage][] {
    return Array.from(this.map, ([k, e]) => [k, e.image]);
  }
  has(key: string): boolean {
    return this.map.has(key);
  }
  isVisible(key: string): boolean {
    return this.visible.has(key);
  }

  private measure(e: Entry): void {
    const bytes = imageBytes(e.image);
    this.total += bytes - e.bytes;
    e.bytes = bytes;
  }

  get(key: string): LoadedImage | undefined {
    const e = this.map.get(key);
    if (e) {
      e.lastAccess = ++this.clock;
      this.measure(e);
    }
    this.evict(key);
    return e?.image;
  }

  peek(key: string): LoadedImage | undefined {
    const e = this.map.get(key);
    if (!e) return undefined;
    this.measure(e);
    return e.image;
  }

  set(key: string, image: LoadedImage): void {
    const old = this.map.get(key);
    if (old) {
      this.total -= old.bytes;
      if (old.image !== image) revokeIfBlob(old.image);
    }
    const e: Entry = { image, lastAccess: ++this.clock, bytes: 0 };
    this.map.set(key, e);
    this.measure(e);
    this.evict(key);
  }

  delete(key: string): boolean {
    const e = this.map.get(key);
    if (!e) return false;
    this.map.delete(key);
    this.total -= e.bytes;
    revokeIfBlob(e.image);
    return true;
  }

  clear(): void {
    for (const e of this.map.values()) revokeIfBlob(e.image);
    this.map.clear();
    this.total = 0;
  }

  setVisibleKeys(keys: Iterable<string>): void {
    this.visible = new Set(keys);
    this.evict(null);
  }

  private evict(protectedKey: string | null): void {
    for (;;) {
      if (this.map.size <= 1) return;
      const overBytes = this.total > this.byteBudget;
      let overCount = false;
      if (this.map.size > this.maxSize)
        for (const k of this.map.keys())
          if (!this.visible.has(k)) {
            overCount = true;
            break;
          }
      if (!overBytes && !overCount) return;
      let victim: string | null = null;
      let oldest = Infinity;
      for (const [k, e] of this.map) {
        if (k === protectedKey || this.visible.has(k)) continue;
        if (e.lastAccess < oldest) {
          oldest = e.lastAccess;
          victim = k;
        }
      }
      if (victim === null && this.total > this.visibleBytesCeiling) {
        for (const [k, e] of this.map) {
          if (k === protectedKey) continue;
          if (e.lastAccess < oldest) {
            oldest = e.lastAccess;
            victim = k;
          }
        }
      }
      if (victim === null) return;
      this.delete(victim);
      this.evictions++;
      log.debug("Evicted LRU image", { src: reducedSource(victim) });
    }
  }
}
