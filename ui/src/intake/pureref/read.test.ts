import fc from "fast-check";
import { beforeAll, describe, expect, it } from "vitest";
import {
  BOARD_UNREADABLE,
  ENDS_EARLY,
  IMAGE_NESTED,
  IMAGE_NO_SIZE,
  MALFORMED_TEXT,
  NESTS_TOO_DEEPLY,
  NOT_A_BOARD,
  POINTS_OUTSIDE,
  PureRefParseError,
  UnsupportedPureRefVersionError,
  unknownItemText,
  unsupportedVersionText,
} from "./errors";
import { readPureRefBoard } from "./read";
import { richTextToPlain } from "./richText";
import { setSqlEngineLoader } from "./sqlEngine";
import { makeBmp, makePng, SVG_BYTES } from "./testing/bytes";
import { writePur1, type Board1, type Item1, type Text1 } from "./testing/writePur1";
import { testSqlEngine, transformBlob, writePur2, type Board2 } from "./testing/writePur2";

beforeAll(() => setSqlEngineLoader(testSqlEngine));

const RED = makePng(2, 2, [255, 0, 0, 255]);
const BLUE = makePng(3, 1, [0, 0, 255, 255]);
const text = (id: number, t: string, extra: Partial<Text1> = {}): Text1 => ({ kind: "text", id, text: t, ...extra });

// Two PNGs, a duplicate chain (4 → 3 → 1) and a text item.
const twoPngs: Board1 = {
  entries: [{ png: RED }, { png: BLUE }, { duplicateOf: 1 }, { duplicateOf: 3 }],
  items: [
    { kind: "image", id: 1, source: "/a/red.png", name: "red", transform: { m11: 1, m12: 0, m21: 0, m22: 1, dx: 10, dy: 20 }, z: 1 },
    { kind: "image", id: 2, z: 2 },
    { kind: "image", id: 3, z: 3 },
    { kind: "image", id: 4, z: 4 },
    text(5, "hello", { z: 5 }),
  ],
};

// A group holding an image holding a text; greyscale, a text-typed transform, both crop kinds,
// a BMP, an SVG, a drawing and a comment.
const shift = (dx: number, dy: number, s = 1) => ({ m11: s, m12: 0, m21: 0, m22: s, dx, dy });
const rich2: Board2 = {
  items: [
    { id: 1, z: 5, transform: shift(100, 0, 2) },
    { id: 2, parent: 1, z: 7, transform: shift(10, 5), transformAsText: true, opacity: 0.5, comment: "<p>look here</p>" },
    { id: 3, parent: 2, z: 9, transform: shift(1, 1), locked: 1 },
    { id: 4, z: 1 },
    { id: 5, z: 2 },
    { id: 6, z: 3 },
    { id: 7, z: 4, comment: "   " },
  ],
  groups: [1],
  images: [
    { id: 10, width: 2, height: 2, data: RED },
    { id: 11, width: 2, height: 2, data: makeBmp() },
    { id: 12, width: 2, height: 2, data: SVG_BYTES },
    { id: 13, width: 1, height: 1, data: null },
  ],
  itemImages: [
    { id: 2, image: 10, flags: 2, bounds: [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }, { x: 0, y: 1 }] },
    { id: 4, image: 11, bounds: [{ x: 0, y: 0 }, { x: 2, y: 0 }, { x: 1, y: 2 }] },
    { id: 5, image: 12 },
    { id: 6, image: 99 },
  ],
  notes: [{ id: 3, text: '<html><head><style>p{}</style></head><body><p style="color:#ff0000">a &amp;lt; b</p></body></html>', textColor: "#00ff00" }],
  drawings: [7],
};

describe("valid boards", () => {
  it("reads format 1.10: embedded PNGs, duplicate chains and texts", async () => {
    const board = await readPureRefBoard(writePur1(twoPngs).bytes);
    expect(board.version).toBe("1.10");
    expect(board.embeddedImages.map((i) => [i.width, i.height, i.bytes.length])).toEqual([[2, 2, RED.length], [3, 1, BLUE.length]]);
    expect(board.images.map((i) => i.embeddedImage)).toEqual([0, 1, 0, 0]);
    expect(board.images[0]).toMatchObject({ source: "/a/red.png", name: "red", x: 10, y: 20, z: 1 });
    expect(board.images[1]).toMatchObject({ source: null, name: null });
    expect(board.texts).toHaveLength(1);
    expect(board.texts[0]).toMatchObject({ id: 5, text: "hello", z: 5 });
  });

  it("gives no image to a duplicate cycle", async () => {
    const board = await readPureRefBoard(
      writePur1({ entries: [{ duplicateOf: 2 }, { duplicateOf: 1 }], items: [{ kind: "image", id: 1 }, { kind: "image", id: 2 }] }).bytes,
    );
    expect(board.images.map((i) => i.embeddedImage)).toEqual([null, null]);
  });

  it("reads a text under an image and an HSV colour", async () => {
    const board = await readPureRefBoard(
      writePur1({
        entries: [{ png: RED }],
        items: [
          { kind: "image", id: 1, children: [text(2, "caption", { color: { red: 0, green: 0, blue: 0, alpha: 1, hsv: { hue: 120, saturation: 1, value: 0.5 } } })] },
        ],
      }).bytes,
    );
    const child = board.images[0].children[0];
    expect(child.text).toBe("caption");
    expect(child.color.red).toBeCloseTo(0, 4);
    expect(child.color.green).toBeCloseTo(0.5, 4);
    expect(child.color.blue).toBeCloseTo(0, 4);
  });

  it("reads format 2: hierarchy, greyscale, crops, types, drawings and comments", async () => {
    const board = await readPureRefBoard(await writePur2(rich2));
    expect(board.version).toBe("2.1");
    expect(board.embeddedImages.map((i) => i.mimeType)).toEqual(["image/png", "image/bmp", null]);
    const [inGroup, triangle, svg, missing] = board.images;
    expect(inGroup).toMatchObject({ x: 120, y: 10, stack: [5, 7], grayscale: true, opacity: 0.5, locked: false, embeddedImage: 0 });
    expect(inGroup.matrix).toEqual({ m11: 2, m12: 0, m21: 0, m22: 2 });
    expect(inGroup.cropPath).toHaveLength(4);
    expect(triangle).toMatchObject({ embeddedImage: 1, grayscale: false, stack: [1] });
    expect(triangle.cropPath).toEqual([{ x: 0, y: 0 }, { x: 2, y: 0 }, { x: 1, y: 2 }]);
    expect(svg.embeddedImage).toBe(2);
    expect(missing.embeddedImage).toBeNull();
    // The text under the image is flat, its placement composed once through group and image.
    expect(board.texts).toHaveLength(1);
    expect(board.texts[0]).toMatchObject({ text: "a &lt; b", x: 122, y: 12, stack: [5, 7, 9], locked: true, opacity: 0.5, children: [] });
    expect(board.texts[0].color).toEqual({ red: 1, green: 0, blue: 0, alpha: 1 });
    expect(board.unsupported).toEqual({ drawings: 1, comments: 1 });
  });
});

describe("format 2 envelopes", () => {
  // The envelope's version says whether a thumbnail field follows the checksum; the board inside
  // reads the same either way.
  it.each([
    ["2.0 without a thumbnail field", "2.0", undefined],
    ["2.1 with an empty thumbnail", "2.1", undefined],
    ["2.1 with a thumbnail", "2.1", new Uint8Array(300).fill(9)],
    ["2.7 with a thumbnail", "2.7", new Uint8Array(5).fill(1)],
  ])("%s", async (_n, version, thumbnail) => {
    const board = await readPureRefBoard(await writePur2({ ...rich2, version, thumbnail }));
    expect(board.version).toBe(version);
    expect(board.images).toHaveLength(4);
    expect(board.texts.map((t) => t.text)).toEqual(["a &lt; b"]);
    expect(board.embeddedImages.map((i) => i.mimeType)).toEqual(["image/png", "image/bmp", null]);
  });

  it.each([
    ["2.0 with a thumbnail field", "2.0", new Uint8Array(0)],
    ["2.1 without one", "2.1", null],
  ])("refuses %s as damaged", async (_n, version, thumbnail) => {
    await expect(readPureRefBoard(await writePur2({ ...rich2, version, thumbnail }))).rejects.toThrow(PureRefParseError);
  });
});

describe("rich text to plain", () => {
  it.each([
    ["no tags", "a > b & c", "a > b & c"],
    ["empty paragraph keeps one blank line", '<body><p>one</p><p style="-qt-paragraph-type:empty;"><br /></p><p>two</p></body>', "one\n\ntwo"],
    ["escaped reference stays one level", "<p>&amp;lt;</p>", "&lt;"],
    ["surrogate reference stays as written", "<p>&#xD800; &#65; &bogus;</p>", "&#xD800; A &bogus;"],
    ["comments, script and head dropped", "<html><head><title>x</title></head><body><!-- c --><script>x</script>ok<br>fine</body>", "ok\nfine"],
    ["unterminated tag ends the text", "<p>keep</p>lost <b", "keep\nlost "],
    ["Qt paragraphs and breaks", '<html><body>\n<p style=" margin-top:0px;">one<br />two</p>\n<p>three</p></body></html>', "one\ntwo\nthree"],
    ["newlines inside a pre-wrap paragraph", '<html><body><p style="white-space: pre-wrap;">one\ntwo\n\nfour</p></body></html>', "one\ntwo\n\nfour"],
    ["CRLF inside a pre-wrap span", '<body><p><span style="white-space:pre-wrap">a\r\nb</span>\nc</p></body>', "a\nbc"],
    ["a pre-wrap body", '<body style="white-space: pre-wrap">x\ny<b>\nz</b></body>', "x\ny\nz"],
    ["a nested element keeps its pre-wrap parent's breaks", '<div style="white-space:pre-wrap"><b>1\n2</b></div>\n3', "1\n2\n3"],
    ["a closed pre-wrap run stops keeping", '<p><i style="white-space:pre-wrap">a\n</i>b\nc</p>', "a\nbc"],
    [
      "a Qt document: its sheet keeps breaks in paragraphs, not between them",
      '<!DOCTYPE HTML><html><head><meta name="qrichtext" content="1" /><style type="text/css">\np, li { white-space: pre-wrap; }\n</style></head><body style=" font-size:9pt;">\n<p style=" margin-top:0px;">one\ntwo</p>\n<p>three</p></body></html>',
      "one\ntwo\nthree",
    ],
    ["a sheet on the body", "<html><head><style>body{white-space:pre-wrap}</style></head><body>a\nb</body></html>", "a\nb"],
    ["a sheet without pre-wrap keeps nothing", "<html><head><style>p { color: red }</style></head><body><p>a\nb</p></body></html>", "ab"],
    ["unmatched closing tags change nothing", '<p style="white-space:pre-wrap"></b></i>a\nb</p>', "a\nb"],
  ])("%s", (_n, input, out) => expect(richTextToPlain(input)).toBe(out));
});

// Each case: how a valid file is damaged, and the exact sentence the reader answers.
async function deep(levels: number): Promise<Uint8Array> {
  let child: Item1 = text(100, "leaf");
  for (let i = 0; i < levels; i++) child = text(100 + i + 1, "x", { children: [child] });
  return writePur1({ entries: [], items: [child] }).bytes;
}

function setU32(bytes: Uint8Array, at: number, v: number) {
  new DataView(bytes.buffer, bytes.byteOffset).setUint32(at, v);
  return bytes;
}

const pur1Cut = async () => {
  const b = writePur1(twoPngs).bytes;
  return b.slice(0, b.length - 1);
};
const pur2Cut = async () => {
  const b = await writePur2(rich2);
  return b.slice(0, b.length - 1);
};
// Parents listed after their children, so one read resolves the whole chain at once.
const chain = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1, parent: i === n - 1 ? -1 : i + 2 }));
// Parents listed first: each item's chain is short, but the stack grows one deeper each time.
const ladder = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1, parent: i === 0 ? -1 : i }));

const damaged: [string, () => Promise<Uint8Array>, string, typeof PureRefParseError?][] = [
  ["one byte cut (1.10)", pur1Cut, ENDS_EARLY],
  ["odd text length", async () => { const w = writePur1(twoPngs); return setU32(w.bytes, w.marks.firstTypeLength, 33); }, MALFORMED_TEXT],
  ["end offset past the file", async () => { const w = writePur1(twoPngs); setU32(w.bytes, w.marks.firstItemEnd, 0); return setU32(w.bytes, w.marks.firstItemEnd + 4, w.bytes.length + 1); }, POINTS_OUTSIDE],
  ["end offset before the fields end", async () => { const w = writePur1(twoPngs); return setU32(w.bytes, w.marks.firstItemEnd + 4, w.marks.firstItemEnd + 9); }, "This PureRef file is damaged: an item overruns its record."],
  ["depth 33", () => deep(33), NESTS_TOO_DEEPLY],
  ["unknown item type", async () => writePur1({ entries: [], items: [text(1, "x", { typeName: "GraphicsFooItem" })] }).bytes, unknownItemText("GraphicsFooItem")],
  ["item type that is no name", async () => writePur1({ entries: [], items: [text(1, "x", { typeName: "Graphics-1" })] }).bytes, "This PureRef file is damaged: an item has no readable type."],
  ["image nested in an item", async () => writePur1({ entries: [], items: [text(1, "x", { children: [{ kind: "image", id: 2 }] })] }).bytes, IMAGE_NESTED],
  ["IHDR 0 × 0", async () => writePur1({ entries: [{ png: makePng(0, 0) }], items: [] }).bytes, IMAGE_NO_SIZE],
  ["a PNG whose chunk runs past the end", async () => { const png = makePng(); setU32(png, 33, 0x7fffffff); return writePur1({ entries: [{ png }], items: [] }).bytes; }, ENDS_EARLY],
  ["a renamed PNG", async () => RED, NOT_A_BOARD],
  ["under 4 bytes", async () => new Uint8Array([0, 0, 0]), NOT_A_BOARD],
  ["a version length past the end", async () => new Uint8Array([0, 0, 0, 8, 0, 49]), NOT_A_BOARD],
  ["a version that is not digits", async () => writePur1({ ...twoPngs, version: "v1" }).bytes, NOT_A_BOARD],
  [
    "1.11 quoted, with the formats that can be read",
    async () => writePur1({ ...twoPngs, version: "1.11" }).bytes,
    'This board was saved by a PureRef version Tobrel cannot read yet (file format "1.11"). Tobrel can read the PureRef file formats 1.10 and 2.x (2.0, 2.1 and later).',
    UnsupportedPureRefVersionError,
  ],
  ["one byte cut (2.x)", pur2Cut, BOARD_UNREADABLE],
  ["L + H ≠ length", async () => { const b = await writePur2(rich2); const out = new Uint8Array(b.length + 1); out.set(b); return out; }, BOARD_UNREADABLE],
  ["application id 1", () => writePur2({ ...rich2, applicationId: 1 }), NOT_A_BOARD],
  ["no items_drawings", () => writePur2({ ...rich2, drawings: [], afterSql: ["DROP TABLE items_drawings"] }), unsupportedVersionText("2.1"), UnsupportedPureRefVersionError],
  ["a missing column", () => writePur2({ ...rich2, afterSql: ["ALTER TABLE items_notes DROP COLUMN background_color"] }), unsupportedVersionText("2.1"), UnsupportedPureRefVersionError],
  ["items as a view", () => writePur2({ ...rich2, afterSql: ["ALTER TABLE items RENAME TO items_real", "CREATE VIEW items AS SELECT * FROM items_real"] }), BOARD_UNREADABLE],
  [
    "a never-ending recursive view",
    () => writePur2({ ...rich2, afterSql: ["ALTER TABLE items_notes RENAME TO notes_real", "CREATE VIEW items_notes AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n AS id, '' AS text, NULL AS text_color, NULL AS background_color FROM r"] }),
    BOARD_UNREADABLE,
  ],
  ["a parent cycle", () => writePur2({ items: [{ id: 1, parent: 2 }, { id: 2, parent: 1 }] }), BOARD_UNREADABLE],
  ["a missing parent", () => writePur2({ items: [{ id: 1, parent: 7 }] }), BOARD_UNREADABLE],
  ["a chain of 33", () => writePur2({ items: chain(33) }), BOARD_UNREADABLE],
  ["a stack of 34 resolved in order", () => writePur2({ items: ladder(34) }), BOARD_UNREADABLE],
  ["null flag 1", () => writePur2({ items: [{ id: 1 }], rawTransform: { 1: transformBlob({ m11: 1, m12: 0, m21: 0, m22: 1, dx: 0, dy: 0 }, 80, 1) } }), BOARD_UNREADABLE],
  ["type code 81", () => writePur2({ items: [{ id: 1 }], rawTransform: { 1: transformBlob({ m11: 1, m12: 0, m21: 0, m22: 1, dx: 0, dy: 0 }, 81) } }), BOARD_UNREADABLE],
  ["a short transform", () => writePur2({ items: [{ id: 1 }], rawTransform: { 1: transformBlob({ m11: 1, m12: 0, m21: 0, m22: 1, dx: 0, dy: 0 }).slice(0, 20) } }), BOARD_UNREADABLE],
  [
    "a path named by a megabyte of bytes",
    async () => {
      const huge = new Uint8Array(1_000_000).fill(65);
      const blob = new Uint8Array([0, 0, 4, 0, 0, 0, 0x0f, 0x42, 0x40, ...new Uint8Array(0)]);
      const full = new Uint8Array(blob.length + huge.length + 12);
      full.set(blob);
      full.set(huge, blob.length);
      return writePur2({ items: [{ id: 1 }], images: [{ id: 1, width: 2, height: 2, data: RED }], itemImages: [{ id: 1, image: 1 }], rawBounds: { 1: full } });
    },
    BOARD_UNREADABLE,
  ],
  ["a non-finite z", () => writePur2({ items: [{ id: 1, z: 1 }], afterSql: ["UPDATE items SET z = 'far'"] }), BOARD_UNREADABLE],
  ["an image of no width", () => writePur2({ items: [{ id: 1 }], images: [{ id: 1, width: 0, height: 2, data: RED }] }), BOARD_UNREADABLE],
  ["not a database", async () => { const b = await writePur2(rich2); b.fill(7, b.length - 30); return b; }, BOARD_UNREADABLE],
];

describe("damaged and foreign files", () => {
  it.each(damaged)("%s", async (_name, make, message, kind = PureRefParseError) => {
    const err = await readPureRefBoard(await make()).then(
      () => null,
      (e: unknown) => e,
    );
    expect(err).toBeInstanceOf(kind);
    expect((err as Error).message).toBe(message);
  });

  it("keeps depth 32 and a chain of 32", async () => {
    expect((await readPureRefBoard(await deep(32))).texts).toHaveLength(1);
    await expect(readPureRefBoard(await writePur2({ items: chain(32) }))).resolves.toBeTruthy();
    await expect(readPureRefBoard(await writePur2({ items: ladder(33) }))).resolves.toBeTruthy();
  });
});

describe("hostile inputs end quickly in a result or a parse error", () => {
  const seeds: Uint8Array[] = [];
  beforeAll(async () => {
    seeds.push(writePur1(twoPngs).bytes, await deep(5), await writePur2(rich2));
  });

  it("2,000 mutated files", async () => {
    let slowest = 0;
    let slowestBytes: Uint8Array | null = null;
    await fc.assert(
      fc.asyncProperty(
        fc.nat({ max: 2 }),
        fc.array(fc.tuple(fc.nat(), fc.nat({ max: 255 }), fc.constantFrom("set", "max", "cut", "count")), { minLength: 1, maxLength: 6 }),
        async (which, edits) => {
          let bytes = seeds[which].slice();
          for (const [at, value, how] of edits) {
            const i = at % bytes.length;
            if (how === "cut") bytes = bytes.slice(0, i);
            else if (how === "max" && i + 4 <= bytes.length) setU32(bytes, i, 0xfffffff0 + (value & 15));
            else if (how === "count" && i + 4 <= bytes.length) setU32(bytes, i, 0x00010000 * (value + 1));
            else bytes[i] = value;
            if (bytes.length === 0) break;
          }
          const started = performance.now();
          try {
            await readPureRefBoard(bytes);
          } catch (e) {
            if (!(e instanceof PureRefParseError)) throw e;
          }
          const took = performance.now() - started;
          if (took > slowest) [slowest, slowestBytes] = [took, bytes];
        },
      ),
      { numRuns: 2000, seed: 27 },
    );
    // The slowest file is read again: a pause of a loaded machine passes, a slow path in the reader stays.
    let again = Infinity;
    for (let i = 0; i < 3 && slowestBytes; i++) {
      const started = performance.now();
      await readPureRefBoard(slowestBytes).catch((e) => {
        if (!(e instanceof PureRefParseError)) throw e;
      });
      again = Math.min(again, performance.now() - started);
    }
    expect(again).toBeLessThan(200);
  }, 120_000);
});

describe("the SQLite engine", () => {
  it("is loaded only for a format-2 file, once, and again after a failed load", async () => {
    let loads = 0;
    let failNext = true;
    setSqlEngineLoader(async () => {
      loads++;
      if (failNext) {
        failNext = false;
        throw new Error("offline");
      }
      return testSqlEngine();
    });
    try {
      await readPureRefBoard(writePur1(twoPngs).bytes);
      expect(loads).toBe(0);
      const file = await writePur2(rich2);
      await expect(readPureRefBoard(file)).rejects.toThrow(
        "Tobrel could not load the part it needs to read PureRef 2 boards, so nothing was imported. Check your connection and try again.",
      );
      await readPureRefBoard(file);
      await readPureRefBoard(file);
      expect(loads).toBe(2);
    } finally {
      setSqlEngineLoader(testSqlEngine);
    }
  });
});
