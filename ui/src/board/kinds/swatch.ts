// Colour swatches: one colour and an optional title shown above it.
import { cutOptional, missing, type ElementKind } from "./kind";
import { z } from "zod";
import { color, common, num, text } from "./fields";

export const SwatchElementSchema = z.object({
  ...common,
  type: z.literal("swatch"),
  color,
  title: text.nullish(),
  colorSlotIndex: num.nullish(),
});
export type SwatchElement = z.infer<typeof SwatchElementSchema>;

export const swatchKind: ElementKind<SwatchElement> = {
  type: "swatch",
  defaultSize: [80, 80],
  minSize: { width: 20, height: 20 },
  fillDefaults(e) {
    if (missing(e.color)) {
      throw new Error(`Invalid swatch element ${String(e.id)}: missing required 'color' field. Swatch elements must have a valid color value.`);
    }
  },
  cutToLoadLimits: (e) => cutOptional(e, "title"),
  gateTexts: () => {},
  asTemplate: (e) => e,
  plainText: (e) => (e.title ? `🎨 ${e.title}: ${e.color}` : e.color),
  placeCopy: () => {},
  shape: "box",
  titleLabel: true,
  anchors: "named",
  rotatable: false,
  resizeSnaps: true,
  keepsAspect: true,
  liftedWhileDragged: true,
  container: false,
  clickToEdit: false,
  columnChild: null,
  doubleClickWhenLocked: false,
};
