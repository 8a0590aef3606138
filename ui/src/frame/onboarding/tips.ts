// Which one-line tip the user is ready for, and whether anything holds it back right now.
import { isOpen } from "../kit/counters";
import { HINTS, type Hint } from "./onboardingStore";

export interface TipSignals {
  itemAdded: boolean;
  scrolled: boolean;
  elementCount: number;
  overlappingImages: number;
  coarsePointer: boolean;
}

export interface TipBlockers {
  welcomeCompleted: boolean;
  readOnly: boolean;
  gestureActive: boolean;
  draggingFiles: boolean;
}

export const TIP_TEXTS: Record<Hint, (o: { wheelMode: "pan" | "zoom"; mac: boolean }) => string> = {
  arrange: () => "Drag items to arrange them. Shift-click to select several.",
  tidy: () => "Overlapping images? Select them and press A to tidy.",
  navigate: ({ wheelMode }) =>
    wheelMode === "zoom" ? "Scroll to zoom. Hold Space and drag to pan." : "Pinch or Ctrl+scroll to zoom. Scroll or Space-drag to pan.",
  "add-search": ({ mac }) => `You can also paste with ${mac ? "Cmd" : "Ctrl"}+V, or drop several files.`,
};

export const TIP_ANCHORS: Record<Hint, string> = { arrange: "toolbar", tidy: "toolbar", navigate: "footer-zoom-controls", "add-search": "toolbar" };

function holds(hint: Hint, s: TipSignals): boolean {
  switch (hint) {
    case "arrange":
      return s.itemAdded && s.elementCount >= 2;
    case "tidy":
      return s.itemAdded && !s.coarsePointer && s.overlappingImages >= 3;
    case "navigate":
      return s.scrolled || (s.itemAdded && s.elementCount > 10);
    case "add-search":
      return s.itemAdded;
  }
}

export function candidateHint(seen: Record<Hint, boolean>, s: TipSignals): Hint | null {
  return HINTS.find((h) => !seen[h] && holds(h, s)) ?? null;
}

// A tip waits while a dialog or menu is open (and a moment after), during a gesture or a file drag.
export function tipSuppressed(b: TipBlockers): boolean {
  return !b.welcomeCompleted || b.readOnly || isOpen("dialog", true) || isOpen("menu", true) || b.gestureActive || b.draggingFiles;
}
