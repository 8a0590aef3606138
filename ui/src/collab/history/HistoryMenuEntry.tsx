// The board menu's "Version history" entry: signed in, for a board the cloud knows.
import { DropdownMenuItem } from "../../frame/kit/Menu";
import type { SlotProps } from "../../frame/shell/slots";
import { useAppStore } from "../../frame/stores/appStore";
import { cloudIdOf } from "../boards";
import { collabUi } from "../collabUi";
import { useSignedInUserId } from "../session";

export function HistoryMenuEntry({ boardId }: SlotProps) {
  const userId = useSignedInUserId();
  const board = useAppStore((s) => s.boards.find((b) => b.id === boardId) ?? null);
  if (!userId || !board?.cloudId) return null;
  return (
    <DropdownMenuItem opensDialog onSelect={() => collabUi.getState().set({ history: { boardId: cloudIdOf(board), name: board.name } })}>
      Version history
    </DropdownMenuItem>
  );
}
