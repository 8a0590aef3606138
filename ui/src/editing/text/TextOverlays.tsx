// The fields laid over the canvas while a note, a to-do list or a column title is typed into:
// placed on the element in window coordinates, following pan and zoom, in the element's colours.
import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { useStore } from "zustand";
import { appStore } from "../../frame/stores/appStore";
import { useSettingsStore } from "../../frame/stores/settingsStore";
import { canvasRect, canvasToScreen, type Rect } from "../../frame/kit/canvasCoords";
import { DEFAULT_NOTE_PALETTE, DEFAULT_TODO_PALETTE, resolveColors, type ColorStyle } from "../../canvas/render/colors";
import { noteNeededHeight, NOTE } from "../../canvas/render/note";
import {
  contextMeasurer,
  editorShouldGrow,
  fallbackMeasurer,
  measurerContext,
  noteCaretFromPoint,
  TODO_CHECKBOX,
  TODO_CHECKBOX_GAP,
  TODO_FONT,
  TODO_INDENT_STEP,
  TODO_PADDING,
  todoEditorPositions,
  todoListHeight,
  type Measurer,
} from "../../canvas/text";
import type { BoardElement, ElementType, NoteElement, TodoElement } from "../../board/schema";
import type { ElementOf } from "../../board/kinds";
import { applyNoteCommand, noteCommandOfKey, type NoteCommand } from "./noteFormat";
import { commitColumnTitle, commitNote, commitTodo, editingStore, setNoteBuffer, setPendingGrowth, textEditStore, TITLE_MAX, useTextEdit } from "./session";
import { BOARD_LIMITS } from "../../board/limits";
import { todoItemKey } from "./todoOps";

const isMac = () => typeof navigator !== "undefined" && /Mac/i.test(navigator.platform);
const GROW_DELAY_MS = 100;
const BLUR_RECHECK_MS = 50;

// The canvas's text measure; where no canvas can measure, the fixed-advance estimate.
let measureCtx: CanvasRenderingContext2D | null | undefined;
function canvasCtx(): CanvasRenderingContext2D | null {
  if (measureCtx === undefined) {
    try {
      measureCtx = typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");
    } catch {
      measureCtx = null;
    }
  }
  return measureCtx;
}
const ctx2d = () => canvasCtx() ?? (measurerContext(fallbackMeasurer) as unknown as CanvasRenderingContext2D);
export function todoMeasurer(): Measurer {
  const c = canvasCtx();
  return c ? contextMeasurer(c, TODO_FONT) : fallbackMeasurer;
}

// The height an element's text needs at a width: a note's title and content, a to-do list's items;
// 0 for kinds without text.
const TEXT_HEIGHT: { readonly [T in ElementType]?: (e: ElementOf<T>, width: number) => number } = {
  note: (e, width) => noteNeededHeight(ctx2d(), { ...e, width }),
  todo: (e, width) => todoListHeight({ ...e, width }, todoMeasurer()),
};
export function textContentHeight(e: BoardElement, width: number): number {
  if (!Object.prototype.hasOwnProperty.call(TEXT_HEIGHT, e.type)) return 0;
  return (TEXT_HEIGHT[e.type] as (e: BoardElement, width: number) => number)(e, width);
}

// The element's box in window coordinates, kept current with the view while the editor is shown;
// one not shown follows nothing (it would render at every step of a zoom or pan).
const HIDDEN_BOX = { left: 0, top: 0, zoom: 1 };
function useScreenBox(canvas: () => HTMLCanvasElement | null, x: number, y: number, shown: boolean) {
  const viewport = useStore(editingStore(), (s) => (shown ? s.viewport : null));
  if (!viewport) return HIDDEN_BOX;
  const el = canvas();
  const rect: Rect = el ? canvasRect(el) : { x: 0, y: 0, width: viewport.canvasWidth, height: viewport.canvasHeight };
  const p = canvasToScreen(x, y, rect, viewport);
  return { left: p.x, top: p.y, zoom: viewport.zoom };
}

function useElement<T>(id: string | undefined, type: string): T | null {
  return useStore(editingStore(), (s) => (id ? ((s.elements.find((e) => e.id === id && e.type === type) as T | undefined) ?? null) : null));
}

const bare: CSSProperties = {
  position: "fixed",
  border: "none",
  outline: "none",
  resize: "none",
  overflow: "hidden",
  margin: 0,
  boxSizing: "border-box",
  zIndex: 20,
};

function useNoteColors(note: NoteElement | null): ColorStyle {
  const theme = useStore(appStore, (s) => s.theme);
  const palette = useSettingsStore((s) => s.settings.noteColorPalette);
  const slots = palette.length > 0 ? palette : DEFAULT_NOTE_PALETTE;
  return note ? resolveColors(note, slots, theme, DEFAULT_NOTE_PALETTE[0][theme]) : DEFAULT_NOTE_PALETTE[0][theme];
}

function useTodoColors(todo: TodoElement | null): ColorStyle {
  const theme = useStore(appStore, (s) => s.theme);
  const palette = useSettingsStore((s) => s.settings.todoColorPalette);
  const slots = palette.length > 0 ? palette : DEFAULT_TODO_PALETTE;
  const fallback = { background: "var(--surface)", text: "var(--text-primary)" };
  return todo ? resolveColors(todo, slots, theme, fallback) : fallback;
}

// Which buttons the focus may go to without ending a note edit.
const FORMAT_AREA = "[data-note-format]";

export function NoteEditor({ canvas }: { canvas: () => HTMLCanvasElement | null }) {
  const editing = useTextEdit((s) => s.note);
  const buffer = useTextEdit((s) => s.buffer);
  const note = useElement<NoteElement>(editing?.id, "note");
  const colors = useNoteColors(note);
  const box = useScreenBox(canvas, note?.x ?? 0, note?.y ?? 0, !!editing && !!note);
  const area = useRef<HTMLTextAreaElement | null>(null);
  const caretPlaced = useRef<string | null>(null);
  const growTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [headingsOpen, setHeadingsOpen] = useState(false);

  // Growth: the taller of what the field shows and what the canvas lays out, never shrinking.
  const grow = () => {
    growTimer.current = null;
    setPendingGrowth(null);
    const s = editingStore().getState();
    const id = textEditStore.getState().note?.id;
    const current = s.elements.find((e) => e.id === id);
    if (!current || current.type !== "note") return;
    const zoom = s.viewport.zoom;
    const shownPx = area.current && zoom > 0 ? area.current.scrollHeight : 0;
    const laid = noteNeededHeight(ctx2d(), { ...current, content: textEditStore.getState().buffer });
    const growth = editorShouldGrow(shownPx, zoom, current.height, laid);
    if (growth.grow) s.updateElement(current.id, { height: growth.needed });
  };

  useEffect(() => {
    if (!editing) return;
    if (growTimer.current) clearTimeout(growTimer.current);
    growTimer.current = setTimeout(grow, GROW_DELAY_MS);
    setPendingGrowth(grow);
  }, [buffer, editing]);
  useEffect(
    () => () => {
      if (growTimer.current) clearTimeout(growTimer.current);
    },
    [],
  );

  useLayoutEffect(() => {
    const a = area.current;
    if (!editing || !a || caretPlaced.current === editing.id) return;
    caretPlaced.current = editing.id;
    a.focus({ preventScroll: true });
    const at = editing.caret === "end" ? a.value.length : Math.min(editing.caret, a.value.length);
    a.setSelectionRange(at, at);
  });
  useEffect(() => {
    if (!editing) caretPlaced.current = null;
  }, [editing]);

  // A vanished note (deleted, or the board changed under it) ends the edit without a write.
  useEffect(() => {
    if (editing && !note) textEditStore.setState({ note: null, buffer: "" });
  }, [editing, note]);

  if (!editing || !note) return null;
  const z = box.zoom;

  const apply = (command: NoteCommand, refocus: boolean) => {
    const a = area.current;
    if (!a) return;
    const edit = applyNoteCommand(command, a.value, a.selectionStart, a.selectionEnd);
    setNoteBuffer(edit.text);
    requestAnimationFrame(() => {
      const now = area.current;
      if (!now) return;
      if (refocus) now.focus({ preventScroll: true });
      now.setSelectionRange(edit.start, edit.end);
    });
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    e.stopPropagation();
    if (e.key === "Escape") {
      e.preventDefault();
      commitNote();
      return;
    }
    const command = noteCommandOfKey(e, isMac());
    if (command) {
      e.preventDefault();
      apply(command, false);
    }
  };

  const onBlur = () => {
    setTimeout(() => {
      if (!textEditStore.getState().note) return;
      const active = document.activeElement;
      if (active === area.current || active?.closest?.(FORMAT_AREA)) return;
      commitNote();
    }, BLUR_RECHECK_MS);
  };

  const titleSpace = note.title ? NOTE.title + NOTE.padding : 0;
  const scale = Math.min(1.25, Math.max(0.75, 1 / Math.sqrt(z)));
  return (
    <>
      <div
        aria-hidden
        style={{
          ...bare,
          left: box.left,
          top: box.top,
          width: note.width * z,
          height: note.height * z,
          background: colors.background,
          borderRadius: 8 * z,
          zIndex: 19,
          pointerEvents: "none",
        }}
      >
        {note.title ? (
          <div
            style={{
              position: "absolute",
              left: NOTE.padding * z,
              top: NOTE.padding * z,
              font: `600 ${NOTE.title * z}px Inter, sans-serif`,
              color: colors.text,
              whiteSpace: "pre",
              overflow: "hidden",
            }}
          >
            {note.title}
          </div>
        ) : null}
      </div>
      <textarea
        ref={area}
        data-testid="note-editor"
        aria-label="Note content"
        // Each paragraph takes its direction from its first strong character, as the canvas does.
        dir="auto"
        spellCheck={false}
        value={buffer}
        onChange={(e) => setNoteBuffer(e.target.value)}
        onKeyDown={onKeyDown}
        onBlur={onBlur}
        onContextMenu={(e) => e.preventDefault()}
        style={{
          ...bare,
          left: box.left,
          top: box.top + titleSpace * z,
          width: note.width * z,
          height: Math.max(0, (note.height - titleSpace) * z),
          fontSize: 16 * z,
          fontFamily: "Inter, sans-serif",
          padding: NOTE.padding * z,
          // The canvas's line pitch for body text (16 + 4), so typed lines sit where they are drawn.
          lineHeight: `${20 * z}px`,
          unicodeBidi: "plaintext",
          background: "transparent",
          color: colors.text,
        }}
      />
      <div
        role="toolbar"
        aria-label="Note formatting"
        data-note-format
        className="flex items-center gap-1 rounded-md border border-border-light bg-surface p-1 shadow-md"
        style={{ position: "fixed", left: box.left, top: Math.max(8, box.top - 40 - 8), transform: `scale(${scale})`, transformOrigin: "top left", zIndex: 21 }}
        onKeyDown={(e) => {
          if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
          const buttons = Array.from(e.currentTarget.querySelectorAll<HTMLButtonElement>(":scope > button"));
          const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
          if (at < 0) return;
          e.preventDefault();
          buttons[(at + (e.key === "ArrowRight" ? 1 : buttons.length - 1)) % buttons.length].focus();
        }}
      >
        <FormatButton label="Bold" tip="Bold (Ctrl+B)" text="B" bold onPress={() => apply("bold", true)} />
        <FormatButton label="Italic" tip="Italic (Ctrl+I)" text="I" italic onPress={() => apply("italic", true)} />
        <FormatButton label="Heading" tip="Headings" text="H" onPress={() => setHeadingsOpen((v) => !v)} expanded={headingsOpen} />
        <FormatButton label="Bullet list" tip="Bullet list" text="•" onPress={() => apply("bullet", true)} />
        {headingsOpen ? (
          <div role="menu" data-note-format className="absolute left-16 top-9 flex flex-col rounded-md border border-border-light bg-surface p-1 shadow-md">
            {([1, 2, 3] as const).map((n) => (
              <button
                key={n}
                type="button"
                role="menuitem"
                className="flex items-center gap-2 rounded px-2 py-1 text-left text-sm text-text-primary hover:bg-surface-hover"
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => {
                  setHeadingsOpen(false);
                  apply(`h${n}` as NoteCommand, true);
                }}
              >
                <span className="font-semibold">H{n}</span>
                <span>Heading {n}</span>
              </button>
            ))}
          </div>
        ) : null}
      </div>
    </>
  );
}

function FormatButton(p: { label: string; tip: string; text: string; bold?: boolean; italic?: boolean; expanded?: boolean; onPress(): void }) {
  return (
    <button
      type="button"
      aria-label={p.label}
      title={p.tip}
      aria-expanded={p.expanded}
      className="h-7 min-w-7 rounded px-1.5 text-sm text-text-primary hover:bg-surface-hover"
      style={{ fontWeight: p.bold ? 700 : undefined, fontStyle: p.italic ? "italic" : undefined }}
      // Keeps the focus (and the selection) in the text field.
      onMouseDown={(e) => e.preventDefault()}
      onClick={p.onPress}
    >
      {p.text}
    </button>
  );
}

const ITEM_ATTR = "data-todo-item";

export function TodoEditor({ canvas }: { canvas: () => HTMLCanvasElement | null }) {
  const store = editingStore();
  const copy = useStore(store, (s) => s.editingTodo);
  const focused = useStore(store, (s) => s.focusedTodoItemIndex);
  const live = useElement<TodoElement>(copy?.id, "todo");
  const colors = useTodoColors(live);
  const box = useScreenBox(canvas, live?.x ?? 0, live?.y ?? 0, !!copy && !!live);
  const fields = useRef<(HTMLTextAreaElement | null)[]>([]);
  const focusAt = useRef<{ index: number; caret?: "start" | "end" } | null>(null);

  // The working copy follows the list's place and size; its items stay the editor's own.
  const list = copy && live ? { ...live, items: copy.items, height: Math.max(live.height, copy.height) } : null;
  const measure = todoMeasurer();
  const positions = list ? todoEditorPositions(list, measure) : null;

  useEffect(() => {
    if (copy && !live) store.getState().setEditingTodo(null);
  }, [copy, live]);

  // A list grown by its text is written at once, so the canvas draws the card around the fields.
  useEffect(() => {
    if (!list || !positions || !live) return;
    if (positions.contentHeight > list.height) {
      const height = positions.contentHeight;
      store.getState().updateElement(live.id, { height });
      const c = store.getState().editingTodo;
      if (c && c.id === live.id) store.getState().setEditingTodo({ ...c, height });
    }
  }, [positions?.contentHeight]);

  useLayoutEffect(() => {
    if (!copy) return;
    const want = focusAt.current ?? { index: focused };
    focusAt.current = null;
    const f = fields.current[want.index];
    if (!f) return;
    if (document.activeElement !== f) f.focus({ preventScroll: true });
    const first = textEditStore.getState().todoCaret;
    if (first && first.id === copy.id) {
      textEditStore.setState({ todoCaret: null });
      const at = Math.min(first.offset, f.value.length);
      f.setSelectionRange(at, at);
    } else if (want.caret) {
      const at = want.caret === "start" ? 0 : f.value.length;
      f.setSelectionRange(at, at);
    }
  }, [copy?.id, focused, copy?.items]);

  if (!copy || !live || !list || !positions) return null;
  const z = box.zoom;

  const write = (items: TodoElement["items"], writeStore: boolean) => {
    const c = store.getState().editingTodo;
    if (!c) return;
    store.getState().setEditingTodo({ ...c, items });
    if (writeStore) store.getState().updateElement(c.id, { items });
  };

  const onKeyDown = (index: number) => (e: ReactKeyboardEvent<HTMLTextAreaElement>) => {
    e.stopPropagation();
    const t = e.currentTarget;
    const r = todoItemKey(store.getState().editingTodo?.items ?? [], index, {
      key: e.key,
      shiftKey: e.shiftKey,
      selectionStart: t.selectionStart,
      selectionEnd: t.selectionEnd,
    });
    if (!r) return;
    if (r.prevent) e.preventDefault();
    if (r.save) return commitTodo();
    // The field to focus may only exist after the next render; the layout step focuses it.
    if (r.focus !== index) {
      focusAt.current = { index: r.focus, caret: r.caret };
      store.getState().setFocusedTodoItemIndex(r.focus);
    }
    if (r.items) write(r.items, true);
  };

  const onBlur = (e: React.FocusEvent<HTMLTextAreaElement>) => {
    const next = e.relatedTarget as HTMLElement | null;
    if (next?.getAttribute?.(ITEM_ATTR) === copy.id) return;
    // The focus may move between fields of a list being re-rendered; look again once it settles.
    setTimeout(() => {
      const c = store.getState().editingTodo;
      if (!c || c.id !== copy.id) return;
      if ((document.activeElement as HTMLElement | null)?.getAttribute?.(ITEM_ATTR) === copy.id) return;
      commitTodo();
    }, 0);
  };

  return (
    <>
      {copy.items.map((item, i) => {
        const indent = typeof item.indent === "number" && item.indent > 0 ? item.indent : 0;
        const pos = positions.items[i];
        const label = `Todo item ${i + 1}${item.completed ? " (completed)" : ""}${indent > 0 ? ` (indented level ${indent})` : ""}`;
        return (
          <textarea
            key={item.id}
            ref={(el) => {
              fields.current[i] = el;
            }}
            {...{ [ITEM_ATTR]: copy.id }}
            aria-label={label}
            spellCheck={false}
            dir="auto"
            rows={1}
            // What a save keeps: the field stops there instead of the save cutting the text.
            maxLength={BOARD_LIMITS.maxTodoTextChars}
            value={item.text}
            onChange={(e) => {
              const items = (store.getState().editingTodo?.items ?? []).map((it, k) => (k === i ? { ...it, text: e.target.value } : it));
              write(items, false);
            }}
            onFocus={() => {
              if (store.getState().focusedTodoItemIndex !== i) store.getState().setFocusedTodoItemIndex(i);
            }}
            onKeyDown={onKeyDown(i)}
            onBlur={onBlur}
            onContextMenu={(e) => e.preventDefault()}
            style={{
              ...bare,
              left: box.left + (TODO_PADDING + indent * TODO_INDENT_STEP + TODO_CHECKBOX + TODO_CHECKBOX_GAP) * z,
              top: box.top + pos.top * z,
              width: (positions.inputWidth - indent * TODO_INDENT_STEP) * z,
              height: pos.height * z,
              fontSize: 16 * z,
              fontFamily: "Inter, sans-serif",
              lineHeight: `${24 * z}px`,
              padding: 0,
              background: colors.background,
              color: colors.text,
              textDecoration: item.completed ? "line-through" : undefined,
              opacity: item.completed ? 0.6 : 1,
            }}
          />
        );
      })}
    </>
  );
}

export function ColumnTitleEditor({ canvas }: { canvas: () => HTMLCanvasElement | null }) {
  const store = editingStore();
  const column = useStore(store, (s) => s.editingColumn);
  const title = useStore(store, (s) => s.editColumnTitle);
  const live = useStore(store, (s) => (column ? (s.elements.find((e) => e.id === column.id && e.type === "column") ?? null) : null));
  const c = live && live.type === "column" ? live : null;
  const box = useScreenBox(canvas, (c?.x ?? 0) + (c?.padding ?? 0), (c?.y ?? 0) + (c?.titleFontSize ?? 0) * 0.5, !!column && !!c);
  const field = useRef<HTMLInputElement | null>(null);
  const theme = useStore(appStore, (s) => s.theme);

  useEffect(() => {
    if (column && !c) store.getState().setEditingColumn(null);
  }, [column, c]);
  useLayoutEffect(() => {
    if (!field.current || !column) return;
    field.current.focus({ preventScroll: true });
    field.current.select();
  }, [column?.id]);

  if (!column || !c) return null;
  const z = box.zoom;
  return (
    <input
      ref={field}
      aria-label="Column title"
      data-testid="column-title-editor"
      dir="auto"
      maxLength={TITLE_MAX}
      value={title}
      onChange={(e) => store.getState().setEditColumnTitle(e.target.value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter" || e.key === "Escape") {
          e.preventDefault();
          commitColumnTitle();
        }
      }}
      onBlur={() => commitColumnTitle()}
      onContextMenu={(e) => e.preventDefault()}
      style={{
        ...bare,
        left: box.left,
        top: box.top,
        width: (c.width - 2 * c.padding) * z,
        fontSize: c.titleFontSize * z,
        fontFamily: "Outfit, sans-serif",
        padding: `${4 * z}px ${8 * z}px`,
        textAlign: "center",
        background: "transparent",
        color: theme === "light" ? "#1A1A1A" : "#EDEEEB",
      }}
    />
  );
}

// The caret of a double-click in a note.
export function noteCaretAt(note: NoteElement, world: { x: number; y: number }): number {
  return noteCaretFromPoint(todoMeasurer(), world.x - note.x, world.y - note.y, note.content, note.width, note.title);
}
