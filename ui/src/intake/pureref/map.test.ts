import { describe, expect, it } from "vitest";
import { COLOR_FAMILIES, DEFAULT_NOTE_PALETTE } from "../../frame/theme/colors";
import {
  DAMAGED_ITEM,
  imageTooLarge,
  mapPureRefBoard,
  NOTHING_TO_IMPORT,
  ONLY_LINKED,
  PureRefImportRefusedError,
  tooManyItems,
  type MappedImage,
  type MappedNote,
} from "./map";
import type { EmbeddedImage, PureRefBoardData, PureRefImage, PureRefText } from "./types";

const I = { m11: 1, m12: 0, m21: 0, m22: 1 };
const BLACK = { red: 0, green: 0, blue: 0, alpha: 1 };
const CLEAR = { red: 1, green: 1, blue: 1, alpha: 0 };
const bytes = (n: number, fill = 1) => new Uint8Array(n).fill(fill);
const embedded = (w: number, h: number, data = bytes(16), mimeType?: string | null): EmbeddedImage => ({
  bytes: data,
  width: w,
  height: h,
  ...(mimeType !== undefined ? { mimeType } : {}),
});

function image(over: Partial<PureRefImage> = {}): PureRefImage {
  return {
    id: 1,
    source: null,
    name: null,
    matrix: I,
    x: 0,
    y: 0,
    z: 0,
    pixmapMatrix: I,
    pixmapOffset: { x: 0, y: 0 },
    cropPath: [],
    embeddedImage: 0,
    children: [],
    ...over,
  };
}
function text(t: string, over: Partial<PureRefText> = {}): PureRefText {
  return { id: 9, text: t, matrix: I, x: 0, y: 0, z: 0, color: BLACK, background: CLEAR, children: [], ...over };
}
const board = (over: Partial<PureRefBoardData>): PureRefBoardData => ({ version: "1.10", images: [], texts: [], embeddedImages: [], ...over });
const rad = (deg: number) => (deg * Math.PI) / 180;

function refusal(data: PureRefBoardData): string {
  try {
    mapPureRefBoard(data);
  } catch (e) {
    expect(e).toBeInstanceOf(PureRefImportRefusedError);
    return (e as Error).message;
  }
  throw new Error("not refused");
}

describe("image geometry", () => {
  const one = (item: Partial<PureRefImage>, w = 100, h = 50) => {
    const m = mapPureRefBoard(board({ images: [image(item)], embeddedImages: [embedded(w, h)] }));
    return { el: m.elements[0] as MappedImage, report: m.report, count: m.elements.length };
  };

  it("a mirrored transform at 200° becomes a vertical mirror at 20°", () => {
    const c = Math.cos(rad(200)),
      s = Math.sin(rad(200));
    const { el } = one({ matrix: { m11: -c, m12: -s, m21: -s, m22: c } });
    expect(el.mirroredY).toBe(true);
    expect(el.mirroredX).toBeUndefined();
    expect(el.rotation).toBeCloseTo(20, 6);
    expect([el.width, el.height]).toEqual([100, 50]);
  });

  it("a mirror at 30° stays horizontal", () => {
    const c = Math.cos(rad(30)),
      s = Math.sin(rad(30));
    const { el } = one({ matrix: { m11: -c, m12: -s, m21: -s, m22: c } });
    expect([el.mirroredX, el.mirroredY, Math.round(el.rotation)]).toEqual([true, undefined, 30]);
  });

  it("a shear of 0.1 gives one straightened item", () => {
    const { report, count } = one({ matrix: { m11: 1, m12: 0, m21: 0.1, m22: 1 } });
    expect([report.straightened, count]).toEqual([1, 1]);
  });

  it("a non-rectangular crop becomes its bounding box and counts once", () => {
    const { el, report } = one({
      cropPath: [
        { x: 10, y: 10 },
        { x: 60, y: 10 },
        { x: 35, y: 40 },
      ],
    });
    expect(el.crop).toEqual({ x: 0.1, y: 0.2, width: 0.5, height: expect.closeTo(0.6, 9) });
    expect([el.width, el.height]).toEqual([50, expect.closeTo(30, 9)]);
    expect(report.boundedCrops).toBe(1);
  });

  it("a crop path of 300,000 points maps like any other", () => {
    const cropPath = Array.from({ length: 300_000 }, (_, i) => ({ x: 10 + (i % 41), y: 5 + (i % 31) }));
    const { el } = one({ cropPath });
    expect(el.crop).toEqual({ x: 0.1, y: 0.1, width: expect.closeTo(0.4, 9), height: expect.closeTo(0.6, 9) });
  });

  it("a rectangular crop is not counted, and a sliver is widened to 1 %", () => {
    const rect = one({
      cropPath: [
        { x: 0, y: 0 },
        { x: 50, y: 0 },
        { x: 50, y: 50 },
        { x: 0, y: 50 },
      ],
    });
    expect([rect.el.crop, rect.report.boundedCrops]).toEqual([{ x: 0, y: 0, width: 0.5, height: 1 }, 0]);
    const sliver = one({
      cropPath: [
        { x: 99.99, y: 0 },
        { x: 100, y: 0 },
        { x: 100, y: 50 },
        { x: 99.99, y: 50 },
      ],
    });
    expect(sliver.el.crop!.x + sliver.el.crop!.width).toBeCloseTo(1, 9);
    expect(sliver.el.crop!.width).toBeCloseTo(0.01, 9);
  });

  it("a scaled pixmap keeps the on-board size; a singular one drops the item silently", () => {
    const { el } = one({ pixmapMatrix: { m11: 0.5, m12: 0, m21: 0, m22: 0.5 }, matrix: { m11: 3, m12: 0, m21: 0, m22: 3 } });
    expect([el.width, el.height]).toEqual([150, 75]);
    expect(refusal(board({ images: [image({ pixmapMatrix: { m11: 0, m12: 0, m21: 0, m22: 0 } })], embeddedImages: [embedded(2, 2)] }))).toBe(NOTHING_TO_IMPORT);
  });
});

describe("notes", () => {
  it("angle brackets, long texts, size estimate and colour family", () => {
    const bg = { red: 0x05 / 255, green: 0x89 / 255, blue: 0x3e / 255, alpha: 1 }; // the green family's mark
    const m = mapPureRefBoard(
      board({
        texts: [
          text("<b>bold</b>", { z: 1 }),
          text("x".repeat(10_001), { z: 2 }),
          text("ab\ncd\nlonger line", { z: 3, background: bg, matrix: { m11: 2, m12: 0, m21: 0, m22: 2 } }),
        ],
      }),
    );
    const [tag, long, sized] = m.elements as MappedNote[];
    expect(tag.content).toBe("‹b›bold‹/b›");
    expect(long.content.length).toBe(10_000);
    expect([m.report.anglesReplacedNotes, m.report.truncatedNotes]).toEqual([1, 1]);
    // 11 characters × 8 + 32 = 120 wide, 3 lines × 20 + 32 = 92 high, at twice the size.
    expect([sized.width, sized.height]).toEqual([240, 184]);
    const sage = COLOR_FAMILIES.findIndex((f) => f.id === "sage");
    expect([sized.colorSlotIndex, sized.color]).toEqual([sage, DEFAULT_NOTE_PALETTE[sage].light.background]);
  });

  it("a text under an image takes the image's transform first", () => {
    const m = mapPureRefBoard(
      board({
        images: [image({ x: 1000, y: 0, z: 5, children: [text("child", { x: 10, y: 0, z: 1 })] })],
        embeddedImages: [embedded(100, 100)],
        texts: [text("top", { z: 0 })],
      }),
    );
    const [top, img, child] = m.elements;
    expect([top.kind, img.kind, child.kind]).toEqual(["note", "image", "note"]);
    expect(child.x - img.x).toBeCloseTo(10, 9);
    expect(child.key).toEqual([5, 1]);
  });
});

describe("the board", () => {
  it("identical embedded images are stored once", () => {
    const m = mapPureRefBoard(
      board({
        images: [image({ embeddedImage: 0 }), image({ embeddedImage: 1, x: 500 })],
        embeddedImages: [embedded(4, 4, bytes(64, 3)), embedded(4, 4, bytes(64, 3))],
      }),
    );
    expect(m.images).toHaveLength(1);
    expect(m.elements.map((e) => (e as MappedImage).image)).toEqual([0, 0]);
  });

  it("10,001 items are refused and 10,000 accepted", () => {
    const notes = (n: number) => Array.from({ length: n }, (_, i) => text("n", { id: i, x: i }));
    expect(refusal(board({ texts: notes(10_001) }))).toBe("This board has 10,001 items, and a Tobrel board holds at most 10,000. Nothing was imported.");
    expect(tooManyItems(10_001)).toContain("10,001");
    expect(mapPureRefBoard(board({ texts: notes(10_000) })).elements).toHaveLength(10_000);
  });

  it("a board 1,000,000 units wide is centred and scaled", () => {
    const m = mapPureRefBoard(board({ texts: [text("a", { x: -500_000 }), text("b", { x: 500_000 - 120 })] }));
    expect(m.report.scale).toBeCloseTo(0.4, 9);
    const [a, b] = m.elements;
    expect(a.x).toBeCloseTo(-200_000, 6);
    expect(b.x + b.width).toBeCloseTo(200_000, 6);
    expect(a.width).toBeCloseTo(48, 9);
  });

  it("stacks by key, shorter prefix first, then in mapping order", () => {
    const m = mapPureRefBoard(
      board({ texts: [text("c", { stack: [2] }), text("b", { stack: [1, 5] }), text("a", { stack: [1] }), text("d", { stack: [1] })] }),
    );
    expect(m.elements.map((e) => [(e as MappedNote).content, e.zIndex])).toEqual([
      ["a", 0],
      ["d", 1],
      ["b", 2],
      ["c", 3],
    ]);
  });

  it.each([
    ["only linked images", board({ images: [image({ embeddedImage: null })] }), ONLY_LINKED],
    ["nothing at all", board({}), NOTHING_TO_IMPORT],
    ["only an SVG", board({ images: [image()], embeddedImages: [embedded(2, 2, bytes(8), null)] }), NOTHING_TO_IMPORT],
    ["an image over 50 MB", board({ images: [image()], embeddedImages: [embedded(2, 2, new Uint8Array(52_428_801))] }), imageTooLarge(52_428_801)],
    ["a position that is not a number", board({ texts: [text("a", { x: Number.NaN })] }), DAMAGED_ITEM],
    [
      "images at ±1e308, whose extent overflows",
      board({ images: [image({ x: -1e308 }), image({ x: 1e308 })], embeddedImages: [embedded(4, 4)] }),
      "This PureRef file is damaged: an item has no usable position or size. Nothing was imported.",
    ],
    ["notes at ±1e308 vertically", board({ texts: [text("a", { y: -1e308 }), text("b", { y: 1e308 })] }), DAMAGED_ITEM],
    [
      "a tiny image on a board 1e300 wide, scaled to nothing",
      board({ images: [image({ matrix: { m11: 1e-150, m12: 0, m21: 0, m22: 1e-150 } }), image({ x: 1e300 })], embeddedImages: [embedded(4, 4)] }),
      DAMAGED_ITEM,
    ],
  ])("refuses %s", (_n, data, message) => expect(refusal(data)).toBe(message));

  it("counts what it leaves out", () => {
    const m = mapPureRefBoard(
      board({
        version: "2.1",
        images: [image({ embeddedImage: null }), image({ embeddedImage: 0 }), image({ embeddedImage: 1, grayscale: true, locked: true, opacity: 0.25 })],
        embeddedImages: [embedded(2, 2, bytes(8), null), embedded(2, 2, bytes(9), "image/bmp")],
        unsupported: { drawings: 2, comments: 1 },
      }),
    );
    expect(m.report).toMatchObject({ linkedImagesSkipped: 1, unsupportedImagesSkipped: 1, grayscaleShownInColor: 1, drawingsSkipped: 2, commentsSkipped: 1 });
    expect(m.elements[0]).toMatchObject({ locked: true, opacity: 0.25 });
    expect(m.images[0].mimeType).toBe("image/bmp");
  });
});
