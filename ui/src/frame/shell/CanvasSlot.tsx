// Where the board canvas goes: the board editor over the open board, the empty-board prompt and,
// on narrow windows, the fit button.
import { useLayoutEffect, useState } from "react";
import { useBoardStore, boardStore } from "../../board/boardStore";
import { Button } from "../kit/Button";
import { FitContentIcon, ImageIcon } from "../kit/icons";
import { useSettingsStore } from "../stores/settingsStore";
import { useAppStore } from "../stores/appStore";
import { BoardIntake } from "../../intake/BoardIntake";
import { DesktopBoardView } from "../../editing/DesktopBoardView";
import { BoardLoadError } from "./BoardLoadError";

let chooseFiles: (() => void) | null = null;
// The content intake supplies the image picker here.
export function setChooseFilesHandler(handler: (() => void) | null): void {
  chooseFiles = handler;
}

const isMac = () => typeof navigator !== "undefined" && /Mac/.test(navigator.platform || navigator.userAgent);

export function EmptyBoardPrompt() {
  const shared = useBoardStore((s) => s.sharedBoardAccess);
  const readOnly = shared?.accessLevel === "view";
  return (
    <div className="pointer-events-none absolute inset-0 flex items-center justify-center">
      <div className="pointer-events-auto flex max-w-sm flex-col items-center gap-2 text-center text-text-secondary" data-testid="empty-board-prompt">
        <ImageIcon size={40} aria-hidden className="text-text-tertiary" />
        <p className="font-display text-lg font-semibold text-text-primary">Nothing on this board yet</p>
        <p className="text-sm">{readOnly ? "You have view-only access to this board." : `Drop images here, or paste with ${isMac() ? "Cmd" : "Ctrl"}+V.`}</p>
        {!readOnly && (
          <Button variant="outline" size="md" className="mt-1" onClick={() => chooseFiles?.()}>
            Choose files
          </Button>
        )}
      </div>
    </div>
  );
}

// 16 px above the element toolbar's bar along the window's bottom (narrow windows), so the
// button never covers the bar's last tools; 16 px from the edge when there is no bar.
function useAboveToolbar(): number {
  const [bottom, setBottom] = useState(16);
  useLayoutEffect(() => {
    let watched: Element | null = null;
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(() => measure()) : null;
    const measure = () => {
      const bar = document.querySelector('[data-testid="toolbar"]');
      if (bar !== watched) {
        if (watched) resized?.unobserve(watched);
        if (bar) resized?.observe(bar);
        watched = bar;
      }
      const r = bar?.getBoundingClientRect();
      const next = r && r.height > 0 && r.bottom >= window.innerHeight - 1 ? Math.max(16, window.innerHeight - r.top + 16) : 16;
      setBottom((b) => (b === next ? b : next));
    };
    measure();
    window.addEventListener("resize", measure);
    // The bar comes and goes with the board editor and compact mode.
    const mounts = new MutationObserver(measure);
    mounts.observe(document.body, { childList: true, subtree: true });
    return () => {
      window.removeEventListener("resize", measure);
      resized?.disconnect();
      mounts.disconnect();
    };
  }, []);
  return bottom;
}

export function FitButton() {
  const count = useBoardStore((s) => s.elements.length);
  const bottom = useAboveToolbar();
  return (
    <Button variant="outline" size="icon" aria-label="Fit to content" disabled={count === 0} style={{ bottom }} className="fixed right-4 z-[50] h-10 w-10 rounded-full bg-surface shadow-float" onClick={() => boardStore.getState().resetViewport()}>
      <FitContentIcon size={18} aria-hidden />
    </Button>
  );
}

export function CanvasSlot() {
  const board = useBoardStore((s) => s.currentBoard);
  const empty = useBoardStore((s) => s.elements.length === 0);
  const theme = useAppStore((s) => s.theme);
  const background = useSettingsStore((s) => s.settings.canvasBackground[theme]);
  return (
    <div className="relative min-h-0 flex-1 overflow-hidden" style={{ background }} data-testid="canvas-slot">
      {board && <DesktopBoardView />}
      {board && empty && <EmptyBoardPrompt />}
      {board && <BoardIntake />}
      <BoardLoadError />
    </div>
  );
}
