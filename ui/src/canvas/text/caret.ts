// Click point to caret offset, for click-to-edit of notes and to-do items.
import { measurerContext, type Measurer } from "./fonts";
import { layoutNote, lineSize, noteLineHeight } from "./noteText";
import {
  TODO_CHECKBOX,
  TODO_CHECKBOX_GAP,
  TODO_INDENT_STEP,
  TODO_LINE_HEIGHT,
  TODO_PADDING,
  todoEditorPositions,
  todoWrap,
  type TodoEditorPositions,
  type TodoLike,
  type WrappedLine,
} from "./todoLayout";

const NOTE_PADDING = 12;
const NOTE_TITLE_SIZE = 18;
const NOTE_BASE_SIZE = 16;

// The caret goes before character k when x is left of the middle of character k.
export function caretInLine(measure: Measurer, line: string, x: number): number {
  const chars = Array.from(line);
  if (x <= 0 || chars.length === 0) return 0;
  if (x >= measure(line)) return line.length;
  const prefix = (k: number) => measure(chars.slice(0, k).join(""));
  let lo = 0;
  let hi = chars.length;
  // The first k with x < (w(k) + w(k + 1)) / 2.
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (x < (prefix(mid) + prefix(mid + 1)) / 2) hi = mid;
    else lo = mid + 1;
  }
  return chars.slice(0, lo).join("").length;
}

export function lineColumnToOffset(lines: WrappedLine[], line: number, column: number, textLength: number): number {
  let offset = 0;
  for (let i = 0; i < line && i < lines.length; i++) offset += lines[i].text.length + lines[i].separator;
  return Math.min(textLength, offset + column);
}

// The drawn content starts below the title and its gap; each laid-out line is as high as drawn,
// headings included, so a click lands on the line under the pointer.
export function noteCaretFromPoint(measure: Measurer, px: number, py: number, content: string, noteWidth: number, title?: string | null): number {
  if (!content) return 0;
  const width = noteWidth - 2 * NOTE_PADDING;
  const lines = todoWrap(measure, content, width);
  const drawn = layoutNote(measurerContext(measure), content, width, NOTE_BASE_SIZE);
  let top = NOTE_PADDING + (title ? NOTE_TITLE_SIZE + NOTE_PADDING : 0);
  let index = 0;
  for (let i = 0; i < drawn.length; i++) {
    const h = i === drawn.length - 1 ? 2 * lineSize(drawn[i], NOTE_BASE_SIZE) : noteLineHeight(drawn[i], NOTE_BASE_SIZE);
    index = i;
    if (py < top + h) break;
    top += h;
  }
  index = Math.max(0, Math.min(index, lines.length - 1));
  const column = caretInLine(measure, lines[index].text, px - NOTE_PADDING);
  return lineColumnToOffset(lines, index, column, content.length);
}

export function todoCaretFromPoint(
  measure: Measurer,
  px: number,
  py: number,
  todo: TodoLike,
  itemIndex: number,
  positions: TodoEditorPositions = todoEditorPositions(todo, measure),
): number {
  const item = todo.items[itemIndex];
  if (!item || !item.text) return 0;
  const indent = typeof item.indent === "number" && item.indent > 0 ? item.indent : 0;
  const x = px - TODO_PADDING - TODO_INDENT_STEP * indent - TODO_CHECKBOX - TODO_CHECKBOX_GAP;
  const y = py - (positions.items[itemIndex]?.top ?? 0);
  const lines = todoWrap(measure, item.text, positions.inputWidth - TODO_INDENT_STEP * indent);
  const index = Math.max(0, Math.min(Math.floor(y / TODO_LINE_HEIGHT), lines.length - 1));
  return lineColumnToOffset(lines, index, caretInLine(measure, lines[index].text, x), item.text.length);
}
