// The team's places in the frame: the board menu's add and remove items, the sidebar's "Team
// Boards" section and the settings dialog's Team tab.
import { ChevronDown, ChevronRight, MoreHorizontal } from "lucide-react";
import { useState } from "react";
import { Button } from "../../frame/kit/Button";
import { cn } from "../../frame/kit/cn";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "../../frame/kit/Menu";
import { frameBoards } from "../../frame/shell/frameBoards";
import { shellUi } from "../../frame/shell/shellUi";
import type { SlotProps } from "../../frame/shell/slots";
import { useAppStore } from "../../frame/stores/appStore";
import { useBoardStore } from "../../board/boardStore";
import { listedBoardWithCloudId } from "../boards";
import { collabUi } from "../collabUi";
import { useSignedInUserId } from "../session";
import type { TeamBoard } from "./teamClient";
import { TEAM_BOARDS_POLL_MS, useTeamBoards } from "./teamHooks";
import { addItemState, removeItemStateForLocal, removeItemStateForRow } from "./teamModel";
import { teamShared } from "./teamShared";

export function TeamMenuEntries({ boardId }: SlotProps) {
  const userId = useSignedInUserId();
  const board = useAppStore((s) => s.boards.find((b) => b.id === boardId) ?? null);
  const { teamId, isAdmin, teamBoards } = teamShared();
  if (!board) return null;
  const add = addItemState(board, teamId, userId, teamBoards);
  const remove = removeItemStateForLocal(board, teamId, userId, isAdmin, teamBoards);
  return (
    <>
      {add.visible &&
        (add.disabled ? (
          <DropdownMenuItem disabled title={add.reason ?? undefined}>
            <span>Add to Team</span>
            <span className="ml-auto pl-3 text-xs text-text-tertiary">{add.reason}</span>
          </DropdownMenuItem>
        ) : (
          <DropdownMenuItem opensDialog onSelect={() => collabUi.getState().set({ addToTeam: { cloudId: add.cloudId!, name: board.name } })}>
            Add to Team
          </DropdownMenuItem>
        ))}
      {remove.visible && (
        <DropdownMenuItem
          opensDialog
          onSelect={() => collabUi.getState().set({ removeFromTeam: { cloudId: remove.cloudId!, name: board.name, isOwnBoard: remove.isOwnBoard, canRestore: isAdmin } })}
        >
          Remove from Team
        </DropdownMenuItem>
      )}
    </>
  );
}

function TeamRow({ row, userId, isAdmin, current }: { row: TeamBoard; userId: string | null; isAdmin: boolean; current: boolean }) {
  const name = row.board?.name || "Unknown board";
  const remove = removeItemStateForRow(row, userId, isAdmin);
  return (
    <li className={cn("group flex items-center gap-1 rounded-md px-2 hover:bg-hover-overlay", current && "bg-surface-active")} aria-current={current || undefined}>
      <button
        type="button"
        className="flex min-w-0 flex-1 items-center gap-2 py-1.5 text-left text-sm"
        title={name}
        onClick={() => {
          const local = listedBoardWithCloudId(row.boardId);
          if (local) void frameBoards().loadBoardData(local.id);
        }}
      >
        <span className="min-w-0 flex-1 truncate">{name}</span>
        {row.sharedBy && row.sharedBy === userId && <span className="h-1.5 w-1.5 shrink-0 rounded-full bg-primary" title="Shared by you" />}
      </button>
      {remove.visible && (
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <button type="button" aria-label={`Options for ${name}`} className="rounded p-0.5 text-text-secondary hover:text-text-primary">
              <MoreHorizontal size={14} aria-hidden />
            </button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end">
            <DropdownMenuItem
              opensDialog
              onSelect={() =>
                collabUi.getState().set({
                  removeFromTeam: { cloudId: row.boardId, name: row.board?.name || "this board", isOwnBoard: remove.isOwnBoard, canRestore: isAdmin },
                })
              }
            >
              Remove from Team
            </DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
      )}
    </li>
  );
}

export function TeamBoardsSection() {
  const userId = useSignedInUserId();
  const { teamId, isAdmin } = teamShared();
  // The sidebar keeps its own poller, as the frame does for the realtime list.
  const { teamBoards } = useTeamBoards(teamId, isAdmin, TEAM_BOARDS_POLL_MS);
  const [open, setOpen] = useState(true);
  const openCloudId = useBoardStore((s) => s.currentBoard?.cloudId ?? s.currentBoard?.id ?? null);
  if (!userId || !teamId || teamBoards.length === 0) return null;
  return (
    <section className="mt-3 px-2" aria-label="Team Boards" data-testid="team-boards">
      <button type="button" className="flex w-full items-center gap-1 px-2 pb-1 text-xs font-semibold uppercase tracking-wide text-text-tertiary" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
        <span className="flex-1 text-left">Team Boards</span>
        <span>{teamBoards.length}</span>
      </button>
      {open && (
        <ul className="flex flex-col">
          {teamBoards.map((row) => (
            <TeamRow key={row.boardId} row={row} userId={userId} isAdmin={isAdmin} current={openCloudId === row.boardId} />
          ))}
        </ul>
      )}
    </section>
  );
}

export function TeamSettingsTab() {
  const { teamName } = teamShared();
  return (
    <div className="flex flex-col gap-3">
      <h3 className="font-display text-base font-semibold">Team</h3>
      <p className="text-sm text-text-secondary">{`You are an admin of ${teamName || "your team"}. Manage members, settings, and trash.`}</p>
      <div>
        <Button
          variant="primary"
          onClick={() => {
            shellUi.getState().closeDialog();
            collabUi.getState().set({ teamPanel: true });
          }}
        >
          Manage Team
        </Button>
      </div>
    </div>
  );
}
