// Format 2.<n>: a short header, then an SQLite database whose first H bytes were moved to the end of
// the file. The database is outside input: only plain tables are read, with the schema distrusted
// and writes refused, and the caller runs this in a worker it can end.
import type { Database, SqlValue } from "sql.js";
import { BinaryReader, type Colour, type Point, type Transform } from "./binary";
import { BOARD_UNREADABLE, ENGINE_UNAVAILABLE, NOT_A_BOARD, PureRefParseError, UnsupportedPureRefVersionError } from "./errors";
import { firstBodyColour, richTextToPlain } from "./richText";
import { loadSqlEngine } from "./sqlEngine";
import { placementOf, type EmbeddedImage, type Placement, type PureRefBoardData, type PureRefImage, type PureRefText } from "./types";

const APPLICATION_ID = 940753918;
const MAX_CHAIN = 32;
const MAX_STACK = 33;
const TRANSFORM_CODE = 80;
const PATH_CODE = 1024;
const PATH_NAME = "QPainterPath\0";

const REQUIRED: Record<string, string[]> = {
  items: ["id", "parent", "z", "transform", "opacity", "locked", "comment"],
  items_images: ["id", "image", "image_bounds", "image_transform", "flags"],
  images: ["id", "width", "height", "data"],
  items_notes: ["id", "text", "text_color", "background_color"],
  items_groups: ["id"],
  items_drawings: ["id"],
};

const damaged = () => new PureRefParseError(BOARD_UNREADABLE);

// The "2.0" envelope ends with the checksum; later ones carry a thumbnail after it.
export const hasThumbnailField = (version: string) => version !== "2.0";

// Rebuilds the database from the file: [0, H) is the file's tail, [H, L) is in place.
export function extractDatabase(bytes: Uint8Array, headerOffset: number, version: string): Uint8Array {
  const r = new BinaryReader(bytes);
  r.seek(headerOffset);
  r.skip(4);
  const length = r.u64();
  r.text();
  r.text();
  if (hasThumbnailField(version)) r.byteArray();
  const h = r.pos;
  if (!Number.isSafeInteger(length) || length <= h || length + h !== bytes.length) throw damaged();
  const db = new Uint8Array(length);
  db.set(bytes.subarray(bytes.length - h), 0);
  db.set(bytes.subarray(h, length), h);
  return db;
}

type Row = Record<string, SqlValue>;

function rows(db: Database, sql: string): Row[] {
  const stmt = db.prepare(sql);
  try {
    const out: Row[] = [];
    while (stmt.step()) out.push(stmt.getAsObject());
    return out;
  } finally {
    stmt.free();
  }
}

function num(v: SqlValue, fallback?: number): number {
  if (v === null && fallback !== undefined) return fallback;
  if (typeof v !== "number" || !Number.isFinite(v)) throw damaged();
  return v;
}

// A serialised value: a blob, or text whose characters are the bytes.
function blobBytes(type: SqlValue, value: SqlValue): Uint8Array {
  if (!(value instanceof Uint8Array)) throw damaged();
  if (type === "blob") return value;
  if (type !== "text") throw damaged();
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(value);
  } catch {
    throw damaged();
  }
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 256) throw damaged();
    out[i] = c;
  }
  return out;
}

function serialised<T>(type: SqlValue, value: SqlValue, code: number, read: (r: BinaryReader) => T): T {
  const r = new BinaryReader(blobBytes(type, value));
  try {
    if (r.u32() !== code || r.u8() !== 0) throw damaged();
    return read(r);
  } catch (e) {
    if (e instanceof PureRefParseError) throw damaged();
    throw e;
  }
}

const readTransform = (type: SqlValue, value: SqlValue): Transform => serialised(type, value, TRANSFORM_CODE, (r) => r.transform());

function readPath(type: SqlValue, value: SqlValue): Point[] {
  return serialised(type, value, PATH_CODE, (r) => {
    const name = r.byteArray();
    if (!name || name.length !== PATH_NAME.length || [...name].some((b, i) => b !== PATH_NAME.charCodeAt(i))) throw damaged();
    return r.path();
  });
}

function parseColourText(v: SqlValue): Colour | null {
  if (typeof v !== "string") return null;
  const m = /^#([0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.exec(v.trim());
  if (!m) return null;
  const hex = m[1];
  const alpha = hex.length === 8 ? parseInt(hex.slice(0, 2), 16) / 255 : 1;
  const rgb = hex.slice(-6);
  return {
    red: parseInt(rgb.slice(0, 2), 16) / 255,
    green: parseInt(rgb.slice(2, 4), 16) / 255,
    blue: parseInt(rgb.slice(4, 6), 16) / 255,
    alpha,
  };
}

export function sniffImageType(bytes: Uint8Array): string | null {
  const starts = (...sig: number[]) => sig.every((b, i) => bytes[i] === b);
  const ascii = (at: number, s: string) => [...s].every((c, i) => bytes[at + i] === c.charCodeAt(0));
  if (starts(137, 80, 78, 71, 13, 10, 26, 10)) return "image/png";
  if (starts(0xff, 0xd8, 0xff)) return "image/jpeg";
  if (ascii(0, "GIF89a") || ascii(0, "GIF87a")) return "image/gif";
  if (ascii(0, "RIFF") && ascii(8, "WEBP")) return "image/webp";
  if (ascii(0, "BM")) return "image/bmp";
  // SVG and everything else have no type this application stores.
  return null;
}

interface Node {
  parent: number;
  z: number;
  transform: Transform;
  opacity: number;
  locked: boolean;
}

interface Resolved extends Placement {
  stack: number[];
  opacity: number;
  locked: boolean;
}

function compose(parent: Placement, own: Transform): Placement {
  const p = parent.matrix;
  return {
    matrix: {
      m11: own.m11 * p.m11 + own.m12 * p.m21,
      m12: own.m11 * p.m12 + own.m12 * p.m22,
      m21: own.m21 * p.m11 + own.m22 * p.m21,
      m22: own.m21 * p.m12 + own.m22 * p.m22,
    },
    x: own.dx * p.m11 + own.dy * p.m21 + parent.x,
    y: own.dx * p.m12 + own.dy * p.m22 + parent.y,
  };
}

function resolveHierarchy(nodes: Map<number, Node>): Map<number, Resolved> {
  const done = new Map<number, Resolved>();
  for (const start of nodes.keys()) {
    if (done.has(start)) continue;
    const chain: number[] = [];
    const inChain = new Set<number>();
    let cur = start;
    let base: Resolved | null = null;
    for (;;) {
      if (inChain.has(cur) || chain.length >= MAX_CHAIN) throw damaged();
      chain.push(cur);
      inChain.add(cur);
      const parent = nodes.get(cur)!.parent;
      if (parent === -1) break;
      const known = done.get(parent);
      if (known) {
        base = known;
        break;
      }
      if (!nodes.has(parent)) throw damaged();
      cur = parent;
    }
    for (let i = chain.length - 1; i >= 0; i--) {
      const node = nodes.get(chain[i])!;
      const placed = base ? compose(base, node.transform) : placementOf(node.transform);
      const stack = base ? [...base.stack, node.z] : [node.z];
      if (stack.length > MAX_STACK) throw damaged();
      base = { ...placed, stack, opacity: (base ? base.opacity : 1) * node.opacity, locked: (base?.locked ?? false) || node.locked };
      done.set(chain[i], base);
    }
  }
  return done;
}

function checkSchema(db: Database, version: string) {
  const names = Object.keys(REQUIRED);
  const found = new Map<string, string>();
  for (const row of rows(db, `SELECT name, type FROM sqlite_master WHERE name IN (${names.map((n) => `'${n}'`).join(", ")})`)) {
    if (typeof row.name === "string" && typeof row.type === "string") found.set(row.name, row.type);
  }
  for (const name of names) {
    const type = found.get(name);
    if (type === undefined) throw new UnsupportedPureRefVersionError(version);
    // A view can run any query it likes when read; only plain tables are read.
    if (type !== "table") throw damaged();
    const columns = new Set(rows(db, `SELECT name FROM pragma_table_info('${name}')`).map((r) => r.name));
    for (const column of REQUIRED[name]) if (!columns.has(column)) throw new UnsupportedPureRefVersionError(version);
  }
}

function readBoard(db: Database, version: string): PureRefBoardData {
  db.exec("PRAGMA trusted_schema = OFF");
  db.exec("PRAGMA query_only = ON");
  const id = db.exec("PRAGMA application_id")[0]?.values[0]?.[0];
  if (id !== APPLICATION_ID) throw new PureRefParseError(NOT_A_BOARD);
  checkSchema(db, version);

  const nodes = new Map<number, Node>();
  let comments = 0;
  for (const row of rows(
    db,
    "SELECT id, parent, z, typeof(transform) AS transform_type, CAST(transform AS BLOB) AS transform, opacity, locked, comment FROM items",
  )) {
    const itemId = num(row.id);
    if (nodes.has(itemId)) throw damaged();
    nodes.set(itemId, {
      parent: num(row.parent, -1),
      z: num(row.z, 0),
      transform: readTransform(row.transform_type, row.transform),
      opacity: Math.min(1, Math.max(0, num(row.opacity, 1))),
      locked: num(row.locked, 0) !== 0,
    });
    if (typeof row.comment === "string" && richTextToPlain(row.comment).trim() !== "") comments++;
  }
  const placed = resolveHierarchy(nodes);
  const place = (itemId: number) => {
    const p = placed.get(itemId);
    if (!p) throw damaged();
    return p;
  };

  const embeddedImages: EmbeddedImage[] = [];
  const imageIndex = new Map<number, number>();
  for (const row of rows(db, "SELECT id, width, height, data FROM images")) {
    if (row.data === null || (row.data instanceof Uint8Array && row.data.length === 0)) continue;
    if (!(row.data instanceof Uint8Array)) throw damaged();
    const width = num(row.width);
    const height = num(row.height);
    if (width <= 0 || height <= 0) throw damaged();
    imageIndex.set(num(row.id), embeddedImages.length);
    embeddedImages.push({ bytes: row.data, width, height, mimeType: sniffImageType(row.data) });
  }

  const images: PureRefImage[] = [];
  for (const row of rows(
    db,
    "SELECT id, image, typeof(image_bounds) AS image_bounds_type, CAST(image_bounds AS BLOB) AS image_bounds, typeof(image_transform) AS image_transform_type, CAST(image_transform AS BLOB) AS image_transform, flags FROM items_images",
  )) {
    const itemId = num(row.id);
    const p = place(itemId);
    const pixmap = readTransform(row.image_transform_type, row.image_transform);
    const cropPath = row.image_bounds === null ? [] : readPath(row.image_bounds_type, row.image_bounds);
    const image = row.image === null ? null : (imageIndex.get(num(row.image)) ?? null);
    images.push({
      id: itemId,
      source: null,
      name: null,
      matrix: p.matrix,
      x: p.x,
      y: p.y,
      z: nodes.get(itemId)!.z,
      pixmapMatrix: { m11: pixmap.m11, m12: pixmap.m12, m21: pixmap.m21, m22: pixmap.m22 },
      pixmapOffset: { x: pixmap.dx, y: pixmap.dy },
      cropPath,
      embeddedImage: image,
      children: [],
      stack: p.stack,
      locked: p.locked,
      ...(p.opacity < 1 ? { opacity: p.opacity } : {}),
      grayscale: (num(row.flags, 0) & 2) !== 0,
    });
  }

  // Texts are flattened with their composed placement and no children, so no transform applies twice.
  const texts: PureRefText[] = [];
  for (const row of rows(db, "SELECT id, text, text_color, background_color FROM items_notes")) {
    const itemId = num(row.id);
    const p = place(itemId);
    const raw = typeof row.text === "string" ? row.text : "";
    texts.push({
      id: itemId,
      text: richTextToPlain(raw),
      matrix: p.matrix,
      x: p.x,
      y: p.y,
      z: nodes.get(itemId)!.z,
      color: parseColourText(firstBodyColour(raw)) ?? parseColourText(row.text_color) ?? { red: 0, green: 0, blue: 0, alpha: 1 },
      background: parseColourText(row.background_color) ?? { red: 0, green: 0, blue: 0, alpha: 0 },
      children: [],
      stack: p.stack,
      locked: p.locked,
      ...(p.opacity < 1 ? { opacity: p.opacity } : {}),
    });
  }

  const drawings = num(rows(db, "SELECT COUNT(*) AS count FROM items_drawings")[0]?.count ?? 0);
  return { version, images, texts, embeddedImages, unsupported: { drawings, comments } };
}

export async function parsePureRef2(bytes: Uint8Array, version: string, headerOffset: number): Promise<PureRefBoardData> {
  const data = extractDatabase(bytes, headerOffset, version);
  let SQL;
  try {
    SQL = await loadSqlEngine();
  } catch {
    throw new PureRefParseError(ENGINE_UNAVAILABLE);
  }
  let db: Database;
  try {
    db = new SQL.Database(data);
  } catch {
    throw damaged();
  }
  try {
    return readBoard(db, version);
  } catch (e) {
    if (e instanceof PureRefParseError) throw e;
    // The engine reports damage as plain errors with an SQLite text.
    if (e instanceof Error && isEngineError(e)) throw damaged();
    throw e;
  } finally {
    db.close();
  }
}

function isEngineError(e: Error): boolean {
  return e.constructor === Error || /SQLITE|database|malformed|no such|not a database/i.test(e.message);
}
