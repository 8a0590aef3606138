// Notes: a rounded card in the note's colours, an optional title and the marked-up content.
import type { NoteElement } from "../../board/schema";
import { baseDirection, drawNoteLines, fontEpoch, layoutNoteCached, noteContentHeight, type NoteLine } from "../text";
import { DEFAULT_NOTE_PALETTE, resolveColors, type ColorStyle } from "./colors";
import { roundRectPath, type Ctx, type RenderOptions } from "./context";
import { weightedFont } from "./fonts";

export const NOTE = { radius: 8, padding: 12, title: 18, content: 16 } as const;
const FALLBACK: ColorStyle = { background: DEFAULT_NOTE_PALETTE[0].light.background, text: DEFAULT_NOTE_PALETTE[0].light.text };

export function noteStyle(e: NoteElement, o: RenderOptions): ColorStyle {
  const palette = o.palettes.note.length > 0 ? o.palettes.note : DEFAULT_NOTE_PALETTE;
  return resolveColors(e, palette, o.theme, FALLBACK);
}

// The laid-out content of a note record (records are never changed in place), until the font
// epoch moves; the shared layout cache alone thrashes when more notes are on screen than it holds.
const laidOut = new WeakMap<NoteElement, { epoch: number; lines: NoteLine[] }>();
function noteLines(ctx: Ctx, e: NoteElement): NoteLine[] {
  const epoch = fontEpoch();
  const hit = laidOut.get(e);
  if (hit && hit.epoch === epoch) return hit.lines;
  const lines = layoutNoteCached(ctx, e.content, e.width - 2 * NOTE.padding, NOTE.content);
  laidOut.set(e, { epoch, lines });
  return lines;
}

export function drawNote(ctx: Ctx, e: NoteElement, o: RenderOptions): void {
  const style = noteStyle(e, o);
  roundRectPath(ctx, e.x, e.y, e.width, e.height, NOTE.radius);
  ctx.fillStyle = o.selected && style.backgroundStrong ? style.backgroundStrong : style.background;
  ctx.fill();
  ctx.strokeStyle = style.border ?? "rgba(0, 0, 0, 0.3)";
  ctx.lineWidth = 2 / o.zoom;
  ctx.stroke();
  let top = e.y + NOTE.padding;
  ctx.textBaseline = "top";
  ctx.textAlign = "left";
  if (e.title) {
    ctx.font = weightedFont(NOTE.title, 600);
    ctx.fillStyle = style.text;
    if (baseDirection(e.title) === "rtl") {
      ctx.direction = "rtl";
      ctx.textAlign = "right";
      ctx.fillText(e.title, e.x + e.width - NOTE.padding, top);
      ctx.textAlign = "left";
      ctx.direction = "ltr";
    } else ctx.fillText(e.title, e.x + NOTE.padding, top);
    top += NOTE.title + NOTE.padding;
  }
  if (e.content) {
    const lines = noteLines(ctx, e);
    // The lines are placed by their baselines (top + size), not by their tops.
    ctx.textBaseline = "alphabetic";
    drawNoteLines(ctx, lines, e.x + NOTE.padding, top, NOTE.content, style.text, e.width - 2 * NOTE.padding);
  }
}

// The height a note needs for its title and content, at least 48.
export function noteNeededHeight(ctx: Ctx, e: NoteElement): number {
  const lines = e.content ? layoutNoteCached(ctx, e.content, e.width - 2 * NOTE.padding, NOTE.content) : [];
  const title = e.title ? NOTE.title + (e.content ? NOTE.padding : 0) : 0;
  return Math.max(48, 2 * NOTE.padding + title + noteContentHeight(lines, NOTE.content));
}
