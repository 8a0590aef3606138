// The application clipboard: copied elements kept in the page's session storage with all their
// fields, so they paste into this board or another one of the window; a plain-text form goes to
// the system clipboard for other applications.
import type { StoreApi } from "zustand";
import type { BoardStore } from "../../board/boardStore";
import { anchorPoint, rotatedBounds, type Box } from "../../board/geometry";
import { getBasePosition } from "../creation";
import { ElementValidationError, validateElements, type BoardElement, type ConnectorEndpoint } from "../../board/schema";
import { createLogger } from "../../platform/logger";
import { kindOf } from "../../board/kinds";
import { plainTextOf } from "./plainText";

const log = createLogger("useClipboard");

export const CLIPBOARD_KEY = "tobrel-clipboard";
// Session storage here holds about 5,238,784 characters per origin, shared with every other key,
// so a copy is refused well below that instead of failing in the store.
export const CLIPBOARD_LIMIT = 5_000_000;
export const COPY_TOO_LARGE_TITLE = "Copy failed";
export const COPY_TOO_LARGE_MESSAGE = "The selection is too large to copy. Copy fewer or smaller elements.";

export interface ClipboardEnv {
  board: StoreApi<BoardStore>;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem">;
  writeText(text: string): Promise<void>;
  newId(): string;
  // Pastes a picture from the system clipboard at the point; true when there was one.
  pastePicture?: (at: { x: number; y: number }) => Promise<boolean>;
  toast(title: string, message: string): void;
  limit?: number;
}

const MIB = 1024 * 1024;

export class AppClipboard {
  private offset = 0;
  constructor(private readonly env: ClipboardEnv) {}

  private get s() {
    return this.env.board.getState();
  }

  private selected(): BoardElement[] {
    const ids = this.s.selection.selectedIds;
    return this.s.elements.filter((e) => ids.has(e.id));
  }

  hasContent(): boolean {
    return this.env.storage.getItem(CLIPBOARD_KEY) !== null;
  }

  // Stores the elements; false (after a toast) when they are too large or the store refused them.
  private write(elements: BoardElement[]): boolean {
    const json = JSON.stringify({ v: 1, boardId: this.s.currentBoard?.id ?? null, elements });
    const limit = this.env.limit ?? CLIPBOARD_LIMIT;
    if (json.length > limit) {
      log.warn(`Clipboard data exceeds size limit: ${(json.length / MIB).toFixed(2)}MB > ${(limit / MIB).toFixed(2)}MB`);
      this.env.toast(COPY_TOO_LARGE_TITLE, COPY_TOO_LARGE_MESSAGE);
      return false;
    }
    try {
      this.env.storage.setItem(CLIPBOARD_KEY, json);
    } catch (e) {
      log.warn("Failed to store clipboard data", e);
      this.env.toast(COPY_TOO_LARGE_TITLE, COPY_TOO_LARGE_MESSAGE);
      return false;
    }
    const text = plainTextOf(elements);
    if (text) this.env.writeText(text).catch((e) => log.warn("Failed to write to system clipboard", e));
    this.offset = 0;
    return true;
  }

  copy(): boolean {
    const elements = this.selected();
    return elements.length > 0 && this.write(elements);
  }

  // Deletes only what was stored, and only once the store took it.
  cut(): boolean {
    const elements = this.selected().filter((e) => !e.locked);
    if (elements.length === 0 || !this.write(elements)) return false;
    this.s.deleteElements(elements.map((e) => e.id));
    return true;
  }

  // A refused copy leaves the previous clipboard, which is not pasted in its place; a picture on
  // the system clipboard is not looked at, since what was just copied is what gets pasted.
  async duplicate(): Promise<BoardElement[]> {
    return this.copy() ? this.paste(false) : [];
  }

  async paste(picture = true): Promise<BoardElement[]> {
    try {
      if (picture && this.env.pastePicture) {
        const { panX, panY } = this.s.viewport;
        if (await this.env.pastePicture({ x: panX, y: panY })) return [];
      }
    } catch {
      // No picture to be had: the stored elements are pasted instead.
    }
    const raw = this.env.storage.getItem(CLIPBOARD_KEY);
    if (raw === null) return [];
    let copied: BoardElement[];
    try {
      const parsed = JSON.parse(raw) as unknown;
      copied = validateElements(Array.isArray(parsed) ? parsed : (parsed as { elements?: unknown } | null)?.elements);
    } catch (e) {
      if (e instanceof SyntaxError || e instanceof ElementValidationError) this.env.storage.removeItem(CLIPBOARD_KEY);
      return [];
    }
    const grid = this.s.grid;
    const step = grid.enabled && Number.isFinite(grid.size) && grid.size > 0 ? grid.size : 20;
    this.offset += step;
    let pasted = placeCopies(copied, this.s.elements, this.offset, this.env.newId);
    // Copies from elsewhere on the board, or from another board, that would land wholly out of
    // sight go to the pointer (or the view's centre) instead, still a step further for each paste.
    const group = boundsOf(pasted);
    if (group && !anyInView(pasted, this.s.viewport)) {
      const aim = getBasePosition(this.s);
      const d = this.offset - step;
      pasted = shiftCopies(pasted, aim.x + d - (group.x + group.width / 2), aim.y + d - (group.y + group.height / 2));
    }
    // One store change for the whole paste; what a refusal stopped is left out.
    try {
      this.s.addElements(pasted);
    } catch (e) {
      log.warn("Paste stopped", e);
    }
    const present = new Set(this.s.elements.map((e) => e.id));
    const added = pasted.filter((e) => present.has(e.id));
    if (added.length > 0) this.s.selectElements(added.map((e) => e.id));
    return added;
  }
}

// New ids, a place d down and right, and stacking above the board; connectors keep the ends
// that stay among the copies, columns and images keep only the membership that was copied (each
// kind's `placeCopy`).
export function placeCopies(copied: readonly BoardElement[], board: readonly BoardElement[], d: number, newId: () => string): BoardElement[] {
  const ids = new Map<string, string>();
  for (const e of copied) ids.set(e.id, newId());
  let z = 0;
  for (const e of board) if ((e.zIndex ?? 0) > z) z = e.zIndex ?? 0;
  const onBoard = new Map(board.map((e) => [e.id, e]));
  const end = (p: ConnectorEndpoint): ConnectorEndpoint => {
    if (p.kind === "free") return { kind: "free", x: p.x + d, y: p.y + d };
    const id = ids.get(p.elementId);
    if (id) return { ...p, elementId: id };
    const other = onBoard.get(p.elementId);
    if (!other) return { kind: "free", x: d, y: d };
    const at = anchorPoint(other, p.anchor);
    return { kind: "free", x: at.x + d, y: at.y + d };
  };
  const at = { id: (old: string) => ids.get(old), end, dx: d, dy: d };
  return copied.map((e, i) => {
    const out = { ...e, id: ids.get(e.id)!, zIndex: z + i + 1, x: e.x + d, y: e.y + d } as BoardElement;
    kindOf(out)?.placeCopy(out, at);
    return out;
  });
}

// The boxes an element takes: its turned rectangle, or for a connector its free ends and control
// point (an attached end lies on what it is attached to).
function boxesOf(e: BoardElement): Box[] {
  if (e.type !== "connector") return [rotatedBounds(e)];
  const points: { x: number; y: number }[] = [];
  for (const p of [e.startEndpoint, e.endEndpoint]) if (p.kind === "free") points.push(p);
  if (e.controlPoint) points.push(e.controlPoint);
  return points.map((p) => ({ x: p.x, y: p.y, width: 0, height: 0 }));
}

function boundsOf(elements: readonly BoardElement[]): Box | null {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const b of elements.flatMap(boxesOf)) {
    minX = Math.min(minX, b.x);
    minY = Math.min(minY, b.y);
    maxX = Math.max(maxX, b.x + b.width);
    maxY = Math.max(maxY, b.y + b.height);
  }
  return Number.isFinite(minX) && Number.isFinite(maxX) ? { x: minX, y: minY, width: maxX - minX, height: maxY - minY } : null;
}

// Whether any part of the elements lies in the view; a view without a size yet counts as seeing all.
function anyInView(elements: readonly BoardElement[], v: { zoom: number; panX: number; panY: number; canvasWidth: number; canvasHeight: number }): boolean {
  if (!(v.canvasWidth > 0 && v.canvasHeight > 0 && v.zoom > 0)) return true;
  const hw = v.canvasWidth / 2 / v.zoom;
  const hh = v.canvasHeight / 2 / v.zoom;
  return elements.flatMap(boxesOf).some((b) => b.x <= v.panX + hw && b.x + b.width >= v.panX - hw && b.y <= v.panY + hh && b.y + b.height >= v.panY - hh);
}

// The copies moved by (dx, dy), connectors' free ends and control points with them.
function shiftCopies(elements: readonly BoardElement[], dx: number, dy: number): BoardElement[] {
  const end = (p: ConnectorEndpoint): ConnectorEndpoint => (p.kind === "free" ? { ...p, x: p.x + dx, y: p.y + dy } : p);
  const at = { id: (id: string) => id, end, dx, dy };
  return elements.map((e) => {
    const out = { ...e, x: e.x + dx, y: e.y + dy } as BoardElement;
    kindOf(out)?.placeCopy(out, at);
    return out;
  });
}
