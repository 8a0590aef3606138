import fc from "fast-check";
import { ToastService } from "../../platform/toasts";
import { settingsStore } from "../../frame/stores/settingsStore";
import type { BoardElement, ImageElement } from "../../board/schema";
import { setLogSink } from "../../platform/logger";
import { installFakeBridge } from "../../platform/testing/fakeBridge";
import { pixels, withPixelBitmaps } from "./testPixels";
import {
  createImageCaches,
  EXTERNAL_TOAST_TITLE,
  FAILED_TOAST_TITLE,
  imageBlobs,
  imageBudgets,
  ImageLoadController,
  ImageLoader,
  LRUImageCache,
  MipBitmapCache,
  reducedSource,
  visibleImageIds,
  type Bitmap,
  type BitmapMaker,
  type ImageDecoder,
  type LoadedImage,
} from ".";

const fake = installFakeBridge();
const logs: string[] = [];
// The toaster schedules its animations on frames.
globalThis.requestAnimationFrame ??= (cb: FrameRequestCallback) => setTimeout(() => cb(0), 0) as unknown as number;
beforeEach(() => {
  fake.reset();
  logs.length = 0;
  setLogSink((_l, line) => logs.push(line));
  ToastService.dismissAll();
  settingsStore.getState().setAllowExternalImages(false);
});

// Test images carry their size in their first four bytes (two 16-bit numbers), so that the
// page-less runner can stand in for the browser's decoder.
const imageFile = (w: number, h: number) => new Uint16Array([w, h]).buffer;
const blobs = new Map<string, Blob>();
const decoder: ImageDecoder & { addresses: string[] } = {
  addresses: [],
  async fromAddress(address) {
    decoder.addresses.push(address);
    const blob = blobs.get(address);
    if (!blob) return { src: address, naturalWidth: 100, naturalHeight: 50, complete: true };
    const [w, h] = new Uint16Array(await blob.arrayBuffer());
    if (!w) throw new Error("not an image");
    return { src: address, naturalWidth: w, naturalHeight: h, complete: true };
  },
  objectAddress(blob) {
    const a = `blob:test/${blobs.size}`;
    blobs.set(a, blob);
    return a;
  },
  revokeAddress(a) {
    blobs.delete(a);
  },
};
const loader = new ImageLoader({ decoder });

describe("ImageLoader", () => {
  it.each<[string, string, boolean, string]>([
    ["upper-case scheme after a space", " HTTPS://x/y.png", false, "blocked-external"],
    ["protocol-relative", "//x/y.png", false, "blocked-external"],
    ["backslashes", "\\\\x\\y.png", false, "blocked-external"],
    ["a tab before the scheme", "\thttps://x", false, "blocked-external"],
    ["line breaks inside the scheme", "ht\ntp://x/a.png", false, "blocked-external"],
    ["traversal", "../a.png", true, "refused"],
    ["traversal inside a cloud path", "d/../a.png", true, "refused"],
    ["NUL", "a\u0000.png", true, "refused"],
    ["drive letter", "C:\\a.png", true, "refused"],
    ["plain http with external images on", "http://x/y.png", true, "refused"],
    ["a file path", "/home/u/a.png", true, "refused"],
  ])("%s: %j gives nothing with no command", async (_n, src, external, failure) => {
    settingsStore.getState().setAllowExternalImages(external);
    await expect(loader.loadWithReason(src)).resolves.toEqual({ image: null, failure });
    expect(fake.calls).toHaveLength(0);
  });

  it("loads https through an image element only when external images are on", async () => {
    settingsStore.getState().setAllowExternalImages(true);
    decoder.addresses.length = 0;
    const image = await loader.load("https://x/y.png?sig=secret");
    expect(image?.src).toBe("https://x/y.png?sig=secret");
    expect(fake.calls).toHaveLength(0);
  });

  it("loads a stored file by name, typed by its extension", async () => {
    fake.handle("load_image", () => imageFile(640, 480));
    const image = await loader.load("abc.PNG");
    expect(fake.callsTo("load_image").map((c) => c.args)).toEqual([{ imagePath: "abc.PNG" }]);
    expect(image).toMatchObject({ naturalWidth: 640, naturalHeight: 480 });
    expect(imageBlobs.get(image!)?.type).toBe("image/png");
  });

  it.each<[string, (b: ArrayBuffer) => unknown]>([
    ["raw bytes", (b) => b],
    ["base64 text", (b) => Buffer.from(b).toString("base64")],
  ])("a missing local copy of a cloud path loads through one load_cloud_image (%s)", async (_n, reply) => {
    fake.fail("load_image", "Image not found: c.webp");
    fake.handle("load_cloud_image", () => reply(imageFile(30, 20)));
    const image = await loader.load("user/b/c.webp");
    expect(fake.names()).toEqual(["load_image", "load_cloud_image"]);
    expect(fake.callsTo("load_image")[0].args).toEqual({ imagePath: "c.webp" });
    expect(fake.callsTo("load_cloud_image")[0].args).toEqual({ storagePath: "user/b/c.webp" });
    expect(image).toMatchObject({ naturalWidth: 30, naturalHeight: 20 });
    expect(imageBlobs.get(image!)?.type).toBe("image/webp");
  });

  it("gives nothing when both channels fail, or the local one for a bare name, or decoding fails", async () => {
    fake.fail("load_image", "Image not found: c.webp").fail("load_cloud_image", "Not signed in: x");
    await expect(loader.load("user/b/c.webp")).resolves.toBeNull();
    expect(logs.some((l) => l.includes("Image not found") && l.includes("Not signed in"))).toBe(true);
    await expect(loader.load("bare.webp")).resolves.toBeNull();
    expect(fake.callsTo("load_cloud_image")).toHaveLength(1);
    fake.reset();
    fake.handle("load_image", () => imageFile(0, 0));
    const before = blobs.size;
    await expect(loader.load("broken.png")).resolves.toBeNull();
    expect(blobs.size).toBe(before);
  });

  it.each<[string, string]>([
    ["data:image/png;base64,AAAA", "data:image/png;[26 chars]"],
    ["blob:app://x/123", "blob:"],
    ["https://h.example/a/b.png?token=s3cret", "https://h.example/a/b.png"],
    ["user/b/c.webp", "…(2)/c.webp"],
    ["../a\u0000.png", "…(1)/a\\0.png [..] [NUL]"],
    ["x".repeat(90), "x".repeat(80) + "…"],
  ])("names %j in logs as %j", (src, reduced) => {
    expect(reducedSource(src)).toBe(reduced);
  });
});

describe("budgets", () => {
  const MiB = 1024 * 1024;
  it.each<[unknown, number, number, number]>([
    [undefined, 256 * MiB, 128 * MiB, 64 * MiB],
    [Number.NaN, 256 * MiB, 128 * MiB, 64 * MiB],
    [-4, 256 * MiB, 128 * MiB, 64 * MiB],
    [8, 256 * MiB, 128 * MiB, 64 * MiB],
    [4, 128 * MiB, 64 * MiB, 32 * MiB],
    [2, 64 * MiB, 32 * MiB, 32 * MiB],
    [0.5, 32 * MiB, 16 * MiB, 32 * MiB],
  ])("device memory %s", (memory, full, thumb, mip) => {
    expect(imageBudgets(memory)).toEqual({ full, thumb, main: full, mip });
  });
  it("reads 268,435,456 bytes for full images where no memory is reported", () => {
    expect(createImageCaches().full.maxBytes).toBe(268_435_456);
  });
});

const img = (src: string, w: number, h: number): LoadedImage => ({ src, naturalWidth: w, naturalHeight: h, complete: true });

describe("LRUImageCache", () => {
  it("never evicts a visible entry for count, and keeps bytes within twice the budget while it can", () => {
    // Budget 1,000 bytes; sizes from 4 to 1,600 bytes.
    const key = fc.integer({ min: 0, max: 9 }).map((i) => `k${i}`);
    const op = fc.oneof(
      fc.record({ t: fc.constant("set" as const), k: key, w: fc.integer({ min: 1, max: 20 }), h: fc.integer({ min: 1, max: 20 }) }),
      fc.record({ t: fc.constant("get" as const), k: key }),
      fc.record({ t: fc.constant("peek" as const), k: key }),
      fc.record({ t: fc.constant("delete" as const), k: key }),
      fc.record({ t: fc.constant("visible" as const), ks: fc.uniqueArray(key, { maxLength: 6 }) }),
    );
    fc.assert(
      fc.property(fc.integer({ min: 1, max: 6 }), fc.array(op, { maxLength: 60 }), (maxSize, ops) => {
        const cache = new LRUImageCache(maxSize, 1000);
        let visible = new Set<string>();
        for (const o of ops) {
          const before = new Set(cache.keys());
          const old = o.t === "set" && cache.has(o.k) ? cache.peek(o.k)! : null;
          let total = cache.bytes;
          if (o.t === "set") {
            total += 4 * o.w * o.h - (old ? 4 * old.naturalWidth * old.naturalHeight : 0);
            cache.set(o.k, img(o.k, o.w, o.h));
          } else if (o.t === "get") cache.get(o.k);
          else if (o.t === "peek") cache.peek(o.k);
          else if (o.t === "delete") cache.delete(o.k);
          else {
            visible = new Set(o.ks);
            cache.setVisibleKeys(o.ks);
          }
          expect(cache.bytes).toBe(cache.entries().reduce((n, [, i]) => n + i.naturalWidth * i.naturalHeight * 4, 0));
          if (o.t === "peek" || o.t === "delete") continue;
          const touched = o.t === "visible" ? null : o.k;
          const others = cache.keys().filter((k) => k !== touched);
          // A visible entry goes only when the cache was beyond twice its budget.
          const lostVisible = [...before].filter((k) => k !== touched && visible.has(k) && !cache.has(k));
          if (lostVisible.length > 0) expect(total).toBeGreaterThan(2000);
          if (cache.size > 1) expect(cache.bytes).toBeLessThanOrEqual(2000);
          if (cache.size > 1 && cache.bytes > 1000) expect(others.every((k) => visible.has(k))).toBe(true);
          if (cache.size > maxSize) expect(others.every((k) => visible.has(k))).toBe(true);
        }
      }),
      { numRuns: 500 },
    );
  });

  it("evicts the least recently read entry first", () => {
    const cache = new LRUImageCache(2, 1e9);
    cache.set("a", img("a", 1, 1));
    cache.set("b", img("b", 1, 1));
    cache.get("a");
    cache.set("c", img("c", 1, 1));
    expect(cache.keys().sort()).toEqual(["a", "c"]);
    expect(cache.evictions).toBe(1);
  });
});

describe("MipBitmapCache", () => {
  const made: { width: number; height: number; closed: boolean }[] = [];
  const maker: BitmapMaker = async (_source, o) => {
    const b = { width: o.resizeWidth, height: o.resizeHeight, closed: false, close: () => (b.closed = true) };
    made.push(b);
    return b;
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  beforeEach(() => {
    made.length = 0;
  });

  it.each<[number, number, number | null]>([
    [3000, 400, 512],
    [3000, 600, 1024],
    [3000, 1100, null],
    [800, 400, 512],
    [800, 600, null],
    [512, 100, null],
  ])("a %d px image needing %d px draws from the %s bitmap once made", async (natural, needed, level) => {
    const mip = new MipBitmapCache(64 * 1024 * 1024, maker);
    const image = img("s", natural, natural / 2);
    expect(mip.choose("s", image, needed)).toBe(image);
    await settle();
    const chosen = mip.choose("s", image, needed) as Bitmap;
    if (level === null) expect(chosen).toBe(image);
    else expect([chosen.width, chosen.height]).toEqual([level, level / 2]);
  });

  it("drops a late bitmap of an invalidated source, and marks a source whose resize was ignored", async () => {
    const mip = new MipBitmapCache(64 * 1024 * 1024, maker);
    const image = img("s", 3000, 1500);
    mip.choose("s", image, 400);
    mip.invalidate("s");
    await settle();
    expect(made[0].closed).toBe(true);
    expect(mip.size).toBe(0);
    const ignoring = new MipBitmapCache(64 * 1024 * 1024, async () => ({ width: 3000, height: 1500, close() {} }));
    ignoring.choose("t", img("t", 3000, 1500), 400);
    await settle();
    expect(ignoring.isFailed("t")).toBe(true);
    expect(ignoring.choose("t", image, 400)).toBe(image);
  });

  it("keeps its byte budget by closing the least recently used bitmaps", async () => {
    const mip = new MipBitmapCache(3 * 512 * 256 * 4, maker);
    for (let i = 0; i < 5; i++) {
      mip.choose(`s${i}`, img(`s${i}`, 2048, 1024), 300);
      await settle();
    }
    expect(mip.size).toBe(3);
    expect(made.filter((b) => b.closed)).toHaveLength(2);
  });
});

const image = (id: string, over: Partial<ImageElement> = {}): BoardElement =>
  ({
    id,
    type: "image",
    x: 0,
    y: 0,
    width: 100,
    height: 100,
    rotation: 0,
    zIndex: 0,
    src: `${id}.png`,
    originalWidth: 100,
    originalHeight: 100,
    ...over,
  }) as BoardElement;

describe("loading for the view", () => {
  const caches = () => createImageCaches({ full: 1e9, thumb: 1e9, main: 1e9, mip: 1e9 });
  // Waits for every load the controller started to settle (polling, so a loaded machine only makes it slower).
  const until = async (done: () => boolean) => {
    for (let i = 0; i < 1000 && !done(); i++) await new Promise((r) => setTimeout(r, 5));
    expect(done()).toBe(true);
  };
  let current: ImageLoadController | null = null;
  const flush = async () => {
    await until(() => current !== null && current.inFlight === 0);
    await new Promise((r) => setTimeout(r, 0));
  };

  it("runs at most 6 loads at once on a 200-image board, thumbnails first", async () => {
    fake.handle("load_image", () => imageFile(10, 10)).delay("load_image", 5);
    const elements = Array.from({ length: 200 }, (_, i) => image(`i${i}`, { thumbnailSrc: `i${i}_thumb.webp` }));
    const c = new ImageLoadController({ loader, caches: caches(), mip: new MipBitmapCache(1e9, null), nextFrame: (cb) => setTimeout(cb, 0) });
    c.update({ elements, visibleIds: new Set(elements.map((e) => e.id)), wantsFull: (e) => e.id === "i0" });
    await until(() => fake.callsTo("load_image").length === 201 && c.inFlight === 0 && c.imageMap(elements).size === 200);
    expect(fake.maxInFlight).toBe(6);
    expect(fake.callsTo("load_image")).toHaveLength(201);
    expect(fake.callsTo("load_image")[0].args).toEqual({ imagePath: "i0_thumb.webp" });
    expect(c.imageMap(elements).size).toBe(200);
    expect(c.loadCounter).toBeGreaterThan(0);
  });

  it.each([
    // [the view, still zooming, small bitmaps read at once]
    ["settled", false, 32],
    ["still zooming", true, 6],
  ])("view %s: %s, at most %i small bitmaps read at once", (_view, moving, most) =>
    withPixelBitmaps(async () => {
      fake.handle("load_image_pixels", (args: { width: number }) => pixels(args.width, 24)).delay("load_image_pixels", 5);
      const elements = Array.from({ length: 200 }, (_, i) => image(`i${i}`, { thumbnailSrc: `i${i}_thumb.webp` }) as ImageElement);
      const c = (current = new ImageLoadController({ loader, caches: caches(), mip: new MipBitmapCache(1e9, null), nextFrame: (cb) => setTimeout(cb, 0) }));
      c.update({ elements, visibleIds: new Set(elements.map((e) => e.id)), wantsFull: () => false, smallLevel: () => 32, moving });
      await until(() => c.smallInFlight === 0 && c.small.size === 200);
      expect(fake.maxInFlight).toBe(most);
      expect(c.maxSmallInFlight).toBe(most);
      expect(fake.callsTo("load_image")).toHaveLength(0);
    }),
  );

  it("the last arrival is shown at the next frame, not after the batch's wait begun by the first", () =>
    withPixelBitmaps(async () => {
      const answers = new Map<string, () => void>();
      fake.handle(
        "load_image_pixels",
        (args: { imagePath: string; width: number }) => new Promise((done) => answers.set(args.imagePath, () => done(pixels(args.width, 24)))),
      );
      const frames: (() => void)[] = [];
      const elements = Array.from({ length: 40 }, (_, i) => image(`i${i}`, { thumbnailSrc: `i${i}_thumb.webp` }) as ImageElement);
      const c = (current = new ImageLoadController({ loader, caches: caches(), mip: new MipBitmapCache(1e9, null), nextFrame: (cb) => frames.push(cb) }));
      c.update({ elements, visibleIds: new Set(elements.map((e) => e.id)), wantsFull: () => false, smallLevel: () => 32 });
      frames.splice(0).forEach((f) => f());
      const answerAll = async () => {
        for (const [src, answer] of answers) {
          answers.delete(src);
          answer();
        }
        for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
      };
      // 32 answer while 8 more wait to be asked: their showing waits for the batch.
      await until(() => answers.size === 32);
      await answerAll();
      expect(c.small.size).toBe(32);
      expect(frames).toHaveLength(0);
      // The last 8 answer: nothing is left to come, so the next frame shows every picture.
      await until(() => answers.size === 8);
      await answerAll();
      expect(c.small.size).toBe(40);
      expect(frames).toHaveLength(1);
      frames.splice(0).forEach((f) => f());
      expect(c.drawMap(elements).size).toBe(40);
    }));

  it("pictures drawn small load as small bitmaps only: 2,000 at fit, then the ones zoomed into decode", () =>
    withPixelBitmaps(async (made) => {
      // One thumbnail the back end cannot make small, one whose answer is cut short: both decode as before.
      fake.handle("load_image", () => imageFile(384, 288));
      fake.handle("load_image_pixels", (args: { imagePath: string; width: number }) => {
        if (args.imagePath === "i5_thumb.webp") throw "Failed to load image: The image format could not be determined";
        return args.imagePath === "i6_thumb.webp" ? pixels(args.width, 24).slice(0, 100) : pixels(args.width, 24);
      });
      const elements = Array.from({ length: 2000 }, (_, i) => image(`i${i}`, { thumbnailSrc: `i${i}_thumb.webp` }) as ImageElement);
      const cs = caches();
      const c = (current = new ImageLoadController({ loader, caches: cs, mip: new MipBitmapCache(1e9, null), nextFrame: (cb) => setTimeout(cb, 0) }));
      const all = new Set(elements.map((e) => e.id));
      // The selected one wants full resolution: it is loaded as before, not made small.
      c.update({ elements, visibleIds: all, wantsFull: (e) => e.id === "i1", smallLevel: () => 32 });
      await until(() => c.inFlight === 0 && c.smallInFlight === 0 && c.drawMap(elements).size === 2000);
      expect(fake.callsTo("load_image").map((x) => (x.args as { imagePath: string }).imagePath)).toEqual(
        expect.arrayContaining(["i1.png", "i1_thumb.webp", "i5_thumb.webp", "i6_thumb.webp"]),
      );
      expect(fake.callsTo("load_image")).toHaveLength(4);
      expect(fake.callsTo("load_image_pixels")).toHaveLength(1999);
      expect(fake.callsTo("load_image_pixels").every((x) => (x.args as { width: number }).width === 32)).toBe(true);
      expect(made).toHaveLength(1997);
      // The ones that could not be made small were decoded as before, and the selected one; no other picture was.
      expect(cs.thumbnail.keys().sort()).toEqual(["i1_thumb.webp", "i5_thumb.webp", "i6_thumb.webp"]);
      expect(cs.full.keys()).toEqual(["i1.png"]);
      expect(c.small.bytes).toBe(1997 * 32 * 24 * 4);
      const draw = c.drawMap(elements);
      expect((draw.get("i0.png") as { width: number }).width).toBe(32);
      expect("naturalWidth" in draw.get("i5.png")!).toBe(true);

      // Zoomed into ten of them: those decode their thumbnails and draw them; the rest keep the small ones.
      const near = new Set(elements.slice(0, 10).map((e) => e.id));
      c.update({ elements, visibleIds: near, wantsFull: () => false, smallLevel: () => null });
      await until(() => c.inFlight === 0 && cs.thumbnail.size === 10);
      const zoomed = c.drawMap(elements);
      expect(elements.slice(0, 10).every((e) => "naturalWidth" in zoomed.get(e.src)!)).toBe(true);
      expect((zoomed.get("i10.png") as { width: number }).width).toBe(32);
    }));

  // Boards of older versions and other programs have no thumbnails: decoding every whole picture
  // in the page to draw it a few pixels wide held the page for seconds.
  it("pictures without thumbnails drawn small are made small from their own files; one that cannot be decodes as before", () =>
    withPixelBitmaps(async () => {
      fake.handle("load_image", () => imageFile(800, 600));
      fake.handle("load_image_pixels", (args: { imagePath: string; width: number }) => {
        if (args.imagePath === "n3.png") throw "Failed to load image: The image format could not be determined";
        return pixels(args.width, 24);
      });
      const elements = Array.from({ length: 50 }, (_, i) => image(`n${i}`) as ImageElement);
      const cs = caches();
      const c = (current = new ImageLoadController({ loader, caches: cs, mip: new MipBitmapCache(1e9, null), nextFrame: (cb) => setTimeout(cb, 0) }));
      c.update({ elements, visibleIds: new Set(elements.map((e) => e.id)), wantsFull: () => false, smallLevel: () => 64 });
      await until(() => c.inFlight === 0 && c.smallInFlight === 0 && c.drawMap(elements).size === 50);
      expect(fake.callsTo("load_image_pixels").map((x) => x.args)).toContainEqual({ imagePath: "n0.png", width: 64 });
      expect(fake.callsTo("load_image").map((x) => (x.args as { imagePath: string }).imagePath)).toEqual(["n3.png"]);
      expect(c.small.size).toBe(49);
    }));

  it("raises one toast for two failures of a source within 5 s, and another after", async () => {
    fake.fail("load_image", "Image not found: a.png");
    let now = 1000;
    const c = (current = new ImageLoadController({ loader, caches: caches(), mip: new MipBitmapCache(1e9, null), now: () => now }));
    const a = image("a") as ImageElement;
    const pass = () => c.update({ elements: [a], visibleIds: new Set(["a"]), wantsFull: () => false });
    pass();
    await flush();
    now += 4999;
    pass();
    await flush();
    expect(ToastService.active().map((t) => t.title)).toEqual([FAILED_TOAST_TITLE]);
    now += 1;
    pass();
    await flush();
    expect(ToastService.active().map((t) => t.title)).toEqual([FAILED_TOAST_TITLE, FAILED_TOAST_TITLE]);
  });

  it("warns once about a board's external images, and a full-resolution failure with a thumbnail stays quiet", async () => {
    fake.handle("load_image", (args: { imagePath: string }) => {
      if (args.imagePath === "big.png") throw "Image not found: big.png";
      return imageFile(10, 10);
    });
    let now = 0;
    const c = (current = new ImageLoadController({ loader, caches: caches(), mip: new MipBitmapCache(1e9, null), now: () => now }));
    const els = [image("x", { src: "https://a/x.png" }), image("y", { src: "https://a/y.png" })];
    c.update({ elements: els, visibleIds: new Set(["x", "y"]), wantsFull: () => false });
    await flush();
    expect(ToastService.active().map((t) => t.title)).toEqual([EXTERNAL_TOAST_TITLE]);
    ToastService.dismissAll();
    const big = image("big", { src: "big.png", thumbnailSrc: "big_thumb.webp" });
    now = 10;
    c.update({ elements: [big], visibleIds: new Set(["big"]), wantsFull: () => true });
    await flush();
    expect(fake.callsTo("load_image").map((x) => x.args)).toEqual([{ imagePath: "big_thumb.webp" }, { imagePath: "big.png" }]);
    expect(ToastService.active()).toEqual([]);
    expect(logs.some((l) => l.includes("full-res load failed; staying on thumbnail"))).toBe(true);
  });

  it("drops cached images of sources gone from the board", async () => {
    fake.handle("load_image", () => imageFile(10, 10));
    const cs = caches();
    const c = (current = new ImageLoadController({ loader, caches: cs, mip: new MipBitmapCache(1e9, null) }));
    const els = [image("a"), image("b")];
    c.update({ elements: els, visibleIds: new Set(["a", "b"]), wantsFull: () => false });
    await flush();
    expect(cs.main.keys().sort()).toEqual(["a.png", "b.png"]);
    c.update({ elements: [els[0]], visibleIds: new Set(["a"]), wantsFull: () => false });
    expect(cs.main.keys()).toEqual(["a.png"]);
    expect(cs.full.keys()).toEqual(["a.png"]);
  });

  it.each<[string, { zoom: number; panX: number; panY: number; canvasWidth: number; canvasHeight: number }, string[]]>([
    ["in view, widened by 40 px", { zoom: 1, panX: 500, panY: 50, canvasWidth: 800, canvasHeight: 600 }, ["a", "t"]],
    ["no usable view", { zoom: 1, panX: 0, panY: 0, canvasWidth: 0, canvasHeight: 600 }, ["a", "far", "t"]],
  ])("visible images: %s", (_n, viewport, ids) => {
    // "a" ends at x 100, 40 px short of the view's left edge at 140; "t" sits below the view, its title label reaching in.
    const els = [image("a"), image("far", { x: 5000 }), image("t", { x: 300, y: 370, title: "T" }), image("p", { isPlaceholder: true })];
    expect([...visibleImageIds(els, viewport)].sort()).toEqual(ids);
  });
});
