// @vitest-environment jsdom
// A pan changes the view at every frame. The footer and the editor's image loading follow only
// what they show of it (the zoom, whether the view is fitted or at the origin, which images are in
// view), so a pan that changes none of that renders neither of them.
import { act, render, renderHook, screen } from "@testing-library/react";
import { Profiler } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { boardStore } from "../board/boardStore";
import type { BoardElement } from "../board/schema";
import { BoardImageLoading, ReadThroughMap, useBoardImages, type BoardImages } from "../canvas/images/useBoardImages";
import { installFakeBridge } from "../platform/testing/fakeBridge";
import { pixels, withPixelBitmaps } from "../canvas/images/testPixels";
import { Footer } from "../frame/shell/Footer";
import { SlotProvider } from "../frame/shell/slots";

const fake = installFakeBridge();

const note = (id: string, x: number): BoardElement =>
  ({ id, type: "note", x, y: 0, width: 200, height: 150, rotation: 0, zIndex: 0, title: "", content: "" }) as BoardElement;
const image = (id: string, x: number): BoardElement =>
  ({
    id,
    type: "image",
    x,
    y: 0,
    width: 100,
    height: 100,
    rotation: 0,
    zIndex: 1,
    src: `${id}.png`,
    thumbnailSrc: `${id}_thumb.webp`,
    originalWidth: 100,
    originalHeight: 100,
  }) as BoardElement;

function load(elements: BoardElement[]) {
  const s = boardStore.getState();
  s.loadBoard({ board: { id: "b1", name: "B", createdAt: "", updatedAt: "", syncVersion: 1 } as never, elements });
  s.setCanvasSize(800, 600);
  s.resetToOrigin();
}
const pan = (x: number, y = 0) => act(() => boardStore.getState().setPan(x, y));

beforeEach(() => {
  fake.reset();
  fake.handle("load_image", () => new Promise(() => {}));
});

describe("a pan renders only what it changes", () => {
  it("the footer renders for the zoom, the origin and the fit, not for each step of a pan", () => {
    load([note("a", 0), note("b", 400)]);
    let renders = 0;
    render(
      <SlotProvider slots={{}}>
        <Profiler id="footer" onRender={() => renders++}>
          <Footer />
        </Profiler>
      </SlotProvider>,
    );
    const origin = () => screen.getByRole("button", { name: /origin/ });
    const fit = () => screen.getByRole("button", { name: /fit/i });
    expect(origin().getAttribute("aria-disabled")).toBe("true");
    expect(fit().getAttribute("aria-disabled")).toBeNull();

    // Leaving the origin changes the button; further steps of the same pan change nothing shown.
    const before = renders;
    pan(1);
    expect(origin().getAttribute("aria-disabled")).toBeNull();
    const moved = renders;
    expect(moved).toBe(before + 1);
    for (let i = 2; i < 20; i++) pan(i);
    expect(renders).toBe(moved);

    // The fitted view disables its button; an element added makes the fit another view again.
    act(() => boardStore.getState().resetViewport());
    expect(fit().getAttribute("aria-disabled")).toBe("true");
    act(() => boardStore.getState().addElement(note("c", 3000)));
    expect(fit().getAttribute("aria-disabled")).toBeNull();

    act(() => boardStore.getState().zoomIn());
    expect(screen.getByRole("status", { name: /Current zoom/ }).textContent).not.toBe("100%");
  });

  it("the image loading renders again when an image comes into or leaves the view, not for a pan that keeps them", () => {
    load([image("near", 0), image("far", 3000)]);
    let renders = 0;
    const { result } = renderHook(() => {
      renders++;
      return useBoardImages(() => {});
    });
    const before = renders;
    for (let i = 1; i < 20; i++) pan(i);
    expect(renders).toBe(before);
    expect(fake.callsTo("load_image").map((c) => (c.args as { imagePath: string }).imagePath)).toEqual(["near_thumb.webp"]);

    // "far" comes into view: one render, and its load starts.
    pan(3000);
    expect(renders).toBe(before + 1);
    expect(fake.callsTo("load_image").map((c) => (c.args as { imagePath: string }).imagePath)).toContain("far_thumb.webp");
    expect(result.current.imageMap).toBeInstanceOf(Map);

    // A zoom renders too (the full-resolution rule follows it).
    act(() => boardStore.getState().zoomIn());
    expect(renders).toBe(before + 2);
  });

  it("a zoom renders the image loading alone, not the editor that holds it; the canvas reads its map through and is asked for a frame when it is replaced", () =>
    withPixelBitmaps(async () => {
      fake.handle("load_image_pixels", (args: { width: number }) => pixels(args.width, 24));
      load([image("near", 0), image("far", 3000)]);
      let hosts = 0;
      let loadings = 0;
      let frames = 0;
      const into: { current: BoardImages | null } = { current: null };
      const read = new ReadThroughMap(() => into.current?.drawMap ?? new Map());
      function Host() {
        hosts++;
        return (
          <Profiler id="loading" onRender={() => loadings++}>
            <BoardImageLoading into={into} onChange={() => frames++} />
          </Profiler>
        );
      }
      render(<Host />);
      const before = loadings;
      // Zoomed out, both pictures are drawn small: their small bitmaps arrive and replace the map.
      for (let i = 0; i < 8; i++) act(() => boardStore.getState().zoomOut());
      await act(() => new Promise((r) => setTimeout(r, 400)));
      expect(fake.callsTo("load_image_pixels").length).toBeGreaterThan(0);
      expect(loadings).toBeGreaterThanOrEqual(before + 8);
      expect(hosts).toBe(1);
      // The canvas's map is the loader's current one, with the small bitmaps in it, and the canvas
      // was asked for a frame when it changed.
      expect(read.get("near.png")).toBe(into.current!.drawMap.get("near.png"));
      expect(read.get("near.png")).toMatchObject({ height: 24 });
      expect(frames).toBeGreaterThan(0);
    }));
});
