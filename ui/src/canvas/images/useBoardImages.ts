// The image loading of the open board, for the canvas host: the board store's elements, zoom,
// selection and view go to useImageLoader, and both image and bitmap arrivals call onChange (the
// host requests a frame there).
import { useEffect } from "react";
import { boardStore, useBoardStore, type BoardState } from "../../board/boardStore";
import { chooseBitmap, onBitmapReady } from "./caches";
import { visibleImageIds } from "./imageLoadController";
import { useImageLoader, type ImageLoaderApi } from "./useImageLoader";

// Which images the view shows, as one text: the host renders again only when that changes, not at
// every frame of a pan (its whole editor would render with it). Kept for the last elements and view,
// so a change of anything else costs no pass over the elements.
let shown: { elements: BoardState["elements"] | null; viewport: BoardState["viewport"] | null; key: string } = {
  elements: null,
  viewport: null,
  key: "",
};
function shownImagesKey(s: Pick<BoardState, "elements" | "viewport">): string {
  if (shown.elements !== s.elements || shown.viewport !== s.viewport)
    shown = { elements: s.elements, viewport: s.viewport, key: [...visibleImageIds(s.elements, s.viewport)].join("\n") };
  return shown.key;
}

export function useBoardImages(onChange: () => void): ImageLoaderApi & { chooseBitmap: typeof chooseBitmap } {
  const elements = useBoardStore((s) => s.elements);
  const zoom = useBoardStore((s) => s.viewport.zoom);
  useBoardStore(shownImagesKey);
  const selectedIds = useBoardStore((s) => s.selection.selectedIds);
  // Read as it is now: everything of it the loader uses is subscribed to above.
  const viewport = boardStore.getState().viewport;
  const api = useImageLoader(elements, onChange, zoom, selectedIds, viewport);
  useEffect(() => onBitmapReady(onChange), [onChange]);
  return { ...api, chooseBitmap };
}
