// The parts of the window the first screen does not show (the board editor and canvas, the
// dialogs, the automation hook) are separate chunks, asked for once the board list has been
// painted, so the first screen parses and runs only what it shows. Each loader asks once and
// answers the same promise after.
import { useSyncExternalStore } from "react";

function once<T>(load: () => Promise<T>): () => Promise<T> {
  let p: Promise<T> | null = null;
  return () => (p ??= load());
}

export const loadWorkspace = once(() => import("./BoardWorkspace"));
export const loadDialogs = once(() => import("./ShellDialogs"));

let begun = false;
const listeners = new Set<() => void>();
const extra: (() => void)[] = [];

function begin(): void {
  if (begun) return;
  begun = true;
  void loadWorkspace();
  void loadDialogs();
  for (const run of extra.splice(0)) run();
  for (const l of listeners) l();
}

// Also run once the later parts are asked for (the automation hook's installation).
export function alsoLater(run: () => void): void {
  if (begun) run();
  else extra.push(run);
}

// The board list is usable when a row is in the document, or when the list has had time to come
// and has none; the later parts are asked for after the frame that shows it.
const LIST_WAIT_MS = 1000;
export function beginAfterBoardList(): void {
  if (begun) return;
  if (typeof requestAnimationFrame !== "function" || typeof document === "undefined") return begin();
  const since = performance.now();
  const look = () => {
    if (document.querySelector('[data-testid="board-row"]') || performance.now() - since > LIST_WAIT_MS) {
      requestAnimationFrame(() => setTimeout(begin, 0));
    } else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

// Whether the later parts have been asked for: the places that show them render them from then on.
export function useLaterParts(): boolean {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => begun,
  );
}
