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

// What the loading cares about, as one text: the images in view, and the images' sources and
// sizes. A change of anything else (a drag's moves of notes, or of pictures that stay in view)
// does not render the host again.
let loading: { elements: BoardState["elements"] | null; viewport: BoardState["viewport"] | null; key: string } = {
  elements: null,
  viewport: null,
  key: "",
};
let shapes: { elements: BoardState["elements"] | null; key: string } = { elements: null, key: "" };
function loadingKey(s: Pick<BoardState, "elements" | "viewport">): string {
  if (loading.elements === s.elements && loading.viewport === s.viewport) return loading.key;
  if (shapes.elements !== s.elements) {
    let key = "";
    for (const e of s.elements) {
      if (e.type !== "image") continue;
      key += `\n${e.id}\t${e.src}\t${e.thumbnailSrc ?? ""}\t${e.width}\t${e.height}\t${e.isPlaceholder ? 1 : 0}`;
    }
    shapes = { elements: s.elements, key };
  }
  const key = `${shownImagesKey(s)}\n\n${shapes.key}`;
  loading = { elements: s.elements, viewport: s.viewport, key: key === loading.key ? loading.key : key };
  return loading.key;
}

export function useBoardImages(onChange: () => void): ImageLoaderApi & { chooseBitmap: typeof chooseBitmap } {
  useBoardStore(loadingKey);
  const zoom = useBoardStore((s) => s.viewport.zoom);
  const selectedIds = useBoardStore((s) => s.selection.selectedIds);
  // Read as they are now: everything of them the loader uses is subscribed to above.
  const { elements, viewport } = boardStore.getState();
  const api = useImageLoader(elements, onChange, zoom, selectedIds, viewport);
  useEffect(() => onBitmapReady(onChange), [onChange]);
  return { ...api, chooseBitmap };
}
