// To-do list geometry shared by the renderer, the resize controller, pointer hits and the editors.
import type { Measurer } from "./fonts";
import { breakIntoRuns, graphemes, lineBreakUnits } from "./graphemes";

export const TODO_PADDING = 12;
export const TODO_CHECKBOX = 20;
export const TODO_CHECKBOX_GAP = 12;
export const TODO_RIGHT_PADDING = 12;
export const TODO_LINE_HEIGHT = 24;
export const TODO_ITEM_GAP = 8;
export const TODO_INDENT_STEP = 20;
export const TODO_TITLE_BAR = 28;
const GRIP_FROM_RIGHT = 28;
const EDITOR_INPUT_INSET = 56;
const DEFAULT_MIN_EDITOR_HEIGHT = 48;

export interface TodoLike {
  x: number;
  y: number;
  width: number;
  height?: number;
  title?: string | null;
  items: { text: string; indent?: number | null }[];
}

export interface WrappedLine {
  text: string;
  // Characters of the source consumed after this line and not shown: a "\n" or the space at a wrap.
  separator: number;
}

// The to-do wrap, for drawing and layout alike: the simple wrap, except that a word wider than the
// width is broken into runs of whole graphemes, each as long as fits (at least one), so that the
// rows reserved for an item are the lines drawn in it and an emoji sequence is never split.
export function todoWrap(measure: Measurer, text: string, width: number): WrappedLine[] {
  const out: WrappedLine[] = [];
  const paragraphs = text.split("\n");
  paragraphs.forEach((paragraph, pi) => {
    let line: string | null = null;
    const pushRunsOf = (word: string) => {
      const runs = breakIntoRuns(graphemes(word), width, measure);
      for (const run of runs.slice(0, -1)) out.push({ text: run, separator: 0 });
      line = runs[runs.length - 1];
    };
    for (const word of paragraph.split(" ")) {
      // A word of a script without spaces breaks between its own words, consuming nothing there.
      lineBreakUnits(word).forEach((unit, k) => {
        const joint = k === 0 ? " " : "";
        if (line === null) {
          if (measure(unit) > width) pushRunsOf(unit);
          else line = unit;
        } else if (line !== "" && measure(line + joint + unit) > width) {
          out.push({ text: line, separator: joint.length });
          if (measure(unit) > width) pushRunsOf(unit);
          else line = unit;
        } else line += joint + unit;
      });
    }
    out.push({ text: line ?? "", separator: pi < paragraphs.length - 1 ? 1 : 0 });
  });
  return out;
}

export function todoItemLines(measure: Measurer, text: string, width: number): string[] {
  return todoWrap(measure, text, width).map((l) => l.text);
}

const hasTitle = (todo: TodoLike) => !!todo.title;
const titleBar = (todo: TodoLike) => (hasTitle(todo) ? TODO_TITLE_BAR : 0);
const indentOf = (item: { indent?: number | null }) => (typeof item.indent === "number" && item.indent > 0 ? item.indent : 0);

export function todoTextWidth(listWidth: number, indent = 0): number {
  return Math.max(1, listWidth - TODO_PADDING - TODO_CHECKBOX - TODO_CHECKBOX_GAP - TODO_RIGHT_PADDING - TODO_INDENT_STEP * indent);
}

function itemLineCount(todo: TodoLike, index: number, measure: Measurer): number {
  const item = todo.items[index];
  return Math.max(1, todoItemLines(measure, item.text, todoTextWidth(todo.width, indentOf(item))).length);
}

export function todoListHeight(todo: TodoLike, measure: Measurer): number {
  let lines = 0;
  for (let i = 0; i < todo.items.length; i++) lines += itemLineCount(todo, i, measure);
  return titleBar(todo) + 2 * TODO_PADDING + TODO_LINE_HEIGHT * lines + TODO_ITEM_GAP * Math.max(0, todo.items.length - 1);
}

export interface TodoRow {
  index: number;
  top: number;
  height: number;
  lines: number;
}

// Rows in world units (tops absolute). Without a measurer every item counts one line.
export function todoRows(todo: TodoLike, measure?: Measurer): TodoRow[] {
  if (measure) return todoRowsAndLines(todo, measure).rows;
  return todo.items.map((_, i) => ({
    index: i,
    top: todo.y + titleBar(todo) + TODO_PADDING + (TODO_LINE_HEIGHT + TODO_ITEM_GAP) * i,
    height: TODO_LINE_HEIGHT,
    lines: 1,
  }));
}

// The rows together with each item's lines, from one wrap: what is drawn fills what is reserved.
export function todoRowsAndLines(todo: TodoLike, measure: Measurer): { rows: TodoRow[]; lines: string[][] } {
  const rows: TodoRow[] = [];
  const lines: string[][] = [];
  let top = todo.y + titleBar(todo) + TODO_PADDING;
  for (let i = 0; i < todo.items.length; i++) {
    const item = todo.items[i];
    const own = todoItemLines(measure, item.text, todoTextWidth(todo.width, indentOf(item)));
    const count = Math.max(1, own.length);
    lines.push(own);
    rows.push({ index: i, top, height: TODO_LINE_HEIGHT * count, lines: count });
    top += TODO_LINE_HEIGHT * count + TODO_ITEM_GAP;
  }
  return { rows, lines };
}

function insideList(todo: TodoLike, px: number, py: number, measure?: Measurer): boolean {
  const h = todo.height ?? (measure ? todoListHeight(todo, measure) : 0);
  return px >= todo.x && px <= todo.x + todo.width && py >= todo.y && py <= todo.y + h;
}

export function todoCheckboxHit(todo: TodoLike, px: number, py: number, measure?: Measurer): number | null {
  if (!insideList(todo, px, py, measure)) return null;
  for (const row of todoRows(todo, measure)) {
    const left = todo.x + TODO_PADDING + TODO_INDENT_STEP * indentOf(todo.items[row.index]);
    if (px >= left && px <= left + TODO_CHECKBOX && py >= row.top && py <= row.top + TODO_CHECKBOX) return row.index;
  }
  return null;
}

export function todoGripHit(todo: TodoLike, px: number, py: number, measure?: Measurer): number | null {
  if (px < todo.x + todo.width - GRIP_FROM_RIGHT || px > todo.x + todo.width - TODO_RIGHT_PADDING) return null;
  for (const row of todoRows(todo, measure)) if (py >= row.top && py < row.top + row.height) return row.index;
  return null;
}

export function todoDropIndex(todo: TodoLike, py: number, measure?: Measurer): number {
  const rows = todoRows(todo, measure);
  if (rows.length === 0) return 0;
  for (const row of rows) if (py < row.top + row.height + TODO_ITEM_GAP) return row.index;
  return rows.length - 1;
}

export interface TodoEditorPositions {
  items: { top: number; height: number }[];
  contentHeight: number;
  inputWidth: number;
}

export function todoEditorPositions(todo: TodoLike, measure: Measurer): TodoEditorPositions {
  const items: { top: number; height: number }[] = [];
  let top = titleBar(todo) + TODO_PADDING;
  for (let i = 0; i < todo.items.length; i++) {
    const height = TODO_LINE_HEIGHT * itemLineCount(todo, i, measure);
    items.push({ top, height });
    top += height + TODO_ITEM_GAP;
  }
  const contentHeight = (items.length ? top - TODO_ITEM_GAP : top) + TODO_PADDING;
  return { items, contentHeight, inputWidth: todo.width - EDITOR_INPUT_INSET };
}

export function editorShouldGrow(
  contentScreenPx: number,
  zoom: number,
  currentHeight: number,
  floor = 0,
  minHeight = DEFAULT_MIN_EDITOR_HEIGHT,
): { grow: boolean; needed: number } {
  const needed = Math.max(zoom > 0 ? contentScreenPx / zoom : contentScreenPx, floor);
  return { grow: needed > currentHeight + 4 && needed >= minHeight, needed };
}
