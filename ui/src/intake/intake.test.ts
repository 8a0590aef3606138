// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBoardStore } from "../board/boardStore";
import { createHistoryStore, historyBinding, startHistoryRecorder } from "../board/history";
import { createSettingsStore } from "../frame/stores/settingsStore";
import { AppEventBus } from "../frame/onboarding/eventBus";
import { DesktopImageStorageAdapter } from "../platform/adapters/imageStorage";
import { installFakeBridge, type FakeBridge } from "../platform/testing/fakeBridge";
import { checkImageAddress } from "./address";
import { batchResult, ImportBatchReport } from "./batchReport";
import { dropKind, testedName, typeForName, type IntakeFile } from "./files";
import { imageTypeOf } from "../canvas/images/sources";
import { handleDrop, uploadImageFiles, uploadPageFiles, type IntakeEnv } from "./intake";
import { copiedPaths, DESKTOP_COPIED_FILES, pasteCopiedFiles, PastePipeline } from "./paste";
import type { IntakeToasts } from "./reports";
import { BatchWrites, FLUSH_SPACING_MS, ImageUploadService } from "./upload";
import { splitImageFiles } from "../editing/creation";

const board = { id: "b1", name: "Board", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };

interface Shown {
  type: string;
  title: string;
  message?: string;
}
function recordingToasts() {
  const shown: Shown[] = [];
  const progress: [number, number][] = [];
  const toasts: IntakeToasts = {
    show: (type, title, message) => void shown.push({ type, title, message }),
    progress: (id, done, total) => (progress.push([done, total]), id ?? "p"),
    dismiss: () => {},
  };
  return { shown, progress, toasts };
}

let fake: FakeBridge;
let sizes: Map<string, [number, number]>;

function setup(opts: { view?: [number, number]; readOnly?: boolean } = {}) {
  const store = createBoardStore();
  store.getState().loadBoard({ board, elements: [] });
  const [w, h] = opts.view ?? [100_000, 100_000];
  store.getState().setCanvasSize(w, h);
  if (opts.readOnly) store.getState().setSharedBoardAccess({ accessLevel: "view", ownerEmail: "o@example.com" });
  const settings = createSettingsStore({ storage: new Map() as never });
  const { shown, progress, toasts } = recordingToasts();
  let n = 0;
  const uploads = new ImageUploadService({ board: store, settings, images: new DesktopImageStorageAdapter(), toasts, newId: () => `id-${++n}` });
  const env: IntakeEnv = {
    board: store,
    settings,
    uploads,
    toasts,
    readFile: async (p) => {
      const s = sizes.get(p);
      if (!s) throw new Error("forbidden path");
      return new TextEncoder().encode(`${s[0]}x${s[1]}`);
    },
    canvasRect: () => ({ x: 0, y: 0, width: 1000, height: 800 }),
    pixelRatio: () => 1,
    importBoardFiles: null,
  };
  return { store, settings, uploads, env, shown, progress, s: () => store.getState() };
}

const file = (w: number, h: number, type = "image/png", bytes?: Uint8Array): IntakeFile => ({
  name: "x.png",
  type,
  bytes: bytes ?? new TextEncoder().encode(`${w}x${h}`),
});

beforeEach(() => {
  fake = installFakeBridge();
  sizes = new Map();
  // The stored image reports the pixel size its bytes name.
  fake.handle("save_image", (bytes: Uint8Array, call) => {
    const [w, h] = new TextDecoder().decode(bytes).split("x").map(Number);
    return { id: call.headers["x-image-id"], path: `${call.headers["x-image-id"]}.png`, width: w || 10, height: h || 10, pending_optimization: false };
  });
});
afterEach(() => {
  AppEventBus.all.clear();
  vi.useRealTimers();
});

describe("image upload", () => {
  it.each([
    ["4,000 × 3,000 medium", 4000, 3000, "medium", undefined, 923, 692],
    ["4,000 × 3,000 fit in 1,000 × 800", 4000, 3000, "fit", [1000, 800], 800, 600],
    ["100 × 50 large", 100, 50, "large", undefined, 100, 50],
    ["100 × 50 fit", 100, 50, "fit", [1000, 800], 100, 50],
    ["5,000 × 1 in a 1,000 wide view", 5000, 1, "fit", [1000, 800], 800, 1],
  ] as const)("sizes %s", async (_, w, h, preset, view, ew, eh) => {
    const t = setup({ view: view as [number, number] | undefined });
    t.settings.getState().setInitialImageSize(preset);
    const el = await t.uploads.uploadImage(file(w, h), 10, 20);
    expect(el).toMatchObject({ type: "image", x: 10, y: 20, width: ew, height: eh, originalWidth: w, originalHeight: h, zIndex: 1 });
  });

  it("refuses a TIFF and a file over 50 MiB with their reports, storing nothing; a BMP is stored", async () => {
    const t = setup();
    await expect(t.uploads.uploadImage(file(1, 1, "image/tiff"), 0, 0)).rejects.toThrow();
    const big = file(1, 1, "image/png", new Uint8Array(52_428_801));
    await expect(t.uploads.uploadImage(big, 0, 0)).rejects.toThrow();
    expect(t.shown).toEqual([
      {
        type: "error",
        title: "Invalid File Type",
        message: 'Invalid file type "image/tiff". Allowed types: image/jpeg, image/png, image/gif, image/webp, image/bmp, image/svg+xml',
      },
      { type: "error", title: "File Too Large", message: "Maximum file size is 50.0 MB. Your file is 50.0 MB." },
    ]);
    expect(fake.callsTo("save_image")).toHaveLength(0);
    await expect(t.uploads.uploadImage(file(30, 20, "image/bmp"), 0, 0)).resolves.toMatchObject({ originalWidth: 30, originalHeight: 20 });
  });

  // What the back end answers for each kind of file it cannot store, as the user reads it.
  it.each([
    [
      "a damaged JPEG",
      "Failed to load image: VipsJpeg: Premature end of input file",
      "Damaged Picture",
      '"broken.jpg" could not be opened: it is damaged or incomplete.',
      "damaged or incomplete",
    ],
    [
      "a text file named .png",
      "Failed to detect image format: The image format could not be determined",
      "Not a Picture",
      '"broken.jpg" is not a picture the board can show (PNG, JPEG, GIF, WebP, BMP or SVG), so it was not added.',
      "not a picture",
    ],
    [
      "a full disk",
      "Failed to write image file: No space left on device (os error 28)",
      "Disk Full",
      'There is no space left on the disk, so "broken.jpg" was not saved. Free some space, then add it again.',
      "no space left on the disk",
    ],
    [
      "a read-only data folder",
      "Failed to write thumbnail file: Read-only file system (os error 30)",
      "Upload Failed",
      'The data folder cannot be written to, so "broken.jpg" was not saved.',
      "the data folder cannot be written to",
    ],
    ["anything else", "conversion task failed to join: not run", "Upload Failed", "Failed to upload image. Please try again.", "the upload failed"],
  ])("a failed store of %s says why", async (_, backEnd, title, message, summary) => {
    const t = setup();
    fake.fail("save_image", backEnd);
    const reasons: unknown[] = [];
    await expect(t.uploads.uploadImage({ ...file(10, 10, "image/jpeg"), fileName: "broken.jpg" }, 0, 0, (r) => void reasons.push(r))).rejects.toThrow();
    expect(reasons).toEqual([{ title, message, summary, file: "broken.jpg" }]);
    await expect(t.uploads.uploadImage(file(10, 10, "image/jpeg"), 0, 0)).rejects.toThrow();
    expect(t.shown.at(-1)?.title).toBe(title);
    expect(t.s().uploadingImages.size).toBe(0);
  });

  it("an empty file is not a picture and is not sent to the store", async () => {
    const t = setup();
    await expect(t.uploads.uploadImage({ name: "e.png", fileName: "e.png", type: "image/png", bytes: new Uint8Array() }, 0, 0)).rejects.toThrow();
    expect(t.shown).toEqual([
      {
        type: "error",
        title: "Not a Picture",
        message: '"e.png" is not a picture the board can show (PNG, JPEG, GIF, WebP, BMP or SVG), so it was not added.',
      },
    ]);
    expect(fake.callsTo("save_image")).toHaveLength(0);
  });

  it("sends the webp hints and publishes the added image", async () => {
    const t = setup();
    t.settings.setState((s) => ({ settings: { ...s.settings, imageFormat: "webp" } }));
    const seen: unknown[] = [];
    AppEventBus.on("item.added", (e) => seen.push(e));
    await t.uploads.uploadImage(file(10, 10), 0, 0);
    expect(fake.callsTo("save_image")[0].headers).toMatchObject({ "x-image-format": "webp", "x-background-conversion": "true" });
    expect(seen).toEqual([{ boardId: "b1", elementType: "image" }]);
  });

  it("a failed save leaves no placeholder and says why", async () => {
    const t = setup();
    fake.fail("save_image", "This image is too large to open (30000×30000 pixels). Decoding would need too much memory.");
    let during = 0;
    t.store.subscribe((s) => (during = Math.max(during, s.uploadingImages.size)));
    await expect(t.uploads.uploadImage(file(10, 10), 0, 0)).rejects.toThrow();
    expect(during).toBe(1);
    expect(t.s().uploadingImages.size).toBe(0);
    expect(t.s().elements).toHaveLength(0);
    expect(t.shown[0]).toEqual({ type: "error", title: "Upload Failed", message: "This image is too large to open (30000×30000 pixels). Try a smaller copy." });
  });

  it("swaps in the optimised file without an undo step; other ids change nothing", async () => {
    vi.useFakeTimers();
    const t = setup();
    fake.handle("save_image", (_b, call) => ({ id: call.headers["x-image-id"], path: "a.png", width: 10, height: 10, pending_optimization: true }));
    const history = createHistoryStore();
    const stop = startHistoryRecorder(history, t.store);
    const ui = historyBinding(history, t.store);
    const el = await t.uploads.uploadImage(file(10, 10), 0, 0);
    vi.advanceTimersByTime(600);
    const steps = history.getState().history.length;
    const imageId = fake.callsTo("save_image")[0].headers["x-image-id"];
    fake.emit("image-optimized", { image_id: "other", original_path: "a.png", optimized_path: "zzz.webp" });
    fake.emit("image-optimized", { image_id: imageId, original_path: "a.png", optimized_path: "a.webp" });
    vi.advanceTimersByTime(600);
    expect(t.s().elements[0]).toMatchObject({ id: el.id, src: "a.webp", pendingOptimization: false });
    expect(history.getState().history).toHaveLength(steps);
    expect(ui.undo()).toBe(true);
    expect(t.s().elements).toHaveLength(0);
    stop();
    t.uploads.dispose();
  });

  it("the page hook reads and deletes stored images and gives images back their natural size", async () => {
    const t = setup();
    fake.handle("load_image", () => new Uint8Array([1, 2, 3]).buffer);
    fake.handle("delete_image", () => null);
    const a = await t.uploads.uploadImage(file(4000, 3000), 0, 0);
    const b = await t.uploads.uploadImage(file(100, 50), 0, 0);
    t.s().updateElement(b.id, { width: 10, height: 5 });
    expect(new Uint8Array(await t.uploads.loadImageData("a.png"))).toEqual(new Uint8Array([1, 2, 3]));
    await t.uploads.deleteImage("a.png");
    expect(fake.callsTo("delete_image")[0].args).toEqual({ imagePath: "a.png" });
    await expect(t.uploads.deleteImage("")).rejects.toThrow();
    expect(t.shown).toEqual([{ type: "error", title: "Delete Failed", message: "Failed to delete image. Please try again." }]);
    t.uploads.resetImageSizes([a.id, b.id, "missing"]);
    expect(t.s().elements.map((e) => [e.width, e.height])).toEqual([
      [4000, 3000],
      [100, 50],
    ]);
  });
});

describe("several files at once", () => {
  // Cells of 300 × 300 with a gap of 20, by rows of 1, 2, 3, 4 or 5 columns; or 30 down-right each.
  it.each<[string, number, boolean, [number, [number, number]][]]>([
    ["one file", 1, true, [[0, [10, 20]]]],
    [
      "four files in two columns",
      4,
      true,
      [
        [1, [330, 20]],
        [2, [10, 340]],
        [3, [330, 340]],
      ],
    ],
    [
      "five files in three columns",
      5,
      true,
      [
        [2, [650, 20]],
        [3, [10, 340]],
      ],
    ],
    [
      "seventeen files in five columns",
      17,
      true,
      [
        [4, [1290, 20]],
        [5, [10, 340]],
        [16, [330, 980]],
      ],
    ],
    [
      "without the grid, staggered",
      3,
      false,
      [
        [1, [40, 50]],
        [2, [70, 80]],
      ],
    ],
  ])("%s", async (_, count, gridSpread, cells) => {
    const t = setup();
    await t.uploads.uploadImages(
      Array.from({ length: count }, (_, i) => file(100 + i, 50)),
      10,
      20,
      { gridSpread },
    );
    const els = t.s().elements;
    expect(els).toHaveLength(count);
    for (const [i, at] of cells) expect([els[i].x, els[i].y]).toEqual(at);
  });

  it("a failing file is counted in the batch's report and keeps its cell empty", async () => {
    const t = setup();
    await t.uploads.uploadImages([file(10, 10), file(10, 10, "image/tiff"), file(10, 10)], 0, 0);
    expect(t.s().elements.map((e) => [e.x, e.y])).toEqual([
      [0, 0],
      [0, 320],
    ]);
    expect(t.shown.at(-1)?.message).toMatch(/^2 of 3 images imported successfully\. 1 failed/);
  });
});

describe("address rule", () => {
  it.each([
    ["http://a.example/x.png", "INSECURE_PROTOCOL"],
    ["https://10.0.0.5/x", "PRIVATE_IP"],
    ["https://[::1]/x", "PRIVATE_IP"],
    ["https://2130706433/x", "PRIVATE_IP"],
    ["https://0177.0.0.1/x", "PRIVATE_IP"],
    ["https://[::ffff:7f00:1]/x", "PRIVATE_IP"],
    ["https://[::ffff:192.168.1.1]/x", "PRIVATE_IP"],
    ["https://[fe80::1]/x", "PRIVATE_IP"],
    ["https://172.31.255.255/x", "PRIVATE_IP"],
    ["https://my.localhost.example/x", "PRIVATE_IP"],
    ["https://127.0.0.1.nip.io/x", "PRIVATE_IP"],
    ["https://metadata.google.internal/x", "PRIVATE_IP"],
    ["", "INVALID_URL"],
    ["https://", "INVALID_URL"],
    ["https://172.32.0.1/x", null],
    ["https://cdn.example.com/x.png", null],
  ])("%s", (url, code) => {
    const v = checkImageAddress(url);
    expect(v.ok ? null : v.code).toBe(code);
  });
});

describe("batch reports", () => {
  const fail = { title: "Upload Failed", message: "m", summary: "the upload failed" };
  it.each([
    ["3 of 5", 5, 3, 2, [fail, fail], {}, "warning", "Import Incomplete", "3 of 5 images imported successfully. 2 failed: the upload failed."],
    [
      "a few failures name their files by cause",
      5,
      2,
      3,
      [
        { ...fail, summary: "not a picture", file: "notes.png" },
        { ...fail, summary: "damaged or incomplete", file: "broken.jpg" },
        { ...fail, summary: "not a picture", file: "empty.png" },
      ],
      {},
      "warning",
      "Import Incomplete",
      "2 of 5 images imported successfully. 3 failed: not a picture (notes.png, empty.png); damaged or incomplete (broken.jpg).",
    ],
    [
      "more failures only name their causes",
      6,
      2,
      4,
      ["a", "b", "c", "d"].map((f) => ({ ...fail, summary: "not a picture", file: `${f}.png` })),
      {},
      "warning",
      "Import Incomplete",
      "2 of 6 images imported successfully. 4 failed: not a picture.",
    ],
    ["all of 1", 1, 1, 0, [], {}, "success", "Import Complete", "1 image imported successfully."],
    ["one failure with its reason", 1, 0, 1, [{ ...fail, title: "File Too Large" }], {}, "error", "File Too Large", "m"],
    ["two failures, one reason", 2, 0, 2, [fail], {}, "error", "Upload Failed", "Failed to upload 2 images: the upload failed (1 of 2)."],
    ["no reasons", 2, 0, 2, [], {}, "error", "Upload Failed", "Failed to upload 2 images. Please try again."],
    [
      "skips only",
      0,
      0,
      0,
      [],
      { extensions: [".txt", ".txt"], asLinks: 1 },
      "warning",
      "Nothing Imported",
      "2 skipped (.txt). 1 skipped (dropped as a link, not a file).",
    ],
  ] as const)("%s", (_, total, ok, failed, reasons, skips, type, title, message) => {
    expect(batchResult(total, ok, failed, [...reasons], skips)).toEqual({ type, title, message });
  });
  it("shows progress for two or more", () => {
    const { progress, toasts } = recordingToasts();
    const r = new ImportBatchReport(2, toasts);
    r.success();
    r.failure();
    expect(progress).toEqual([
      [0, 2],
      [1, 2],
      [2, 2],
    ]);
  });
});

describe("drop and chosen files", () => {
  const apart = (a: { x: number; y: number; width: number; height: number }, b: typeof a) =>
    a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
  const inView = (t: ReturnType<typeof setup>, e: { x: number; y: number; width: number; height: number }) => {
    const v = t.s().viewport;
    const hw = v.canvasWidth / 2 / v.zoom;
    const hh = v.canvasHeight / 2 / v.zoom;
    return e.x >= v.panX - hw - 0.5 && e.y >= v.panY - hh - 0.5 && e.x + e.width <= v.panX + hw + 0.5 && e.y + e.height <= v.panY + hh + 0.5;
  };

  it("three images dropped on a board lie side by side around the drop point, at ratio 1 and 2", async () => {
    for (const ratio of [1, 2]) {
      const t = setup({ view: [1000, 800] });
      t.s().loadBoard({
        board,
        elements: [{ id: "n", type: "note", x: -1000, y: -1000, width: 10, height: 10, rotation: 0, zIndex: 1, title: "", content: "" }],
      });
      t.env.pixelRatio = () => ratio;
      ["/d/a.png", "/d/b.png", "/d/c.png"].forEach((p) => sizes.set(p, [100, 80]));
      t.s().setPan(50, 60);
      await handleDrop(t.env, { paths: ["/d/a.png", "/d/b.png", "/d/c.png"], position: { x: 500 * ratio, y: 400 * ratio } });
      const [first, ...rest] = t.s().elements.filter((e) => e.type === "image");
      expect([first.x + first.width / 2, first.y + first.height / 2]).toEqual([50, 60]);
      for (const [i, a] of [first, ...rest].entries()) {
        expect(inView(t, a)).toBe(true);
        for (const b of rest.slice(i)) if (a !== b) expect(apart(a, b)).toBe(true);
      }
      expect(rest).toHaveLength(2);
      expect(t.shown.at(-1)).toEqual({ type: "success", title: "Import Complete", message: "3 images imported successfully." });
    }
  });

  it("a file dropped over the sidebar beside the canvas is placed in the visible canvas", async () => {
    const t = setup({ view: [1000, 800] });
    // The canvas starts 260 px from the window's left edge; the drop is at 100 px, over the sidebar.
    t.env.canvasRect = () => ({ x: 260, y: 40, width: 1000, height: 800 });
    t.s().loadBoard({ board, elements: [{ id: "n", type: "note", x: 3000, y: 0, width: 10, height: 10, rotation: 0, zIndex: 1, title: "", content: "" }] });
    sizes.set("/d/a.png", [100, 80]);
    await handleDrop(t.env, { paths: ["/d/a.png"], position: { x: 100, y: 300 } });
    const img = t.s().elements.find((e) => e.type === "image")!;
    expect(inView(t, img)).toBe(true);
    expect(t.s().viewport).toMatchObject({ panX: 0, panY: 0, zoom: 1 });
  });

  it.each([
    [
      "a query after the extension",
      ["/p/a.png?x=1"],
      "Invalid File Type",
      "Only image files are supported (.jpg, .jpeg, .png, .gif, .bmp, .webp, .svg). Dropped: .png?x=1",
    ],
    [
      "a file link",
      ["file:///p/a.png"],
      "Can't read that drop",
      "That arrived as a link to a file rather than as the file itself. Drag the image in from your file manager, or add it with the Add Image button.",
    ],
    ["a browser image", ["https://example.com/a.png"], "Can't drop from a browser", expect.stringContaining("Save the image to your computer first")],
  ])("skips %s", async (_, paths, title, message) => {
    const t = setup();
    await handleDrop(t.env, { paths, position: { x: 1, y: 1 } });
    expect(t.shown).toEqual([{ type: "warning", title, message }]);
    expect(fake.callsTo("save_image")).toHaveLength(0);
  });

  it("a drop with images and skipped files counts the skips in the result", async () => {
    const t = setup();
    sizes.set("/d/a.png", [10, 10]);
    await handleDrop(t.env, { paths: ["/d/a.png", "/d/notes.txt", "file:///d/b.png"] });
    expect(t.shown.at(-1)?.message).toBe("1 image imported successfully. 1 skipped (.txt). 1 skipped (dropped as a link, not a file).");
  });

  it("board files go to the import after the images", async () => {
    const t = setup();
    const order: string[] = [];
    sizes.set("/d/a.png", [10, 10]);
    t.env.importBoardFiles = async (p) => void order.push(`import ${p[0].path}`);
    fake.handle("save_image", () => (order.push("save"), { id: "i", path: "i.png", width: 10, height: 10 }));
    await handleDrop(t.env, { paths: ["/d/x.pur", "/d/a.png"] });
    expect(order).toEqual(["save", "import /d/x.pur"]);
  });

  it("a view-only board takes nothing by drop, choice or paste and says so", async () => {
    const t = setup({ readOnly: true });
    sizes.set("/d/a.png", [10, 10]);
    await handleDrop(t.env, { paths: ["/d/a.png"] });
    await uploadImageFiles(t.env, ["/d/a.png"], () => ({ x: 0, y: 0 }));
    const paste = new PastePipeline({
      board: t.store,
      uploads: t.uploads,
      toasts: t.env.toasts,
      readClipboardImage: async () => null,
      elementFromText: null,
      fetch,
      rgbaToPng: async () => new Uint8Array(),
      ...DESKTOP_COPIED_FILES,
    });
    const png = new File([new TextEncoder().encode("10x10")], "p.png", { type: "image/png" });
    const event = {
      clipboardData: { items: [{ kind: "file", type: "image/png", getAsFile: () => png }], getData: () => "" },
      target: null,
      defaultPrevented: false,
      preventDefault: vi.fn(),
    };
    await paste.handle(event);
    expect(t.shown.map((s) => s.title)).toEqual(["View-Only Board", "View-Only Board", "View-Only Board"]);
    expect(fake.callsTo("save_image")).toHaveLength(0);
    expect(event.preventDefault).toHaveBeenCalled();
  });

  it("chosen files: 3 of 5 stored, refused ones counted, the rest not reached count as failed", async () => {
    const t = setup();
    ["/c/1.png", "/c/2.png", "/c/3.png", "/c/5.png"].forEach((p) => sizes.set(p, [10, 10]));
    // 4.png cannot be read; the position function stops before the fifth.
    const added = await uploadImageFiles(t.env, ["/c/1.png", "/c/2.png", "/c/3.png", "/c/4.png", "/c/5.png"], (i) => (i < 4 ? { x: i, y: 0 } : null));
    expect(added).toBe(3);
    expect(t.shown.at(-1)).toEqual({
      type: "warning",
      title: "Import Incomplete",
      message: "3 of 5 images imported successfully. 2 failed: could not be read (4.png) (1 of 2).",
    });
    await uploadImageFiles(t.env, ["/c/a.txt"], () => ({ x: 0, y: 0 }));
    expect(t.shown.at(-1)?.message).toBe("Only image files are supported (.jpg, .jpeg, .png, .gif, .bmp, .webp, .svg). Selected: .txt");
  });

  it("uploads overlap reads and each other, four at a time, and still land in the drop's order", async () => {
    const t = setup();
    const paths = ["/o/1.png", "/o/2.png", "/o/3.png", "/o/4.png", "/o/5.png", "/o/6.png", "/o/7.png", "/o/8.png"];
    paths.forEach((p, i) => p !== "/o/3.png" && sizes.set(p, [10 + i, 10]));
    const events: string[] = [];
    const read = t.env.readFile;
    t.env.readFile = async (p) => (events.push(`read ${p.slice(3, 4)}`), read(p));
    // Every save is held until the test lets it go.
    const held = new Map<string, () => void>();
    fake.handle("save_image", async (bytes: Uint8Array, call) => {
      const w = new TextDecoder().decode(bytes).split("x")[0];
      events.push(`save ${w}`);
      await new Promise<void>((r) => held.set(w, r));
      return { id: call.headers["x-image-id"], path: `${call.headers["x-image-id"]}.png`, width: Number(w), height: 10 };
    });
    const drop = handleDrop(t.env, { paths, position: { x: 500, y: 400 } });
    await vi.waitFor(() => expect(events).toEqual(expect.arrayContaining(["save 10", "save 11", "save 13", "save 14", "read 8"])));
    expect(events).not.toContain("save 15"); // the fifth waits for a free slot
    // A save that ends frees its turn at once, even though its image cannot be placed yet.
    held.get("11")!();
    await vi.waitFor(() => expect(events).toContain("save 15"));
    await vi.waitFor(() => expect(t.s().uploadingImages.size).toBe(5));
    expect(t.s().elements).toHaveLength(0); // the second image waits for the first to be placed
    // The two ready images are placed in one go, with no await between them, so the page renders once.
    const turns: number[] = [];
    let turn = 0;
    const stop = t.store.subscribe((n, o) => {
      if (n.elements === o.elements) return;
      turns.push(turn);
      queueMicrotask(() => turn++);
    });
    held.get("10")!();
    await vi.waitFor(() => expect(t.s().elements).toHaveLength(2));
    stop();
    expect(turns).toEqual([0, 0]);
    await vi.waitFor(() => expect(events).toContain("save 16"));
    const releaseAll = setInterval(() => held.forEach((r) => r()), 5);
    await drop;
    clearInterval(releaseAll);
    const placed = [...t.s().elements].sort((a, b) => a.zIndex - b.zIndex);
    expect(placed.map((e) => (e as { originalWidth: number }).originalWidth)).toEqual([10, 11, 13, 14, 15, 16, 17]);
    expect(t.s().elements.map((e) => e.zIndex)).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(t.s().uploadingImages.size).toBe(0);
    expect(t.shown.at(-1)).toEqual({
      type: "warning",
      title: "Import Incomplete",
      message: "7 of 8 images imported successfully. 1 failed: could not be read (3.png).",
    });
  });

  it("the image tool's files: four stored at once, placed in order at the points asked for as each starts", async () => {
    const t = setup();
    const files = [10, 11, 12, 13, 14, 15].map((w) => new File([`${w}x10`], `${w}.png`));
    const saves: string[] = [];
    const held = new Map<string, () => void>();
    fake.handle("save_image", async (bytes: Uint8Array, call) => {
      const w = new TextDecoder().decode(bytes).split("x")[0];
      saves.push(w);
      await new Promise<void>((r) => held.set(w, r));
      if (w === "12") throw new Error("disk full");
      return { id: call.headers["x-image-id"], path: `${call.headers["x-image-id"]}.png`, width: Number(w), height: 10 };
    });
    let asked = 0;
    let failures = 0;
    const report = new ImportBatchReport(files.length, t.env.toasts);
    const done = uploadPageFiles(
      t.env,
      files,
      () => ({ x: 100 * ++asked, y: 0 }),
      report,
      () => failures++,
    );
    await vi.waitFor(() => expect(saves).toEqual(["10", "11", "12", "13"]));
    await new Promise((r) => setTimeout(r, 20));
    expect(saves).toHaveLength(4); // the fifth waits for a free turn
    const releaseAll = setInterval(() => held.forEach((r) => r()), 5);
    const added = await done;
    clearInterval(releaseAll);
    expect(added).toBe(5);
    expect(failures).toBe(1);
    const placed = [...t.s().elements].sort((a, b) => a.zIndex - b.zIndex);
    expect(placed.map((e) => [(e as { originalWidth: number }).originalWidth, e.x])).toEqual([
      [10, 100],
      [11, 200],
      [13, 400],
      [14, 500],
      [15, 600],
    ]);
    expect(t.s().uploadingImages.size).toBe(0);
    report.finish();
    expect(t.shown.at(-1)).toEqual({
      type: "warning",
      title: "Import Incomplete",
      message: "5 of 6 images imported successfully. 1 failed: the upload failed (12.png).",
    });
  });

  it("the image tool's files whose names give no type are taken and decided by their content", async () => {
    const t = setup();
    const png = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 7]);
    const files = [new File([png], "photo"), new File(["words"], "caf\uFFFD"), new File(["x"], "notes.txt"), new File([png], "b.\uFFFD\uFFFD")];
    const { accepted, skippedExtensions } = splitImageFiles(files);
    expect(accepted.map((f) => f.name)).toEqual(["photo", "caf\uFFFD", "b.\uFFFD\uFFFD"]);
    expect(skippedExtensions).toEqual([".txt"]);
    fake.handle("save_image", (_b, call) => ({ id: call.headers["x-image-id"], path: "p.png", width: 5, height: 5 }));
    const report = new ImportBatchReport(accepted.length, t.env.toasts);
    let failures = 0;
    expect(
      await uploadPageFiles(
        t.env,
        accepted,
        () => ({ x: 0, y: 0 }),
        report,
        () => failures++,
      ),
    ).toBe(2);
    expect(failures).toBe(1);
    expect(fake.callsTo("save_image")).toHaveLength(2);
    report.finish();
    expect(t.shown.at(-1)?.message).toBe("2 of 3 images imported successfully. 1 failed: not a picture (caf\uFFFD).");
  });

  it("gathers a batch's later writes between flushes, and its last ones go at the next frame", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    try {
      const writes = new BatchWrites();
      const done: string[] = [];
      const [a, b] = [writes.reserve(), writes.reserve()];
      writes.later(() => done.push("placeholders"));
      await vi.advanceTimersByTimeAsync(50);
      expect(done).toEqual(["placeholders"]); // the first writes show at once
      void a.fill(() => done.push("a"));
      await vi.advanceTimersByTimeAsync(FLUSH_SPACING_MS - 60);
      expect(done).toEqual(["placeholders"]);
      await vi.advanceTimersByTimeAsync(60 + 50);
      expect(done).toEqual(["placeholders", "a"]);
      // Closed with one slot open, the batch still gathers; the last slot's write then goes at once.
      writes.close();
      await vi.advanceTimersByTimeAsync(20);
      void b.fill(() => done.push("b"));
      await vi.advanceTimersByTimeAsync(50);
      expect(done).toEqual(["placeholders", "a", "b"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("chosen files onto an empty board end fitted although each was shown as it came; a user's pan meanwhile keeps the view", async () => {
    for (const userPans of [false, true]) {
      const t = setup({ view: [1000, 800] });
      const paths = Array.from({ length: 12 }, (_, i) => `/f/${i}.png`);
      paths.forEach((p) => sizes.set(p, [600, 400]));
      let saves = 0;
      fake.handle("save_image", (_bytes: Uint8Array, call) => {
        // The user drags the view while the batch runs.
        if (userPans && ++saves === 6) t.s().setPan(t.s().viewport.panX + 300, t.s().viewport.panY);
        return { id: call.headers["x-image-id"], path: `${call.headers["x-image-id"]}.png`, width: 600, height: 400 };
      });
      const moves: number[] = [];
      t.store.subscribe((n, o) => n.viewport.panX !== o.viewport.panX && moves.push(n.viewport.panX));
      expect(await uploadImageFiles(t.env, paths, () => ({ x: 0, y: 0 }), { room: true })).toBe(12);
      expect(moves.length).toBeGreaterThan(2); // the intake showed images as they came
      const fitted = t.s().getFitToContentViewport()!;
      const v = t.s().viewport;
      if (userPans) expect(v.zoom).toBe(1);
      else expect([v.zoom, v.panX, v.panY]).toEqual([fitted.zoom, fitted.panX, fitted.panY]);
      expect(fitted.zoom).toBeLessThan(1);
    }
  });

  it("a name that gives no type is decided by the file's content", async () => {
    const t = setup();
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2]);
    const bmp = new TextEncoder().encode("BM and the rest");
    const svg = new TextEncoder().encode('<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>');
    const text = new TextEncoder().encode("just some words");
    const files = new Map<string, Uint8Array>([
      ["/c/photo", png],
      ["/c/caf\uFFFD.\uFFFD", bmp],
      ["/c/drawing", svg],
      ["/c/README", text],
    ]);
    t.env.readFile = async (p) => files.get(p)!;
    fake.handle("save_image", (_b, call) => ({ id: call.headers["x-image-id"], path: "p", width: 4, height: 4 }));
    expect(await uploadImageFiles(t.env, [...files.keys()], () => ({ x: 0, y: 0 }))).toBe(3);
    // The drawing is sent sanitised: its markup still opens with "<".
    expect(fake.callsTo("save_image").map((c) => Array.from(c.args as Uint8Array)[0])).toEqual([0x89, 0x42, 0x3c]);
    expect(t.shown.at(-1)).toEqual({
      type: "warning",
      title: "Import Incomplete",
      message: "3 of 4 images imported successfully. 1 failed: not a picture (README).",
    });
  });

  it("a batch on an empty board fits the view; one after a user's pan does not", async () => {
    const t = setup({ view: [1000, 800] });
    ["/f/a.png", "/f/b.png"].forEach((p) => sizes.set(p, [100, 100]));
    await uploadImageFiles(t.env, ["/f/a.png", "/f/b.png"], (i) => ({ x: 1000 + i * 400, y: 0 }));
    expect(t.s().viewport.panX).toBeGreaterThan(1000);
  });
});

describe("paste", () => {
  function pasteSetup(readClipboardImage: () => Promise<{ rgbaData: Uint8Array; width: number; height: number } | null> = async () => null) {
    const t = setup();
    const fetcher = vi.fn(async () => new Response(new TextEncoder().encode("20x20"), { headers: { "content-type": "image/png" } }));
    const texts: string[] = [];
    const paste = new PastePipeline({
      board: t.store,
      uploads: t.uploads,
      toasts: t.env.toasts,
      readClipboardImage,
      elementFromText: (text) => void texts.push(text),
      fetch: fetcher as unknown as typeof fetch,
      rgbaToPng: async (_d, w, h) => new TextEncoder().encode(`${w}x${h}`),
      ...DESKTOP_COPIED_FILES,
    });
    const send = (data: Record<string, string>, items: { kind: string; type: string; getAsFile(): File | null }[] = []) =>
      paste.handle({ clipboardData: { items, getData: (k) => data[k] ?? "" }, target: null, defaultPrevented: false, preventDefault: () => {} });
    return { ...t, paste, send, fetcher, texts };
  }

  it.each([["http://a.example/x.png"], ["https://10.0.0.5/x.png"], ["https://[::1]/x.png"]])("refuses an HTML image at %s", async (src) => {
    const t = pasteSetup();
    await t.send({ "text/html": `<p><img src="${src}"></p>` });
    expect(t.shown).toEqual([
      { type: "error", title: "Invalid URL", message: "The image URL is not allowed. Only HTTPS URLs from public servers are supported." },
    ]);
    expect(t.fetcher).not.toHaveBeenCalled();
  });

  it("fetches a public HTTPS image without following redirects", async () => {
    const t = pasteSetup();
    await t.send({ "text/html": '<img src="https://cdn.example.com/x.png">' });
    expect(t.fetcher).toHaveBeenCalledWith("https://cdn.example.com/x.png", expect.objectContaining({ redirect: "error", mode: "cors" }));
    expect(t.s().elements).toHaveLength(1);
  });

  it("a refused fetch ends in the fetch failure text", async () => {
    const t = pasteSetup();
    t.fetcher.mockRejectedValueOnce(new TypeError("Load failed"));
    await t.send({ "text/html": '<img src="https://cdn.example.com/x.png">' });
    expect(t.shown).toEqual([{ type: "error", title: "Paste Failed", message: "Failed to fetch image from URL. Please try again." }]);
  });

  it("pastes the system clipboard's pixels as a PNG, else the text", async () => {
    const t = pasteSetup(async () => ({ rgbaData: new Uint8Array(16), width: 2, height: 2 }));
    await t.send({ "text/plain": "hello" });
    expect(t.s().elements).toMatchObject([{ type: "image", originalWidth: 2, originalHeight: 2 }]);
    expect(t.texts).toEqual([]);
    const u = pasteSetup();
    await u.send({ "text/plain": "  hello  " });
    expect(u.texts).toEqual(["hello"]);
  });

  it("a pasted SVG is stored without its script and handler", async () => {
    const t = pasteSetup();
    const svg = new File(['<svg xmlns="http://www.w3.org/2000/svg" onload="alert(1)"><script>alert(2)</script><rect width="5" height="5"/></svg>'], "a.svg", {
      type: "image/svg+xml",
    });
    fake.handle("save_image", () => ({ id: "s", path: "s.svg", width: 5, height: 5 }));
    await t.send({}, [{ kind: "file", type: "image/svg+xml", getAsFile: () => svg }]);
    const sent = new TextDecoder().decode(fake.callsTo("save_image")[0].args as Uint8Array);
    expect(sent).toContain("<rect");
    expect(sent).not.toMatch(/script|onload/);
  });
});

describe("files copied in another program", () => {
  const uri = (p: string) => "file://" + p.split("/").map(encodeURIComponent).join("/");
  function copied(t: ReturnType<typeof setup>, files: Record<string, [number, number] | string>) {
    fake.handle("plugin:clipboard-manager|read_file_uris", () => Object.keys(files).map(uri));
    fake.handle("read_external_image", (args: { filePath: string }) => {
      const f = files[args.filePath];
      if (typeof f === "string") throw f;
      return Uint8Array.from(new TextEncoder().encode(`${f[0]}x${f[1]}`)).buffer;
    });
    return { board: t.store, uploads: t.uploads, toasts: t.env.toasts, ...DESKTOP_COPIED_FILES };
  }

  it("file addresses become paths, percent-decoded; other addresses are left out", () => {
    expect(copiedPaths(["file:///home/u/My%20Pics/a%C3%A9.png", "  file:///x/100%.png\r", "https://example.com/a.png", "file://host/a.png"])).toEqual([
      "/home/u/My Pics/aé.png",
      "/x/100%.png",
    ]);
  });

  it("several copied pictures are pasted as a batch side by side at the pointer; a file that is no picture is refused by name", async () => {
    const t = setup({ view: [1000, 800] });
    t.s().loadBoard({ board, elements: [{ id: "n", type: "note", x: 2000, y: 2000, width: 10, height: 10, rotation: 0, zIndex: 1, title: "", content: "" }] });
    t.s().setMousePosition(100, 50, true);
    const env = copied(t, { "/home/u/My Pics/a.png": [200, 100], "/home/u/b.jpg": [150, 150], "/home/u/notes.txt": [1, 1] });
    expect(await pasteCopiedFiles(env)).toBe(true);
    expect(fake.callsTo("read_external_image").map((c) => c.args)).toEqual([{ filePath: "/home/u/My Pics/a.png" }, { filePath: "/home/u/b.jpg" }]);
    const [a, b] = t.s().elements.filter((e) => e.type === "image");
    expect([a.x + a.width / 2, a.y + a.height / 2]).toEqual([100, 50]);
    expect(a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y).toBe(true);
    expect(t.shown.at(-1)).toEqual({ type: "success", title: "Import Complete", message: "2 images imported successfully. 1 skipped (.txt)." });
  });

  it.each([
    [
      "a file that is no picture",
      "File content is not a supported image format",
      "Not a Picture",
      '"a.png" is not a picture the board can show (PNG, JPEG, GIF, WebP, BMP or SVG), so it was not added.',
    ],
    [
      "a file over 50 MB",
      "File exceeds the maximum allowed size (50 MB)",
      "File Too Large",
      '"a.png" is over the 50.0 MB limit for pictures, so it was not added.',
    ],
    ["a file gone", "Failed to read image file", "Couldn't Read File", '"a.png" could not be read from its folder, so it was not added.'],
  ])("one copied file refused by the reader: %s says why", async (_, refusal, title, message) => {
    const t = setup();
    expect(await pasteCopiedFiles(copied(t, { "/p/a.png": refusal }))).toBe(true);
    expect(t.shown).toEqual([{ type: "error", title, message }]);
    expect(t.s().elements).toHaveLength(0);
  });

  it("only files that are no picture by name are refused as a drop refuses them", async () => {
    const t = setup();
    expect(await pasteCopiedFiles(copied(t, { "/p/a.txt": [1, 1], "/p/b.pdf": [1, 1], "/p/README": [1, 1] }))).toBe(true);
    expect(t.shown).toEqual([
      {
        type: "warning",
        title: "Invalid File Type",
        message: "Only image files are supported (.jpg, .jpeg, .png, .gif, .bmp, .webp, .svg). Pasted: .txt, .pdf, unknown",
      },
    ]);
    expect(fake.callsTo("read_external_image")).toHaveLength(0);
  });

  it("Ctrl+V of a file manager's copy: the event shows only the list's type, the picture is pasted and nothing else is tried", async () => {
    const t = setup();
    copied(t, { "/p/a.png": [64, 40] });
    const texts: string[] = [];
    const paste = new PastePipeline({
      board: t.store,
      uploads: t.uploads,
      toasts: t.env.toasts,
      readClipboardImage: async () => {
        throw new Error("the pixels were read");
      },
      elementFromText: (text) => void texts.push(text),
      fetch,
      rgbaToPng: async () => new Uint8Array(),
      ...DESKTOP_COPIED_FILES,
    });
    const preventDefault = vi.fn();
    await paste.handle({
      clipboardData: { items: [{ kind: "string", type: "text/uri-list", getAsFile: () => null }], types: ["text/uri-list"], getData: () => "" },
      target: null,
      defaultPrevented: false,
      preventDefault,
    });
    expect(preventDefault).toHaveBeenCalled();
    expect(t.s().elements).toMatchObject([{ type: "image", originalWidth: 64, originalHeight: 40 }]);
    expect(t.shown).toEqual([]);
    expect(texts).toEqual([]);
    // With no file list the paste goes on to the next kinds.
    fake.handle("plugin:clipboard-manager|read_file_uris", () => []);
    expect(await pasteCopiedFiles({ board: t.store, uploads: t.uploads, toasts: t.env.toasts, ...DESKTOP_COPIED_FILES })).toBe(false);
  });
});

describe("file types", () => {
  it.each([
    ["photo.JPG", "image/jpeg", "image/jpeg"],
    ["dir.png/picture.webp", "image/webp", "image/webp"],
    ["drawing.svg", "image/svg+xml", "image/svg+xml"],
    ["notes.txt", "image/png", undefined],
    ["a.constructor", "image/png", undefined],
    ["a.__proto__", "image/png", undefined],
  ])("%s is typed %s, served as %s", (name, intake, served) => {
    expect(typeForName(name)).toBe(intake);
    expect(imageTypeOf(name)).toBe(served);
  });
});

describe("dropped addresses by scheme", () => {
  it.each([
    ["http://example.com/a.png?x=1#f", "remote", "http://example.com/a.png"],
    ["HTTPS://example.com/a.png#top", "remote", "HTTPS://example.com/a.png"],
    ["ftp://files.example.com/a.jpg?y", "remote", "ftp://files.example.com/a.jpg"],
    ["ftps://files.example.com/pics/a.webp?token=1", "remote", "ftps://files.example.com/pics/a.webp"],
    ["FTPS://files.example.com/a.gif", "remote", "FTPS://files.example.com/a.gif"],
    ["data:image/png;base64,AAAA", "remote", "data:image/png;base64,AAAA"],
    ["file:///home/u/a.png?v=2", "link", "file:///home/u/a.png"],
    ["blob:app/123#x", "local", "blob:app/123"],
    ["sftp://host/a.png?x", "local", "sftp://host/a.png?x"],
    ["ftpx://host/a.png", "local", "ftpx://host/a.png"],
    ["/home/u/a.png?x", "local", "/home/u/a.png?x"],
  ] as const)("%s is %s, tested as %s", (path, kind, tested) => {
    expect(dropKind(path)).toBe(kind);
    expect(testedName(path)).toBe(tested);
  });
});
