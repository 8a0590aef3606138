// Font texts and measurers for canvas text. A font text is style, weight, size in px and family,
// built once per combination and kept for 100 combinations.
export const BODY_FONT_FAMILY = "Inter, sans-serif";
export const TODO_FONT = "16px Inter, sans-serif";

// What layout needs of a 2D context; a CanvasRenderingContext2D fits.
export interface TextContext {
  font: string;
  measureText(text: string): { width: number };
}

// The width of a text in one fixed font.
export type Measurer = (text: string) => number;

const FONT_CACHE_LIMIT = 100;
const fonts = new Map<string, string>();

export function fontText(size: number, bold = false, italic = false, family = BODY_FONT_FAMILY): string {
  const key = `${size}|${bold ? 1 : 0}|${italic ? 1 : 0}|${family}`;
  let text = fonts.get(key);
  if (text === undefined) {
    text = `${italic ? "italic" : "normal"} ${bold ? "700" : "400"} ${size}px ${family}`;
    if (fonts.size >= FONT_CACHE_LIMIT) fonts.delete(fonts.keys().next().value as string);
    fonts.set(key, text);
  }
  return text;
}

export function measureIn(ctx: TextContext, font: string, text: string): number {
  if (ctx.font !== font) ctx.font = font;
  return ctx.measureText(text).width;
}

export function contextMeasurer(ctx: TextContext, font: string): Measurer {
  return (text) => measureIn(ctx, font, text);
}

// Where no 2D context can be made: every character 0.6 of the 16 px size.
export const fallbackMeasurer: Measurer = (text) => Array.from(text).length * 16 * 0.6;

// A measuring context over a 16 px measurer: other sizes scale with the size in the font text.
export function measurerContext(measure: Measurer): TextContext {
  let font = TODO_FONT;
  let scale = 1;
  return {
    get font() {
      return font;
    },
    set font(f: string) {
      font = f;
      const m = /(\d+(?:\.\d+)?)px/.exec(f);
      scale = m ? Number(m[1]) / 16 : 1;
    },
    measureText: (text: string) => ({ width: measure(text) * scale }),
  };
}
