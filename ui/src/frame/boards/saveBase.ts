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
  let kept = 0;
  for (const e of elements) {
    const was = base.get(e.id);
    if (was !== e) changed.push(e);
    if (was !== undefined) kept++;
  }
  const removedIds: string[] = [];
  // Every base id still in the list was counted; when they cover the base nothing was removed and
  // the base need not be walked. (A list with a repeated id could hide a removal here; the element
  // then stays stored, which loses nothing.)
  if (kept !== base.size) {
    const present = new Set<string>();
    for (const e of elements) present.add(e.id);
    for (const id of base.keys()) if (!present.has(id)) removedIds.push(id);
  }
  return { changed, removedIds };
}
