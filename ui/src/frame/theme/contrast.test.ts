import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

// The theme blocks of the token sheet, each as its own map of colour values (var() followed).
function themes(): Record<"dark" | "light", Map<string, string>> {
  const css = readFileSync(fileURLToPath(new URL("./tokens.css", import.meta.url)), "utf8");
  const block = (selector: string) => {
    const start = css.indexOf(selector);
    const body = css.slice(css.indexOf("{", start) + 1, css.indexOf("}", start));
    return new Map([...body.matchAll(/--([\w-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
  };
  const shared = block(":root {");
  const resolve = (own: Map<string, string>) => {
    const all = new Map([...shared, ...own]);
    const value = (v: string): string => v.replace(/var\(--([\w-]+)\)/, (_, name: string) => value(all.get(name) ?? ""));
    return new Map([...all].map(([k, v]) => [k, value(v)]));
  };
  return { dark: resolve(block(':root[data-theme="dark"]')), light: resolve(block(':root[data-theme="light"]')) };
}

function luminance(hex: string): number {
  const h = hex.replace("#", "");
  const full = h.length === 3 ? [...h].map((c) => c + c).join("") : h.slice(0, 6);
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(full.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

const ratio = (a: string, b: string) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// Where text sits: the window's surfaces.
const SURFACES = ["canvas", "canvas-secondary", "surface", "surface-elevated", "surface-hover", "surface-secondary"];

describe("theme contrast (4.5:1 for text)", () => {
  const t = themes();
  const cases: [theme: "dark" | "light", text: string, on: string[]][] = [];
  for (const theme of ["dark", "light"] as const) {
    for (const text of ["text-primary", "text-secondary", "text-tertiary"]) cases.push([theme, text, SURFACES]);
    // State colours are read on the surfaces and in their own tinted panels.
    for (const state of ["error", "warning", "success"]) cases.push([theme, state, [...SURFACES, `${state}-light`]]);
    cases.push([theme, "text-primary", ["error-light", "warning-light", "success-light", "info-light", "primary-light"]]);
    cases.push([theme, "destructive-foreground", ["destructive"]]);
    cases.push([theme, "primary-foreground", ["primary"]]);
  }
  it.each(cases)("%s: %s on %j", (theme, text, on) => {
    const colours = t[theme];
    for (const bg of on) {
      const fg = colours.get(text)!;
      expect(ratio(fg, colours.get(bg)!), `${text} ${fg} on ${bg} ${colours.get(bg)}`).toBeGreaterThanOrEqual(4.5);
    }
  });
});
