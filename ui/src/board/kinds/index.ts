// The element kinds, keyed by type: a kind missing here is a compile error.
import type { BoardElement, ElementType } from "../schema";
import type { ElementKind, ElementOf } from "./kind";
import { columnKind } from "./column";
import { connectorKind } from "./connector";
import { imageKind } from "./image";
import { linkKind } from "./link";
import { noteKind } from "./note";
import { swatchKind } from "./swatch";
import { todoKind } from "./todo";

export type { ElementKind, ElementOf } from "./kind";

export const KINDS: { readonly [T in ElementType]: ElementKind<T> } = {
  image: imageKind,
  note: noteKind,
  todo: todoKind,
  swatch: swatchKind,
  column: columnKind,
  link: linkKind,
  connector: connectorKind,
};

// The kind of a stored element (its methods take any element: each is called with its own kind's).
export const kindOf = (e: BoardElement): ElementKind<ElementType> | undefined => KINDS[e.type] as ElementKind<ElementType> | undefined;
// Drawn between two endpoints: no body to hit, drag, resize, snap to, outline or arrange.
export const isPathKind = (e: BoardElement): boolean => kindOf(e)?.shape === "path";
// The title shown as a label above the element, where its kind shows one.
export const labelTitle = (e: BoardElement): string | null | undefined =>
  kindOf(e)?.titleLabel ? (e as { title?: string | null }).title : undefined;
// The kind named by a record that may not have passed the schema yet.
export const kindOfType = (type: unknown): ElementKind<ElementType> | undefined =>
  typeof type === "string" && Object.prototype.hasOwnProperty.call(KINDS, type) ? (KINDS[type as ElementType] as ElementKind<ElementType>) : undefined;

// A higher area's table of per-kind entries, each taking the element narrowed to its kind.
export type PerKind<R, A extends unknown[] = []> = { readonly [T in ElementType]: (el: ElementOf<T>, ...args: A) => R };

// Calls the entry of the element's own kind.
export function byKind<R, A extends unknown[]>(table: PerKind<R, A>, el: BoardElement, ...args: A): R {
  return (table[el.type] as (el: BoardElement, ...args: A) => R)(el, ...args);
}
