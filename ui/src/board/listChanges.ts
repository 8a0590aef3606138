// Which records a change of the element list replaced, for watchers that keep something derived
// from the whole list: a drag's move replaces 50 of 10,000 records in place, and a watcher that
// saw the list before can bring its result up to date from those alone instead of walking the
// board again. Only in-place replacements are noted (same length, same order, the other records
// the same objects); any other change has no note and is seen as a new list.
import type { BoardElement } from "./schema";

export interface ListChange {
  readonly previous: readonly BoardElement[];
  // The replaced records, each as it was and as it is now.
  readonly before: readonly BoardElement[];
  readonly after: readonly BoardElement[];
}

// The last such change only: watchers look at each list as it comes, and a record of every change,
// each holding the list before, would keep every list of the session alive.
let last: (ListChange & { next: readonly BoardElement[] }) | null = null;

export function recordReplaced(previous: readonly BoardElement[], next: readonly BoardElement[], before: BoardElement[], after: BoardElement[]): void {
  last = { previous, next, before, after };
}

// The replacements that made `next` out of `previous`, when it was made from it by replacements
// alone in the list's last change; null otherwise (or for an older change), and the watcher looks
// at the whole list.
export function replacedSince(previous: readonly BoardElement[] | null, next: readonly BoardElement[]): ListChange | null {
  return previous !== null && last !== null && last.next === next && last.previous === previous ? last : null;
}

export interface ListBounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

function boundsOf(list: readonly BoardElement[]): ListBounds | null {
  if (list.length === 0) return null;
  const b = { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
  for (const e of list) grow(b, e);
  return b;
}
function grow(b: ListBounds, e: BoardElement) {
  b.minX = Math.min(b.minX, e.x);
  b.minY = Math.min(b.minY, e.y);
  b.maxX = Math.max(b.maxX, e.x + e.width);
  b.maxY = Math.max(b.maxY, e.y + e.height);
}
const onEdge = (b: ListBounds, e: BoardElement) => e.x <= b.minX || e.y <= b.minY || e.x + e.width >= b.maxX || e.y + e.height >= b.maxY;

// The box around every record of the list (x, y, width, height, unrotated, as the fit takes them),
// kept from list to list: replaced records none of which was on the box's edge before only widen
// it where they now stand outside it; any other change measures the whole list again.
export function keptBounds(): (list: readonly BoardElement[]) => ListBounds | null {
  let last: readonly BoardElement[] | null = null;
  let bounds: ListBounds | null = null;
  return (list) => {
    if (list === last) return bounds;
    const change = bounds ? replacedSince(last, list) : null;
    if (change && bounds && !change.before.some((e) => onEdge(bounds!, e))) {
      const b = { ...bounds };
      for (const e of change.after) grow(b, e);
      if (b.minX !== bounds.minX || b.minY !== bounds.minY || b.maxX !== bounds.maxX || b.maxY !== bounds.maxY) bounds = b;
    } else bounds = boundsOf(list);
    last = list;
    return bounds;
  };
}
