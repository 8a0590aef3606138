// Test-only writer of format 1.10 files, from the format's field tables.
import type { Colour, Point, Transform } from "../binary";
import { ByteWriter } from "./bytes";

export const IDENTITY: Transform = { m11: 1, m12: 0, m21: 0, m22: 1, dx: 0, dy: 0 };

export interface Text1 {
  kind: "text";
  id: number;
  text: string | null;
  transform?: Transform;
  z?: number;
  color?: Colour & { hsv?: { hue: number; saturation: number; value: number } };
  background?: Colour;
  children?: Item1[];
  typeName?: string;
}

export interface Image1 {
  kind: "image";
  id: number;
  source?: string | null;
  name?: string | null;
  transform?: Transform;
  z?: number;
  pixmap?: Transform;
  crop?: Point[];
  children?: Item1[];
  typeName?: string;
}

export type Item1 = Text1 | Image1;
export type Entry1 = { png: Uint8Array } | { duplicateOf: number };

export interface Board1 {
  version?: string;
  entries: Entry1[];
  items: Item1[];
  // Image item id → index of its entry in `entries`; defaults to the image items in order.
  table?: { id: number; entry: number }[];
}

export interface Written {
  bytes: Uint8Array;
  // Byte offsets of interesting fields, for mutations.
  marks: { firstItemEnd: number; firstTypeLength: number; imageTable: number };
}

function transform(w: ByteWriter, t: Transform = IDENTITY) {
  w.f64(t.m11).f64(t.m12).f64(0).f64(t.m21).f64(t.m22).f64(0).f64(t.dx).f64(t.dy).f64(1);
}

function colour(w: ByteWriter, c: Text1["color"] | undefined, fallback: Colour) {
  if (c?.hsv) {
    const { hue, saturation, value } = c.hsv;
    w.u8(2)
      .u16(Math.round(c.alpha * 65535))
      .u16(Math.round(hue * 100))
      .u16(Math.round(saturation * 65535))
      .u16(Math.round(value * 65535))
      .u16(0);
    return;
  }
  const k = c ?? fallback;
  w.u8(1)
    .u16(Math.round(k.alpha * 65535))
    .u16(Math.round(k.red * 65535))
    .u16(Math.round(k.green * 65535))
    .u16(Math.round(k.blue * 65535))
    .u16(0);
}

export function writePur1(board: Board1): Written {
  const w = new ByteWriter();
  const marks = { firstItemEnd: -1, firstTypeLength: -1, imageTable: -1 };
  w.text(board.version ?? "1.10");
  const h = w.pos;
  w.u16(board.items.length).u16(board.entries.length).zeros(8);
  w.zeros(h + 212 - w.pos);
  const entryOffsets: number[] = [];
  for (const e of board.entries) {
    entryOffsets.push(w.pos);
    if ("png" in e) w.raw(e.png);
    else w.u32(e.duplicateOf);
  }
  const item = (it: Item1) => {
    const endAt = w.pos;
    w.u64(0);
    if (marks.firstItemEnd < 0) {
      marks.firstItemEnd = endAt;
      marks.firstTypeLength = w.pos;
    }
    if (it.kind === "image") {
      w.text(it.typeName ?? "GraphicsImageItem");
      if (it.name === undefined || it.name === null) w.u32(0).text(it.source ?? null);
      else w.text(it.source ?? null).text(it.name);
      w.zeros(8);
      transform(w, it.transform);
      w.u32(it.id).f64(it.z ?? 0);
      transform(w, it.pixmap);
      w.u32(it.crop?.length ?? 0);
      for (const p of it.crop ?? []) w.zeros(4).f64(p.x).f64(p.y);
      w.zeros(21);
    } else {
      w.text(it.typeName ?? "GraphicsTextItem").text(it.text);
      transform(w, it.transform);
      w.u32(it.id).f64(it.z ?? 0);
      colour(w, it.color, { red: 0, green: 0, blue: 0, alpha: 1 });
      colour(w, it.background, { red: 1, green: 1, blue: 1, alpha: 0 });
    }
    w.u32(it.children?.length ?? 0);
    w.patchU64(endAt, w.pos);
    for (const c of it.children ?? []) item(c);
  };
  for (const it of board.items) item(it);
  marks.imageTable = w.pos;
  w.text("");
  const table = board.table ?? board.items.filter((i) => i.kind === "image").map((i, n) => ({ id: i.id, entry: n }));
  for (const row of table)
    w.u32(row.id)
      .u64(entryOffsets[row.entry] ?? 0xffffff)
      .zeros(8);
  return { bytes: w.bytes(), marks };
}
