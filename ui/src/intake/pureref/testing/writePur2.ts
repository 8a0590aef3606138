// Test-only writer of format 2 files: an SQLite database built with the same engine, wrapped in the
// header with its first H bytes moved to the end of the file.
import initSqlJs, { type SqlJsStatic, type SqlValue } from "sql.js";
import type { Point, Transform } from "../binary";
import { ByteWriter } from "./bytes";
import { IDENTITY } from "./writePur1";

export interface Item2 {
  id: number;
  parent?: number | null;
  z?: number | null;
  transform?: Transform;
  transformAsText?: boolean;
  opacity?: number | null;
  locked?: number | null;
  comment?: string | null;
}

export interface Board2 {
  version?: string;
  // The envelope's thumbnail field: absent by default for "2.0", empty for later versions.
  thumbnail?: Uint8Array | null;
  applicationId?: number;
  items: Item2[];
  images?: { id: number; width: number; height: number; data: Uint8Array | null }[];
  itemImages?: { id: number; image: number | null; bounds?: Point[] | null; transform?: Transform; flags?: number }[];
  notes?: { id: number; text: string; textColor?: string | null; background?: string | null }[];
  groups?: number[];
  drawings?: number[];
  // Statements run after the tables are filled, to damage the database on purpose.
  afterSql?: string[];
  // Serialised values written as given (for wrong type codes and null flags).
  rawTransform?: Record<number, Uint8Array>;
  rawBounds?: Record<number, Uint8Array>;
}

let engine: Promise<SqlJsStatic> | null = null;
export const testSqlEngine = () => (engine ??= initSqlJs());

export function transformBlob(t: Transform, code = 80, nullFlag = 0): Uint8Array {
  const w = new ByteWriter().u32(code).u8(nullFlag);
  w.f64(t.m11).f64(t.m12).f64(0).f64(t.m21).f64(t.m22).f64(0).f64(t.dx).f64(t.dy).f64(1);
  return w.bytes();
}

export function pathBlob(points: Point[]): Uint8Array {
  const w = new ByteWriter().u32(1024).u8(0).byteArray(new TextEncoder().encode("QPainterPath\0"));
  w.u32(points.length);
  points.forEach((p, i) =>
    w
      .i32(i === 0 ? 0 : 1)
      .f64(p.x)
      .f64(p.y),
  );
  w.zeros(8);
  return w.bytes();
}

const latin1 = (b: Uint8Array) => String.fromCharCode(...b);

export async function buildDatabase(board: Board2): Promise<Uint8Array> {
  const SQL = await testSqlEngine();
  const db = new SQL.Database();
  try {
    db.exec(`
      CREATE TABLE items (id INTEGER PRIMARY KEY, parent INTEGER, z REAL, transform BLOB, opacity REAL, locked INTEGER, comment TEXT);
      CREATE TABLE items_images (id INTEGER PRIMARY KEY, image INTEGER, image_bounds BLOB, image_transform BLOB, flags INTEGER);
      CREATE TABLE images (id INTEGER PRIMARY KEY, width INTEGER, height INTEGER, data BLOB);
      CREATE TABLE items_notes (id INTEGER PRIMARY KEY, text TEXT, text_color TEXT, background_color TEXT);
      CREATE TABLE items_groups (id INTEGER PRIMARY KEY);
      CREATE TABLE items_drawings (id INTEGER PRIMARY KEY);
    `);
    db.exec(`PRAGMA application_id = ${board.applicationId ?? 940753918}`);
    const run = (sql: string, values: SqlValue[]) => db.run(sql, values);
    db.exec("BEGIN");
    for (const it of board.items) {
      const blob = board.rawTransform?.[it.id] ?? transformBlob(it.transform ?? IDENTITY);
      run("INSERT INTO items VALUES (?, ?, ?, ?, ?, ?, ?)", [
        it.id,
        it.parent === undefined ? -1 : it.parent,
        it.z === undefined ? 0 : it.z,
        it.transformAsText ? latin1(blob) : blob,
        it.opacity === undefined ? 1 : it.opacity,
        it.locked === undefined ? 0 : it.locked,
        it.comment ?? null,
      ]);
    }
    for (const im of board.images ?? []) run("INSERT INTO images VALUES (?, ?, ?, ?)", [im.id, im.width, im.height, im.data]);
    for (const ii of board.itemImages ?? []) {
      run("INSERT INTO items_images VALUES (?, ?, ?, ?, ?)", [
        ii.id,
        ii.image,
        board.rawBounds?.[ii.id] ?? (ii.bounds ? pathBlob(ii.bounds) : null),
        transformBlob(ii.transform ?? IDENTITY),
        ii.flags ?? 0,
      ]);
    }
    for (const n of board.notes ?? []) run("INSERT INTO items_notes VALUES (?, ?, ?, ?)", [n.id, n.text, n.textColor ?? null, n.background ?? null]);
    for (const g of board.groups ?? []) run("INSERT INTO items_groups VALUES (?)", [g]);
    for (const d of board.drawings ?? []) run("INSERT INTO items_drawings VALUES (?)", [d]);
    db.exec("COMMIT");
    for (const sql of board.afterSql ?? []) db.exec(sql);
    return db.export();
  } finally {
    db.close();
  }
}

// The file: header ‖ database[H..L) ‖ database[0..H). The "2.0" envelope has no thumbnail field.
export function wrapDatabase(database: Uint8Array, version = "2.1", thumbnail?: Uint8Array | null): Uint8Array {
  const w = new ByteWriter().text(version).zeros(4).u64(database.length).text("").text("");
  const withThumbnail = thumbnail === undefined ? version !== "2.0" : thumbnail !== null;
  if (withThumbnail) w.byteArray(thumbnail ?? new Uint8Array(0));
  const head = w.bytes();
  const h = head.length;
  if (database.length <= h) throw new Error("database shorter than its header");
  const out = new Uint8Array(database.length + h);
  out.set(head, 0);
  out.set(database.subarray(h), h);
  out.set(database.subarray(0, h), database.length);
  return out;
}

export async function writePur2(board: Board2): Promise<Uint8Array> {
  return wrapDatabase(await buildDatabase(board), board.version, board.thumbnail);
}
