// Where the board canvas goes: the board editor over the open board, the empty-board prompt, the
// content intake and the load error. The editor and the intake come in a chunk asked for once the
// board list has been painted; until it has run, an open board shows the slot's background.
import { useBoardStore } from "../board/boardStore";
import { useSettingsStore } from "../frame/stores/settingsStore";
import { useAppStore } from "../frame/stores/appStore";
import { BoardLoadError } from "../frame/shell/BoardLoadError";
import { EmptyBoardPrompt } from "../frame/shell/EmptyBoardPrompt";
import { useWorkspace } from "./later";

// The page's main landmark: the board itself.
export function CanvasSlot() {
  const board = useBoardStore((s) => s.currentBoard);
  const empty = useBoardStore((s) => s.elements.length === 0);
  const theme = useAppStore((s) => s.theme);
  const background = useSettingsStore((s) => s.settings.canvasBackground[theme]);
  const workspace = useWorkspace();
  return (
    <main className="relative min-h-0 flex-1 overflow-hidden" style={{ background }} data-testid="canvas-slot">
      {board && workspace && <workspace.BoardEditor />}
      {board && empty && <EmptyBoardPrompt />}
      {board && workspace && <workspace.BoardIntake />}
      <BoardLoadError />
    </main>
  );
}
