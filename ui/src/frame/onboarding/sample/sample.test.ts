import { describe, expect, it } from "vitest";
import type { Board } from "../../../platform/schemas";
import { SAMPLE_IMAGE_ASSETS } from "./assets";
import { buildSampleBoard, readAssetBytes, type SampleBoardDeps } from "./SampleBoardBuilder";

const SIZES: Record<string, [number, number]> = {
  "dusk-field": [1200, 800], "sand-texture": [900, 1200], "clay-palette": [1000, 420], "soft-circles": [1000, 1000],
  "horizon-bands": [1200, 600], "ink-wash": [800, 1000], "grid-study": [1000, 1000], "arc-study": [1200, 800],
};

// The width and height of a lossy WebP from its VP8 frame header.
function webpSize(b: Uint8Array): [number, number] {
  const tag = new TextDecoder().decode(b.subarray(12, 16));
  expect(tag).toBe("VP8 ");
  const v = new DataView(b.buffer, b.byteOffset);
  return [v.getUint16(26, true) & 0x3fff, v.getUint16(28, true) & 0x3fff];
}

function deps(overrides: Partial<SampleBoardDeps> = {}) {
  const boards: Board[] = [];
  const saved: { board: Board; elements: Record<string, unknown>[] }[] = [];
  const stored: string[] = [];
  let n = 0;
  const d: SampleBoardDeps = {
    createBoard: async (name) => {
      const b = { id: `b${boards.length + 1}`, name, createdAt: "t", updatedAt: "t" } as Board;
      boards.push(b);
      return b;
    },
    saveBoard: async (board, elements) => (saved.push({ board, elements }), true),
    images: {
      saveImage: async (id, bytes) => {
        const [width, height] = webpSize(bytes);
        stored.push(id);
        return { id, path: `${id}.webp`, width, height, thumbnailPath: null, pendingOptimization: false };
      },
    },
    listBoards: async () => boards,
    countElements: async (id) => saved.filter((s) => s.board.id === id).at(-1)?.elements.length ?? 0,
    newId: () => `id-${++n}`,
    ...overrides,
  };
  return { d, boards, saved, stored };
}

describe("sample board", () => {
  it("has the eight pictures of the listed sizes as lossy WebP data addresses", async () => {
    expect(SAMPLE_IMAGE_ASSETS.map((a) => a.id)).toEqual(Object.keys(SIZES));
    for (const a of SAMPLE_IMAGE_ASSETS) {
      expect(a.mimeType).toBe("image/webp");
      expect(webpSize(await readAssetBytes(a))).toEqual(SIZES[a.id]);
    }
  });

  it("lays out rows of 3, 3 and 2 centred on the origin, and a second build reuses the board", async () => {
    const t = deps();
    const first = await buildSampleBoard(t.d);
    expect(first).toMatchObject({ created: true, images: 8, failed: 0 });
    const els = t.saved[0].elements as { x: number; y: number; width: number; height: number }[];
    const rows = new Map<number, number>();
    for (const e of els) rows.set(e.y, (rows.get(e.y) ?? 0) + 1);
    expect([...rows.values()]).toEqual([3, 3, 2]);
    const minX = Math.min(...els.map((e) => e.x)), maxX = Math.max(...els.map((e) => e.x + e.width));
    const minY = Math.min(...els.map((e) => e.y)), maxY = Math.max(...els.map((e) => e.y + e.height));
    expect(Math.abs((minX + maxX) / 2)).toBeLessThanOrEqual(1);
    expect(Math.abs((minY + maxY) / 2)).toBeLessThanOrEqual(1);
    expect(els.every((e) => Math.max(e.width, e.height) <= 360)).toBe(true);
    expect(els[0]).toMatchObject({ width: 360, height: 240, zIndex: 0, src: "id-1.webp", originalWidth: 1200 });

    const again = await buildSampleBoard({ ...t.d, existingSampleBoardId: first.board.id });
    expect(again).toEqual({ board: first.board, created: false, images: 0, failed: 0 });
    expect(t.stored).toHaveLength(8);
  });

  it("an emptied sample board is filled again in place; one failing picture leaves seven", async () => {
    const t = deps();
    const first = await buildSampleBoard(t.d);
    t.saved.push({ board: first.board, elements: [] });
    let calls = 0;
    const failing = { saveImage: async (id: string, bytes: Uint8Array, o: never) => (++calls === 4 ? Promise.reject(new Error("disk full")) : t.d.images.saveImage(id, bytes, o)) };
    const refill = await buildSampleBoard({ ...t.d, images: failing, existingSampleBoardId: first.board.id });
    expect(refill).toMatchObject({ board: first.board, created: true, images: 7, failed: 1 });
    expect(t.boards).toHaveLength(1);
  });

  it.each([
    ["nothing stored", { images: { saveImage: async () => Promise.reject(new Error("x")) } }, "Not one of the 8 sample images could be saved"],
    ["a save that wrote nothing", { saveBoard: async () => false }, "The sample board was not written"],
    ["no board", { createBoard: async () => Promise.reject(new Error("x")) }, "Could not create the sample board"],
    ["no assets", { loadAssets: async () => Promise.reject(new Error("x")) }, "Could not load the sample images"],
  ] as const)("fails with a reason: %s", async (_, over, message) => {
    await expect(buildSampleBoard(deps(over as Partial<SampleBoardDeps>).d)).rejects.toThrow(message);
  });
});
