// Where the board canvas goes: the board editor over the open board, the empty-board prompt, the
// content intake and the load error. The editor and the intake come in a chunk asked for once the
// board list has been painted; until it has run, an open board shows the slot's background.
import { lazy, Suspense } from "react";
import { useBoardStore } from "../board/boardStore";
import { useSettingsStore } from "../frame/stores/settingsStore";
import { useAppStore } from "../frame/stores/appStore";
import { BoardLoadError } from "../frame/shell/BoardLoadError";
import { EmptyBoardPrompt } from "../frame/shell/EmptyBoardPrompt";
import { loadWorkspace, useLaterParts } from "./later";

const BoardEditor = lazy(() => loadWorkspace().then((m) => ({ default: m.BoardEditor })));
const BoardIntake = lazy(() => loadWorkspace().then((m) => ({ default: m.BoardIntake })));

export function CanvasSlot() {
  const board = useBoardStore((s) => s.currentBoard);
  const empty = useBoardStore((s) => s.elements.length === 0);
  const theme = useAppStore((s) => s.theme);
  const background = useSettingsStore((s) => s.settings.canvasBackground[theme]);
  const later = useLaterParts();
  return (
    <div className="relative min-h-0 flex-1 overflow-hidden" style={{ background }} data-testid="canvas-slot">
      {board && later && (
        <Suspense fallback={null}>
          <BoardEditor />
        </Suspense>
      )}
      {board && empty && <EmptyBoardPrompt />}
      {board && later && (
        <Suspense fallback={null}>
          <BoardIntake />
        </Suspense>
      )}
      <BoardLoadError />
    </div>
  );
}
