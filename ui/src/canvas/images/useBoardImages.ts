// The image loading of the open board, for the canvas host: the board store's elements, zoom,
// selection and view go to useImageLoader, and both image and bitmap arrivals call onChange (the
// host requests a frame there).
import { useEffect } from "react";
import { useBoardStore } from "../../editing/boardStore";
import { chooseBitmap, onBitmapReady } from "./caches";
import { useImageLoader, type ImageLoaderApi } from "./useImageLoader";

export function useBoardImages(onChange: () => void): ImageLoaderApi & { chooseBitmap: typeof chooseBitmap } {
  const elements = useBoardStore((s) => s.elements);
  const viewport = useBoardStore((s) => s.viewport);
  const selectedIds = useBoardStore((s) => s.selection.selectedIds);
  const api = useImageLoader(elements, onChange, viewport.zoom, selectedIds, viewport);
  useEffect(() => onBitmapReady(onChange), [onChange]);
  return { ...api, chooseBitmap };
}
