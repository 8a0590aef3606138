// A big-endian cursor over untrusted bytes. Every read is checked against the end first, and no
// caller sizes anything from a count it read: counts only bound loops that consume bytes.
import { ENDS_EARLY, MALFORMED_TEXT, POINTS_OUTSIDE, PureRefParseError } from "./errors";

export const NULL_LENGTH = 0xffffffff;

export interface Transform {
  m11: number;
  m12: number;
  m21: number;
  m22: number;
  dx: number;
  dy: number;
}

export interface Colour {
  red: number;
  green: number;
  blue: number;
  alpha: number;
}

export interface Point {
  x: number;
  y: number;
}

export class BinaryReader {
  readonly view: DataView;
  pos = 0;

  constructor(readonly bytes: Uint8Array) {
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }

  get length(): number {
    return this.bytes.byteLength;
  }

  get remaining(): number {
    return this.length - this.pos;
  }

  need(n: number): void {
    if (!(n >= 0) || n > this.remaining) throw new PureRefParseError(ENDS_EARLY);
  }

  skip(n: number): void {
    this.need(n);
    this.pos += n;
  }

  seek(offset: number): void {
    if (!Number.isSafeInteger(offset) || offset < 0 || offset > this.length) throw new PureRefParseError(POINTS_OUTSIDE);
    this.pos = offset;
  }

  u8(): number {
    this.need(1);
    return this.view.getUint8(this.pos++);
  }

  u16(): number {
    this.need(2);
    const v = this.view.getUint16(this.pos);
    this.pos += 2;
    return v;
  }

  u32(): number {
    this.need(4);
    const v = this.view.getUint32(this.pos);
    this.pos += 4;
    return v;
  }

  peekU32(): number {
    this.need(4);
    return this.view.getUint32(this.pos);
  }

  i32(): number {
    this.need(4);
    const v = this.view.getInt32(this.pos);
    this.pos += 4;
    return v;
  }

  // Values above 2^53 cannot be an offset or a length inside any file this reads: they come back
  // as Infinity, which every seek and length check refuses.
  u64(): number {
    this.need(8);
    const hi = this.view.getUint32(this.pos);
    const lo = this.view.getUint32(this.pos + 4);
    this.pos += 8;
    const v = hi * 0x1_0000_0000 + lo;
    return Number.isSafeInteger(v) ? v : Infinity;
  }

  f64(): number {
    this.need(8);
    const v = this.view.getFloat64(this.pos);
    this.pos += 8;
    return v;
  }

  slice(n: number): Uint8Array {
    this.need(n);
    const out = this.bytes.subarray(this.pos, this.pos + n);
    this.pos += n;
    return out;
  }

  text(): string | null {
    const len = this.u32();
    if (len === NULL_LENGTH) return null;
    if (len % 2 !== 0) throw new PureRefParseError(MALFORMED_TEXT);
    this.need(len);
    return decodeUtf16be(this.slice(len));
  }

  byteArray(): Uint8Array | null {
    const len = this.u32();
    if (len === NULL_LENGTH) return null;
    return this.slice(len);
  }

  transform(): Transform {
    this.need(72);
    const m11 = this.f64(),
      m12 = this.f64();
    this.f64();
    const m21 = this.f64(),
      m22 = this.f64();
    this.f64();
    const dx = this.f64(),
      dy = this.f64();
    this.f64();
    return { m11, m12, m21, m22, dx, dy };
  }

  colour(): Colour {
    const spec = this.u8();
    const alpha = this.u16() / 65535;
    const a = this.u16(),
      b = this.u16(),
      c = this.u16();
    this.u16();
    if (spec === 2) return { ...hsvToRgb(a === 65535 ? 0 : a / 100, b / 65535, c / 65535), alpha };
    return { red: a / 65535, green: b / 65535, blue: c / 65535, alpha };
  }

  path(): Point[] {
    const count = this.u32();
    if (count > this.remaining / 20) throw new PureRefParseError(ENDS_EARLY);
    const points: Point[] = [];
    for (let i = 0; i < count; i++) {
      this.i32();
      points.push({ x: this.f64(), y: this.f64() });
    }
    this.skip(8);
    return points;
  }
}

export function decodeUtf16be(bytes: Uint8Array): string {
  const parts: string[] = [];
  const chunk: number[] = [];
  for (let i = 0; i + 1 < bytes.length; i += 2) {
    chunk.push((bytes[i] << 8) | bytes[i + 1]);
    if (chunk.length === 8192) {
      parts.push(String.fromCharCode(...chunk));
      chunk.length = 0;
    }
  }
  parts.push(String.fromCharCode(...chunk));
  return parts.join("");
}

export function hsvToRgb(hue: number, saturation: number, value: number): { red: number; green: number; blue: number } {
  const chroma = value * saturation;
  const sector = (((hue / 60) % 6) + 6) % 6;
  const x = chroma * (1 - Math.abs((sector % 2) - 1));
  const m = value - chroma;
  const table: [number, number, number][] = [
    [chroma, x, 0],
    [x, chroma, 0],
    [0, chroma, x],
    [0, x, chroma],
    [x, 0, chroma],
    [chroma, 0, x],
  ];
  const [r, g, b] = table[Math.min(5, Math.floor(sector))];
  return { red: r + m, green: g + m, blue: b + m };
}
