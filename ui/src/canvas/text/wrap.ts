// Word wrap without breaking words and "..." truncation, for to-do items as drawn, titles and
// labels. Both go through the shared layout cache.
import { measureIn, type Measurer, type TextContext } from "./fonts";
import { lineBreakUnits } from "./graphemes";
import { cached, layoutKey } from "./layoutCache";

export const ELLIPSIS = "...";

export function wrapWords(measure: Measurer, text: string, width: number): string[] {
  const lines: string[] = [];
  for (const paragraph of text.split("\n")) {
    if (paragraph === "") {
      lines.push("");
      continue;
    }
    let line: string | null = null;
    for (const word of paragraph.split(" ")) {
      lineBreakUnits(word).forEach((unit, k) => {
        const joint = k === 0 ? " " : "";
        if (line === null) line = unit;
        else if (line !== "" && measure(line + joint + unit) > width) {
          lines.push(line);
          line = unit;
        } else line += joint + unit;
      });
    }
    lines.push(line ?? "");
  }
  return lines.length ? lines : [""];
}

export function wrapSimple(ctx: TextContext, text: string, width: number, font: string): string[] {
  return cached(layoutKey("w", font, width, text), () => wrapWords((t) => measureIn(ctx, font, t), text, width));
}

export function truncateWith(measure: Measurer, text: string, width: number): string {
  if (measure(text) <= width) return text;
  const chars = Array.from(text);
  const room = width - measure(ELLIPSIS);
  let lo = 0;
  let hi = chars.length;
  // The longest prefix that fits: lo fits, hi + 1 does not.
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (measure(chars.slice(0, mid).join("")) <= room) lo = mid;
    else hi = mid - 1;
  }
  return lo === 0 ? ELLIPSIS : chars.slice(0, lo).join("") + ELLIPSIS;
}

export function truncate(ctx: TextContext, text: string, width: number, font: string): string {
  return cached(layoutKey("t", font, width, text), () => truncateWith((t) => measureIn(ctx, font, t), text, width));
}
