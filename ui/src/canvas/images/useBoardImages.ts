// The image loading of the open board, for the canvas host: the board store's elements, zoom,
// selection and view go to useImageLoader, and both image and bitmap arrivals call onChange (the
// host requests a frame there).
import { useEffect, useLayoutEffect, useRef } from "react";
import { boardStore, useBoardStore, type BoardState } from "../../board/boardStore";
import { replacedSince } from "../../board/listChanges";
import type { BoardElement } from "../../board/schema";
import { chooseBitmap, onBitmapReady } from "./caches";
import { visibleImageIds } from "./imageLoadController";
import { useImageLoader, type ImageLoaderApi } from "./useImageLoader";

// Which images the view shows, as one text: the host renders again only when that changes, not at
// every frame of a pan (its whole editor would render with it). Kept for the last elements and view,
// so a change of anything else costs no pass over the elements; a list that only replaced some
// records (a drag's move) is looked at through those records alone.
let shown: { elements: BoardState["elements"] | null; viewport: BoardState["viewport"] | null; key: string } = {
  elements: null,
  viewport: null,
  key: "",
};
const inView = (e: BoardElement, viewport: BoardState["viewport"]) => visibleImageIds([e], viewport).size > 0;
function shownImagesKey(s: Pick<BoardState, "elements" | "viewport">): string {
  if (shown.elements === s.elements && shown.viewport === s.viewport) return shown.key;
  const change = shown.viewport === s.viewport ? replacedSince(shown.elements, s.elements) : null;
  const same =
    change !== null &&
    change.before.every((e, i) => (e.type !== "image" && change.after[i].type !== "image") || inView(e, s.viewport) === inView(change.after[i], s.viewport));
  shown = { elements: s.elements, viewport: s.viewport, key: same ? shown.key : [...visibleImageIds(s.elements, s.viewport)].join("\n") };
  return shown.key;
}

// What the loading cares about, as one text: the images in view, and the images' sources and
// sizes. A change of anything else (a drag's moves of notes, or of pictures that stay in view)
// does not render the host again.
let loading: { elements: BoardState["elements"] | null; viewport: BoardState["viewport"] | null; inView: string; shapes: string; key: string } = {
  elements: null,
  viewport: null,
  inView: "",
  shapes: "",
  key: "",
};
const shapeOf = (e: BoardElement) =>
  e.type === "image" ? `\n${e.id}\t${e.src}\t${e.thumbnailSrc ?? ""}\t${e.width}\t${e.height}\t${e.isPlaceholder ? 1 : 0}` : "";
let shapes: { elements: BoardState["elements"] | null; key: string } = { elements: null, key: "" };
function loadingKey(s: Pick<BoardState, "elements" | "viewport">): string {
  if (loading.elements === s.elements && loading.viewport === s.viewport) return loading.key;
  if (shapes.elements !== s.elements) {
    // Replaced records that keep their shape (a move) leave the text as it was.
    const change = replacedSince(shapes.elements, s.elements);
    if (change && change.before.every((e, i) => shapeOf(e) === shapeOf(change.after[i]))) shapes = { elements: s.elements, key: shapes.key };
    else {
      let key = "";
      for (const e of s.elements) key += shapeOf(e);
      shapes = { elements: s.elements, key };
    }
  }
  const inViewKey = shownImagesKey(s);
  // The same two texts (the same strings, kept above) make the same key, without joining them again.
  if (inViewKey === loading.inView && shapes.key === loading.shapes) {
    loading = { ...loading, elements: s.elements, viewport: s.viewport };
    return loading.key;
  }
  const key = `${inViewKey}\n\n${shapes.key}`;
  loading = { elements: s.elements, viewport: s.viewport, inView: inViewKey, shapes: shapes.key, key: key === loading.key ? loading.key : key };
  return loading.key;
}

// The selector, for its tests.
export const imagesLoadingKey = loadingKey;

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

// What the loader answers the canvas's host.
export type BoardImages = ReturnType<typeof useBoardImages>;

// The open board's image loading as a component of its own, so that what the loading follows (the
// zoom, which images are in view, each arrival) renders only this and not the editor around the
// canvas: during a zoom that render cost each frame about as much as the frame's own draw. `into`
// holds the loader's answers as of the last render; `onChange` asks the canvas for a frame, also
// whenever the map it draws from has been replaced (a frame drawn before this render ran would
// otherwise keep the old pictures).
export function BoardImageLoading({ into, onChange }: { into: { current: BoardImages | null }; onChange: () => void }): null {
  const api = useBoardImages(onChange);
  into.current = api;
  const drawn = useRef(api.drawMap);
  useLayoutEffect(() => {
    if (drawn.current === api.drawMap) return;
    drawn.current = api.drawMap;
    onChange();
  });
  return null;
}

// A map that reads through to another chosen at each read (the loader's current draw map): given
// to the canvas once, it never makes the canvas's host render.
export class ReadThroughMap<V> implements ReadonlyMap<string, V> {
  constructor(private readonly current: () => ReadonlyMap<string, V>) {}
  get(key: string): V | undefined {
    return this.current().get(key);
  }
  has(key: string): boolean {
    return this.current().has(key);
  }
  get size(): number {
    return this.current().size;
  }
  forEach(fn: (value: V, key: string, map: ReadonlyMap<string, V>) => void): void {
    this.current().forEach((v, k) => fn(v, k, this));
  }
  entries(): MapIterator<[string, V]> {
    return this.current().entries();
  }
  keys(): MapIterator<string> {
    return this.current().keys();
  }
  values(): MapIterator<V> {
    return this.current().values();
  }
  [Symbol.iterator](): MapIterator<[string, V]> {
    return this.current()[Symbol.iterator]();
  }
}
