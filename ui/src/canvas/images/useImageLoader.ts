// The canvas's image loading as a hook: which images to load for the current view, and the map
// from source to the best image loaded so far.
import { devicePixelsPerCssPixel } from "../../platform/rawBridge";
import { useEffect, useMemo, useRef, useState } from "react";
import type { BoardElement, ImageElement } from "../../board/schema";
import { useSettingsStore } from "../../frame/stores/settingsStore";
import { imageCaches, mipBitmapCache } from "./caches";
import { ImageLoader } from "./ImageLoader";
import { ImageLoadController, isImage, visibleImageIds, wantsFullResolution, type ViewportLike } from "./imageLoadController";
import type { LRUImageCache } from "./LRUImageCache";
import type { LoadedImage } from "./types";
import { smallLevelFor } from "./SmallBitmapCache";

export const ZOOM_DEBOUNCE_MS = 150;

let pageController: ImageLoadController | null = null;
// The controller of the mounted canvas, for the automation seam's figures.
export function currentImageController(): ImageLoadController | null {
  return pageController;
}

function useDebounced<T>(value: T, ms: number): T {
  const [v, setV] = useState(value);
  useEffect(() => {
    const t = setTimeout(() => setV(value), ms);
    return () => clearTimeout(t);
  }, [value, ms]);
  return v;
}

function sameMembers(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const k of a) if (!b.has(k)) return false;
  return true;
}

export interface ImageLoaderApi {
  imageCache: LRUImageCache;
  imageMap: Map<string, LoadedImage>;
  // What the canvas draws: the image map with small bitmaps where pictures are drawn small.
  drawMap: Map<string, LoadedImage | ImageBitmap>;
  getImageForElement(e: ImageElement): LoadedImage | undefined;
  peekImageForElement(e: ImageElement): LoadedImage | undefined;
  isFullImageLoaded(e: ImageElement): boolean;
  reloadImage(e: ImageElement): void;
}

export function useImageLoader(
  elements: BoardElement[],
  onImageLoad: () => void,
  zoom: number,
  selectedIds: ReadonlySet<string>,
  viewport: ViewportLike,
): ImageLoaderApi {
  const [, setLoads] = useState(0);
  const ref = useRef<ImageLoadController | null>(null);
  if (!ref.current) {
    ref.current = new ImageLoadController({ loader: new ImageLoader(), caches: imageCaches, mip: mipBitmapCache });
  }
  const controller = ref.current;
  controller.onImageLoad = () => {
    setLoads((n) => n + 1);
    onImageLoad();
  };

  const allowExternal = useSettingsStore((s) => s.settings.allowExternalImages);
  const decisionZoom = useDebounced(zoom, ZOOM_DEBOUNCE_MS);
  const ratio = devicePixelsPerCssPixel();

  const smallZoom = Math.min(zoom, decisionZoom);
  const moving = zoom !== decisionZoom;
  const images = useMemo(() => elements.filter(isImage), [elements]);
  const visibleRef = useRef<Set<string>>(new Set());
  const nextVisible = visibleImageIds(images, viewport);
  if (!sameMembers(nextVisible, visibleRef.current)) visibleRef.current = nextVisible;
  const visible = visibleRef.current;

  // The full-resolution rule as a value, so that a pass runs only when its answer changes.
  const fullKey = images
    .filter((e) => visible.has(e.id) && wantsFullResolution(e, decisionZoom, ratio, selectedIds))
    .map((e) => e.id)
    .join("\n");

  useEffect(() => {
    controller.mounted = true;
    pageController = controller;
    return () => {
      controller.dispose();
      if (pageController === controller) pageController = null;
    };
  }, [controller]);

  useEffect(() => {
    const full = new Set(fullKey ? fullKey.split("\n") : []);
    controller.update({
      elements: images,
      visibleIds: visible,
      wantsFull: (e) => full.has(e.id),
      // Zooming out draws small at once; zooming in keeps the small bitmaps until the zoom rests.
      smallLevel: (e) => smallLevelFor(e, smallZoom, ratio),
      moving,
    });
  }, [controller, images, visible, fullKey, allowExternal, smallZoom, ratio, moving]);

  return {
    imageCache: imageCaches.main,
    imageMap: controller.imageMap(images),
    drawMap: controller.drawMap(images),
    getImageForElement: (e) => controller.getImageForElement(e),
    peekImageForElement: (e) => controller.peekImageForElement(e),
    isFullImageLoaded: (e) => controller.isFullImageLoaded(e),
    reloadImage: (e) => controller.reloadImage(e),
  };
}
