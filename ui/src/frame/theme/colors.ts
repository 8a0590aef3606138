// The eight colour families shared by the canvas, the pickers and the settings, the canvas
// background presets, the older palette values and the colour helpers.

export type ThemeName = "light" | "dark";

export interface ColorStyle {
  background: string;
  backgroundStrong?: string;
  border?: string;
  accent?: string;
  text: string;
}

export interface PaletteSlot {
  light: ColorStyle;
  dark: ColorStyle;
}

interface FamilySet {
  fill: string;
  fillStrong: string;
  wash: string;
  edge: string;
  mark: string;
  ink: string;
}

export interface ColorFamily {
  id: string;
  name: string;
  light: FamilySet;
  dark: FamilySet;
}

function set(fill: string, fillStrong: string, wash: string, edge: string, mark: string, ink: string): FamilySet {
  return { fill, fillStrong, wash, edge, mark, ink };
}

export const COLOR_FAMILIES: readonly ColorFamily[] = [
  {
    id: "butter",
    name: "Butter",
    light: set("#F2DD9D", "#E7CE81", "#FCF3DA", "#C4A953", "#916C00", "#483500"),
    dark: set("#413611", "#534518", "#26200B", "#64541E", "#BEA247", "#EEE4C7"),
  },
  {
    id: "clay",
    name: "Clay",
    light: set("#FFD0A8", "#FFBE90", "#FFEEDE", "#E09865", "#B15300", "#582900"),
    dark: set("#4C2F19", "#613C22", "#2D1C10", "#75492A", "#DC905B", "#FBDECC"),
  },
  {
    id: "blush",
    name: "Blush",
    light: set("#FFC7CF", "#FFB4BE", "#FFEAED", "#E78D98", "#B8445A", "#5C222C"),
    dark: set("#4F2A2F", "#64373D", "#2F191C", "#79434A", "#E38591", "#FEDADD"),
  },
  {
    id: "orchid",
    name: "Orchid",
    light: set("#FCCBFD", "#F1B9F4", "#FFECFF", "#CE92D1", "#9C4EA1", "#4D2650"),
    dark: set("#452C46", "#583A5A", "#291B2A", "#6A466C", "#C98BCC", "#F3DCF4"),
  },
  {
    id: "iris",
    name: "Iris",
    light: set("#D2D9FF", "#C2C9FF", "#EEF2FF", "#9DA3EF", "#6363C6", "#303163"),
    dark: set("#313353", "#404269", "#1D1F31", "#4D507E", "#979CEB", "#DFE2FF"),
  },
  {
    id: "sky",
    name: "Sky",
    light: set("#A6E8FF", "#8CDAFF", "#DEF8FF", "#5EB6E6", "#007CBB", "#003D5D"),
    dark: set("#153B4F", "#1D4C64", "#0E232F", "#245C79", "#52B0E2", "#CCEAFC"),
  },
  {
    id: "sage",
    name: "Sage",
    light: set("#B6EFC1", "#A0E2AD", "#E4FBE7", "#76BE86", "#05893E", "#0B441F"),
    dark: set("#203F27", "#2B5033", "#142517", "#34613F", "#6CB97E", "#D3EDD7"),
  },
  {
    id: "stone",
    name: "Stone",
    light: set("#E6DDCD", "#D9CEBB", "#F7F3EC", "#B5A995", "#7F6F56", "#3E372A"),
    dark: set("#3B362E", "#4C453C", "#23201B", "#5B5448", "#AFA38E", "#E8E4DC"),
  },
];

function noteStyle(s: FamilySet): ColorStyle {
  return { background: s.fill, backgroundStrong: s.fillStrong, border: s.edge, accent: s.mark, text: s.ink };
}
function todoStyle(s: FamilySet): ColorStyle {
  return { background: s.wash, backgroundStrong: s.fill, border: s.edge, accent: s.mark, text: s.ink };
}

export const DEFAULT_NOTE_PALETTE: readonly PaletteSlot[] = COLOR_FAMILIES.map((f) => ({
  light: noteStyle(f.light),
  dark: noteStyle(f.dark),
}));
export const DEFAULT_TODO_PALETTE: readonly PaletteSlot[] = COLOR_FAMILIES.map((f) => ({
  light: todoStyle(f.light),
  dark: todoStyle(f.dark),
}));

export const CANVAS_PRESETS = {
  light: [
    { id: "paper", name: "Paper", value: "#FAFAF9" },
    { id: "sand", name: "Sand", value: "#FBF2E3" },
    { id: "mist", name: "Mist", value: "#E7F6FF" },
    { id: "meadow", name: "Meadow", value: "#E8F7EA" },
    { id: "haze", name: "Haze", value: "#F4EFFF" },
    { id: "graphite", name: "Graphite", value: "#D7D9DC" },
  ],
  dark: [
    { id: "ink", name: "Ink", value: "#121314" },
    { id: "slate", name: "Slate", value: "#222629" },
    { id: "navy", name: "Navy", value: "#101B31" },
    { id: "forest", name: "Forest", value: "#081F11" },
    { id: "wine", name: "Wine", value: "#2A0F1D" },
    { id: "midnight", name: "Midnight", value: "#050714" },
  ],
} as const;

// Colours of the older ten-colour palettes (light/dark pairs) and the slot each maps to.
const OLD_NOTE: [string, string, number][] = [
  ["#FDF6D3", "#4A4520", 0],
  ["#DAE8F5", "#1E334B", 5],
  ["#D8E8D4", "#1F3A1C", 6],
  ["#F5D5DC", "#4A1C28", 2],
  ["#E4D5EF", "#2E1A45", 3],
  ["#F8DFC8", "#4A2E12", 1],
  ["#CEEAE4", "#123D34", 6],
  ["#F5CCC8", "#4A1814", 2],
  ["#D1D4EF", "#1E2250", 4],
  ["#E0DDD8", "#3A3835", 7],
];
const OLD_TODO: [string, string, number][] = [
  ["#FFFFFF", "#1E2028", 7],
  ["#F0F2F5", "#2A2D38", 7],
  ["#E8F0F8", "#182840", 5],
  ["#E6F2EB", "#142E24", 6],
  ["#F5E8EC", "#3A1A24", 2],
  ["#EDE6F5", "#28164A", 4],
  ["#F2EDE4", "#342C1A", 7],
  ["#E8E8E8", "#2E2E30", 7],
  ["#DFE2E8", "#252838", 7],
  ["#D8D8DE", "#1A1A28", 7],
];

// An older palette colour becomes the light background of its slot; any other colour is kept.
export function migrateOldColor(color: string, kind: "note" | "todo"): string {
  const table = kind === "note" ? OLD_NOTE : OLD_TODO;
  const c = color.toUpperCase();
  const hit = table.find(([l, d]) => l === c || d === c);
  if (!hit) return color;
  return (kind === "note" ? DEFAULT_NOTE_PALETTE : DEFAULT_TODO_PALETTE)[hit[2]].light.background;
}

export const HEX_COLOR = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

const RGB = /^rgba?\(([\d\s,.%]+)\)$/i;
const HSL = /^hsla?\(([\d\s,.%deg]+)\)$/i;
const VAR = /^var\(--[A-Za-z0-9_-]+\)$/;

function cssAccepts(color: string): boolean {
  return typeof CSS !== "undefined" && typeof CSS.supports === "function" && CSS.supports("color", color);
}

export function isValidColor(value: unknown): value is string {
  if (typeof value !== "string" || value.length === 0) return false;
  const v = value.trim();
  return HEX_COLOR.test(v) || RGB.test(v) || HSL.test(v) || VAR.test(v) || cssAccepts(v);
}

function hex2(n: number): string {
  return Math.round(Math.min(255, Math.max(0, n)))
    .toString(16)
    .padStart(2, "0");
}

function parts(inner: string): string[] {
  return inner.split(/[\s,/]+/).filter(Boolean);
}

function channel(p: string): number {
  return p.endsWith("%") ? (parseFloat(p) / 100) * 255 : parseFloat(p);
}

function alphaOf(p: string | undefined): number {
  if (p === undefined) return 1;
  return p.endsWith("%") ? parseFloat(p) / 100 : parseFloat(p);
}

function hslToRgb(h: number, s: number, l: number): [number, number, number] {
  const k = (n: number) => (n + h / 30) % 12;
  const a = s * Math.min(l, 1 - l);
  const f = (n: number) => l - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)));
  return [f(0) * 255, f(8) * 255, f(4) * 255];
}

// A hexadecimal colour for an rgb()/rgba()/hsl()/hsla() text, or null when it is not one.
export function toHexColor(value: string): string | null {
  const v = value.trim();
  if (HEX_COLOR.test(v)) return v;
  let rgb: [number, number, number] | null = null;
  let alpha = 1;
  const m = RGB.exec(v);
  if (m) {
    const p = parts(m[1]);
    if (p.length !== 3 && p.length !== 4) return null;
    rgb = [channel(p[0]), channel(p[1]), channel(p[2])];
    alpha = alphaOf(p[3]);
  }
  const h = HSL.exec(v);
  if (h) {
    const p = parts(h[1]);
    if (p.length !== 3 && p.length !== 4) return null;
    rgb = hslToRgb(((parseFloat(p[0]) % 360) + 360) % 360, parseFloat(p[1]) / 100, parseFloat(p[2]) / 100);
    alpha = alphaOf(p[3]);
  }
  if (!rgb || rgb.some((c) => !Number.isFinite(c)) || !Number.isFinite(alpha)) return null;
  const base = "#" + rgb.map(hex2).join("");
  return alpha < 1 ? base + hex2(alpha * 255) : base;
}
