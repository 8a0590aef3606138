// Boards made for the user (from a template, an import) open fitted to what they hold, once. The
// canvas may still be taking its size when the board opens, so the fit waits for it; it is dropped
// when another board opens first.
import type { StoreApi } from "zustand/vanilla";
import { boardStore, type BoardStore } from "../../board/boardStore";

export function fitOnceOpened(boardId: string, store: StoreApi<BoardStore> = boardStore): void {
  const generation = store.getState().boardLoadGeneration;
  let done = false;
  const attempt = (s: BoardStore): boolean => {
    if (done) return true;
    if (s.boardLoadGeneration !== generation || s.currentBoard?.id !== boardId) return (done = true);
    if (!(s.viewport.canvasWidth > 0 && s.viewport.canvasHeight > 0)) return false;
    done = true;
    s.resetViewport();
    return true;
  };
  if (attempt(store.getState())) return;
  const stop = store.subscribe((s) => {
    if (attempt(s)) stop();
  });
}
