// Colour material of the canvas: the palettes (kept with the colour families and the theme, which the
// settings and pickers share), the helpers, and the rule that turns an element's colour fields
// into the style a renderer draws with.
import { DEFAULT_NOTE_PALETTE, DEFAULT_TODO_PALETTE, type ColorStyle, type PaletteSlot, type ThemeName } from "../../frame/theme/colors";

export { DEFAULT_NOTE_PALETTE, DEFAULT_TODO_PALETTE };
export type { ColorStyle, PaletteSlot, ThemeName };

export type Rgb = [number, number, number];

// "#" with 3 or 6 hexadecimal digits, else null.
export function parseHex(color: string): Rgb | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color.trim());
  if (!m) return null;
  const h = m[1].length === 3 ? m[1].replace(/./g, (c) => c + c) : m[1];
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as Rgb;
}

export function toHex([r, g, b]: Rgb): string {
  const c = (n: number) =>
    Math.round(Math.min(255, Math.max(0, n)))
      .toString(16)
      .padStart(2, "0");
  return "#" + c(r) + c(g) + c(b);
}

// `a` moved toward `b` by `t` (0..1), each channel rounded; an unparseable input is returned as is.
export function mix(a: string, b: string, t: number): string {
  const x = parseHex(a);
  const y = parseHex(b);
  if (!x || !y) return a;
  return toHex([0, 1, 2].map((i) => Math.round(x[i] + (y[i] - x[i]) * t)) as Rgb);
}

export function rgba(color: string, alpha: number): string {
  const c = parseHex(color) ?? [0, 0, 0];
  return `rgba(${c[0]}, ${c[1]}, ${c[2]}, ${alpha})`;
}

function linear(c: number): number {
  const s = c / 255;
  return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
}

// Relative luminance (WCAG); 0 for an unparseable colour.
export function luminance(color: string): number {
  const c = parseHex(color);
  if (!c) return 0;
  return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2]);
}

export function contrastRatio(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export const contrastColor = (color: string) => (luminance(color) > 0.179 ? "#000" : "#fff");
export const mutedText = (text: string, background: string) => mix(text, background, 0.45);

// The one-pixel inset outline of a colour button: the colour moved toward black (light colours)
// or white until it stands out by a contrast ratio of 3.
export function pickerEdge(color: string): string {
  const base = parseHex(color);
  if (!base) return color;
  const target = luminance(color) > 0.179 ? "#000000" : "#ffffff";
  let edge = toHex(base);
  for (let step = 1; step <= 256; step++) {
    edge = mix(toHex(base), target, step / 256);
    if (contrastRatio(edge, toHex(base)) >= 3) break;
  }
  return edge;
}

export interface Colored {
  color?: string | null;
  colorSlotIndex?: number | null;
}

// Slot first, then a palette colour (light or dark, shown in the current theme), then the colour
// itself with its contrast text, then the fallback.
export function resolveColors(el: Colored, palette: readonly PaletteSlot[], theme: ThemeName, fallback: ColorStyle): ColorStyle {
  const i = el.colorSlotIndex;
  if (typeof i === "number" && Number.isInteger(i) && i >= 0 && i < palette.length) return palette[i][theme];
  if (typeof el.color === "string" && el.color) {
    const c = el.color.toLowerCase();
    const slot = palette.find((s) => s.light.background.toLowerCase() === c || s.dark.background.toLowerCase() === c);
    if (slot) return slot[theme];
    return { background: el.color, text: contrastColor(el.color) };
  }
  return fallback;
}

// The swatch label's colour: a simple weighted brightness, not the WCAG luminance.
export function swatchLabelColor(color: string): string {
  const c = parseHex(color);
  if (!c) return "#ffffff";
  return (0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]) / 255 > 0.54 ? "#000000" : "#ffffff";
}
