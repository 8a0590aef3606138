// Which one-line tip the user is ready for, and whether anything holds it back right now.
import { rotatedBounds, type Box } from "../../board/geometry";
import type { BoardElement } from "../../board/schema";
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

// The signal that settles each hint once it was the one shown.
export const TIP_SATISFIED_BY: Record<Hint, "drag" | "arrange" | "scroll" | null> = { arrange: "drag", tidy: "arrange", navigate: "scroll", "add-search": null };

// Images whose rotated bounds overlap another image's, swept by left edge (then id); the tidy
// hint only needs to know whether there are `cap`, so the sweep stops there.
export function countOverlappingImages(elements: readonly BoardElement[], cap = 3): number {
  const boxes: { id: string; b: Box }[] = [];
  for (const e of elements) if (e.type === "image") boxes.push({ id: e.id, b: rotatedBounds(e) });
  boxes.sort((p, q) => p.b.x - q.b.x || (p.id < q.id ? -1 : p.id > q.id ? 1 : 0));
  const over = new Set<number>();
  for (let i = 0; i < boxes.length; i++) {
    const a = boxes[i].b;
    for (let j = i + 1; j < boxes.length && boxes[j].b.x < a.x + a.width; j++) {
      const b = boxes[j].b;
      if (b.y < a.y + a.height && a.y < b.y + b.height) {
        over.add(i);
        over.add(j);
        if (over.size >= cap) return cap;
      }
    }
  }
  return over.size;
}
