import { describe, expect, it } from "vitest";
import { ROW_HEIGHT, rowAt, rowOffsets, windowRows, type WindowItem } from "./rowWindow";

// Drawn rows as "i", spacers as "(height)".
const show = (items: WindowItem[]) => items.map((it) => ("gap" in it ? `(${it.gap})` : String(it.index))).join(" ");
const H = ROW_HEIGHT;

describe("the row window", () => {
  const even = rowOffsets(100, () => H);
  it.each([
    // view top, view height, overscan, kept rows, expected
    { top: 0, height: 3 * H, over: 0, keep: [], want: `0 1 2 3 (${96 * H})` },
    { top: 0, height: 3 * H - 1, over: 0, keep: [], want: `0 1 2 (${97 * H})` },
    { top: 10 * H, height: 2 * H, over: 1, keep: [], want: `(${9 * H}) 9 10 11 12 13 (${86 * H})` },
    { top: 98 * H, height: 10 * H, over: 2, keep: [], want: `(${96 * H}) 96 97 98 99` },
    { top: -50, height: 2 * H, over: 0, keep: [], want: `0 (${99 * H})` },
    // A kept row far from the view stays, with a neighbour on each side.
    { top: 0, height: H, over: 0, keep: [50], want: `0 1 (${47 * H}) 49 50 51 (${48 * H})` },
    { top: 0, height: H, over: 0, keep: [99, 2], want: `0 1 2 3 (${94 * H}) 98 99` },
  ])("top $top, height $height, overscan $over, kept $keep", ({ top, height, over, keep, want }) => {
    const items = windowRows(even, top, height, over, keep);
    expect(show(items)).toBe(want);
    // Drawn rows plus spacers always make up the whole list's height.
    const total = items.reduce((sum, it) => sum + ("gap" in it ? it.gap : H), 0);
    expect(total).toBe(100 * H);
  });

  it("places rows by their measured heights", () => {
    // Row 2 has its delete panel open (100 px).
    const offsets = rowOffsets(10, (i) => (i === 2 ? 100 : H));
    expect(Array.from(offsets.slice(0, 5))).toEqual([0, H, 2 * H, 2 * H + 100, 3 * H + 100]);
    expect([rowAt(offsets, 2 * H + 99), rowAt(offsets, 2 * H + 100), rowAt(offsets, 1e9)]).toEqual([2, 3, 9]);
    expect(show(windowRows(offsets, 2 * H + 100, H, 0, []))).toBe(`(${2 * H + 100}) 3 4 (${5 * H})`);
    expect(
      windowRows(
        rowOffsets(0, () => H),
        0,
        500,
        4,
        [0],
      ),
    ).toEqual([]);
  });
});
