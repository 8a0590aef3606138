// Page-wide counters of what is open: dialogs, menus, tip bubbles, the checklist and files dragged
// over the window. Readers ask
// whether anything of a kind is open, optionally with a linger that keeps the answer true a little
// after the last one closed, so a tip does not pop up the moment a dialog goes away.
import { useEffect, useReducer } from "react";

export type OpenKind = "dialog" | "menu" | "tip" | "checklist" | "file-drag";

export const LINGER_MS: Record<OpenKind, number> = { dialog: 150, menu: 120, tip: 200, checklist: 0, "file-drag": 0 };

const counts: Record<OpenKind, number> = { dialog: 0, menu: 0, tip: 0, checklist: 0, "file-drag": 0 };
const closedAt: Record<OpenKind, number> = { dialog: -Infinity, menu: -Infinity, tip: -Infinity, checklist: -Infinity, "file-drag": -Infinity };
const listeners = new Set<() => void>();

function notify() {
  for (const l of Array.from(listeners)) l();
}

// Counts one open thing; the answer releases it, at most once.
export function registerOpen(kind: OpenKind): () => void {
  counts[kind]++;
  notify();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    counts[kind]--;
    if (counts[kind] === 0) closedAt[kind] = Date.now();
    notify();
  };
}

export function openCount(kind: OpenKind): number {
  return counts[kind];
}

export function isOpen(kind: OpenKind, linger = false): boolean {
  if (counts[kind] > 0) return true;
  return linger && Date.now() - closedAt[kind] < LINGER_MS[kind];
}

export function subscribeOpen(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function resetOpenCounters(): void {
  for (const k of Object.keys(counts) as OpenKind[]) {
    counts[k] = 0;
    closedAt[k] = -Infinity;
  }
  notify();
}

// Counts the component's kind while `open` is true.
export function useCountWhileOpen(kind: OpenKind, open: boolean): void {
  useEffect(() => (open ? registerOpen(kind) : undefined), [kind, open]);
}

export function useIsOpen(kind: OpenKind, linger = false): boolean {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = subscribeOpen(() => {
      rerender();
      clearTimeout(timer);
      if (linger && counts[kind] === 0) timer = setTimeout(rerender, LINGER_MS[kind] + 1);
    });
    // Mounted while a linger runs (a list that appears as the dialog before it closes): the close
    // was told before this reader listened, so its end is timed here.
    const left = closedAt[kind] + LINGER_MS[kind] - Date.now();
    if (linger && counts[kind] === 0 && left > 0) timer = setTimeout(rerender, left + 1);
    return () => {
      stop();
      clearTimeout(timer);
    };
  }, [kind, linger]);
  return isOpen(kind, linger);
}
