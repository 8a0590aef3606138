// @vitest-environment jsdom
import { renderHook } from "@testing-library/react";
import type { BoardElement } from "../../board/schema";
import { installFakeBridge } from "../../platform/testing/fakeBridge";
import { imageCaches } from "./caches";
import { useImageLoader } from "./useImageLoader";

const fake = installFakeBridge();
// The loads are only counted here; their replies never arrive.
beforeEach(() => {
  fake.reset();
  fake.handle("load_image", () => new Promise(() => {}));
  for (const c of Object.values(imageCaches)) c.clear();
});

const el = (id: string, width: number): BoardElement =>
  ({
    id,
    type: "image",
    x: 0,
    y: 0,
    width,
    height: width,
    rotation: 0,
    zIndex: 0,
    src: `${id}.png`,
    thumbnailSrc: `${id}_thumb.webp`,
    originalWidth: 2048,
    originalHeight: 2048,
  }) as BoardElement;
const viewport = (zoom: number) => ({ zoom, panX: 0, panY: 0, canvasWidth: 800, canvasHeight: 600 });
const paths = () => fake.callsTo("load_image").map((c) => (c.args as { imagePath: string }).imagePath);
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("useImageLoader", () => {
  it("loads full resolution only once the zoom has rested 150 ms, and at once for a selected image", async () => {
    const elements = [el("big", 500), el("small", 40)];
    const noSelection = new Set<string>();
    const { rerender, unmount } = renderHook(({ zoom, selected }) => useImageLoader(elements, () => {}, zoom, selected, viewport(zoom)), {
      initialProps: { zoom: 1, selected: noSelection },
    });
    await settle();
    expect(paths().sort()).toEqual(["big_thumb.webp", "small_thumb.webp"]);

    // 500 × 2 = 1,000 screen pixels wants full resolution, but not before the zoom has rested.
    rerender({ zoom: 2, selected: noSelection });
    await settle();
    expect(paths()).not.toContain("big.png");
    // Once the zoom has rested the load follows; waited for rather than timed, since a loaded
    // machine may run the 150 ms timer late.
    await vi.waitFor(() => expect(paths()).toContain("big.png"), { timeout: 2000, interval: 20 });

    rerender({ zoom: 2, selected: new Set(["small"]) });
    await settle();
    expect(paths()).toContain("small.png");

    expect([imageCaches.main.isVisible("big.png"), imageCaches.thumbnail.isVisible("big_thumb.webp")]).toEqual([true, true]);
    unmount();
    expect([imageCaches.main.isVisible("big.png"), imageCaches.thumbnail.isVisible("big_thumb.webp")]).toEqual([false, false]);
  });
});
