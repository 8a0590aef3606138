// The board menu's "Share" entry and the sidebar's "Shared with me" section.
import { Loader2 } from "lucide-react";
import { DropdownMenuItem } from "../../frame/kit/Menu";
import { cn } from "../../frame/kit/cn";
import type { SlotProps } from "../../frame/shell/slots";
import { openSharedBoard } from "../../frame/shell/sharedBoard";
import { useBoardStore } from "../../board/boardStore";
import { cloudIdOf, listedBoard } from "../boards";
import { collabUi } from "../collabUi";
import { useSignedInUserId } from "../session";
import { useSharedWithMeBoards } from "./useSharedWithMeBoards";

export function ShareMenuEntry({ boardId }: SlotProps) {
  const userId = useSignedInUserId();
  if (!userId || !boardId) return null;
  return (
    <DropdownMenuItem
      opensDialog
      onSelect={() => {
        const board = listedBoard(boardId);
        if (board) collabUi.getState().set({ share: { boardId: cloudIdOf(board), name: board.name, synced: !!board.cloudId } });
      }}
    >
      Share
    </DropdownMenuItem>
  );
}

export function SharedWithMeSection() {
  const userId = useSignedInUserId();
  const { sharedBoards, loadSharedBoard, loadingSharedBoardId } = useSharedWithMeBoards();
  const openId = useBoardStore((s) => s.currentBoard?.cloudId ?? s.currentBoard?.id ?? null);
  if (!userId || sharedBoards.length === 0) return null;
  return (
    <section className="mt-3 px-2" aria-label="Shared with me" data-testid="shared-with-me">
      <h3 className="px-2 pb-1 text-xs font-semibold uppercase tracking-wide text-text-tertiary">Shared with me</h3>
      <ul className="flex flex-col">
        {sharedBoards.map((b) => {
          const loading = loadingSharedBoardId === b.boardId;
          return (
            <li key={b.boardId}>
              <button
                type="button"
                className={cn("flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-hover-overlay", openId === b.boardId && "bg-surface-active")}
                disabled={loading}
                onClick={() => void openSharedBoard({ boardId: b.boardId, accessLevel: b.accessLevel, ownerEmail: b.ownerEmail }, loadSharedBoard)}
                title={b.boardName}
              >
                <span className="min-w-0 flex-1 truncate">{b.boardName}</span>
                {loading ? (
                  <span className="flex items-center gap-1 text-xs text-text-secondary">
                    <Loader2 size={12} className="tb-spin" aria-hidden />
                    Loading...
                  </span>
                ) : (
                  <span className="rounded bg-canvas-secondary px-1.5 text-[10px] uppercase text-text-secondary">{b.accessLevel === "edit" ? "edit" : "view"}</span>
                )}
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
