// The header: the sidebar button on narrow windows, back and home, the breadcrumb with the
// editable title and the shared-board badge, and the slots of the help and account menus.
import { ChevronRight, PanelLeft, Pencil } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { useBoardStore } from "../../board/boardStore";
import { checkRename } from "../../board/schema";
import { useIsNarrow } from "../kit/hooks";
import { BackIcon, HomeIcon } from "../kit/icons";
import { ToastService } from "../../platform/toasts";
import { appStore, useAppStore } from "../stores/appStore";
import { useSettingsStore } from "../stores/settingsStore";
import { frameBoards, navigationHistory } from "./frameBoards";
import { renameRequestStore, useRenameRequestStore } from "./renameRequest";
import { IconButton } from "./Sidebar";
import { Slot } from "./slots";

function BoardTitle({ boardId, name, editable }: { boardId: string; name: string; editable: boolean }) {
  const [editing, setEditing] = useState(false);
  const [value, setValue] = useState(name);
  const input = useRef<HTMLInputElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const request = useRenameRequestStore((s) => s.renameRequestBoardId);
  const start = () => {
    if (!editable) return;
    setValue(name);
    setEditing(true);
  };
  useEffect(() => {
    if (request === null) return;
    if (request === boardId) start();
    renameRequestStore.getState().clearRenameRequest();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [request, boardId]);
  useEffect(() => {
    if (editing) {
      input.current?.focus();
      input.current?.select();
    }
  }, [editing]);
  const finish = (refocus: boolean) => {
    setEditing(false);
    if (refocus) requestAnimationFrame(() => button.current?.focus());
  };
  const commit = async (source: "enter" | "blur") => {
    const r = checkRename(value, name);
    if (r.kind === "invalid") {
      if (source === "enter") {
        ToastService.error("Invalid board name", r.message);
        return;
      }
      finish(false);
      return;
    }
    finish(source === "enter");
    if (r.kind !== "commit") return;
    try {
      await frameBoards().renameBoard(boardId, r.name);
    } catch (e) {
      console.error("[BoardTitle] Rename failed:", e);
      ToastService.error("Failed to rename board", "Please try again.");
      setValue(r.name);
      setEditing(true);
    }
  };
  if (editing) {
    return (
      <input
        ref={input}
        aria-label="Board name"
        value={value}
        onChange={(e) => setValue(e.target.value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") {
            e.preventDefault();
            void commit("enter");
          } else if (e.key === "Escape") {
            e.preventDefault();
            finish(true);
          }
        }}
        onBlur={() => void commit("blur")}
        className="h-8 min-w-[120px] max-w-[320px] rounded-md border border-border-control bg-surface px-2 font-display text-base font-semibold text-text-primary outline-none focus:ring-2 focus:ring-ring"
      />
    );
  }
  if (!editable) return <h1 className="truncate font-display text-base font-semibold">{name}</h1>;
  return (
    <button
      ref={button}
      type="button"
      aria-label={`Board name: ${name}, press Enter or F2 to rename`}
      aria-keyshortcuts="F2"
      onDoubleClick={start}
      onClick={(e) => {
        // A click from the keyboard (Enter or Space) starts editing; a pointer click does not.
        if (e.detail === 0) start();
      }}
      onKeyDown={(e) => {
        if (e.key === "F2") {
          e.preventDefault();
          start();
        }
      }}
      className="group flex min-w-0 items-center gap-1.5 rounded-md px-1.5 py-0.5 hover:bg-hover-overlay"
    >
      <h1 className="truncate font-display text-base font-semibold">{name}</h1>
      <Pencil size={13} aria-hidden className="shrink-0 text-text-tertiary opacity-0 group-hover:opacity-100" />
    </button>
  );
}

export function Header() {
  const narrow = useIsNarrow();
  const board = useBoardStore((s) => s.currentBoard);
  const shared = useBoardStore((s) => s.sharedBoardAccess);
  const sidebarOpen = useAppStore((s) => s.sidebarOpen);
  const boards = useAppStore((s) => s.boards);
  const homeId = useSettingsStore((s) => s.settings.homeBoardId);
  const history = useStore(navigationHistory(), (s) => s.history);
  const ancestors = board ? appStore.getState().getBoardAncestors(board.id) : [];
  const homeListed = !!homeId && boards.some((b) => b.id === homeId);
  const onHome = board?.id === homeId;
  const editable = !!board && (!shared || shared.accessLevel === "edit");

  const back = () => {
    const id = navigationHistory().getState().pop();
    if (id) void frameBoards().loadBoardData(id, false).catch((e) => console.error("Failed to open board:", e));
  };
  const home = () => {
    if (homeId && !onHome) void frameBoards().loadBoardData(homeId).catch((e) => console.error("Failed to open board:", e));
  };

  return (
    <header className="flex h-[var(--header-height)] shrink-0 items-center gap-1 border-b border-border-light bg-surface px-2 text-text-primary" data-testid="app-header">
      {narrow && (
        <IconButton label={sidebarOpen ? "Close sidebar" : "Open sidebar"} onClick={() => appStore.getState().setSidebarOpen(!sidebarOpen)}>
          <PanelLeft size={16} aria-hidden />
        </IconButton>
      )}
      {board && (
        <IconButton label={history.length ? "Go to previous board" : "No previous board"} tooltip="Go to previous board" disabled={!history.length} onClick={back}>
          <BackIcon size={16} aria-hidden />
        </IconButton>
      )}
      {homeListed && (
        <IconButton label={onHome ? "Already on home board" : "Go to home board"} tooltip="Go to home board" disabled={onHome} onClick={home}>
          <HomeIcon size={16} aria-hidden />
        </IconButton>
      )}
      <div className="flex min-w-0 flex-1 items-center gap-2 pl-1">
        {board ? (
          <>
            <nav aria-label="Board navigation" className="flex min-w-0 items-center gap-0.5 text-sm text-text-secondary">
              {ancestors.map((a) => (
                <span key={a.id} className="flex min-w-0 items-center gap-0.5">
                  <button
                    type="button"
                    aria-label={`Navigate to ${a.name}`}
                    className="max-w-[140px] truncate rounded px-1 hover:bg-hover-overlay hover:text-text-primary"
                    onClick={() => void frameBoards().loadBoardData(a.id).catch((e) => console.error("Failed to open board:", e))}
                  >
                    {a.name}
                  </button>
                  <ChevronRight size={14} aria-hidden className="shrink-0" />
                </span>
              ))}
              <BoardTitle key={board.id} boardId={board.id} name={board.name} editable={editable} />
            </nav>
            {shared && (
              <span
                aria-label={shared.accessLevel === "view" ? "View only access" : "Shared edit access"}
                className="shrink-0 rounded-full border border-border-medium px-2 py-0.5 text-xs text-text-secondary"
              >
                {shared.accessLevel === "view" ? "View Only" : "Shared Edit"}
              </span>
            )}
            {!narrow && <Slot name="presence" />}
          </>
        ) : (
          <span className="text-sm text-text-secondary">No board selected</span>
        )}
      </div>
      <Slot name="helpMenu" />
      <Slot name="accountMenu" />
    </header>
  );
}

