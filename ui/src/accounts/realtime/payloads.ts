// What peers send on a board's presence and broadcast channels is outside input: every payload
// passes a schema (finite numbers, short texts) or is dropped. The peer's colour is never used;
// it is computed from the user id.
import { z } from "zod";
import { userColor } from "./colors";
import type { CursorMessage, PresenceEntry, SelectionMessage } from "../../platform/adapters/realtimeTypes";

const text = z.string().max(100);
const userId = z.string().min(1).max(100);
const num = z.number().finite();

const PresenceSchema = z.object({ userId, displayName: text, joinedAt: num });
const CursorSchema = z.object({ userId, x: num, y: num, sentAt: num });
const SelectionSchema = CursorSchema.extend({ width: num, height: num });

export function parsePresenceEntry(raw: unknown): PresenceEntry | null {
  const r = PresenceSchema.safeParse(raw);
  if (!r.success) return null;
  return { userId: r.data.userId, displayName: r.data.displayName, joinedAt: r.data.joinedAt, color: userColor(r.data.userId) };
}

export function parseCursor(raw: unknown): CursorMessage | null {
  const r = CursorSchema.safeParse(raw);
  return r.success ? { userId: r.data.userId, x: r.data.x, y: r.data.y, sentAt: r.data.sentAt } : null;
}

export function parseSelection(raw: unknown): SelectionMessage | null {
  const r = SelectionSchema.safeParse(raw);
  return r.success
    ? { userId: r.data.userId, x: r.data.x, y: r.data.y, width: r.data.width, height: r.data.height, sentAt: r.data.sentAt }
    : null;
}
