// The small text model of note content (headings, bullet lists, bold and italic) and its line
// layout with the canvas's text measurement.
import { BODY_FONT_FAMILY, fontText, measureIn, type TextContext } from "./fonts";
import { baseDirection } from "./direction";
import { breakIntoRuns, graphemes, lineBreakUnits } from "./graphemes";
import { cached, layoutKey } from "./layoutCache";

export interface TextStyle {
  bold?: boolean;
  italic?: boolean;
}

export interface StyledPart {
  text: string;
  style?: TextStyle;
}

export type NoteTokenType = "text" | "heading" | "list-item" | "line-break";

export interface NoteToken {
  text: string;
  type: NoteTokenType;
  style?: TextStyle;
  level?: 1 | 2 | 3;
  listType?: "unordered";
  nestedSegments?: StyledPart[];
}

export interface NoteSegment {
  text: string;
  style?: TextStyle;
  width: number;
}

export interface NoteLine {
  segments: NoteSegment[];
  isHeading?: boolean;
  headingLevel?: 1 | 2 | 3;
  isListItem?: boolean;
  isListContinuation?: boolean;
  // A line a wrap started: it belongs to the paragraph of the line before it.
  wrapped?: boolean;
}

export const NOTE_CONTENT_LIMIT = 10_000;
export const HEADING_SIZES = { 1: 24, 2: 20, 3: 18 } as const;
export const LINE_SPACING = 4;
export const HEADING_LINE_SPACING = 8;
export const BULLET = "•";
export const LIST_INDENT = 16;
const MAX_INLINE_MATCHES = 1000;

// Earlier patterns win at the same position.
const INLINE_PATTERNS: { re: RegExp; style: TextStyle }[] = [
  { re: /\*\*\*([^*]+)\*\*\*/g, style: { bold: true, italic: true } },
  { re: /___([^_]+)___/g, style: { bold: true, italic: true } },
  { re: /\*\*([^*]+)\*\*/g, style: { bold: true } },
  { re: /__([^_]+)__/g, style: { bold: true } },
  { re: /\*([^*]+)\*/g, style: { italic: true } },
  { re: /_([^_]+)_/g, style: { italic: true } },
];

// Plain and styled parts of one line. Each pattern's next match is remembered and searched again
// only once the scan has passed it, so adversarial markup stays linear in practice.
export function parseInline(line: string): StyledPart[] {
  const parts: StyledPart[] = [];
  const next: (RegExpExecArray | null | undefined)[] = INLINE_PATTERNS.map(() => undefined);
  let pos = 0;
  let matches = 0;
  while (pos < line.length && matches < MAX_INLINE_MATCHES) {
    let best = -1;
    for (let i = 0; i < INLINE_PATTERNS.length; i++) {
      let m = next[i];
      if (m === undefined || (m !== null && m.index < pos)) {
        const re = INLINE_PATTERNS[i].re;
        re.lastIndex = pos;
        m = re.exec(line);
        next[i] = m;
      }
      if (m && (best < 0 || m.index < next[best]!.index)) best = i;
    }
    if (best < 0) break;
    const m = next[best]!;
    if (m.index > pos) parts.push({ text: line.slice(pos, m.index) });
    parts.push({ text: m[1], style: INLINE_PATTERNS[best].style });
    pos = m.index + m[0].length;
    matches++;
  }
  if (pos < line.length) parts.push({ text: line.slice(pos) });
  return parts;
}

const isStyled = (s?: TextStyle) => !!s && (!!s.bold || !!s.italic);

export function parseNoteContent(content: string): NoteToken[] {
  if (!content) return [];
  const text = content.slice(0, NOTE_CONTENT_LIMIT).replace(/\r\n?/g, "\n");
  const tokens: NoteToken[] = [];
  text.split("\n").forEach((line, i) => {
    if (i > 0) tokens.push({ text: "", type: "line-break" });
    const heading = /^(#{1,3})\s+/.exec(line);
    if (heading) {
      tokens.push({ text: line.slice(heading[0].length), type: "heading", level: heading[1].length as 1 | 2 | 3 });
      return;
    }
    const item = /^[-*]\s+/.exec(line);
    if (item) {
      const parts = parseInline(line.slice(item[0].length));
      const token: NoteToken = { text: parts.map((p) => p.text).join(""), type: "list-item", listType: "unordered" };
      if (parts.length === 1 && parts[0].style) token.style = parts[0].style;
      if (parts.some((p) => isStyled(p.style))) token.nestedSegments = parts;
      tokens.push(token);
      return;
    }
    for (const p of parseInline(line)) tokens.push(p.style ? { text: p.text, type: "text", style: p.style } : { text: p.text, type: "text" });
  });
  return tokens;
}

export function lineSize(line: NoteLine, baseSize: number): number {
  return line.isHeading && line.headingLevel ? HEADING_SIZES[line.headingLevel] : baseSize;
}

export function noteLineHeight(line: NoteLine, baseSize: number): number {
  return line.isHeading ? lineSize(line, baseSize) + HEADING_LINE_SPACING : baseSize + LINE_SPACING;
}

export function noteContentHeight(lines: NoteLine[], baseSize: number): number {
  if (lines.length === 0) return 0;
  let h = 0;
  for (let i = 0; i < lines.length - 1; i++) h += noteLineHeight(lines[i], baseSize);
  return h + 2 * lineSize(lines[lines.length - 1], baseSize);
}

export function segmentFont(line: NoteLine, style: TextStyle | undefined, baseSize: number): string {
  if (line.isHeading) return fontText(lineSize(line, baseSize), true, false, BODY_FONT_FAMILY);
  return fontText(baseSize, !!style?.bold, !!style?.italic, BODY_FONT_FAMILY);
}

const sameStyle = (a?: TextStyle, b?: TextStyle) => !!a?.bold === !!b?.bold && !!a?.italic === !!b?.italic;

// Lays styled words into lines of at most `limit` wide. `lines` receives every finished line;
// the unfinished one is returned so that text tokens can continue it.
class LineBuilder {
  current: NoteLine = { segments: [] };
  currentWidth = 0;
  constructor(
    private readonly ctx: TextContext,
    private readonly lines: NoteLine[],
    private readonly baseSize: number,
  ) {}

  push(): void {
    this.lines.push(this.current);
    this.current = { segments: [] };
    this.currentWidth = 0;
  }

  private append(text: string, style: TextStyle | undefined): void {
    const segs = this.current.segments;
    const last = segs[segs.length - 1];
    if (last && sameStyle(last.style, style)) last.text += text;
    else segs.push(style && isStyled(style) ? { text, style, width: 0 } : { text, width: 0 });
  }

  addWords(text: string, style: TextStyle | undefined, limit: number, onNewLine?: (line: NoteLine) => void): void {
    const font = segmentFont(this.current, style, this.baseSize);
    const measure = (t: string) => measureIn(this.ctx, font, t);
    for (const word of text.split(" ")) {
      if (word === "") continue;
      // A word of a script without spaces (Thai, Chinese…) breaks between its own words.
      lineBreakUnits(word).forEach((unit, k) => {
        const empty = this.current.segments.length === 0;
        const spaced = empty || k > 0 ? unit : " " + unit;
        const w = measure(spaced);
        if (!empty && this.currentWidth + w > limit) {
          this.push();
          this.current.wrapped = true;
          onNewLine?.(this.current);
          this.addWord(unit, style, limit, measure, onNewLine);
        } else if (empty && w > limit) {
          this.addWord(unit, style, limit, measure, onNewLine);
        } else {
          this.append(spaced, style);
          this.currentWidth += w;
        }
      });
    }
  }

  // A word at the start of a line; one wider than the limit is broken into grapheme runs, all but
  // the last on lines of their own.
  private addWord(word: string, style: TextStyle | undefined, limit: number, measure: (t: string) => number, onNewLine?: (line: NoteLine) => void): void {
    const w = measure(word);
    if (w <= limit) {
      this.append(word, style);
      this.currentWidth = w;
      return;
    }
    const runs = breakIntoRuns(graphemes(word), limit, measure);
    runs.forEach((run, i) => {
      this.append(run, style);
      this.currentWidth = measure(run);
      if (i < runs.length - 1) {
        this.push();
        this.current.wrapped = true;
        onNewLine?.(this.current);
      }
    });
  }
}

export function layoutNoteTokens(ctx: TextContext, tokens: NoteToken[], width: number, baseSize: number): NoteLine[] {
  const lines: NoteLine[] = [];
  const b = new LineBuilder(ctx, lines, baseSize);
  let previous: NoteTokenType | null = null;
  for (const token of tokens) {
    switch (token.type) {
      case "line-break":
        if (previous === "heading" || previous === "list-item") break;
        if (b.current.segments.length > 0 || lines.length > 0) b.push();
        break;
      case "heading": {
        if (b.current.segments.length > 0) b.push();
        const level = token.level ?? 1;
        const mark = (line: NoteLine) => {
          line.isHeading = true;
          line.headingLevel = level;
        };
        mark(b.current);
        b.addWords(token.text, { bold: true }, width, mark);
        if (b.current.segments.length > 0) b.push();
        else b.current = { segments: [] };
        break;
      }
      case "list-item": {
        if (b.current.segments.length > 0) b.push();
        b.current.isListItem = true;
        const cont = (line: NoteLine) => {
          line.isListContinuation = true;
        };
        const parts = token.nestedSegments ?? [{ text: token.text, style: token.style }];
        for (const p of parts) b.addWords(p.text, p.style, width - LIST_INDENT, cont);
        b.push();
        break;
      }
      case "text":
        b.addWords(token.text, token.style, width);
        break;
    }
    previous = token.type;
  }
  if (b.current.segments.length > 0) b.push();
  for (const line of lines) for (const s of line.segments) s.width = measureIn(ctx, segmentFont(line, s.style, baseSize), s.text);
  return lines;
}

export function layoutNote(ctx: TextContext, text: string, width: number, baseSize: number): NoteLine[] {
  return layoutNoteTokens(ctx, parseNoteContent(text), width, baseSize);
}

export function layoutNoteCached(ctx: TextContext, text: string, width: number, baseSize: number, useCache = true): NoteLine[] {
  if (!useCache) return layoutNote(ctx, text, width, baseSize);
  return cached(layoutKey("s", baseSize, width, text), () => layoutNote(ctx, text, width, baseSize));
}

export interface DrawContext extends TextContext {
  fillStyle: string | CanvasGradient | CanvasPattern;
  fillText(text: string, x: number, y: number): void;
  textAlign?: CanvasTextAlign;
  direction?: CanvasDirection;
}

// Draws laid-out lines from `top` (the caller sets the baseline to top). With the content's
// `width`, a line whose first strong character is right to left runs from the right edge.
export function drawNoteLines(
  ctx: DrawContext,
  lines: NoteLine[],
  x: number,
  top: number,
  baseSize: number,
  color: string,
  width?: number,
): { height: number; lineCount: number } {
  ctx.fillStyle = color;
  let y = top;
  const rtl = width === undefined ? [] : paragraphDirections(lines);
  lines.forEach((line, i) => {
    const size = lineSize(line, baseSize);
    if (width !== undefined && rtl[i]) {
      drawRightToLeft(ctx, line, x + width, y + size, size, baseSize);
      y += noteLineHeight(line, baseSize);
      return;
    }
    let cx = x;
    if (line.isListItem) {
      ctx.font = fontText(size);
      ctx.fillText(BULLET, x, y + size);
    }
    if (line.isListItem || line.isListContinuation) cx += LIST_INDENT;
    for (const s of line.segments) {
      const font = segmentFont(line, s.style, baseSize);
      if (ctx.font !== font) ctx.font = font;
      ctx.fillText(s.text, cx, y + size);
      cx += s.width;
    }
    y += noteLineHeight(line, baseSize);
  });
  return { height: noteContentHeight(lines, baseSize), lineCount: lines.length };
}

// Whether each line runs right to left: a paragraph's direction comes from its first strong
// character and holds for all the lines its wraps made.
function paragraphDirections(lines: NoteLine[]): boolean[] {
  const out: boolean[] = [];
  for (let i = 0; i < lines.length;) {
    let end = i + 1;
    while (end < lines.length && lines[end].wrapped) end++;
    let text = "";
    for (let k = i; k < end; k++) for (const s of lines[k].segments) text += s.text;
    const rtl = baseDirection(text) === "rtl";
    for (let k = i; k < end; k++) out.push(rtl);
    i = end;
  }
  return out;
}

// A right-to-left line: the bullet at the right edge, the segments from there leftwards in their
// logical order, each shaped right to left.
function drawRightToLeft(ctx: DrawContext, line: NoteLine, right: number, baseline: number, size: number, baseSize: number): void {
  ctx.direction = "rtl";
  ctx.textAlign = "right";
  let cx = right;
  if (line.isListItem) {
    ctx.font = fontText(size);
    ctx.fillText(BULLET, right, baseline);
  }
  if (line.isListItem || line.isListContinuation) cx -= LIST_INDENT;
  for (const s of line.segments) {
    const font = segmentFont(line, s.style, baseSize);
    if (ctx.font !== font) ctx.font = font;
    ctx.fillText(s.text, cx, baseline);
    cx -= s.width;
  }
  ctx.textAlign = "left";
  ctx.direction = "ltr";
}
