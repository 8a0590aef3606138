// What the document knows of one element kind: its schema (in the kind's module), the defaults a stored element is completed with,
// the limits its texts are cut to, the texts a save refuses markup in, its bounds and hit shape,
// its edit policy, how its copies point at the other copies and what a column's add menu makes of
// it. The areas above keep their own per-kind tables (renderers, menus, editing).

import type { ConnectorEndpoint } from "./fields";

export type Rec = Record<string, unknown>;

export const isNum = (v: unknown): v is number => typeof v === "number";
export const missing = (v: unknown) => v === undefined || v === null;

export const LOAD_LIMITS = { titleChars: 1000, noteContentChars: 50000, todoItems: 500, todoIndentMax: 3 } as const;

// The first n code points; a cut never splits a surrogate pair.
export function cutCodePoints(s: string, n: number): string {
  if (s.length <= n) return s;
  let count = 0;
  let i = 0;
  while (i < s.length && count < n) {
    const c = s.charCodeAt(i);
    i += c >= 0xd800 && c <= 0xdbff && i + 1 < s.length ? 2 : 1;
    count++;
  }
  return s.slice(0, i);
}

export const cutText = (v: unknown, n: number) => (typeof v === "string" ? cutCodePoints(v, n) : v);
export const cutRequiredText = (v: unknown, n: number) => (typeof v === "string" ? cutCodePoints(v, n) : "");
// An optional title keeps its absence; a present one is cut.
export const cutOptional = (e: Rec, key: string) => {
  if (key in e) e[key] = cutText(e[key], LOAD_LIMITS.titleChars);
};

// The write gate's text rewrite: `set` records a changed field on the gated copy.
export type TextRewrite = { has(s: unknown): s is string; fix(s: string): string };
export type FieldSetter = (key: string, value: unknown) => void;

// How a copy being placed points at the other copies: `id` answers a copied element's new id
// (undefined when it was not among the copies), `end` places a connector's end, and (dx, dy) is
// the move of the copy's own points.
export interface CopyPlacing {
  id(old: string): string | undefined;
  end(p: ConnectorEndpoint): ConnectorEndpoint;
  readonly dx: number;
  readonly dy: number;
}

// What a column's add menu makes of a kind: its label, the new element's height and its own
// fields (`colorFor` answers the board's default colour of a coloured kind).
export interface ColumnChild {
  readonly label: string;
  readonly height: number;
  fields(colorFor: (kind: "note" | "todo") => string): Rec;
}

// E is the kind's own element type, as its schema gives it.
export interface ElementKind<E extends { type: string }> {
  readonly type: E["type"];
  // Width and height a stored element that lacks them is given.
  readonly defaultSize: readonly [number, number];
  // The smallest size a resize leaves.
  readonly minSize: { readonly width: number; readonly height: number };
  // Fills the kind's own fields of a stored element (after the common ones); `stored` is the record
  // as it came. Throws for a record that cannot be completed.
  fillDefaults(e: Rec, stored: Rec): void;
  // Cuts the kind's texts to the limits applied when a board is opened.
  cutToLoadLimits(e: Rec): void;
  // Rewrites the markup characters of the kind's free texts.
  gateTexts(el: E, rewrite: TextRewrite, set: FieldSetter): void;
  // What a template keeps of a stored record (a copy; the layout without files or progress).
  asTemplate(e: Rec): Rec;
  // The plain text other applications receive for a copied element.
  plainText(el: E): string;
  // Points a placed copy's references at the other copies (letting go of what was not copied) and
  // moves its own points; its box is moved already.
  placeCopy(copy: E, at: CopyPlacing): void;
  // "box": hit and bounded by its (turned) rectangle; "path": drawn between two endpoints, hit
  // along its line, with no body to drag, resize, snap to or outline.
  readonly shape: "box" | "path";
  // A title is shown as a label above the element (and widens its bounds).
  readonly titleLabel: boolean;
  // Connector anchors it offers: the named ones, or those plus the fine side (and face) anchors.
  readonly anchors: "none" | "named" | "fine";
  // Turned by the rotation handle and the rotate commands.
  readonly rotatable: boolean;
  // A resize snaps its edges to the grid.
  readonly resizeSnaps: boolean;
  // Narrowed with its column it keeps its aspect ratio (a picture, a colour) instead of growing to
  // fit its text.
  readonly keepsAspect: boolean;
  // A dragged selection lifts it above the rest while it moves.
  readonly liftedWhileDragged: boolean;
  // Holds other elements (moves, resizes and copies with them).
  readonly container: boolean;
  // A single click on the selected element starts editing its text.
  readonly clickToEdit: boolean;
  // Offered by a column's add menu (in this table's order), or null.
  readonly columnChild: ColumnChild | null;
  // A locked element still answers a double click (following the link).
  readonly doubleClickWhenLocked: boolean;
}

// Rewrites the markup of the named text fields.
export function gateFields(keys: readonly string[]) {
  return (el: object, rewrite: TextRewrite, set: FieldSetter): void => {
    const r = el as Rec;
    for (const k of keys) {
      const v = r[k];
      if (rewrite.has(v)) set(k, rewrite.fix(v));
    }
  };
}
