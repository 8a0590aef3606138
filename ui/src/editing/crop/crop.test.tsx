// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { boardStore } from "../../board/boardStore";
import type { ImageElement } from "../../board/schema";
import { ImageCropEditor, writeCrop, type CropGeometry } from "./ImageCropEditor";
import { applyCropGeometry, CUSTOM_KEY, dragCrop, loadCustomRatio, normalizeCrop, ratioLabel, WHOLE } from "./model";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const image = (w: number, h: number, over: object = {}) =>
  ({
    id: "i",
    type: "image",
    x: 0,
    y: 0,
    width: w / 2,
    height: h / 2,
    rotation: 0,
    zIndex: 1,
    src: "a.png",
    originalWidth: w,
    originalHeight: h,
    ...over,
  }) as ImageElement;
afterEach(() => {
  cleanup();
  localStorage.clear();
  boardStore.getState().clearBoard();
});

function open(el: ImageElement) {
  const onApply = vi.fn<(id: string, g: CropGeometry) => void>();
  render(
    <ImageCropEditor
      element={el}
      picture={{ src: "blob:x", naturalWidth: el.originalWidth!, naturalHeight: el.originalHeight! }}
      onApply={onApply}
      onClose={() => {}}
    />,
  );
  const rect = () => {
    const s = screen.getByTestId("crop-rect").style;
    return [s.left, s.top, s.width, s.height].map((v) => parseFloat(v) / 100);
  };
  const pressed = () => screen.getAllByRole("button", { pressed: true }).map((b) => b.textContent);
  return { onApply, rect, pressed };
}

describe("the crop model", () => {
  it.each([
    [null, [0, 0, 1, 1]],
    [{ x: 0, y: 0, width: Number.NaN, height: 1 }, [0, 0, 1, 1]],
    [{ x: 1.5, y: -1, width: 5, height: 0 }, [0.99, 0, 0.01, 0.01]],
    [{ x: 0.2, y: 0.3, width: 0.9, height: 0.5 }, [0.2, 0.3, 0.8, 0.5]],
  ])("normalises %j", (c, expected) => {
    const n = normalizeCrop(c);
    expect([n.x, n.y, n.width, n.height].map((v) => +v.toFixed(6))).toEqual(expected);
  });

  it("the north-west handle dragged past the south-east corner stops at 0.01; a locked ratio keeps its shape", () => {
    const c = { x: 0.2, y: 0.2, width: 0.5, height: 0.5 };
    const free = dragCrop(c, "nw", 0.9, 0.9, null);
    expect(free.width).toBeCloseTo(0.01, 9);
    expect(free.height).toBeCloseTo(0.01, 9);
    expect(free.x + free.width).toBeCloseTo(0.7, 9);
    const locked = dragCrop(c, "se", 0.5, 0, 2);
    expect([locked.x, locked.y, locked.width, locked.height]).toEqual([0.2, 0.2, 0.8, 0.4]);
  });

  it("applying keeps the visible pixels in place: the right half of a half-size picture, and the whole picture removes crop", () => {
    const el = image(4000, 3000, { x: 100, y: 50 });
    expect(applyCropGeometry(el, { x: 0.5, y: 0, width: 0.5, height: 1 })).toEqual({
      x: 1100,
      y: 50,
      width: 1000,
      height: 1500,
      crop: { x: 0.5, y: 0, width: 0.5, height: 1 },
    });
    boardStore.getState().loadBoard({ board, elements: [{ ...el, crop: { x: 0.5, y: 0, width: 0.5, height: 1 }, x: 1100, width: 1000 }] });
    const now = boardStore.getState().elements[0] as ImageElement;
    writeCrop("i", applyCropGeometry(now, WHOLE));
    expect(boardStore.getState().elements[0]).toMatchObject({ x: 100, y: 50, width: 2000, height: 1500 });
    expect(boardStore.getState().elements[0]).not.toHaveProperty("crop");
  });

  it("labels the pixel ratio by preset either way round, else by its figures; the stored custom ratio falls back to 5:7", () => {
    expect(ratioLabel({ x: 0, y: 0, width: 1, height: 1 }, 1600, 900)).toBe("16:9");
    expect(ratioLabel({ x: 0, y: 0, width: 0.5625, height: 1 }, 900, 900)).toBe("9:16");
    expect(ratioLabel({ x: 0, y: 0, width: 1, height: 1 }, 1100, 1000)).toBe("1.10:1");
    expect(ratioLabel({ x: 0, y: 0, width: 1, height: 1 }, 1000, 1100)).toBe("1:1.10");
    for (const raw of ["{", '{"width":0,"height":1}', '{"width":20000,"height":1}']) {
      localStorage.setItem(CUSTOM_KEY, raw);
      expect(loadCustomRatio(localStorage)).toEqual({ width: 5, height: 7 });
    }
  });
});

describe("the crop dialog", () => {
  it("1:1 right after opening a 4000 × 3000 picture fits the centred frame to a square of pixels", () => {
    const d = open(image(4000, 3000));
    expect(d.rect()).toEqual([0.125, 0.125, 0.75, 0.75]);
    fireEvent.click(screen.getByRole("button", { name: "1:1" }));
    const [x, y, w, h] = d.rect();
    expect([x, y, w, h].map((v) => +v.toFixed(4))).toEqual([0.1752, 0.067, 0.6495, 0.866]);
    expect(d.pressed()).toEqual(["1:1"]);
  });

  it("Original on a 3000 × 4000 picture starts portrait; X turns the crop to 4:3 pixels", () => {
    const d = open(image(3000, 4000));
    fireEvent.click(screen.getByRole("button", { name: "Original" }));
    const [, , w0, h0] = d.rect();
    expect((w0 * 3000) / (h0 * 4000)).toBeCloseTo(3 / 4, 3);
    expect(screen.getByTestId("crop-orientation-toggle").getAttribute("aria-label")).toBe("Switch to landscape");
    fireEvent.keyDown(screen.getByTestId("image-crop-editor"), { key: "x", code: "KeyX" });
    const [, , w, h] = d.rect();
    expect((w * 3000) / (h * 4000)).toBeCloseTo(4 / 3, 3);
    expect(screen.getByTestId("crop-orientation-toggle").textContent).toContain("Landscape");
  });

  it("X on the free preset turns the crop's own pixel shape round with the same area", () => {
    const d = open(image(400, 300));
    fireEvent.keyDown(screen.getByTestId("image-crop-editor"), { key: "x", code: "KeyX" });
    const [, , w, h] = d.rect();
    expect((w * 400) / (h * 300)).toBeCloseTo(3 / 4, 3);
    expect(w * h).toBeCloseTo(0.5625, 3);
  });

  it("custom 1,5 and 1 give 1.5 and are remembered; 1.5.2 marks the fields invalid and keeps the crop", () => {
    const d = open(image(4000, 3000));
    // The fields belong to "Custom": under "Free" they would read as its figures.
    expect(d.pressed()).toEqual(["Free"]);
    expect(screen.queryByLabelText("Custom ratio width")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Custom" }));
    const width = screen.getByLabelText("Custom ratio width");
    const height = screen.getByLabelText("Custom ratio height");
    fireEvent.focus(width);
    fireEvent.change(width, { target: { value: "1,5" } });
    fireEvent.change(height, { target: { value: "1" } });
    const [, , w, h] = d.rect();
    expect((w * 4000) / (h * 3000)).toBeCloseTo(1.5, 3);
    expect(d.pressed()).toEqual(["Custom"]);
    expect(JSON.parse(localStorage.getItem(CUSTOM_KEY)!)).toEqual({ width: 1.5, height: 1 });
    const kept = d.rect();
    fireEvent.change(width, { target: { value: "1.5.2" } });
    expect(width.getAttribute("aria-invalid")).toBe("true");
    expect(d.rect()).toEqual(kept);
  });

  it("Enter in a custom field only leaves it; a second Enter applies", () => {
    const d = open(image(4000, 3000));
    fireEvent.click(screen.getByRole("button", { name: "Custom" }));
    const width = screen.getByLabelText("Custom ratio width") as HTMLInputElement;
    const height = screen.getByLabelText("Custom ratio height") as HTMLInputElement;
    width.focus();
    fireEvent.keyDown(width, { key: "Enter" });
    expect(d.onApply).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(screen.getByTestId("image-crop-editor"));
    fireEvent.keyDown(document.activeElement!, { key: "Enter" });
    expect(d.onApply).toHaveBeenCalledTimes(1);
    const crop = d.onApply.mock.calls[0][1].crop!;
    expect((crop.width * 4000) / (crop.height * 3000)).toBeCloseTo(Number(width.value) / Number(height.value), 3);
  });

  it("without a loaded picture it says so and Apply stays disabled", () => {
    render(<ImageCropEditor element={image(100, 100)} picture={null} onApply={() => {}} onClose={() => {}} />);
    expect(screen.getByText(/has not finished loading yet/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Apply" })).toHaveProperty("disabled", true);
    expect(screen.queryByTestId("crop-aspect-controls")).toBeNull();
  });
});
