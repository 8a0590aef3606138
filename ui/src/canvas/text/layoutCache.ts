// One least-recently-used map shared by note layouts, simple wraps and truncations.
import { fontEpoch } from "./fontEpoch";

export const LAYOUT_CACHE_LIMIT = 500;
const cache = new Map<string, unknown>();

export function layoutKey(kind: "s" | "w" | "t", sizeOrFont: number | string, width: number, text: string): string {
  return [kind, fontEpoch(), sizeOrFont, Math.round(width), text].join("|");
}

export function cached<T>(key: string, make: () => T): T {
  if (cache.has(key)) {
    const v = cache.get(key) as T;
    cache.delete(key);
    cache.set(key, v);
    return v;
  }
  const v = make();
  cache.set(key, v);
  if (cache.size > LAYOUT_CACHE_LIMIT) cache.delete(cache.keys().next().value as string);
  return v;
}
export function clearLayoutCache(): void {
  cache.clear();
}
