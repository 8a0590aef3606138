// The parts of the window the first screen does not show (the board editor and canvas, the
// dialogs, the automation hook) are separate chunks, asked for once the board list has been
// painted, so the first screen parses and runs only what it shows. Each loader asks once and
// answers the same promise after.
import { useSyncExternalStore, type ComponentType } from "react";
import { loadLaterScreens } from "../frame/kit/laterScreen";

function once<T>(load: () => Promise<T>): () => Promise<T> {
  let p: Promise<T> | null = null;
  return () => (p ??= load());
}

interface Workspace {
  BoardEditor: ComponentType;
  BoardIntake: ComponentType;
}
let workspace: Workspace | null = null;
export const loadWorkspace = once(() =>
  import("./BoardWorkspace").then(({ BoardEditor, BoardIntake }) => {
    workspace = { BoardEditor, BoardIntake };
    notify();
    return workspace;
  }),
);
export const loadDialogs = once(() => import("./ShellDialogs"));

let begun = false;
const listeners = new Set<() => void>();
const notify = () => listeners.forEach((l) => l());
const extra: (() => void)[] = [];

function begin(): void {
  if (begun) return;
  begun = true;
  void loadWorkspace();
  void loadDialogs();
  void loadLaterScreens();
  for (const run of extra.splice(0)) run();
  notify();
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

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => void listeners.delete(l);
};

// Whether the later parts have been asked for: the places that show them render them from then on.
export function useLaterParts(): boolean {
  return useSyncExternalStore(subscribe, () => begun);
}

// The board editor's chunk once it has run, so a board opened after that shows the editor in the
// same commit (the sample board's fit reads the canvas's size right after opening it).
export function useWorkspace(): Workspace | null {
  return useSyncExternalStore(subscribe, () => workspace);
}
