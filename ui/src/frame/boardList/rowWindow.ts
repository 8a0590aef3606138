// Which rows of a long list are on the page: those in view plus a margin, plus the rows that must
// stay (the dragged row, the focused row and its neighbours, a row being renamed or deleted); the
// rows left out become spacers of their total height, so the scroll height stays true.

// A row's height in the list, the gap below it included; rows that differ (a row with its delete
// panel open) report their measured height.
export const ROW_HEIGHT = 33;

export type WindowItem = { index: number } | { gap: number; from: number };

// The top edge of every row and, last, the list's whole height.
export function rowOffsets(count: number, heightOf: (index: number) => number): Float64Array {
  const offsets = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) offsets[i + 1] = offsets[i] + heightOf(i);
  return offsets;
}

// The first row whose bottom edge is below `y`.
export function rowAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1;
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] <= y) lo = mid + 1;
    else hi = mid;
  }
  return Math.min(lo, Math.max(count - 1, 0));
}

// The rows to draw for a view from `top` to `top + height` (list coordinates), `overscan` rows more
// on each side, and the kept rows with one neighbour on each side (so Tab and Shift+Tab from a kept
// row reach the next row).
export function windowRows(offsets: Float64Array, top: number, height: number, overscan: number, keep: number[]): WindowItem[] {
  const count = offsets.length - 1;
  if (count === 0) return [];
  const first = Math.max(0, rowAt(offsets, Math.max(0, top)) - overscan);
  const last = Math.min(count - 1, rowAt(offsets, top + Math.max(height, 0)) + overscan);
  const drawn = new Set<number>();
  for (let i = first; i <= last; i++) drawn.add(i);
  for (const k of keep) for (let i = k - 1; i <= k + 1; i++) if (i >= 0 && i < count) drawn.add(i);
  const order = [...drawn].sort((a, b) => a - b);
  const items: WindowItem[] = [];
  let next = 0;
  for (const i of order) {
    if (i > next) items.push({ gap: offsets[i] - offsets[next], from: next });
    items.push({ index: i });
    next = i + 1;
  }
  if (next < count) items.push({ gap: offsets[count] - offsets[next], from: next });
  return items;
}
