import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { DesktopImageStorageAdapter } from "../../platform/adapters/imageStorage";
import { Storage } from "../../platform/storage";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { boardNameFor, importPureRefBoard, SAVES_AT_ONCE, type PureRefImportDeps } from "./importBoard";
import { createImportFlow, IMPORT_FAILED_TITLE, NOT_KEPT, STILL_IMPORTING, successMessage } from "./importFlow";
import { ONLY_LINKED } from "./map";
import { readPureRefBoard } from "./read";
import { setSqlEngineLoader } from "./sqlEngine";
import { makeBmp, makePng } from "./testing/bytes";
import { writePur1 } from "./testing/writePur1";
import { testSqlEngine, writePur2 } from "./testing/writePur2";

beforeAll(() => setSqlEngineLoader(testSqlEngine));

// The storage commands over the fake bridge, with the boards and images kept in memory.
function backEnd(fake: FakeBridge) {
  const boards = new Map<string, { board: Record<string, unknown>; elements: Record<string, unknown>[] }>();
  const images: string[] = [];
  let n = 0;
  fake.handle("list_boards", () => [...boards.values()].map((b) => b.board));
  fake.handle("create_board", ({ name, elements }) => {
    const id = `00000000-0000-4000-8000-${String(++n).padStart(12, "0")}`;
    const board = { id, name, createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
    boards.set(id, { board, elements: elements ?? [] });
    return board;
  });
  fake.handle("save_board", ({ boardData }) => {
    boards.set(boardData.board.id, boardData);
    return true;
  });
  fake.handle("delete_board", ({ boardId }) => void boards.delete(boardId));
  fake.handle("get_board", ({ boardId }) => boards.get(boardId));
  fake.handle("save_image", (_args, call) => {
    const id = call.headers["x-image-id"];
    images.push(id);
    return { id, path: `images/${id}.png`, width: 2, height: 2, thumbnail_path: null, pending_optimization: false };
  });
  return { boards, images };
}

const images = new DesktopImageStorageAdapter();
function deps(over: Partial<PureRefImportDeps> = {}): PureRefImportDeps {
  return {
    read: readPureRefBoard,
    createBoard: (name, elements) => Storage.createBoard(name, undefined, { elements }),
    saveImage: (id, bytes, options) => images.saveImage(id, bytes, options),
    saveHints: () => ({ imageFormat: "original" }),
    newId: () => crypto.randomUUID(),
    encodePng: async () => makePng(2, 2, [1, 2, 3, 255]),
    ...over,
  };
}

// Three different PNGs and a text.
const three = () =>
  writePur1({
    entries: [{ png: makePng(2, 2, [1, 0, 0, 255]) }, { png: makePng(2, 2, [2, 0, 0, 255]) }, { png: makePng(2, 2, [3, 0, 0, 255]) }],
    items: [
      { kind: "image", id: 1, z: 1 },
      { kind: "image", id: 2, z: 2, transform: { m11: 1, m12: 0, m21: 0, m22: 1, dx: 50, dy: 0 } },
      { kind: "image", id: 3, z: 3, transform: { m11: 1, m12: 0, m21: 0, m22: 1, dx: 100, dy: 0 } },
      { kind: "text", id: 4, text: "hi", z: 4 },
    ],
  }).bytes;

let fake: FakeBridge;
let disk: ReturnType<typeof backEnd>;
beforeEach(() => {
  fake = installFakeBridge();
  disk = backEnd(fake);
});

describe("importPureRefBoard", () => {
  it("stores every image once, then the board with its elements", async () => {
    const progress: string[] = [];
    const result = await importPureRefBoard(three(), "/home/u/My <Board>.PUR", deps({ onProgress: (s, t) => progress.push(`${s}/${t}`) }));
    expect(result.board.name).toBe("My Board");
    expect([result.imageCount, result.noteCount]).toEqual([3, 1]);
    expect(progress).toEqual(["1/3", "2/3", "3/3"]);
    const saved = disk.boards.get(result.board.id)!.elements;
    expect(saved.map((e) => [e.type, e.zIndex])).toEqual([
      ["image", 0],
      ["image", 1],
      ["image", 2],
      ["note", 3],
    ]);
    expect(saved[0]).toMatchObject({ src: `images/${disk.images[0]}.png`, originalWidth: 2, originalHeight: 2, rotation: 0, width: 2, height: 2 });
    expect(saved[3]).toMatchObject({ title: "", content: "hi" });
  });

  it("stores four images at once, each element with its own image whatever order the saves end in", async () => {
    const widths = [3, 4, 5, 6, 7, 8];
    const file = writePur1({
      entries: widths.map((w) => ({ png: makePng(w, 2) })),
      items: widths.map((_, i) => ({ kind: "image" as const, id: i + 1, z: i, transform: { m11: 1, m12: 0, m21: 0, m22: 1, dx: i * 20, dy: 0 } })),
    }).bytes;
    fake.handle("save_image", async (bytes: Uint8Array, call) => {
      const width = new DataView(bytes.buffer, bytes.byteOffset).getUint32(16);
      // The first started ends last.
      await new Promise((r) => setTimeout(r, (10 - width) * 5));
      const id = call.headers["x-image-id"];
      return { id, path: `images/${id}.png`, width, height: 2, thumbnail_path: null, pending_optimization: false };
    });
    const progress: number[] = [];
    const result = await importPureRefBoard(file, "a.pur", deps({ onProgress: (n) => progress.push(n) }));
    expect(fake.maxInFlight).toBe(SAVES_AT_ONCE);
    expect(progress).toEqual([1, 2, 3, 4, 5, 6]);
    const elements = disk.boards.get(result.board.id)!.elements;
    expect(elements.map((e) => [e.zIndex, e.originalWidth])).toEqual(widths.map((w, i) => [i, w]));
    expect(new Set(elements.map((e) => e.src)).size).toBe(6);
  });

  it("the board is created last, in one step with all its elements: a failure before creates none", async () => {
    const order: string[] = [];
    let calls = 0;
    fake.handle("save_image", (_a, call) => {
      order.push("save_image");
      if (++calls === 3) throw "disk full";
      const id = call.headers["x-image-id"];
      return { id, path: `images/${id}.png`, width: 2, height: 2, thumbnail_path: null, pending_optimization: false };
    });
    await expect(importPureRefBoard(three(), "a.pur", deps())).rejects.toBe("disk full");
    expect(fake.callsTo("create_board")).toHaveLength(0);
    expect(await Storage.listBoards()).toEqual([]);

    calls = -10;
    const result = await importPureRefBoard(
      three(),
      "a.pur",
      deps({ createBoard: (name, elements) => (order.push("create_board"), Storage.createBoard(name, undefined, { elements })) }),
    );
    expect(order.slice(-4)).toEqual(["save_image", "save_image", "save_image", "create_board"]);
    expect(fake.callsTo("save_board")).toHaveLength(0);
    const created = fake.callsTo("create_board").at(-1)!.args as { name: string; elements: { type: string }[] };
    expect([created.name, created.elements.map((e) => e.type)]).toEqual(["a", ["image", "image", "image", "note"]]);
    expect(disk.boards.get(result.board.id)!.elements).toHaveLength(4);
  });

  it("a board the store cannot create fails the import and lists nothing", async () => {
    fake.fail("create_board", "Failed to write boards.json: No space left on device (os error 28)");
    await expect(importPureRefBoard(three(), "a.pur", deps())).rejects.toBe("Failed to write boards.json: No space left on device (os error 28)");
    expect(await Storage.listBoards()).toEqual([]);
  });

  it("a refused board creates nothing; BMP images are stored as PNG", async () => {
    const linked = writePur1({ entries: [], items: [{ kind: "image", id: 1, source: "/pics/a.png" }] }).bytes;
    await expect(importPureRefBoard(linked, "a.pur", deps())).rejects.toThrow(ONLY_LINKED);
    expect(fake.callsTo("create_board")).toHaveLength(0);

    const bmp = await writePur2({ items: [{ id: 1 }], images: [{ id: 1, width: 2, height: 2, data: makeBmp() }], itemImages: [{ id: 1, image: 1 }] });
    const encoded: string[] = [];
    await importPureRefBoard(bmp, "b.pur", deps({ encodePng: async (_b, type) => (encoded.push(type), makePng()) }));
    expect(encoded).toEqual(["image/bmp"]);
    expect(fake.callsTo("save_image")).toHaveLength(1);
  });

  it.each([
    ["a.pur", "a"],
    ["dir/sub\\b.Pur", "b"],
    ["  <>.pur", "PureRef board"],
    ["\u200b\u200b.pur", "PureRef board"],
    [`${"é".repeat(120)}.pur`, "é".repeat(100)],
  ])("names %j as %j", (file, name) => expect(boardNameFor(file)).toBe(name));
});

describe("the import flow", () => {
  function flow() {
    const toasts: string[] = [];
    const opened: string[] = [];
    const f = createImportFlow({
      deps: () => deps(),
      toasts: {
        loading: (id, title, description) => (toasts.push(`loading ${title}${description ? ` | ${description}` : ""}`), id ?? "t1"),
        dismiss: (id) => void toasts.push(`dismiss ${id}`),
        success: (title, message) => void toasts.push(`success ${title} | ${message}`),
        error: (title, message) => void toasts.push(`error ${title} | ${message}`),
      },
      reloadBoardList: async () => void (await Storage.listBoards()),
      openBoard: async (id) => void opened.push(id),
      pickFile: async () => null,
      readFile: async () => three(),
    });
    return { f, toasts, opened };
  }

  it("summarises the board and opens it", async () => {
    const { f, toasts, opened } = flow();
    expect(await f.importFile(three(), "Refs.pur")).toBe(true);
    expect(toasts).toEqual([
      "loading Importing “Refs”",
      "loading Importing “Refs” | 1 of 3 images",
      "loading Importing “Refs” | 2 of 3 images",
      "loading Importing “Refs” | 3 of 3 images",
      "success Imported “Refs” | 3 images and 1 note.",
      "dismiss t1",
    ]);
    expect(opened).toEqual(["00000000-0000-4000-8000-000000000001"]);
  });

  it("one import at a time", async () => {
    const { f, toasts } = flow();
    const first = f.importFile(three(), "a.pur");
    expect(await f.importFile(three(), "b.pur")).toBe(false);
    expect(toasts).toContain(`error ${IMPORT_FAILED_TITLE} | ${STILL_IMPORTING}`);
    expect(await first).toBe(true);
    expect(await f.importFile(three(), "c.pur")).toBe(true);
  });

  it("shows its own sentences for refusals and a plain one for other failures, and always ends the toast", async () => {
    const { f, toasts } = flow();
    expect(await f.importFile(makePng(), "png.pur")).toBe(false);
    expect(toasts.slice(-2)).toEqual([`error ${IMPORT_FAILED_TITLE} | This file is not a PureRef board.`, "dismiss t1"]);
    fake.fail("save_image", "disk full", 1);
    expect(await f.importFile(three(), "a.pur")).toBe(false);
    expect(toasts.slice(-2)).toEqual([`error ${IMPORT_FAILED_TITLE} | ${NOT_KEPT}`, "dismiss t1"]);
    expect(await Storage.listBoards()).toEqual([]);
  });

  it("refuses a board whose extent overflows before anything is stored", async () => {
    const { f, toasts } = flow();
    const far = (dx: number) => ({ m11: 1, m12: 0, m21: 0, m22: 1, dx, dy: 0 });
    const overflowing = writePur1({
      entries: [{ png: makePng(2, 2, [1, 0, 0, 255]) }, { png: makePng(2, 2, [2, 0, 0, 255]) }],
      items: [
        { kind: "image", id: 1, transform: far(-1e308) },
        { kind: "image", id: 2, transform: far(1e308) },
      ],
    }).bytes;
    expect(await f.importFile(overflowing, "far.pur")).toBe(false);
    expect(toasts.slice(-2)).toEqual([
      `error ${IMPORT_FAILED_TITLE} | This PureRef file is damaged: an item has no usable position or size. Nothing was imported.`,
      "dismiss t1",
    ]);
    expect(fake.callsTo("create_board")).toHaveLength(0);
    expect(fake.callsTo("save_image")).toHaveLength(0);
    expect(disk.images).toEqual([]);
  });

  it.each([
    [
      "too large to open",
      "This image is too large to open (60000×60000 pixels). Try a smaller copy.",
      "An image in this board is too large to open (60000×60000 pixels). Nothing was imported.",
    ],
    ["undecodable", "Failed to load image: PNG: truncated pixel data", "An image in this board could not be read. Nothing was imported."],
    [
      "of no known format",
      "Failed to detect image format: The image format could not be determined",
      "An image in this board could not be read. Nothing was imported.",
    ],
    ["not written (the disk)", "Failed to write image: No space left on device", NOT_KEPT],
  ])("names an image the store refuses as %s, and keeps no board", async (_n, reply, shown) => {
    const { f, toasts } = flow();
    fake.fail("save_image", reply, 1);
    expect(await f.importFile(three(), "a.pur")).toBe(false);
    expect(toasts.slice(-2)).toEqual([`error ${IMPORT_FAILED_TITLE} | ${shown}`, "dismiss t1"]);
    expect(await Storage.listBoards()).toEqual([]);
  });

  it("writes the report sentences in order", () => {
    const report = {
      straightened: 1,
      boundedCrops: 2,
      linkedImagesSkipped: 1,
      truncatedNotes: 1,
      anglesReplacedNotes: 3,
      unsupportedImagesSkipped: 1,
      grayscaleShownInColor: 2,
      drawingsSkipped: 1,
      commentsSkipped: 2,
      scale: 0.399,
    };
    expect(successMessage({ imageCount: 2, noteCount: 1, report })).toBe(
      "2 images and 1 note. " +
        "1 item was skewed in PureRef and straightened here, because Tobrel can only rotate and scale. " +
        "2 crops were not rectangular, so each became the smallest rectangle around it. " +
        "1 image was linked to a file on disk rather than saved inside the board, and could not be imported. " +
        "The board was larger than a Tobrel board can be, so it was scaled to 39% of its size to fit. " +
        "1 text was too long for a note and shortened. " +
        "3 notes were written with ‹ and › in place of < and >, which Tobrel cannot store in a note. " +
        "1 image was in a format Tobrel cannot store, and left out. " +
        "2 images were grey in PureRef only; Tobrel shows the original colours. " +
        "1 drawing was left out, because Tobrel has no drawings yet. " +
        "2 comments were left out.",
    );
    const none = {
      ...report,
      straightened: 0,
      boundedCrops: 0,
      linkedImagesSkipped: 0,
      truncatedNotes: 0,
      anglesReplacedNotes: 0,
      unsupportedImagesSkipped: 0,
      grayscaleShownInColor: 0,
      drawingsSkipped: 0,
      commentsSkipped: 0,
    };
    expect(successMessage({ imageCount: 1, noteCount: 0, report: { ...none, scale: 0.004 } })).toBe(
      "1 image. The board was larger than a Tobrel board can be, so it was scaled to <1% of its size to fit.",
    );
  });
});
