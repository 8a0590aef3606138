import { deflateSync, inflateSync } from "node:zlib";
import { PDFDocument, PDFName, PDFNumber, PDFRawStream } from "pdf-lib";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { BoardElement } from "../../board/schema";
import { AppEventBus } from "../../frame/onboarding/eventBus";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import type { IntakeToasts } from "../reports";
import {
  exportBoardFile,
  exportFileName,
  ExportTooLargeError,
  MAX_EXPORT_PIXELS,
  pixelsToPdf,
  renderBoard,
  renderPdfPixels,
  type ExportCanvas,
  type RendererEnv,
} from "./ExportRenderer";
import { pathHeader, runExport } from "./exportFlow";

// A 2D context that accepts every call and remembers the fills. Pixels read back tell where they
// were drawn: red is the picture's row (modulo 256) under the last device offset set, green the column.
function fakeCanvasEnv() {
  const made: { width: number; height: number; calls: string[] }[] = [];
  const env: RendererEnv = {
    createCanvas(width, height) {
      const record = { width, height, calls: [] as string[] };
      made.push(record);
      let offsetY = 0;
      const ctx = new Proxy({} as Record<string | symbol, unknown>, {
        get: (t, k) =>
          k in t
            ? t[k]
            : (...args: unknown[]) => {
                record.calls.push(String(k));
                if (k === "setTransform") offsetY = Number(args[5] ?? 0);
                if (k === "getImageData") {
                  const [sx, sy, w, h] = args as number[];
                  const data = new Uint8ClampedArray(w * h * 4);
                  const words = new Uint32Array(data.buffer);
                  for (let y = 0; y < h; y++)
                    for (let x = 0; x < w; x++) words[y * w + x] = ((sy + y - offsetY) & 255) | (((sx + x) & 255) << 8) | (7 << 16) | (255 << 24);
                  return { data };
                }
                if (k === "measureText") return { width: String(args[0] ?? "").length * 7, actualBoundingBoxAscent: 10, actualBoundingBoxDescent: 3 };
                if (k === "getTransform") return { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 };
                if (k === "createLinearGradient" || k === "createPattern") return { addColorStop() {}, setTransform() {} };
                return undefined;
              },
        set: (t, k, v) => ((t[k] = v), true),
      });
      return { width, height, getContext: () => ctx } as unknown as ExportCanvas;
    },
    loadFonts: async () => {},
    pause: async () => {},
  };
  return { env, made };
}

const note = (extra: Partial<BoardElement> = {}) =>
  ({ id: "n", type: "note", x: 100, y: 50, width: 300, height: 48, rotation: 0, zIndex: 1, title: "", content: "hi", ...extra }) as BoardElement;

// A real PNG of the given size (all transparent), made with zlib.
function png(width: number, height: number): Uint8Array {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b: Uint8Array) => {
    let c = 0xffffffff;
    for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Uint8Array) => {
    const out = new Uint8Array(12 + data.length);
    const v = new DataView(out.buffer);
    v.setUint32(0, data.length);
    out.set(new TextEncoder().encode(type), 4);
    out.set(data, 8);
    v.setUint32(8 + data.length, crc(out.subarray(4, 8 + data.length)));
    return out;
  };
  const ihdr = new Uint8Array(13);
  const v = new DataView(ihdr.buffer);
  v.setUint32(0, width);
  v.setUint32(4, height);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const raw = new Uint8Array(height * (1 + width * 4));
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw)), chunk("IEND", new Uint8Array())];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) (out.set(p, at), (at += p.length));
  return out;
}

describe("export picture", () => {
  it("one 300 × 48 note at scale 2 is 680 × 176", async () => {
    const { env, made } = fakeCanvasEnv();
    const progress: number[] = [];
    const canvas = await renderBoard([note()], { theme: "light", images: new Map(), scale: 2, onProgress: (p) => progress.push(p) }, env);
    expect([canvas?.width, canvas?.height]).toEqual([680, 176]);
    expect(made).toHaveLength(1);
    expect(progress).toEqual([0, 10, 60, 60]);
  });

  it("nothing to draw gives nothing; a transparent PNG has no background fill", async () => {
    const { env, made } = fakeCanvasEnv();
    expect(await renderBoard([], { theme: "light", images: new Map(), scale: 1 }, env)).toBeNull();
    await renderBoard([note()], { theme: "light", images: new Map(), scale: 1, transparent: true }, env);
    await renderBoard([note()], { theme: "light", images: new Map(), scale: 1 }, env);
    expect(made[0].calls[made[0].calls.indexOf("scale") + 1]).not.toBe("fillRect");
    expect(made[1].calls[made[1].calls.indexOf("scale") + 1]).toBe("fillRect");
  });

  it("refuses a picture over the canvas limit and names the largest scale that fits", async () => {
    const { env, made } = fakeCanvasEnv();
    const big = note({ width: 8_000, height: 8_000, x: 0, y: 0 });
    const error = await renderBoard([big], { theme: "light", images: new Map(), scale: 3 }, env).catch((e) => e);
    expect(error).toBeInstanceOf(ExportTooLargeError);
    expect(error.message).toBe("The picture would be too large at 3x. The largest scale that fits is 2x.");
    expect(Math.ceil(8040 * 2) ** 2).toBeLessThanOrEqual(MAX_EXPORT_PIXELS);
    expect(made).toHaveLength(0);
  });

  // An 8,040 × 2,040 picture is 147.6 M pixels at 3x; 8,040 × 8,040 is 258.6 M at 2x, 291.0 M at 2.1x.
  // A PDF is drawn in bands, so it has the same cap as the pictures.
  it.each([
    ["png", 3, 2_000, null],
    ["jpeg", 3, 2_000, null],
    ["pdf", 3, 2_000, null],
    ["pdf", 2.1, 8_000, "The picture would be too large at 2.1x. The largest scale that fits is 2x."],
    ["jpeg", 2.1, 8_000, "The picture would be too large at 2.1x. The largest scale that fits is 2x."],
  ] as const)(
    "a %s export at %sx is refused only over its pixel cap",
    async (format, scale, height, refusal) => {
      const { env, made } = fakeCanvasEnv();
      const board = note({ width: 8_000, height, x: 0, y: 0 });
      const result = await exportBoardFile(
        [board],
        { format, scale, transparent: false, includeGrid: false },
        { theme: "light", images: new Map() },
        env,
        async () => png(4, 4),
      ).then(
        () => null,
        (e) => e,
      );
      if (refusal === null) {
        expect(result).toBeNull();
        expect(made).toHaveLength(1);
      } else {
        expect(result).toBeInstanceOf(ExportTooLargeError);
        expect(result.message).toBe(refusal);
        expect(made).toHaveLength(0);
      }
    },
    60_000,
  );

  it.each([
    ["a/b:c", "png", "a_b_c.png"],
    [" ", "png", "board.png"],
    ["", "jpeg", "Untitled Board.jpg"],
    ['x<y>"z"|?*\\', "pdf", "x_y__z_____.pdf"],
    // A name stored with control characters does not carry them into the file name.
    ["Mood\nboard\u0007", "png", "Mood board.png"],
    ["لوحة\u0085", "jpeg", "لوحة.jpg"],
  ] as const)("names %j as %s", (name, format, want) => expect(exportFileName(name, format)).toBe(want));

  // Bands of 100 rows (the last of 20): every row of the picture lands once, in order, in the one image.
  it("a 960 × 720 picture is a PDF page of 720 × 540 points holding the picture drawn band by band", async () => {
    const { env, made } = fakeCanvasEnv();
    const progress: number[] = [];
    const board = [note({ x: 0, y: 0, width: 920, height: 680 }), note({ id: "low", x: 0, y: 660, width: 10, height: 10, zIndex: 2 })];
    const pixels = await renderPdfPixels(board, { theme: "light", images: new Map(), scale: 1, onProgress: (p) => progress.push(p) }, env, 960 * 100);
    expect(made.map((m) => [m.width, m.height])).toEqual([[960, 100]]);
    const bytes = await pixelsToPdf(pixels!, (p) => progress.push(p));
    expect(progress.slice(0, 2)).toEqual([0, 10]);
    expect(progress.slice(-6)).toEqual([60, 65, 70, 80, 95, 100]);
    expect([...progress].sort((a, b) => a - b)).toEqual(progress);
    const doc = await PDFDocument.load(bytes);
    expect(doc.getPageCount()).toBe(1);
    expect(doc.getPage(0).getSize()).toEqual({ width: 720, height: 540 });
    const images = doc.context
      .enumerateIndirectObjects()
      .map(([, o]) => o)
      .filter((o): o is PDFRawStream => o instanceof PDFRawStream && o.dict.get(PDFName.of("Subtype")) === PDFName.of("Image"));
    expect(images).toHaveLength(1);
    const dim = (k: string) => (images[0].dict.get(PDFName.of(k)) as PDFNumber).asNumber();
    expect([dim("Width"), dim("Height")]).toEqual([960, 720]);
    const rgb = inflateSync(images[0].getContents());
    expect(rgb.length).toBe(960 * 720 * 3);
    const wrong: number[] = [];
    for (let y = 0; y < 720; y++)
      for (const x of [0, 333, 959]) if (rgb[(y * 960 + x) * 3] !== (y & 255) || rgb[(y * 960 + x) * 3 + 1] !== (x & 255)) wrong.push(y);
    expect(wrong).toEqual([]);
    // The small note at the bottom is drawn only with the bands it touches (widened by the cull margin).
    const fills = made[0].calls.filter((c) => c === "fillRect").length;
    expect(fills).toBeGreaterThanOrEqual(8);
  });

  it("JPEG and PDF exports never ask for transparency", async () => {
    const { env, made } = fakeCanvasEnv();
    const encode = async () => png(4, 4);
    await exportBoardFile([note()], { format: "jpeg", scale: 1, transparent: true, includeGrid: false }, { theme: "light", images: new Map() }, env, encode);
    expect(made[0].calls[made[0].calls.indexOf("scale") + 1]).toBe("fillRect");
  });
});

describe("export flow", () => {
  let fake: FakeBridge;
  const shown: { type: string; title: string; message?: string }[] = [];
  const toasts: IntakeToasts = { show: (type, title, message) => void shown.push({ type, title, message }), progress: () => "p", dismiss: () => {} };
  const file = async () => ({ bytes: new Uint8Array([1, 2, 3]), type: "image/png" });
  beforeEach(() => {
    fake = installFakeBridge();
    shown.length = 0;
  });
  afterEach(() => AppEventBus.all.clear());

  it("writes to the chosen path, says so and tells onboarding", async () => {
    const done: unknown[] = [];
    AppEventBus.on("export.done", (e) => done.push(e));
    fake.handle("pick_export_path", () => "/home/u/Büro/a_b.png").handle("save_export_file", () => null);
    expect(await runExport("a/b", "png", file, toasts)).toBe("saved");
    expect(fake.callsTo("pick_export_path")[0].args).toEqual({ defaultName: "a_b.png", extension: "png" });
    const header = fake.callsTo("save_export_file")[0].headers["x-export-path"];
    expect(new TextDecoder().decode(Uint8Array.from(atob(header), (c) => c.charCodeAt(0)))).toBe("/home/u/Büro/a_b.png");
    expect(header).toBe(pathHeader("/home/u/Büro/a_b.png"));
    expect(shown).toEqual([{ type: "success", title: "Export Complete", message: "Saved as a_b.png" }]);
    expect(done).toEqual([{ kind: "export" }]);
  });

  it("a cancelled dialog does nothing; a failed write says why", async () => {
    fake.handle("pick_export_path", () => null);
    expect(await runExport("b", "pdf", file, toasts)).toBe("cancelled");
    expect(fake.callsTo("save_export_file")).toHaveLength(0);
    fake.handle("pick_export_path", () => "/x/b.pdf").fail("save_export_file", "Could not write the export file: No space left on device");
    expect(await runExport("b", "pdf", file, toasts)).toBe("failed");
    expect(shown).toEqual([{ type: "error", title: "Export Failed", message: "Could not write the export file: No space left on device" }]);
  });
});
