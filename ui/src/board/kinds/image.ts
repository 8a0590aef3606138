// Images: a picture (optionally cropped, mirrored, turned) with an optional title above it.
import { cutOptional, gateFields, isNum, missing, type ElementKind } from "./kind";
import { z } from "zod";
import { common, flag, num, text } from "./fields";

export const ImageElementSchema = z.object({
  ...common,
  type: z.literal("image"),
  src: text,
  originalWidth: num,
  originalHeight: num,
  parentColumn: text.nullish(),
  title: text.nullish(),
  thumbnailSrc: text.nullish(),
  originalSrc: text.nullish(),
  pendingOptimization: flag,
  isPlaceholder: flag,
  crop: z.object({ x: num, y: num, width: num, height: num }).nullish(),
});
export type ImageElement = z.infer<typeof ImageElementSchema>;

export const imageKind: ElementKind<ImageElement> = {
  type: "image",
  defaultSize: [100, 100],
  minSize: { width: 20, height: 20 },
  fillDefaults(e, stored) {
    if (missing(e.src)) {
      if (e.isPlaceholder !== true) {
        throw new Error(`Invalid image element ${String(e.id)}: missing required 'src' field. Image elements must have a valid source path.`);
      }
      e.src = "";
    }
    if (missing(e.originalWidth)) e.originalWidth = isNum(stored.width) ? stored.width : 100;
    if (missing(e.originalHeight)) e.originalHeight = isNum(stored.height) ? stored.height : 100;
  },
  cutToLoadLimits: (e) => cutOptional(e, "title"),
  gateTexts: gateFields(["title"]),
  // The picture's files stay behind: a template holds a placeholder of its size.
  asTemplate: (e) => {
    const { thumbnailSrc: _t, originalSrc: _o, pendingOptimization: _p, ...rest } = e;
    return { ...rest, src: "", isPlaceholder: true };
  },
  plainText: (e) => `![${e.title || "image"}](image)`,
  placeCopy(c, at) {
    if (!c.parentColumn) return;
    const parent = at.id(c.parentColumn);
    if (parent) c.parentColumn = parent;
    else delete c.parentColumn;
  },
  shape: "box",
  titleLabel: true,
  anchors: "fine",
  rotatable: true,
  resizeSnaps: false,
  keepsAspect: true,
  liftedWhileDragged: true,
  container: false,
  clickToEdit: false,
  columnChild: null,
  doubleClickWhenLocked: false,
};
