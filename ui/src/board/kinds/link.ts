// Links: a card that opens another board or a web address.
import { cutRequiredText, gateFields, LOAD_LIMITS, missing, type ElementKind } from "./kind";
import { z } from "zod";
import { common, text, webAddress } from "./fields";

const escapeLink = (s: string) => s.replace(/[[\]()]/g, (c) => "\\" + c);

export const LinkElementSchema = z.object({
  ...common,
  type: z.literal("link"),
  linkType: z.enum(["board", "url"]),
  label: text,
  targetBoardId: text.nullish(),
  url: webAddress.nullish(),
  previewImageSrc: text.nullish(),
});
export type LinkElement = z.infer<typeof LinkElementSchema>;

export const linkKind: ElementKind<LinkElement> = {
  type: "link",
  defaultSize: [200, 100],
  minSize: { width: 20, height: 20 },
  fillDefaults(e) {
    if (missing(e.linkType)) e.linkType = "url";
    if (missing(e.label)) e.label = "";
  },
  cutToLoadLimits(e) {
    e.label = cutRequiredText(e.label, LOAD_LIMITS.titleChars);
  },
  gateTexts: gateFields(["label"]),
  asTemplate: (e) => {
    const { previewImageSrc: _p, ...rest } = e;
    return rest;
  },
  plainText: (e) => (e.linkType === "url" && e.url ? `[${escapeLink(e.label)}](${escapeLink(e.url)})` : `Board: ${e.label}`),
  placeCopy: () => {},
  shape: "box",
  titleLabel: false,
  anchors: "named",
  rotatable: false,
  resizeSnaps: true,
  keepsAspect: false,
  liftedWhileDragged: true,
  container: false,
  clickToEdit: false,
  columnChild: { label: "Link", height: 100, fields: () => ({ linkType: "board", label: "New Link" }) },
  doubleClickWhenLocked: true,
};
