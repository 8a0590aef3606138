// Notes: a title and a text body.
import { ROADMAP_REF_REGEX } from "../patterns";
import { cutRequiredText, gateFields, LOAD_LIMITS, missing, type ElementKind } from "./kind";
import { z } from "zod";
import { color, common, num, text } from "./fields";

export const NoteElementSchema = z.object({
  ...common,
  type: z.literal("note"),
  title: text,
  content: text,
  color: color.nullish(),
  colorSlotIndex: num.nullish(),
  roadmapRef: text.nullish(),
});
export type NoteElement = z.infer<typeof NoteElementSchema>;

export const noteKind: ElementKind<NoteElement> = {
  type: "note",
  defaultSize: [200, 150],
  minSize: { width: 48, height: 48 },
  fillDefaults(e) {
    if (missing(e.title)) e.title = "";
    if (missing(e.content)) e.content = "";
    if ("roadmapRef" in e && !(typeof e.roadmapRef === "string" && ROADMAP_REF_REGEX.test(e.roadmapRef))) {
      delete e.roadmapRef;
    }
  },
  cutToLoadLimits(e) {
    e.title = cutRequiredText(e.title, LOAD_LIMITS.titleChars);
    e.content = cutRequiredText(e.content, LOAD_LIMITS.noteContentChars);
  },
  gateTexts: gateFields(["title", "content"]),
  asTemplate: (e) => e,
  plainText: (e) => [e.title ? `## ${e.title}` : "", e.content].filter((p) => p).join("\n\n"),
  placeCopy: () => {},
  shape: "box",
  titleLabel: false,
  anchors: "named",
  rotatable: false,
  resizeSnaps: true,
  keepsAspect: false,
  liftedWhileDragged: true,
  container: false,
  clickToEdit: true,
  columnChild: {
    label: "Note",
    height: 100,
    fields: (colorFor) => ({ title: "", content: "Double-click to edit", color: colorFor("note"), colorSlotIndex: 0 }),
  },
  doubleClickWhenLocked: false,
};
