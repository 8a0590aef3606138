// The canvas's entry for each element kind: its renderer, whether its drawing may be kept as a
// bitmap, and the shape of its shadow sprite.
import type { ElementType } from "../../board/schema";
import type { ElementOf } from "../../board/kinds";
import type { Ctx, RenderOptions } from "./context";
import { drawImage } from "./image";
import { drawSwatch } from "./swatch";
import { drawColumn } from "./column";
import { drawLink } from "./link";
import { drawConnector } from "./connectors/draw";
import { drawNote } from "./note";
import { drawTodo } from "./todo";

export interface KindRenderer<T extends ElementType> {
  draw(ctx: Ctx, e: ElementOf<T>, o: RenderOptions): void;
  // The renderer applies the rotation itself (an image keeps its title upright; a connector has no
  // rectangle to turn).
  readonly turnsItself: boolean;
  // An upright element of the kind may be drawn from a kept bitmap.
  keptAsBitmap(e: ElementOf<T>): boolean;
  // The corner radius and outset of its nine-slice shadow; null takes the context's own shadow.
  shadow(e: ElementOf<T>): { radius: number; outset: number } | null;
}

const always = () => true;
const never = () => false;
const noSprite = () => null;
const SMALL_HALO = { radius: 8, outset: 0.5 };
const HALO = { radius: 8, outset: 1 };

export const KIND_RENDERERS: { readonly [T in ElementType]: KindRenderer<T> } = {
  image: { draw: drawImage, turnsItself: true, keptAsBitmap: never, shadow: noSprite },
  note: { draw: drawNote, turnsItself: false, keptAsBitmap: always, shadow: () => ({ ...SMALL_HALO }) },
  todo: { draw: drawTodo, turnsItself: false, keptAsBitmap: always, shadow: () => ({ ...SMALL_HALO }) },
  swatch: { draw: drawSwatch, turnsItself: false, keptAsBitmap: always, shadow: (e) => (e.title ? null : { radius: 0, outset: 1 }) },
  column: { draw: drawColumn, turnsItself: false, keptAsBitmap: always, shadow: () => ({ ...HALO }) },
  link: {
    draw: drawLink,
    turnsItself: false,
    // A preview picture arrives later; its card is drawn directly.
    keptAsBitmap: (e) => {
      const src = e.previewImageSrc ?? "";
      return !src.startsWith("data:") && !src.startsWith("asset://");
    },
    shadow: () => ({ ...HALO }),
  },
  connector: { draw: drawConnector, turnsItself: true, keptAsBitmap: never, shadow: noSprite },
};

// The entry of an element's own kind; undefined for a type the schema does not know.
export const rendererOf = (type: string): KindRenderer<ElementType> | undefined =>
  Object.prototype.hasOwnProperty.call(KIND_RENDERERS, type) ? (KIND_RENDERERS[type as ElementType] as KindRenderer<ElementType>) : undefined;
