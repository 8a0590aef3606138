// Another user's board as the cloud answers it, turned into a board document. The sharer controls
// every element's `data`, so it never overrides the row's own fields and keys that would reach an
// object's prototype are dropped; the board store then checks each element like any opened board.
import type { BoardDocument } from "../../board/boardStore";

const SHOWN_KINDS = new Set(["image", "note", "todo", "swatch", "column", "link"]);
const ROW_FIELDS = new Set(["id", "type", "x", "y", "width", "height", "rotation", "zIndex", "locked", "syncVersion", "synced"]);
const PROTOTYPE_KEYS = new Set(["__proto__", "constructor", "prototype"]);

type Row = Record<string, unknown>;

function isRecord(v: unknown): v is Row {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function convertElement(row: Row): Row | null {
  const kind = row.elementType;
  if (typeof kind !== "string" || !SHOWN_KINDS.has(kind)) return null;
  const el: Row = {
    id: row.id,
    type: kind,
    x: row.x,
    y: row.y,
    width: row.width,
    height: row.height,
    rotation: row.rotation,
    zIndex: row.zIndex,
    locked: row.locked,
    syncVersion: row.syncVersion,
    synced: true,
  };
  const data = row.data;
  if (isRecord(data)) {
    for (const key of Object.keys(data)) {
      if (ROW_FIELDS.has(key) || PROTOTYPE_KEYS.has(key)) continue;
      el[key] = data[key];
    }
  }
  return el;
}

export interface SharedBoardReply {
  board: Row;
  elements: unknown[];
}

export function convertSharedBoard(reply: SharedBoardReply): BoardDocument {
  const b = reply.board;
  const text = (v: unknown) => (typeof v === "string" ? v : undefined);
  const board = {
    id: String(b.id),
    name: String(b.name),
    createdAt: text(b.updatedAt) ?? "",
    updatedAt: text(b.updatedAt) ?? "",
    syncVersion: typeof b.syncVersion === "number" ? b.syncVersion : 0,
    synced: true,
    cloudId: text(b.cloudId) ?? String(b.id),
    userId: text(b.userId) ?? null,
  };
  const elements: Row[] = [];
  for (const row of reply.elements) {
    if (!isRecord(row)) continue;
    const el = convertElement(row);
    if (el) elements.push(el);
  }
  const doc: BoardDocument = { board, elements } as unknown as BoardDocument;
  if (typeof b.zoom === "number") {
    doc.viewport = { zoom: b.zoom, panX: typeof b.panX === "number" ? b.panX : 0, panY: typeof b.panY === "number" ? b.panY : 0 };
  }
  return doc;
}
