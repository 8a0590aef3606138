// Small bitmaps of images drawn small (a zoomed-out board): one per element source at the
// smallest of a few widths the view needs, so that a board of thousands of pictures draws from
// kilobytes each. What they hold follows the screen's area, not the files': the visible ones are
// kept (beyond twice the budget the oldest go even so), the others go oldest first past the budget.
import type { ImageElement } from "../../board/schema";

export interface SmallBitmap {
  width: number;
  height: number;
  close(): void;
}

export const SMALL_LEVELS = [32, 64, 128] as const;
const MIB = 1024 * 1024;
export const SMALL_BUDGET = 48 * MIB;

// The width of small bitmap an element drawn at this zoom needs, or null when it is drawn larger
// than the largest level (the decoded thumbnail or full image is drawn then).
export function smallLevelFor(e: ImageElement, zoom: number, ratio: number): number | null {
  const fraction = e.crop && e.crop.width > 0 ? e.crop.width : 1;
  const needed = (e.width * zoom * ratio) / fraction;
  if (!(needed > 0)) return null;
  for (const level of SMALL_LEVELS) if (level >= needed) return level;
  return null;
}

interface Kept {
  bitmap: SmallBitmap;
  level: number;
  bytes: number;
  access: number;
}

export class SmallBitmapCache {
  private readonly kept = new Map<string, Kept>();
  private readonly failed = new Set<string>();
  private visible = new Set<string>();
  private total = 0;
  private clock = 0;
  // Raised whenever what the cache holds changes, so that maps built from it know to rebuild.
  changes = 0;
  made = 0;
  evicted = 0;

  constructor(readonly byteBudget: number = SMALL_BUDGET) {}

  get size(): number {
    return this.kept.size;
  }
  get bytes(): number {
    return this.total;
  }

  // A kept bitmap at least `level` wide (any kept one when no level is given).
  get(src: string, level?: number): SmallBitmap | undefined {
    const k = this.kept.get(src);
    if (!k || (level !== undefined && k.level < level)) return undefined;
    k.access = ++this.clock;
    return k.bitmap;
  }

  canMake(src: string): boolean {
    return !this.failed.has(src);
  }

  markFailed(src: string): void {
    this.failed.add(src);
  }

  set(src: string, level: number, bitmap: SmallBitmap): void {
    const old = this.kept.get(src);
    if (old) {
      this.total -= old.bytes;
      old.bitmap.close();
    }
    const bytes = bitmap.width * bitmap.height * 4;
    this.kept.set(src, { bitmap, level, bytes, access: ++this.clock });
    this.total += bytes;
    this.made++;
    this.changes++;
    this.evict(src);
  }

  delete(src: string): void {
    const k = this.kept.get(src);
    if (!k) return;
    k.bitmap.close();
    this.kept.delete(src);
    this.total -= k.bytes;
    this.failed.delete(src);
    this.changes++;
  }

  keys(): string[] {
    return Array.from(this.kept.keys());
  }

  setVisible(srcs: Iterable<string>): void {
    this.visible = new Set(srcs);
    this.evict(null);
  }

  private evict(keep: string | null): void {
    while (this.total > this.byteBudget && this.kept.size > 1) {
      let victim: string | null = null;
      let oldest = Infinity;
      const anyVisible = this.total > 2 * this.byteBudget;
      for (const [src, k] of this.kept) {
        if (src === keep || (!anyVisible && this.visible.has(src))) continue;
        if (k.access < oldest) {
          oldest = k.access;
          victim = src;
        }
      }
      if (victim === null) return;
      const k = this.kept.get(victim)!;
      k.bitmap.close();
      this.kept.delete(victim);
      this.total -= k.bytes;
      this.evicted++;
      this.changes++;
    }
  }
}
