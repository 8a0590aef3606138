// Pasted plain text becomes one element: a link, a swatch, a to-do list or a note.
import type { StoreApi } from "zustand";
import { canEdit, type BoardStore } from "../../board/boardStore";
import type { BoardElement } from "../../board/schema";
import { parseColour } from "./colour";

const TODO_LINE = /^-\s+\[([ xX])\]\s+/;
const MAX_ITEMS = 500;
const MAX_ITEM_TEXT = 1_000;
const MAX_CONTENT = 50_000;

function webAddress(text: string): URL | null {
  try {
    const url = new URL(text);
    return ["http:", "https:", "mailto:"].includes(url.protocol) ? url : null;
  } catch {
    return null;
  }
}

// The kind's own fields for the trimmed text.
export function fieldsForText(text: string, newId: () => string): Record<string, unknown> {
  const url = webAddress(text);
  if (url) return { type: "link", linkType: "url", url: text, label: url.protocol === "mailto:" ? "" : url.hostname };
  const colour = parseColour(text);
  if (colour) return { type: "swatch", color: colour };
  const lines = text.split("\n").map((l) => l.trim());
  if (lines.some((l) => TODO_LINE.test(l))) {
    const items = lines
      .flatMap((l) => {
        const m = TODO_LINE.exec(l);
        return m ? [{ id: "", text: l.slice(m[0].length).trim().slice(0, MAX_ITEM_TEXT), completed: m[1] !== " " }] : [];
      })
      .slice(0, MAX_ITEMS)
      .map((item) => ({ ...item, id: newId() }));
    return { type: "todo", items };
  }
  const blank = text.indexOf("\n\n");
  if (blank >= 1 && blank <= 80) {
    return { type: "note", title: text.slice(0, blank).trim(), content: text.slice(blank + 2).trim().slice(0, MAX_CONTENT) };
  }
  return { type: "note", title: "", content: text.slice(0, MAX_CONTENT) };
}

// Adds the element at the point; nothing on a board the user may only view. A refusal of the
// store (a full board, an invalid field) reaches the caller.
export function addElementFromText(store: StoreApi<BoardStore>, text: string, x: number, y: number, newId: () => string): BoardElement | null {
  const s = store.getState();
  if (!canEdit(s) || !text) return null;
  let top = 0;
  for (const e of s.elements) if ((e.zIndex ?? 0) > top) top = e.zIndex ?? 0;
  const el = { id: newId(), x, y, width: 200, height: 150, rotation: 0, zIndex: top + 1, ...fieldsForText(text, newId) };
  s.addElement(el);
  return store.getState().elements.find((e) => e.id === el.id) ?? null;
}
