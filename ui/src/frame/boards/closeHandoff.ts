// The window's close request reaches the page first: the shell calls the page's close handler,
// waits for it (at most 3 s) and then closes. The handler commits open editors and saves pending
// edits of the open board.
import type { BoardsController } from "./controller";

export const CLOSE_HANDLER = "__TOBREL_BEFORE_CLOSE__";

export function installCloseHandoff(controller: BoardsController): () => void {
  const handler = async (): Promise<boolean> => {
    try {
      await controller.flushPendingSave();
      return true;
    } catch {
      return false;
    }
  };
  const w = window as unknown as Record<string, unknown>;
  w[CLOSE_HANDLER] = handler;
  return () => {
    if (w[CLOSE_HANDLER] === handler) delete w[CLOSE_HANDLER];
  };
}
