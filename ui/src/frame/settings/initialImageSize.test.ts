import { initialImageSize } from "./initialImageSize";

const bigView = { canvasWidth: 100_000, canvasHeight: 100_000, zoom: 1 };

describe("initial image size", () => {
  it.each([
    ["4,000 × 3,000 medium", 4000, 3000, "medium", bigView, 923, 692],
    ["100 × 100 small", 100, 100, "small", null, 100, 100],
    ["100 × 100 fit in a small view", 100, 100, "fit", { canvasWidth: 50, canvasHeight: 50, zoom: 1 }, 40, 40],
    ["100 × 100 large", 100, 100, "large", bigView, 100, 100],
    ["fit 3,000 × 1,000 in 1,000 × 1,000", 3000, 1000, "fit", { canvasWidth: 1000, canvasHeight: 1000, zoom: 1 }, 800, 267],
    ["the view decides at zoom 2", 2000, 2000, "large", { canvasWidth: 1000, canvasHeight: 1000, zoom: 2 }, 400, 400],
    ["an unknown view does not limit", 3000, 1000, "fit", { canvasWidth: 0, canvasHeight: 1000, zoom: 1 }, 3000, 1000],
    // The rule alone gives 160,000 × 1; the board's size limit takes it to 10,000 × 1.
    ["1,000,000 × 1 small", 1_000_000, 1, "small", null, 10_000, 1],
    ["1 × 1,000,000 small", 1, 1_000_000, "small", null, 1, 10_000],
    ["not a size", Number.NaN, 10, "medium", null, Number.NaN, 10],
  ] as const)("%s", (_, w, h, preset, view, ew, eh) => {
    expect(initialImageSize(w, h, preset, view)).toEqual({ width: ew, height: eh });
  });
  it("keeps the area within the limit for thin images", () => {
    const r = initialImageSize(50_000, 1, "medium", null);
    expect(r.width * r.height).toBeLessThanOrEqual(800 * 800);
  });
});
