// Connectors: a line between two endpoints, each free or attached to an element's anchor.
import { cutOptional, gateFields, missing, type ElementKind } from "./kind";

export const connectorKind: ElementKind<"connector"> = {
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
  shape: "path",
  titleLabel: false,
  anchors: "none",
  rotatable: false,
  resizeSnaps: true,
  keepsAspect: false,
  liftedWhileDragged: true,
  container: false,
  clickToEdit: false,
  doubleClickWhenLocked: false,
};
