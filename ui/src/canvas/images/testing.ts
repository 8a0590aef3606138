// Figures of the page's image caches for the end-to-end tests and benchmarks (read only).
import { imageBudgets } from "./budgets";
import { imageCaches, mipBitmapCache } from "./caches";
import type { LRUImageCache } from "./LRUImageCache";
import { currentImageController } from "./useImageLoader";

const figures = (c: LRUImageCache) => ({
  size: c.size,
  visibleSize: c.visibleSize,
  bytes: c.bytes,
  maxBytes: c.maxBytes,
  maxSize: c.maxSize,
  evictions: c.evictions,
});

export function imageFigures() {
  const controller = currentImageController();
  return {
    budgets: imageBudgets(),
    deviceMemory: typeof navigator !== "undefined" ? ((navigator as Navigator & { deviceMemory?: unknown }).deviceMemory ?? null) : null,
    caches: { full: figures(imageCaches.full), thumbnail: figures(imageCaches.thumbnail), main: figures(imageCaches.main) },
    mip: { size: mipBitmapCache.size, bytes: mipBitmapCache.bytes, budget: mipBitmapCache.byteBudget, ...mipBitmapCache.counters },
    small: controller
      ? {
          size: controller.small.size,
          bytes: controller.small.bytes,
          budget: controller.small.byteBudget,
          made: controller.small.made,
          evicted: controller.small.evicted,
        }
      : null,
    loader: controller
      ? {
          mounted: controller.mounted,
          inFlight: controller.inFlight,
          maxInFlight: controller.maxInFlight,
          smallInFlight: controller.smallInFlight,
          maxSmallInFlight: controller.maxSmallInFlight,
          loadCounter: controller.loadCounter,
          drawable: controller.drawableCount,
        }
      : null,
  };
}
