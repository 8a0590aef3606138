// The element kinds, keyed by type: a kind missing here is a compile error.
import type { ElementKind } from "./kind";
import { columnKind, type ColumnElement } from "./column";
import { connectorKind, type ConnectorElement } from "./connector";
import { imageKind, type ImageElement } from "./image";
import { linkKind, type LinkElement } from "./link";
import { noteKind, type NoteElement } from "./note";
import { swatchKind, type SwatchElement } from "./swatch";
import { todoKind, type TodoElement } from "./todo";

export type { ElementKind } from "./kind";

type BoardElement = ImageElement | NoteElement | TodoElement | SwatchElement | ColumnElement | LinkElement | ConnectorElement;
type ElementType = BoardElement["type"];
export type ElementOf<T extends ElementType> = Extract<BoardElement, { type: T }>;

export const KINDS: { readonly [T in ElementType]: ElementKind<ElementOf<T>> } = {
  image: imageKind,
  note: noteKind,
  todo: todoKind,
  swatch: swatchKind,
  column: columnKind,
  link: linkKind,
  connector: connectorKind,
};

// The kind of a stored element (its methods take any element: each is called with its own kind's).
export const kindOf = (e: BoardElement): ElementKind<BoardElement> | undefined => KINDS[e.type] as ElementKind<BoardElement> | undefined;
// Drawn between two endpoints: no body to hit, drag, resize, snap to, outline or arrange.
export const isPathKind = (e: BoardElement): boolean => kindOf(e)?.shape === "path";
// The title shown as a label above the element, where its kind shows one.
export const labelTitle = (e: BoardElement): string | null | undefined => (kindOf(e)?.titleLabel ? (e as { title?: string | null }).title : undefined);
// The kind named by a record that may not have passed the schema yet.
export const kindOfType = (type: unknown): ElementKind<BoardElement> | undefined =>
  typeof type === "string" && Object.prototype.hasOwnProperty.call(KINDS, type) ? (KINDS[type as ElementType] as ElementKind<BoardElement>) : undefined;
// The kinds a column's add menu offers, in the table's order.
export const COLUMN_CHILD_TYPES: readonly ElementType[] = (Object.keys(KINDS) as ElementType[]).filter((t) => KINDS[t].columnChild);
