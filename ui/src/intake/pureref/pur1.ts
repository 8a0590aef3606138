// Format 1.10: one binary stream of header, embedded PNG files, item records and an image table.
import { BinaryReader, type Point } from "./binary";
import { IMAGE_NESTED, IMAGE_NO_SIZE, NESTS_TOO_DEEPLY, NO_READABLE_TYPE, OVERRUNS_RECORD, PureRefParseError, unknownItemText } from "./errors";
import { placementOf, type EmbeddedImage, type PureRefBoardData, type PureRefImage, type PureRefText } from "./types";

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const MAX_DEPTH = 32;
const IMAGE_SECTION_OFFSET = 212;

type Entry = { kind: "png"; index: number } | { kind: "duplicate"; id: number };
type Item = { kind: "image"; item: PureRefImage } | { kind: "text"; item: PureRefText };

export function startsWithPng(bytes: Uint8Array, at: number): boolean {
  if (at + 8 > bytes.length) return false;
  for (let i = 0; i < 8; i++) if (bytes[at + i] !== PNG_SIGNATURE[i]) return false;
  return true;
}

const chunkType = (r: BinaryReader) => String.fromCharCode(...r.slice(4));

function readPng(r: BinaryReader): EmbeddedImage {
  const start = r.pos;
  r.skip(8);
  let width = 0;
  let height = 0;
  for (;;) {
    const len = r.u32();
    const type = chunkType(r);
    if (type === "IHDR" && len >= 8) {
      r.need(8);
      width = r.view.getUint32(r.pos);
      height = r.view.getUint32(r.pos + 4);
    }
    r.skip(len);
    r.skip(4);
    if (type === "IEND") break;
  }
  if (width === 0 || height === 0) throw new PureRefParseError(IMAGE_NO_SIZE);
  return { bytes: r.bytes.subarray(start, r.pos), width, height };
}

function readItem(r: BinaryReader, depth: number): Item {
  if (depth > MAX_DEPTH) throw new PureRefParseError(NESTS_TOO_DEEPLY);
  const end = r.u64();
  const type = r.text();
  let result: Item;
  if (type === "GraphicsImageItem") {
    let source: string | null;
    let name: string | null = null;
    if (r.peekU32() === 0) {
      r.skip(4);
      source = r.text();
    } else {
      source = r.text();
      name = r.text();
    }
    r.skip(8);
    const placement = placementOf(r.transform());
    const id = r.u32();
    const z = r.f64();
    const pixmap = r.transform();
    const count = r.u32();
    if (count > r.remaining / 20) r.need(Infinity);
    const cropPath: Point[] = [];
    for (let i = 0; i < count; i++) {
      r.skip(4);
      cropPath.push({ x: r.f64(), y: r.f64() });
    }
    r.skip(21);
    result = {
      kind: "image",
      item: {
        id,
        source,
        name,
        ...placement,
        z,
        pixmapMatrix: { m11: pixmap.m11, m12: pixmap.m12, m21: pixmap.m21, m22: pixmap.m22 },
        pixmapOffset: { x: pixmap.dx, y: pixmap.dy },
        cropPath,
        embeddedImage: null,
        children: [],
      },
    };
  } else if (type === "GraphicsTextItem") {
    const text = r.text() ?? "";
    const placement = placementOf(r.transform());
    const id = r.u32();
    const z = r.f64();
    const color = r.colour();
    const background = r.colour();
    result = { kind: "text", item: { id, text, ...placement, z, color, background, children: [] } };
  } else if (type !== null && /^[A-Za-z]{1,64}$/.test(type)) {
    throw new PureRefParseError(unknownItemText(type));
  } else {
    throw new PureRefParseError(NO_READABLE_TYPE);
  }
  const children = r.u32();
  if (r.pos > end) throw new PureRefParseError(OVERRUNS_RECORD);
  r.seek(end);
  for (let i = 0; i < children; i++) {
    const child = readItem(r, depth + 1);
    if (child.kind !== "text") throw new PureRefParseError(IMAGE_NESTED);
    result.item.children.push(child.item);
  }
  return result;
}

export function parsePureRef1(bytes: Uint8Array, version: string, headerOffset: number): PureRefBoardData {
  const r = new BinaryReader(bytes);
  r.seek(headerOffset);
  const itemCount = r.u16();
  const imageCount = r.u16();
  r.skip(8);
  r.seek(headerOffset + IMAGE_SECTION_OFFSET);

  const embeddedImages: EmbeddedImage[] = [];
  const entries = new Map<number, Entry>();
  for (let i = 0; i < imageCount; i++) {
    const start = r.pos;
    if (startsWithPng(bytes, start)) {
      embeddedImages.push(readPng(r));
      entries.set(start, { kind: "png", index: embeddedImages.length - 1 });
    } else {
      entries.set(start, { kind: "duplicate", id: r.u32() });
    }
  }

  const images: PureRefImage[] = [];
  const texts: PureRefText[] = [];
  for (let i = 0; i < itemCount; i++) {
    const item = readItem(r, 0);
    if (item.kind === "image") images.push(item.item);
    else texts.push(item.item);
  }

  r.text();
  const bound = new Map<number, Entry>();
  for (let i = 0; i < images.length; i++) {
    const id = r.u32();
    const offset = r.u64();
    r.skip(8);
    // An offset that names no entry binds nothing: that item keeps no image.
    const entry = entries.get(offset);
    if (entry) bound.set(id, entry);
  }
  for (const image of images) image.embeddedImage = resolve(bound, image.id);
  return { version, images, texts, embeddedImages };
}

function resolve(bound: Map<number, Entry>, id: number): number | null {
  const seen = new Set<number>();
  let current = id;
  for (;;) {
    if (seen.has(current)) return null;
    seen.add(current);
    const entry = bound.get(current);
    if (!entry) return null;
    if (entry.kind === "png") return entry.index;
    current = entry.id;
  }
}
