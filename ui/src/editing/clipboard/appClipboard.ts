// The application clipboard: copied elements kept in the page's session storage with all their
// fields, so they paste into this board or another one of the window; a plain-text form goes to
// the system clipboard for other applications.
import type { StoreApi } from "zustand";
import type { BoardStore } from "../../board/boardStore";
import { anchorPoint } from "../../board/geometry";
import { ElementValidationError, validateElements, type BoardElement, type ConnectorEndpoint } from "../../board/schema";
import { createLogger } from "../../platform/logger";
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
    this.offset += grid.enabled && Number.isFinite(grid.size) && grid.size > 0 ? grid.size : 20;
    const pasted = placeCopies(copied, this.s.elements, this.offset, this.env.newId);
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
// that stay among the copies, columns and images keep only the membership that was copied.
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
  return copied.map((e, i) => {
    const out = { ...e, id: ids.get(e.id)!, zIndex: z + i + 1, x: e.x + d, y: e.y + d } as BoardElement;
    if (out.type === "connector") {
      out.startEndpoint = end(out.startEndpoint);
      out.endEndpoint = end(out.endEndpoint);
      if (out.controlPoint) out.controlPoint = { x: out.controlPoint.x + d, y: out.controlPoint.y + d };
    } else if (out.type === "column") {
      out.children = out.children.flatMap((c) => (ids.has(c) ? [ids.get(c)!] : []));
    } else if (out.type === "image" && out.parentColumn) {
      const parent = ids.get(out.parentColumn);
      if (parent) out.parentColumn = parent;
      else delete out.parentColumn;
    }
    return out;
  });
}
