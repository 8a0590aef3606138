import { describe, expect, it } from "vitest";
import { anchorFraction, anchorPoint, insideElement, rotatedBounds, rotatedBoxOffset, worldToLocal } from "./geometry";
import { resolveEndpoint, snapToAnchor } from "./anchors";
import type { BoardElement } from "./schema";

describe("anchor fractions", () => {
  it.each([
    ["top-4", [0.25, 0]],
    ["right-3", [1, 3 / 16]],
    ["face-1-15", [1 / 16, 15 / 16]],
    ["left-center", [0, 0.5]],
    ["middle", [0.5, 0.5]],
  ])("anchor %s is at %j", (a, want) => expect(anchorFraction(a)).toEqual(want));
});

// A 100 x 50 box at the origin (centre 50, 25), wider than tall so a swapped width and height
// shows. A positive rotation turns clockwise on the screen: at 90° the top edge faces right.
// Each case holds where two anchors land, the rotated bounds, and points just inside and just
// outside the turned top edge (and one inside the upright box only) to the same turn.
const r3 = Math.sqrt(3) / 2;
const box = (rotation: number) =>
  ({
    id: "e",
    type: "note",
    x: 0,
    y: 0,
    width: 100,
    height: 50,
    rotation,
  }) as unknown as BoardElement;
const rotatedCases = [
  {
    rotation: 0,
    topCenter: [50, 0],
    rightCenter: [100, 25],
    bounds: [0, 0, 100, 50],
    inside: [[50, 2]],
    outside: [[50, -2]],
  },
  {
    rotation: 90,
    topCenter: [75, 25],
    rightCenter: [50, 75],
    bounds: [25, -25, 50, 100],
    inside: [[73, 25]],
    outside: [
      [77, 25],
      [5, 25],
    ],
  },
  {
    rotation: 180,
    topCenter: [50, 50],
    rightCenter: [0, 25],
    bounds: [0, 0, 100, 50],
    inside: [[50, 48]],
    outside: [[50, 52]],
  },
  {
    rotation: -30,
    topCenter: [50 - 12.5, 25 - 25 * r3],
    rightCenter: [50 + 50 * r3, 0],
    bounds: [50 - (100 * r3 + 25) / 2, 25 - (50 + 50 * r3) / 2, 100 * r3 + 25, 50 + 50 * r3],
    // 23 and 27 from the centre towards the turned top edge, which is 25 away.
    inside: [[50 - 11.5, 25 - 23 * r3]],
    outside: [
      [50 - 13.5, 25 - 27 * r3],
      [2, 48],
    ],
  },
];

describe.each(rotatedCases)("a box turned $rotation°", ({ rotation, topCenter, rightCenter, bounds, inside, outside }) => {
  const e = box(rotation);
  const close = (got: { x: number; y: number }, want: number[]) => {
    expect(got.x).toBeCloseTo(want[0], 9);
    expect(got.y).toBeCloseTo(want[1], 9);
  };

  it("puts its anchors where the turn takes them, and back to the upright frame", () => {
    close(anchorPoint(e, "top-center"), topCenter);
    close(anchorPoint(e, "right-center"), rightCenter);
    close(worldToLocal(topCenter[0], topCenter[1], e), [50, 0]);
    close(worldToLocal(rightCenter[0], rightCenter[1], e), [100, 25]);
  });

  it("moves a connector end attached to an anchor with the turn, and snaps a point near it there", () => {
    close(resolveEndpoint({ kind: "attached", elementId: "e", anchor: "top-center" }, [e])!, topCenter);
    expect(snapToAnchor({ x: topCenter[0] + 1, y: topCenter[1] + 1 }, [e], 5)).toEqual({ element: e, anchor: "top-center" });
  });

  it("hits points on the turned box only", () => {
    for (const [x, y] of inside) expect(insideElement(x, y, e), `${x}, ${y}`).toBe(true);
    for (const [x, y] of outside) expect(insideElement(x, y, e), `${x}, ${y}`).toBe(false);
  });

  it("bounds the turned box, and the offset reaches the bounds' corner", () => {
    const b = rotatedBounds(e);
    [b.x, b.y, b.width, b.height].forEach((v, i) => expect(v).toBeCloseTo(bounds[i], 9));
    const o = rotatedBoxOffset(e);
    expect(o.x).toBeCloseTo(bounds[0], 9);
    expect(o.y).toBeCloseTo(bounds[1], 9);
  });
});
