// Connectors: a line between two endpoints, each free or attached to an element's anchor.
import { cutOptional, gateFields, missing, type ElementKind } from "./kind";
import { z } from "zod";
import { color, common, endpoint, num, text, type ConnectorEndpoint } from "./fields";

export const ConnectorElementSchema = z.object({
  ...common,
  type: z.literal("connector"),
  startEndpoint: endpoint,
  endEndpoint: endpoint,
  lineColor: color.nullish(),
  lineThickness: num.nullish(),
  dashStyle: z.enum(["solid", "dashed", "dotted"]).nullish(),
  arrowDirection: z.enum(["none", "start", "end", "both"]).nullish(),
  lineType: z.enum(["straight", "quadratic"]).nullish(),
  controlPoint: z.object({ x: num, y: num }).nullish(),
  label: text.nullish(),
  labelFontSize: num.nullish(),
});
export type ConnectorElement = z.infer<typeof ConnectorElementSchema>;
export type { ConnectorEndpoint };

export const connectorKind: ElementKind<ConnectorElement> = {
  type: "connector",
  defaultSize: [1, 1],
  minSize: { width: 20, height: 20 },
  fillDefaults(e) {
    e.rotation = 0;
    if (missing(e.startEndpoint)) e.startEndpoint = { kind: "free", x: 0, y: 0 };
    if (missing(e.endEndpoint)) e.endEndpoint = { kind: "free", x: 0, y: 0 };
  },
  cutToLoadLimits: (e) => cutOptional(e, "label"),
  gateTexts: gateFields(["label"]),
  asTemplate: (e) => e,
  plainText: () => "",
  placeCopy(c, at) {
    c.startEndpoint = at.end(c.startEndpoint);
    c.endEndpoint = at.end(c.endEndpoint);
    if (c.controlPoint) c.controlPoint = { x: c.controlPoint.x + at.dx, y: c.controlPoint.y + at.dy };
  },
  shape: "path",
  titleLabel: false,
  anchors: "none",
  rotatable: false,
  resizeSnaps: true,
  keepsAspect: false,
  liftedWhileDragged: true,
  container: false,
  clickToEdit: false,
  columnChild: null,
  doubleClickWhenLocked: false,
};
