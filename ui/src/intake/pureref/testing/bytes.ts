// Test-only: small image files and a big-endian writer, made in memory.
import { deflateSync } from "node:zlib";

export class ByteWriter {
  private buf = new Uint8Array(1024);
  private view = new DataView(this.buf.buffer);
  pos = 0;

  private room(n: number) {
    if (this.pos + n <= this.buf.length) return;
    let size = this.buf.length * 2;
    while (size < this.pos + n) size *= 2;
    const next = new Uint8Array(size);
    next.set(this.buf.subarray(0, this.pos));
    this.buf = next;
    this.view = new DataView(next.buffer);
  }
  u8(v: number) {
    this.room(1);
    this.view.setUint8(this.pos, v);
    this.pos += 1;
    return this;
  }
  u16(v: number) {
    this.room(2);
    this.view.setUint16(this.pos, v);
    this.pos += 2;
    return this;
  }
  u32(v: number) {
    this.room(4);
    this.view.setUint32(this.pos, v >>> 0);
    this.pos += 4;
    return this;
  }
  i32(v: number) {
    this.room(4);
    this.view.setInt32(this.pos, v);
    this.pos += 4;
    return this;
  }
  u64(v: number) {
    this.u32(Math.floor(v / 0x1_0000_0000));
    return this.u32(v % 0x1_0000_0000);
  }
  f64(v: number) {
    this.room(8);
    this.view.setFloat64(this.pos, v);
    this.pos += 8;
    return this;
  }
  zeros(n: number) {
    this.room(n);
    this.pos += n;
    return this;
  }
  raw(bytes: Uint8Array) {
    this.room(bytes.length);
    this.buf.set(bytes, this.pos);
    this.pos += bytes.length;
    return this;
  }
  // UTF-16 big-endian with its byte length first; null writes the all-ones length.
  text(s: string | null) {
    if (s === null) return this.u32(0xffffffff);
    this.u32(s.length * 2);
    for (let i = 0; i < s.length; i++) this.u16(s.charCodeAt(i));
    return this;
  }
  byteArray(b: Uint8Array | null) {
    if (b === null) return this.u32(0xffffffff);
    return this.u32(b.length).raw(b);
  }
  patchU32(at: number, v: number) {
    this.view.setUint32(at, v >>> 0);
  }
  patchU64(at: number, v: number) {
    this.view.setUint32(at, Math.floor(v / 0x1_0000_0000));
    this.view.setUint32(at + 4, v % 0x1_0000_0000);
  }
  bytes(): Uint8Array {
    return this.buf.slice(0, this.pos);
  }
}

const CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
})();

function crc32(parts: Uint8Array[]): number {
  let c = 0xffffffff;
  for (const p of parts) for (const b of p) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A real, decodable RGBA PNG of the given size filled with one colour; `seed` varies the bytes.
export function makePng(width = 2, height = 2, rgba: [number, number, number, number] = [200, 40, 40, 255]): Uint8Array {
  const w = new ByteWriter();
  w.raw(new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]));
  const chunk = (type: string, data: Uint8Array) => {
    const t = new TextEncoder().encode(type);
    w.u32(data.length)
      .raw(t)
      .raw(data)
      .u32(crc32([t, data]));
  };
  const ihdr = new ByteWriter().u32(width).u32(height).u8(8).u8(6).u8(0).u8(0).u8(0).bytes();
  chunk("IHDR", ihdr);
  const row = 1 + width * 4;
  const raw = new Uint8Array(row * height);
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) raw.set(rgba, y * row + 1 + x * 4);
  chunk("IDAT", new Uint8Array(deflateSync(raw)));
  chunk("IEND", new Uint8Array(0));
  return w.bytes();
}

// A small PNG whose header declares a huge image (its few pixel bytes cover none of it).
export function makeHugeDeclaredPng(width: number, height: number): Uint8Array {
  const png = makePng(2, 2);
  const view = new DataView(png.buffer, png.byteOffset);
  view.setUint32(16, width);
  view.setUint32(20, height);
  // The header chunk's checksum, over its type and data, written again.
  view.setUint32(29, crc32([png.subarray(12, 29)]));
  return png;
}

// An RGBA PNG of pseudo-random pixels, which deflate cannot shrink: about 4 bytes a pixel.
export function makeNoisePng(width: number, height: number, seed: number): Uint8Array {
  const w = new ByteWriter();
  w.raw(new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]));
  const chunk = (type: string, data: Uint8Array) => {
    const t = new TextEncoder().encode(type);
    w.u32(data.length)
      .raw(t)
      .raw(data)
      .u32(crc32([t, data]));
  };
  chunk("IHDR", new ByteWriter().u32(width).u32(height).u8(8).u8(6).u8(0).u8(0).u8(0).bytes());
  const row = 1 + width * 4;
  const raw = new Uint8Array(row * height);
  let x = (seed * 2654435761) >>> 0 || 1;
  for (let i = 0; i < raw.length; i++) {
    if (i % row === 0) continue;
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    raw[i] = i % 4 === 0 ? 255 : x & 255;
  }
  chunk("IDAT", new Uint8Array(deflateSync(raw, { level: 1 })));
  chunk("IEND", new Uint8Array(0));
  return w.bytes();
}

// A 24-bit bottom-up BMP of one colour.
export function makeBmp(width = 2, height = 2, rgb: [number, number, number] = [20, 120, 220]): Uint8Array {
  const stride = Math.ceil((width * 3) / 4) * 4;
  const size = 54 + stride * height;
  const w = new ByteWriter();
  const le32 = (v: number) =>
    w
      .u8(v & 255)
      .u8((v >>> 8) & 255)
      .u8((v >>> 16) & 255)
      .u8((v >>> 24) & 255);
  const le16 = (v: number) => w.u8(v & 255).u8((v >>> 8) & 255);
  w.u8(66).u8(77);
  le32(size);
  le32(0);
  le32(54);
  le32(40);
  le32(width);
  le32(height);
  le16(1);
  le16(24);
  le32(0);
  le32(stride * height);
  le32(2835);
  le32(2835);
  le32(0);
  le32(0);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) w.u8(rgb[2]).u8(rgb[1]).u8(rgb[0]);
    w.zeros(stride - width * 3);
  }
  return w.bytes();
}

export const SVG_BYTES = new TextEncoder().encode('<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"></svg>');
