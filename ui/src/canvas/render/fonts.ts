// Font texts for the canvas, built once per combination and kept for up to 100 of them.
export const BODY_FONT = "Inter, sans-serif";
export const DISPLAY_FONT = "Outfit, sans-serif";
export const MONO_FONT = "JetBrains Mono, ui-monospace, SFMono-Regular, Menlo, monospace";

const LIMIT = 100;
const cache = new Map<string, string>();

export function fontText(size: number, bold = false, italic = false, family: string = BODY_FONT): string {
  const key = `${size}|${bold ? 1 : 0}|${italic ? 1 : 0}|${family}`;
  const hit = cache.get(key);
  if (hit !== undefined) {
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  const text = `${italic ? "italic" : "normal"} ${bold ? "700" : "400"} ${size}px ${family}`;
  if (cache.size >= LIMIT) cache.delete(cache.keys().next().value as string);
  cache.set(key, text);
  return text;
}

// A weight other than normal and bold (the titles use 600).
export function weightedFont(size: number, weight: number, family: string = BODY_FONT): string {
  return `normal ${weight} ${size}px ${family}`;
}
