// Where the board would be, when it could not be opened: which board, the reason as the back end
// gave it, and what can be done. Nothing is changed on disk by showing it.
import { AlertTriangle } from "lucide-react";
import { useBoardStore } from "../../board/boardStore";
import { boardsController } from "../boards/controller";
import { boardLoadFailure, useBoardLoadFailure } from "../boards/loadFailure";
import { Button } from "../kit/Button";

export function BoardLoadError() {
  const failure = useBoardLoadFailure();
  const open = useBoardStore((s) => s.currentBoard);
  const loading = useBoardStore((s) => s.isLoading);
  if (!failure) return null;
  const title = failure.name ? `“${failure.name}” could not be opened` : "This board could not be opened";
  const stillOpen = open && open.id !== failure.boardId ? open : null;
  return (
    <div className="absolute inset-0 z-[20] flex items-center justify-center bg-[inherit] p-6" data-testid="board-load-error">
      <div role="alert" aria-labelledby="board-load-error-title" className="flex max-w-md flex-col items-center gap-3 rounded-lg border border-error bg-surface p-6 text-center shadow-float">
        <AlertTriangle size={36} aria-hidden className="text-error" />
        <h2 id="board-load-error-title" className="font-display text-lg font-semibold text-text-primary">
          {title}
        </h2>
        <p className="break-words text-sm text-text-primary" data-testid="board-load-error-reason">
          {failure.message}
        </p>
        <p className="text-sm text-text-secondary">
          Its file, <code className="rounded bg-surface-secondary px-1 font-mono text-[0.9em]">board-{failure.boardId}.json</code> in your data folder, was left as it is. Try
          again, open another board from the list, or put back a copy of that file from a backup.
        </p>
        <div className="mt-1 flex gap-2">
          <Button variant="primary" size="md" disabled={loading} onClick={() => void boardsController.loadBoardData(failure.boardId)}>
            Try again
          </Button>
          {stillOpen && (
            <Button variant="outline" size="md" onClick={() => boardLoadFailure.setState({ failure: null })}>
              Back to “{stillOpen.name}”
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}
