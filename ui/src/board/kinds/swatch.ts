// Colour swatches: one colour and an optional title shown above it.
import { cutOptional, missing, type ElementKind } from "./kind";

export const swatchKind: ElementKind<"swatch"> = {
  type: "swatch",
  defaultSize: [80, 80],
  minSize: { width: 20, height: 20 },
  fillDefaults(e) {
    if (missing(e.color)) {
      throw new Error(
        `Invalid swatch element ${String(e.id)}: missing required 'color' field. Swatch elements must have a valid color value.`,
      );
    }
  },
  cutToLoadLimits: (e) => cutOptional(e, "title"),
  gateTexts: () => {},
  asTemplate: (e) => e,
  plainText: (e) => (e.title ? `🎨 ${e.title}: ${e.color}` : e.color),
  shape: "box",
  titleLabel: true,
  anchors: "named",
  rotatable: false,
  resizeSnaps: true,
  keepsAspect: true,
  liftedWhileDragged: true,
  container: false,
  clickToEdit: false,
  doubleClickWhenLocked: false,
};
