// To-do lists: a rounded card, an optional title bar, and per item a checkbox and its lines
// (muted and struck through when completed).
import type { TodoElement } from "../../board/schema";
import {
  baseDirection,
  contextMeasurer,
  fontEpoch,
  TODO_FONT,
  type TodoRow,
  todoRowsAndLines,
  todoTextWidth,
  truncate,
  TODO_CHECKBOX,
  TODO_CHECKBOX_GAP,
  TODO_INDENT_STEP,
  TODO_LINE_HEIGHT,
  TODO_PADDING,
  TODO_TITLE_BAR,
} from "../text";
import { contrastColor, DEFAULT_TODO_PALETTE, mutedText, resolveColors, type ColorStyle } from "./colors";
import { roundRectPath, type Ctx, type RenderOptions } from "./context";
import { BODY_FONT } from "./fonts";

export function todoStyle(e: TodoElement, o: RenderOptions): ColorStyle {
  const palette = o.palettes.todo.length > 0 ? o.palettes.todo : DEFAULT_TODO_PALETTE;
  return resolveColors(e, palette, o.theme, { background: o.colors.surface, text: o.colors.textPrimary });
}

function checkbox(ctx: Ctx, x: number, y: number, done: boolean, fill: string, z: number): void {
  roundRectPath(ctx, x, y, TODO_CHECKBOX, TODO_CHECKBOX, 4);
  if (done) {
    ctx.fillStyle = fill;
    ctx.fill();
    ctx.strokeStyle = contrastColor(fill);
    ctx.lineWidth = 2 / z;
    ctx.lineCap = "round";
    ctx.lineJoin = "round";
    ctx.beginPath();
    ctx.moveTo(x + 0.22 * TODO_CHECKBOX, y + 0.5 * TODO_CHECKBOX);
    ctx.lineTo(x + 0.42 * TODO_CHECKBOX, y + 0.7 * TODO_CHECKBOX);
    ctx.lineTo(x + 0.78 * TODO_CHECKBOX, y + 0.32 * TODO_CHECKBOX);
    ctx.stroke();
  } else {
    ctx.strokeStyle = fill;
    ctx.lineWidth = 1.5 / z;
    ctx.stroke();
  }
}

// Rows and their lines (one wrap for both) of a to-do record until the font epoch moves (records
// are never changed in place), so a frame does not measure every item again.
interface TodoLayout {
  epoch: number;
  rows: TodoRow[];
  lines: string[][];
}
const laidOut = new WeakMap<TodoElement, TodoLayout>();
function todoLayout(ctx: Ctx, e: TodoElement): TodoLayout {
  const epoch = fontEpoch();
  const hit = laidOut.get(e);
  if (hit && hit.epoch === epoch) return hit;
  const { rows, lines } = todoRowsAndLines(e, contextMeasurer(ctx, TODO_FONT));
  const out = { epoch, rows, lines };
  laidOut.set(e, out);
  return out;
}

export function drawTodo(ctx: Ctx, e: TodoElement, o: RenderOptions): void {
  const z = o.zoom;
  const style = todoStyle(e, o);
  const bg = o.selected && style.backgroundStrong ? style.backgroundStrong : style.background;
  const muted = mutedText(style.text, bg);
  roundRectPath(ctx, e.x, e.y, e.width, e.height, 8);
  ctx.fillStyle = bg;
  ctx.fill();
  ctx.strokeStyle = style.border ?? o.colors.borderMedium;
  ctx.lineWidth = 1 / z;
  ctx.stroke();
  ctx.textAlign = "left";
  if (e.title) {
    const font = `normal 700 16px ${BODY_FONT}`;
    ctx.font = font;
    ctx.fillStyle = style.text;
    ctx.textBaseline = "middle";
    const title = truncate(ctx, e.title, e.width - 24, font);
    if (baseDirection(e.title) === "rtl") {
      ctx.direction = "rtl";
      ctx.textAlign = "right";
      ctx.fillText(title, e.x + e.width - 12, e.y + TODO_TITLE_BAR / 2);
      ctx.textAlign = "left";
      ctx.direction = "ltr";
    } else ctx.fillText(title, e.x + 12, e.y + TODO_TITLE_BAR / 2);
    ctx.strokeStyle = o.colors.borderMedium;
    ctx.lineWidth = 1 / z;
    ctx.beginPath();
    ctx.moveTo(e.x + 12, e.y + TODO_TITLE_BAR);
    ctx.lineTo(e.x + e.width - 12, e.y + TODO_TITLE_BAR);
    ctx.stroke();
  }
  const editing = o.editingTodoId === e.id;
  const { rows, lines: drawnLines } = todoLayout(ctx, e);
  const mark = style.accent ?? muted;
  ctx.textBaseline = "alphabetic";
  for (const row of rows) {
    const item = e.items[row.index];
    const indent = typeof item.indent === "number" && item.indent > 0 ? item.indent : 0;
    const boxX = e.x + TODO_PADDING + TODO_INDENT_STEP * indent;
    checkbox(ctx, boxX, row.top, item.completed, mark, z);
    if (editing) continue;
    const width = todoTextWidth(e.width, indent);
    const textX = boxX + TODO_CHECKBOX + TODO_CHECKBOX_GAP;
    const colour = item.completed ? muted : style.text;
    ctx.font = TODO_FONT;
    // An item whose first strong character is right to left runs from the right of its room.
    const rtl = baseDirection(item.text) === "rtl";
    ctx.direction = rtl ? "rtl" : "ltr";
    ctx.textAlign = rtl ? "right" : "left";
    const at = rtl ? textX + width : textX;
    drawnLines[row.index].forEach((line, i) => {
      const base = row.top + TODO_LINE_HEIGHT * i + 18;
      ctx.font = TODO_FONT;
      ctx.fillStyle = colour;
      const measured = ctx.measureText(line).width;
      if (measured > width) ctx.fillText(line, at, base, width);
      else ctx.fillText(line, at, base);
      if (item.completed) {
        const y = base - 16 / 3;
        const length = Math.min(measured, width);
        ctx.strokeStyle = muted;
        ctx.lineWidth = 1.5 / z;
        ctx.beginPath();
        ctx.moveTo(rtl ? at - length : textX, y);
        ctx.lineTo(rtl ? at : textX + length, y);
        ctx.stroke();
      }
    });
    ctx.textAlign = "left";
    ctx.direction = "ltr";
  }
}
