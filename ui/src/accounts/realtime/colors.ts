// A collaborator's colour follows from the user id alone, so every window shows the same one.
import { fnv1a32 } from "./ids";

export const USER_COLORS = ["#ef4444", "#f97316", "#eab308", "#22c55e", "#06b6d4", "#3b82f6", "#a855f7", "#ec4899"] as const;

export function userColor(userId: string): string {
  if (!userId) return USER_COLORS[0];
  return USER_COLORS[fnv1a32(userId) % USER_COLORS.length];
}

function luminance(color: string): number {
  const m = /^#([0-9a-fA-F]{6})$/.exec(color);
  if (!m) return 0;
  const n = parseInt(m[1], 16);
  const channel = (c: number) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel((n >> 16) & 255) + 0.7152 * channel((n >> 8) & 255) + 0.0722 * channel(n & 255);
}

function contrast(a: number, b: number): number {
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

// Black or white, whichever reads better on the colour.
export function textColorOn(color: string): "#000000" | "#ffffff" {
  const l = luminance(color);
  return contrast(l, 0) >= contrast(l, 1) ? "#000000" : "#ffffff";
}
