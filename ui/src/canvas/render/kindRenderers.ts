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
import { drawNote, noteStyle } from "./note";
import { drawTodo, todoStyle } from "./todo";

// A card as it looks too small for its text to be read: its body, an optional bar across its
// top, and its outline (`line` in device pixels), no text.
export interface Glance {
  fill: string;
  stroke: string;
  radius: number;
  line: number;
  bar?: { height: number; fill: string };
}

export interface KindRenderer<T extends ElementType> {
  draw(ctx: Ctx, e: ElementOf<T>, o: RenderOptions): void;
  // The renderer applies the rotation itself (an image keeps its title upright; a connector has no
  // rectangle to turn).
  readonly turnsItself: boolean;
  // An upright element of the kind may be drawn from a kept bitmap.
  keptAsBitmap(e: ElementOf<T>): boolean;
  // The corner radius and outset of its nine-slice shadow; null takes the context's own shadow.
  shadow(e: ElementOf<T>): { radius: number; outset: number } | null;
  // The card at a glance; null when it has no such look (it is always drawn in full).
  glance(e: ElementOf<T>, o: RenderOptions): Glance | null;
}

const always = () => true;
const never = () => false;
const noSprite = () => null;
const noGlance = () => null;
const SMALL_HALO = { radius: 8, outset: 0.5 };
const HALO = { radius: 8, outset: 1 };

export const KIND_RENDERERS: { readonly [T in ElementType]: KindRenderer<T> } = {
  image: { draw: drawImage, turnsItself: true, keptAsBitmap: never, shadow: noSprite, glance: noGlance },
  note: {
    draw: drawNote,
    turnsItself: false,
    keptAsBitmap: always,
    shadow: () => ({ ...SMALL_HALO }),
    glance: (e, o) => {
      const style = noteStyle(e, o);
      const fill = o.selected && style.backgroundStrong ? style.backgroundStrong : style.background;
      return { fill, stroke: style.border ?? "rgba(0, 0, 0, 0.3)", radius: 8, line: 2 };
    },
  },
  todo: {
    draw: drawTodo,
    turnsItself: false,
    keptAsBitmap: always,
    shadow: () => ({ ...SMALL_HALO }),
    glance: (e, o) => {
      const style = todoStyle(e, o);
      const fill = o.selected && style.backgroundStrong ? style.backgroundStrong : style.background;
      return { fill, stroke: style.border ?? o.colors.borderMedium, radius: 8, line: 1 };
    },
  },
  swatch: {
    draw: drawSwatch,
    turnsItself: false,
    keptAsBitmap: always,
    shadow: (e) => (e.title ? null : { radius: 0, outset: 1 }),
    // A title is a label of screen size above the swatch, and the colour's text is drawn at screen
    // size wherever it fits in (12 px high, at least 6 px a character): both can be read at any zoom.
    glance: (e, o) =>
      e.title || (e.width * o.zoom - 8 >= 6 * e.color.length && e.height * o.zoom >= 24) ? null : { fill: e.color, stroke: "#404040", radius: 0, line: 2 },
  },
  column: {
    draw: drawColumn,
    turnsItself: false,
    keptAsBitmap: always,
    shadow: () => ({ ...HALO }),
    glance: (e, o) => {
      const light = o.theme === "light";
      const bar = { height: Math.min(2 * e.titleFontSize, e.height), fill: light ? "#E8E8E8" : "#2A2A2A" };
      return { fill: light ? "#F7F7F7" : "#1C1E19", stroke: light ? "#D4D4D4" : "#404040", radius: 8, line: 2, bar };
    },
  },
  link: {
    draw: drawLink,
    turnsItself: false,
    // A preview picture arrives later; its card is drawn directly.
    keptAsBitmap: (e) => {
      const src = e.previewImageSrc ?? "";
      return !src.startsWith("data:") && !src.startsWith("asset://");
    },
    shadow: () => ({ ...HALO }),
    glance: (e, o) => ({ fill: o.theme === "light" ? "#FFFFFF" : "#1E211B", stroke: e.linkType === "board" ? "#8B5CF6" : "#3B82F6", radius: 8, line: 2 }),
  },
  connector: { draw: drawConnector, turnsItself: true, keptAsBitmap: never, shadow: noSprite, glance: noGlance },
};

// The entry of an element's own kind; undefined for a type the schema does not know.
export const rendererOf = (type: string): KindRenderer<ElementType> | undefined =>
  Object.prototype.hasOwnProperty.call(KIND_RENDERERS, type) ? (KIND_RENDERERS[type as ElementType] as KindRenderer<ElementType>) : undefined;
