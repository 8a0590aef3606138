// Making new notes, to-do lists, swatches, columns and links, where they go (a cascade from the
// pointer or the view centre), and the tool actions the toolbar, the keys and the canvas menu share.
import type { StoreApi } from "zustand";
import { boardStore, type BoardStore } from "../board/boardStore";
import type { BoardElement, ColumnElement, LinkElement, NoteElement, TodoElement } from "../board/schema";
import { settingsStore } from "../frame/stores/settingsStore";
import { ToastService } from "../platform/toasts";
import type { Editor } from "../board/editor";
import { publish } from "../frame/onboarding/eventBus";

let store: StoreApi<BoardStore> = boardStore;
// Tests hand in their own board store.
export function useCreationStore(next: StoreApi<BoardStore>): void {
  store = next;
  stagger = null;
}

const finite = (v: number) => (Number.isFinite(v) ? v : 0);
const uuid = () => crypto.randomUUID();

export function nextZIndex(elements: readonly BoardElement[]): number {
  if (elements.length === 0) return 1;
  let top = -Infinity;
  for (const e of elements) if (e.zIndex > top) top = e.zIndex;
  return top + 1;
}

// The cascade: consecutive creations without moving the pointer go 30 units further right and
// down, up to 300; a move of more than 50 units starts again at the new point.
interface Stagger {
  baseX: number;
  baseY: number;
  counter: number;
}
let stagger: Stagger | null = null;
const STEP = 30;
const MAX_STEPS = 10;
const RESTART_DISTANCE_SQ = 2_500;

export function getBasePosition(s: BoardStore = store.getState()): { x: number; y: number } {
  const p = s.mouse.isInViewport ? { x: s.mouse.canvasX, y: s.mouse.canvasY } : { x: s.viewport.panX, y: s.viewport.panY };
  return { x: finite(p.x), y: finite(p.y) };
}

export function getCreationPosition(): { x: number; y: number } {
  const base = getBasePosition();
  if (stagger) {
    const dx = base.x - stagger.baseX;
    const dy = base.y - stagger.baseY;
    if (dx * dx + dy * dy > RESTART_DISTANCE_SQ) stagger = null;
  }
  stagger ??= { baseX: base.x, baseY: base.y, counter: 0 };
  const d = STEP * Math.min(stagger.counter, MAX_STEPS);
  stagger.counter++;
  return { x: stagger.baseX + d, y: stagger.baseY + d };
}

export function defaultColor(kind: "note" | "todo"): string {
  const board = store.getState().currentBoard?.settings as Record<string, unknown> | null | undefined;
  const own = board?.[kind === "note" ? "defaultNoteColor" : "defaultTodoColor"];
  if (typeof own === "string" && own) return own;
  const s = settingsStore.getState().settings;
  return kind === "note" ? s.defaultNoteColor : s.defaultTodoColor;
}

function add<T extends BoardElement>(fields: Omit<T, "id" | "rotation" | "zIndex">): T {
  const el = { id: uuid(), rotation: 0, zIndex: nextZIndex(store.getState().elements), ...fields } as T;
  store.getState().addElement(el);
  const stored = store.getState().elements.find((e) => e.id === el.id);
  if (stored) publish("item.added", { boardId: store.getState().currentBoard?.id, elementType: el.type });
  return (stored ?? el) as T;
}

export function createNote(x: number, y: number): NoteElement {
  const n = add<NoteElement>({
    type: "note",
    x: finite(x),
    y: finite(y),
    width: 300,
    height: 48,
    title: "",
    content: "Double-click to edit",
    color: defaultColor("note"),
  } as never);
  publish("note.created", {});
  return n;
}
export function createTodo(x: number, y: number): TodoElement {
  return add<TodoElement>({
    type: "todo",
    x: finite(x),
    y: finite(y),
    width: 300,
    height: 48,
    items: [{ id: uuid(), text: "", completed: false }],
    color: defaultColor("todo"),
    colorSlotIndex: 0,
  } as never);
}
export function createSwatch(x: number, y: number): void {
  add({ type: "swatch", x: finite(x), y: finite(y), width: 80, height: 80, color: "#2c7a7b" } as never);
}
// The position is taken as given: a column at a non-finite point is refused by the store.
export function createColumn(x: number, y: number): ColumnElement {
  const c = add<ColumnElement>({ type: "column", x, y, width: 400, height: 600, title: "New Column", children: [], padding: 16, titleFontSize: 18 } as never);
  publish("group.created", {});
  return c;
}
export function createLink(x: number, y: number): LinkElement {
  return add<LinkElement>({ type: "link", x: finite(x), y: finite(y), width: 300, height: 100, linkType: "board", label: "New Link" } as never);
}

export const TOOL_IDS = ["note", "todo", "swatch", "column", "link", "connector", "image"] as const;
export type ToolId = (typeof TOOL_IDS)[number];

type Point = { x: number; y: number };

// What each tool does: most add their kind at the point and start editing it.
const TOOLS: { readonly [T in ToolId]: (at: () => Point, editor: Editor) => void } = {
  // A new note opens for typing, as a new list does: what the user types next is its text, not
  // board shortcuts.
  note: (at, editor) => {
    const p = at();
    editor.startNoteEditing(createNote(p.x, p.y));
  },
  todo: (at, editor) => {
    const p = at();
    editor.startTodoEditing(createTodo(p.x, p.y));
  },
  swatch: (at) => {
    const p = at();
    createSwatch(p.x, p.y);
  },
  column: (at, editor) => {
    const p = at();
    editor.startColumnTitleEditing(createColumn(p.x, p.y));
  },
  link: (at, editor) => {
    const p = at();
    editor.openLinkDialog(createLink(p.x, p.y));
  },
  connector: () => store.getState().toggleCanvasMode(),
  image: (_at, editor) => editor.openImageChooser(),
};

export function runTool(editor: Editor, tool: ToolId, position?: Point): void {
  if (!Object.prototype.hasOwnProperty.call(TOOLS, tool)) return;
  TOOLS[tool](() => position ?? getCreationPosition(), editor);
}

const IMAGE_EXTENSIONS = [".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".svg"];
export function splitImageFiles(files: readonly File[]): { accepted: File[]; skippedExtensions: string[]; skipped: number } {
  const accepted: File[] = [];
  const extensions = new Set<string>();
  let skipped = 0;
  for (const f of files) {
    const name = f.name.toLowerCase();
    const dot = name.lastIndexOf(".");
    const extension = dot >= 0 && dot < name.length - 1 ? name.slice(dot) : null;
    // A name with no extension, or one that was not valid UTF-8, says nothing of the file's kind:
    // its content decides when it is uploaded.
    if (IMAGE_EXTENSIONS.some((x) => name.endsWith(x)) || extension === null || extension.includes("\uFFFD")) accepted.push(f);
    else {
      skipped++;
      extensions.add(extension);
    }
  }
  return { accepted, skippedExtensions: [...extensions], skipped };
}

export const VIEW_ONLY_TITLE = "View-Only Board";
export const VIEW_ONLY_IMAGES_MESSAGE =
  "You have view-only access to this shared board, so the selected images were not added. Ask the board owner for edit access.";

// The files chosen with the image tool: filtered by name, uploaded in order, each placed where it
// covers nothing.
export async function addChosenImages(editor: Editor, files: readonly File[], editable: boolean): Promise<void> {
  if (files.length === 0) return;
  if (!editable) {
    ToastService.warning(VIEW_ONLY_TITLE, VIEW_ONLY_IMAGES_MESSAGE);
    return;
  }
  const { accepted, skipped, skippedExtensions } = splitImageFiles(files);
  const batch = editor.startUploadBatch(accepted.length);
  // The pointer over the board, else the view's centre: each image finds room of its own there.
  const uploaded = await editor.uploadImagesAt(accepted, () => getBasePosition(), batch);
  editor.finishUploadBatch(batch, skipped, skippedExtensions, uploaded);
}
