// Colour texts a paste turns into a swatch: hex, rgb(a) and hsl(a), answered as lower-case hex.
const HEX = /^#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const RGB = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*(?:,\s*([\d.]+)\s*)?\)$/i;
const HSL = /^hsla?\(\s*(\d{1,3})\s*,\s*(\d{1,3})%\s*,\s*(\d{1,3})%\s*(?:,\s*([\d.]+)\s*)?\)$/i;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const hex2 = (v: number) => Math.round(v).toString(16).padStart(2, "0");

function alphaHex(alpha: string | undefined): string {
  if (alpha === undefined) return "";
  const a = Number.parseFloat(alpha);
  return hex2(clamp(Number.isFinite(a) ? a : 1, 0, 1) * 255);
}

// The HSL-to-RGB conversion of CSS Color: hue in degrees, saturation and lightness as fractions.
function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    const a = s * Math.min(l, 1 - l);
    return l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return [f(0) * 255, f(8) * 255, f(4) * 255];
}

export function parseColour(input: string): string | null {
  const text = input.trim();
  const hex = HEX.exec(text);
  if (hex) {
    const digits = hex[1].toLowerCase();
    return "#" + (digits.length <= 4 ? [...digits].map((c) => c + c).join("") : digits);
  }
  const rgb = RGB.exec(text);
  if (rgb) {
    return "#" + [rgb[1], rgb[2], rgb[3]].map((c) => hex2(clamp(Number(c), 0, 255))).join("") + alphaHex(rgb[4]);
  }
  const hsl = HSL.exec(text);
  if (hsl) {
    const [r, g, b] = hslToRgb(Number(hsl[1]), clamp(Number(hsl[2]), 0, 100) / 100, clamp(Number(hsl[3]), 0, 100) / 100);
    return "#" + [r, g, b].map(hex2).join("") + alphaHex(hsl[4]);
  }
  return null;
}
