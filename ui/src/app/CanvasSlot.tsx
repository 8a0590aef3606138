// Where the board canvas goes: the board editor over the open board, the empty-board prompt, the
// content intake and the load error.
import { useBoardStore } from "../board/boardStore";
import { useSettingsStore } from "../frame/stores/settingsStore";
import { useAppStore } from "../frame/stores/appStore";
import { BoardIntake } from "../intake/BoardIntake";
import { DesktopBoardView } from "../editing/DesktopBoardView";
import { LiveCursors } from "../collab/presence/LiveCursors";
import { BoardLoadError } from "../frame/shell/BoardLoadError";
import { EmptyBoardPrompt } from "../frame/shell/EmptyBoardPrompt";

const liveCursors = (canvas: () => HTMLCanvasElement | null) => <LiveCursors canvas={canvas} />;

export function CanvasSlot() {
  const board = useBoardStore((s) => s.currentBoard);
  const empty = useBoardStore((s) => s.elements.length === 0);
  const theme = useAppStore((s) => s.theme);
  const background = useSettingsStore((s) => s.settings.canvasBackground[theme]);
  return (
    <div className="relative min-h-0 flex-1 overflow-hidden" style={{ background }} data-testid="canvas-slot">
      {board && <DesktopBoardView overlays={liveCursors} />}
      {board && empty && <EmptyBoardPrompt />}
      {board && <BoardIntake />}
      <BoardLoadError />
    </div>
  );
}
