// Save bases: the element set last known to be stored for a board, by identity. The board store
// never changes a record in place, so "changed" means "not the very record the base holds".

export interface ElementLike {
  id: string;
}
export type SaveBase<E extends ElementLike = ElementLike> = Map<string, E>;

export function saveBaseOf<E extends ElementLike>(elements: readonly E[]): SaveBase<E> {
  const base = new Map<string, E>();
  for (const e of elements) base.set(e.id, e);
  return base;
}

// The elements of `elements` that are not the base's record for their id (new ones included), and
// the ids of the base, in its order, that are no longer in the list.
export function patchDiff<E extends ElementLike>(base: SaveBase<E>, elements: readonly E[]): { changed: E[]; removedIds: string[] } {
  const changed: E[] = [];
  const present = new Set<string>();
  for (const e of elements) {
    if (base.get(e.id) !== e) changed.push(e);
    present.add(e.id);
  }
  const removedIds: string[] = [];
  if (present.size !== base.size || changed.length > 0) {
    for (const id of base.keys()) if (!present.has(id)) removedIds.push(id);
  }
  return { changed, removedIds };
}
