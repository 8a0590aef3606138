// Columns: a titled container that lays out the images placed in it.
import { cutRequiredText, gateFields, LOAD_LIMITS, missing, type ElementKind } from "./kind";
import { z } from "zod";
import { common, num, text } from "./fields";

export const ColumnElementSchema = z.object({
  ...common,
  type: z.literal("column"),
  title: text,
  children: z.array(text),
  padding: num,
  titleFontSize: num,
});
export type ColumnElement = z.infer<typeof ColumnElementSchema>;

export const columnKind: ElementKind<ColumnElement> = {
  type: "column",
  defaultSize: [200, 300],
  minSize: { width: 20, height: 20 },
  fillDefaults(e) {
    if (missing(e.title)) e.title = "";
    if (missing(e.children)) e.children = [];
    if (missing(e.padding)) e.padding = 10;
    if (missing(e.titleFontSize)) e.titleFontSize = 16;
  },
  cutToLoadLimits(e) {
    e.title = cutRequiredText(e.title, LOAD_LIMITS.titleChars);
  },
  gateTexts: gateFields(["title"]),
  asTemplate: (e) => e,
  plainText: (e) => `# ${e.title}`,
  placeCopy(c, at) {
    c.children = c.children.flatMap((id) => at.id(id) ?? []);
  },
  shape: "box",
  titleLabel: false,
  anchors: "named",
  rotatable: false,
  resizeSnaps: true,
  keepsAspect: false,
  liftedWhileDragged: false,
  container: true,
  clickToEdit: true,
  columnChild: null,
  doubleClickWhenLocked: false,
};
