// The page's decoded-image caches and bitmap cache, sized by the device's budgets.
import { imageBudgets } from "./budgets";
import { LRUImageCache } from "./LRUImageCache";
import { MipBitmapCache, type Bitmap } from "./MipBitmapCache";
import type { LoadedImage } from "./types";

export interface ImageCaches {
  full: LRUImageCache;
  thumbnail: LRUImageCache;
  main: LRUImageCache;
}

export const FULL_CACHE_ENTRIES = 50;
export const THUMBNAIL_CACHE_ENTRIES = 200;
export const MAIN_CACHE_ENTRIES = 100;

export function createImageCaches(budgets = imageBudgets()): ImageCaches {
  return {
    full: new LRUImageCache(FULL_CACHE_ENTRIES, budgets.full),
    thumbnail: new LRUImageCache(THUMBNAIL_CACHE_ENTRIES, budgets.thumb),
    main: new LRUImageCache(MAIN_CACHE_ENTRIES, budgets.main),
  };
}

export const imageCaches: ImageCaches = createImageCaches();
export const mipBitmapCache = new MipBitmapCache();

export function chooseBitmap(src: string, image: LoadedImage, neededWidth: number): LoadedImage | Bitmap {
  return mipBitmapCache.choose(src, image, neededWidth);
}

export function onBitmapReady(cb: () => void): () => void {
  return mipBitmapCache.onReady(cb);
}
