// The write gate: every element entering the board store is brought within what a save accepts,
// so no edit can make the open board unsavable. The numbers are the back end's own limits (kept
// equal to them by a shared fixture).
import type { BoardElement } from "./schema";
import { kindOfType } from "./kinds";

export const BOARD_LIMITS = {
  maxElementsPerBoard: 10_000,
  maxCoordinate: 200_000,
  maxSize: 10_000,
  minRotation: 0,
  maxRotation: 360,
  maxTitleChars: 1_000,
  maxTodoTextChars: 1_000,
  maxTodoItems: 500,
  maxNoteContentChars: 50_000,
  // The substitution the board import already makes for markup characters.
  markupReplacements: { "<": "\u2039", ">": "\u203a" },
} as const;

export const TOO_MANY_ELEMENTS_TITLE = "Board is full";
export const tooManyElementsMessage = () =>
  `A board can hold at most ${BOARD_LIMITS.maxElementsPerBoard.toLocaleString("en-US")} elements, so this change was not made.`;

export class BoardFullError extends Error {
  constructor() {
    super(tooManyElementsMessage());
    this.name = "BoardFullError";
  }
}

const MARKUP = /[<>]/g;
const unmarkup = (s: string) => s.replace(MARKUP, (c) => BOARD_LIMITS.markupReplacements[c as "<" | ">"]);
const hasMarkup = (s: unknown): s is string => typeof s === "string" && (s.includes("<") || s.includes(">"));
const MARKUP_TEXT = { has: hasMarkup, fix: unmarkup };

const clampCoord = (v: number) => Math.min(BOARD_LIMITS.maxCoordinate, Math.max(-BOARD_LIMITS.maxCoordinate, v));
// A side that is not above zero becomes 1 (the smallest size an element is made with).
const clampSize = (v: number) => (v > 0 ? Math.min(BOARD_LIMITS.maxSize, v) : 1);
function wrapRotation(v: number): number {
  if (v >= 0 && v < 360) return v;
  const r = v % 360;
  const w = r < 0 ? r + 360 : r;
  return w === 360 || Object.is(w, -0) ? 0 : w;
}

// Answers the element itself when nothing needed changing, else a new record. Non-finite numbers
// are left for the schema to refuse.
export function gateElement<T extends BoardElement>(el: T): T {
  let out: T = el;
  const set = (k: string, v: unknown) => {
    if (out === el) out = { ...el };
    (out as Record<string, unknown>)[k] = v;
  };
  if (Number.isFinite(el.x) && clampCoord(el.x) !== el.x) set("x", clampCoord(el.x));
  if (Number.isFinite(el.y) && clampCoord(el.y) !== el.y) set("y", clampCoord(el.y));
  if (Number.isFinite(el.width) && clampSize(el.width) !== el.width) set("width", clampSize(el.width));
  if (Number.isFinite(el.height) && clampSize(el.height) !== el.height) set("height", clampSize(el.height));
  if (Number.isFinite(el.rotation) && wrapRotation(el.rotation) !== el.rotation) set("rotation", wrapRotation(el.rotation));
  kindOfType(el.type)?.gateTexts(el, MARKUP_TEXT, set);
  return out;
}
