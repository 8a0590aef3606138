import { useSyncExternalStore } from "react";

export const NARROW_MEDIA = "(max-width: 767px)";

function query(q: string): MediaQueryList | null {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" ? window.matchMedia(q) : null;
}

export function useMediaQuery(q: string): boolean {
  return useSyncExternalStore(
    (onChange) => {
      const m = query(q);
      m?.addEventListener("change", onChange);
      return () => m?.removeEventListener("change", onChange);
    },
    () => query(q)?.matches ?? false,
    () => false,
  );
}

export function useIsNarrow(): boolean {
  return useMediaQuery(NARROW_MEDIA);
}
