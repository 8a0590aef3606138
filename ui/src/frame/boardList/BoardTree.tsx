// The board tree of the sidebar: rows with their chevrons and menus, drag and drop with three
// zones, inline creation, renaming and the typed delete confirmation. Only the rows in view (and
// those in use) are on the page, so a long list opens as fast as a short one.
import { ChevronDown, ChevronRight, Ellipsis } from "lucide-react";
import { useIsOrphaned } from "../stores/orphanedBoards";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type RefObject } from "react";
import { useBoardStore } from "../../board/boardStore";
import type { Board } from "../../platform/schemas";
import { Button } from "../kit/Button";
import { cn } from "../kit/cn";
import { Input } from "../kit/controls";
import { focusHomeWhenLost } from "../kit/focus";
import { HomeIcon, SpinnerIcon, WarningIcon } from "../kit/icons";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from "../kit/Menu";
import { ToastService } from "../../platform/toasts";
import { frameBoards } from "../shell/frameBoards";
import { Slot } from "../shell/slots";
import { useAppStore } from "../stores/appStore";
import { settingsStore, useSettingsStore } from "../stores/settingsStore";
import { useViewer } from "../viewer";
import { buildTree, flattenTree, type FlatRow } from "./order";
import { ROW_HEIGHT, rowAt, rowOffsets, windowRows } from "./rowWindow";
import { applyDrop, confirmDelete, dropZoneAt, planDrop, planDropAtEnd, submitNewBoard, submitRename, toggleCollapse, type DropZone } from "./treeActions";

export interface BoardTreeProps {
  creating: boolean;
  onCreateEnd(): void;
  onSaveAsTemplate(board: Board): void;
  // The element that scrolls the list (the tree may sit below other content in it).
  scroller: RefObject<HTMLElement | null>;
}

// Rows drawn beyond each edge of the view.
const OVERSCAN = 8;

const DRAG_TYPE = "text/plain";

// The drag image: the board's name in a small label below and right of the pointer, so the drop
// line at the row edge under the pointer (and the centre zone's ring) stays in sight. The row's
// own snapshot, which the platform would hang at the pointer, covers that line.
function setDragLabel(e: DragEvent, name: string) {
  const label = document.createElement("div");
  label.textContent = name;
  label.className = "fixed left-0 -top-20 max-w-[180px] truncate rounded border border-border-light bg-surface px-2 py-0.5 text-xs text-text-primary";
  document.body.append(label);
  e.dataTransfer.setDragImage(label, -14, -26);
  // The image is taken when the handler returns.
  setTimeout(() => label.remove(), 0);
}

function InlineCreate({ onEnd }: { onEnd(): void }) {
  const [name, setName] = useState("");
  const enterJustPressed = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const submit = async () => {
    enterJustPressed.current = true;
    const close = await submitNewBoard(name);
    enterJustPressed.current = false;
    if (close) {
      onEnd();
      // The field has gone with the new board open: its canvas takes the focus.
      focusHomeWhenLost();
    } else input.current?.focus();
  };
  return (
    <div className="px-2 py-1">
      <Input
        ref={input}
        size="sm"
        value={name}
        placeholder="Board name..."
        aria-label="New board name"
        maxLength={200}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") {
            e.preventDefault();
            void submit();
          } else if (e.key === "Escape") {
            e.preventDefault();
            onEnd();
          }
        }}
        onBlur={() => {
          if (!enterJustPressed.current) onEnd();
        }}
      />
    </div>
  );
}

function RenameInput({ board, onEnd }: { board: Board; onEnd(): void }) {
  const [value, setValue] = useState(board.name);
  const ref = useRef<HTMLInputElement>(null);
  const busy = useRef(false);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const save = async (source: "enter" | "blur") => {
    if (busy.current) return;
    busy.current = true;
    const r = await submitRename(board, value, source);
    busy.current = false;
    if (r === "done") onEnd();
    else ref.current?.focus();
  };
  return (
    <Input
      ref={ref}
      size="sm"
      value={value}
      aria-label="Board name"
      className="h-7 flex-1"
      onChange={(e) => setValue(e.target.value)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") {
          e.preventDefault();
          void save("enter");
        } else if (e.key === "Escape") {
          e.preventDefault();
          onEnd();
        }
      }}
      onBlur={() => void save("blur")}
    />
  );
}

function DeletePanel({ level, board, onEnd, menuButton }: { level: number; board: Board; onEnd(): void; menuButton: () => HTMLElement | null }) {
  const viewer = useViewer();
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => ref.current?.focus(), []);
  const matches = typed === board.name;
  const cancel = () => {
    onEnd();
    requestAnimationFrame(() => menuButton()?.focus());
  };
  const confirm = async () => {
    if (!matches || busy) return;
    setBusy(true);
    const ok = await confirmDelete(board, viewer.id());
    setBusy(false);
    if (ok) onEnd();
  };
  return (
    // A tree holds only items (and groups of items): the confirmation is an item under the row.
    <div className="mx-2 my-1 rounded-md border border-error bg-error-light p-2 text-xs" role="treeitem" aria-level={level}>
      <p className="mb-1.5 text-text-primary">Type "{board.name}" to confirm deletion:</p>
      <Input
        ref={ref}
        size="sm"
        value={typed}
        placeholder={board.name}
        aria-label={`Type ${board.name} to confirm deletion`}
        onChange={(e) => setTyped(e.target.value)}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") {
            e.preventDefault();
            void confirm();
          } else if (e.key === "Escape") {
            e.preventDefault();
            cancel();
          }
        }}
      />
      <div className="mt-2 flex justify-end gap-2">
        <Button size="sm" variant="ghost" onClick={cancel}>
          Cancel
        </Button>
        <Button size="sm" variant="destructive" disabled={!matches} loading={busy} onClick={() => void confirm()}>
          Delete
        </Button>
      </div>
    </div>
  );
}

interface RowProps {
  row: FlatRow;
  open: boolean;
  // The row the tree's single Tab stop is on; the others are reached with the arrow keys.
  current: boolean;
  loading: boolean;
  home: boolean;
  renaming: boolean;
  deleting: boolean;
  dragging: boolean;
  zone: DropZone | null;
  onOpen(b: Board): void;
  onRename(b: Board | null): void;
  onDelete(b: Board | null): void;
  onSaveAsTemplate(b: Board): void;
  onDragStart(b: Board): void;
  onDragEnd(): void;
  onZone(b: Board, z: DropZone | null): void;
  onDrop(b: Board, z: DropZone): void;
}

// The row's menu leaves the page when it closes, so what an item starts runs once it has gone.
const afterMenu = (run: () => void) => setTimeout(run, 0);

const Row = memo(function Row(p: RowProps) {
  const { board, depth, hasChildren } = p.row;
  const menuButton = useRef<HTMLButtonElement>(null);
  // Set when the menu's choice opens a field of the row (rename, delete's confirmation).
  const fieldNext = useRef(false);
  const collapsed = board.isCollapsed === true;
  const deletedInCloud = useIsOrphaned(board.id);
  // The menu is mounted only while open: a long list would otherwise carry a menu per row.
  const [menuOpen, setMenuOpen] = useState(false);
  // Hover is the row's own state, not CSS's: WebKitGTK sends no pointer-leave after a drag, so a
  // dragged row (and the row it was dropped on) would keep its hover and its menu button.
  const [hover, setHover] = useState(false);
  const menuButtonEl = (
    <button
      ref={menuButton}
      type="button"
      aria-label="Board options"
      aria-haspopup="menu"
      onPointerDown={(e) => {
        if (!menuOpen && e.button === 0) {
          e.preventDefault();
          setMenuOpen(true);
        }
      }}
      onKeyDown={(e) => {
        if (!menuOpen && (e.key === "Enter" || e.key === " " || e.key === "ArrowDown")) {
          e.preventDefault();
          setMenuOpen(true);
        }
      }}
      className="flex h-6 w-6 shrink-0 items-center justify-center rounded text-text-secondary opacity-0 hover:bg-hover-overlay focus-visible:opacity-100 group-data-[hover]:opacity-100 data-[state=open]:opacity-100"
    >
      <Ellipsis size={14} aria-hidden />
    </button>
  );
  return (
    <li role="none" className="list-none pb-px" data-row-id={board.id}>
      <div
        role="treeitem"
        aria-level={depth + 1}
        aria-expanded={hasChildren ? !collapsed : undefined}
        aria-selected={p.open}
        aria-label={board.name}
        tabIndex={p.current ? 0 : -1}
        onKeyDown={(e) => {
          if (e.target !== e.currentTarget) return;
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            p.onOpen(board);
          } else if (e.key === "F2") {
            e.preventDefault();
            p.onRename(board);
          } else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
            e.preventDefault();
            setMenuOpen(true);
          } else if ((e.key === "ArrowRight" && collapsed) || (e.key === "ArrowLeft" && hasChildren && !collapsed)) {
            e.preventDefault();
            e.stopPropagation();
            void toggleCollapse(board);
          }
        }}
        data-testid="board-row"
        data-board-id={board.id}
        data-hover={hover ? "" : undefined}
        onPointerEnter={() => setHover(true)}
        onPointerLeave={() => setHover(false)}
        draggable={!p.renaming}
        onDragStart={(e) => {
          e.dataTransfer.setData(DRAG_TYPE, board.id);
          e.dataTransfer.effectAllowed = "move";
          setDragLabel(e, board.name);
          p.onDragStart(board);
        }}
        onDragEnd={() => {
          setHover(false);
          p.onDragEnd();
        }}
        onDragOver={(e) => {
          e.preventDefault();
          e.dataTransfer.dropEffect = "move";
          const r = e.currentTarget.getBoundingClientRect();
          p.onZone(board, dropZoneAt(e.clientY - r.top, r.height));
        }}
        onDragLeave={(e) => {
          if (!e.currentTarget.contains(e.relatedTarget as Node | null)) p.onZone(board, null);
        }}
        onDrop={(e) => {
          e.preventDefault();
          setHover(false);
          const r = e.currentTarget.getBoundingClientRect();
          p.onDrop(board, dropZoneAt(e.clientY - r.top, r.height));
        }}
        className={cn(
          "group mx-1 flex h-8 items-center gap-1 rounded-md border-y-2 border-transparent pr-1 text-sm",
          p.open ? "bg-active-overlay font-medium" : "data-[hover]:bg-hover-overlay",
          p.dragging && "opacity-50",
          !p.dragging && p.zone === "above" && "border-t-primary",
          !p.dragging && p.zone === "below" && "border-b-primary",
          !p.dragging && p.zone === "centre" && "ring-2 ring-primary ring-inset",
        )}
        style={{ paddingLeft: 4 + depth * 16 }}
      >
        {hasChildren ? (
          <button
            type="button"
            tabIndex={-1}
            className="flex h-5 w-5 shrink-0 items-center justify-center rounded text-text-secondary hover:bg-hover-overlay"
            aria-label={(collapsed ? "Expand " : "Collapse ") + board.name}
            onClick={() => void toggleCollapse(board)}
          >
            {collapsed ? <ChevronRight size={14} aria-hidden /> : <ChevronDown size={14} aria-hidden />}
          </button>
        ) : (
          <span className="w-5 shrink-0" aria-hidden />
        )}
        {p.renaming ? (
          <RenameInput board={board} onEnd={() => p.onRename(null)} />
        ) : (
          <button
            type="button"
            className="min-w-0 flex-1 truncate text-left"
            onClick={() => p.onOpen(board)}
            onDoubleClick={() => p.onRename(board)}
            title={board.name}
          >
            {board.name}
          </button>
        )}
        {p.home && <HomeIcon size={13} aria-label="Home board" role="img" className="shrink-0 text-text-secondary" />}
        {deletedInCloud && <WarningIcon size={13} aria-label="This board was deleted from the cloud" role="img" className="shrink-0 text-warning" />}
        {p.loading && <SpinnerIcon size={13} aria-label="Loading board..." role="img" className="tb-spin shrink-0" />}
        {/* The button stays one element whether its menu is open or not, so the focus can come
            back to it after the menu or a dialog it opened. */}
        <DropdownMenu open={menuOpen} onOpenChange={(o) => !o && setMenuOpen(false)}>
          <DropdownMenuTrigger asChild>{menuButtonEl}</DropdownMenuTrigger>
          {menuOpen && (
            <DropdownMenuContent
              align="start"
              // Rename and Delete put their own field in focus: the menu's closing must not hand the
              // focus back to its button after the field took it (a slow closing did, and the
              // user's next keys went to the button).
              onCloseAutoFocus={(e) => {
                if (fieldNext.current) e.preventDefault();
                fieldNext.current = false;
              }}
            >
              <DropdownMenuItem
                disabled={p.home}
                onSelect={() => {
                  settingsStore.getState().setHomeBoardId(board.id);
                  ToastService.success("Home Board Set", "This board is now your home board.");
                }}
              >
                {p.home ? "Home Board" : "Set as Home"}
              </DropdownMenuItem>
              <Slot name="share" boardId={board.id} />
              <DropdownMenuItem onSelect={() => afterMenu(() => p.onSaveAsTemplate(board))}>Save as Template</DropdownMenuItem>
              <Slot name="versionHistory" boardId={board.id} />
              <Slot name="teamEntries" boardId={board.id} />
              <DropdownMenuSeparator />
              <DropdownMenuItem
                onSelect={() => {
                  fieldNext.current = true;
                  afterMenu(() => p.onRename(board));
                }}
              >
                Rename
              </DropdownMenuItem>
              <DropdownMenuItem
                variant="destructive"
                onSelect={() => {
                  fieldNext.current = true;
                  afterMenu(() => p.onDelete(board));
                }}
              >
                Delete
              </DropdownMenuItem>
            </DropdownMenuContent>
          )}
        </DropdownMenu>
      </div>
      {p.deleting && <DeletePanel level={depth + 2} board={board} onEnd={() => p.onDelete(null)} menuButton={() => menuButton.current} />}
    </li>
  );
});

// Whether a creation, rename or delete confirmation is under way (the "?" key stays quiet then).
export const treeEditing = { active: false };

export function BoardTree({ creating, onCreateEnd, onSaveAsTemplate, scroller }: BoardTreeProps) {
  const boards = useAppStore((s) => s.boards);
  const listError = useAppStore((s) => s.boardListError);
  const openId = useBoardStore((s) => s.currentBoard?.id ?? null);
  const homeId = useSettingsStore((s) => s.settings.homeBoardId);
  const viewer = useViewer();
  const rows = useMemo(() => flattenTree(buildTree(boards, viewer.id())), [boards, viewer]);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<string | null>(null);
  const [loadingId, setLoadingId] = useState<string | null>(null);
  const [dragId, setDragId] = useState<string | null>(null);
  const [zone, setZone] = useState<{ id: string; zone: DropZone } | null>(null);
  const [endHover, setEndHover] = useState(false);
  const [focusedId, setFocusedId] = useState<string | null>(null);
  treeEditing.active = creating || renaming !== null || deleting !== null;

  // Rows taller than ROW_HEIGHT (a row with its delete panel) by board id, as last measured.
  const measured = useRef(new Map<string, number>());
  const [measureRound, setMeasureRound] = useState(0);
  const list = useRef<HTMLUListElement>(null);
  const offsets = useMemo(() => rowOffsets(rows.length, (i) => measured.current.get(rows[i].board.id) ?? ROW_HEIGHT), [rows, measureRound]);
  // The view in list coordinates; changed only when the first row in view changes.
  const [view, setView] = useState({ top: 0, height: typeof window !== "undefined" ? window.innerHeight : 800 });
  const offsetsRef = useRef(offsets);
  offsetsRef.current = offsets;
  const readView = useCallback(() => {
    const el = scroller.current;
    const ul = list.current;
    if (!el || !ul) return;
    const top = el.scrollTop - (ul.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop);
    const height = el.clientHeight || window.innerHeight;
    setView((v) => {
      const o = offsetsRef.current;
      const same = v.height === height && rowAt(o, v.top) === rowAt(o, top) && rowAt(o, v.top + v.height) === rowAt(o, top + height);
      return same ? v : { top, height };
    });
  }, [scroller]);
  // After the commit: the scroller's ref (an ancestor's) is set only once this tree's own layout
  // effects have run.
  useEffect(() => {
    readView();
    const el = scroller.current;
    if (!el) return;
    let frame = 0;
    const onScroll = () => {
      if (!frame) frame = requestAnimationFrame(() => ((frame = 0), readView()));
    };
    el.addEventListener("scroll", onScroll, { passive: true });
    const resize = typeof ResizeObserver === "function" ? new ResizeObserver(onScroll) : null;
    resize?.observe(el);
    return () => {
      el.removeEventListener("scroll", onScroll);
      resize?.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [scroller, readView]);
  // Creation above the list moves it down; re-read where the view falls.
  useLayoutEffect(() => readView(), [creating, rows.length, readView]);

  const indexOf = useMemo(() => new Map(rows.map((r, i) => [r.board.id, i])), [rows]);

  // The open board's row is brought into view once per opening: a board made from a template or
  // imported may sort below the rows in view.
  const scrolledFor = useRef<string | null>(null);
  useLayoutEffect(() => {
    const el = scroller.current;
    const ul = list.current;
    const i = openId === null ? undefined : indexOf.get(openId);
    if (openId === null || scrolledFor.current === openId || i === undefined || !el || !ul) return;
    scrolledFor.current = openId;
    const listTop = ul.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop;
    const top = listTop + offsets[i];
    const bottom = listTop + offsets[i + 1];
    if (top < el.scrollTop) el.scrollTop = top;
    else if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = bottom - el.clientHeight;
  }, [openId, indexOf, offsets, scroller]);
  // The tree's one Tab stop: the row last focused, else the open board's, else the first.
  const currentId = [focusedId, openId].find((id) => id !== null && indexOf.has(id)) ?? rows[0]?.board.id ?? null;
  // A row the arrow keys moved to, focused once it is drawn (it may be outside the drawn window).
  const focusNext = useRef<string | null>(null);
  useLayoutEffect(() => {
    const id = focusNext.current;
    if (id === null) return;
    const el = list.current?.querySelector<HTMLElement>(`[role=treeitem][data-board-id="${CSS.escape(id)}"]`);
    if (el) {
      focusNext.current = null;
      el.focus();
    }
  });
  const moveFocus = (to: number) => {
    const row = rows[Math.min(rows.length - 1, Math.max(0, to))];
    if (!row) return;
    focusNext.current = row.board.id;
    setFocusedId(row.board.id);
  };
  const onTreeKey = (e: KeyboardEvent) => {
    const item = e.target as HTMLElement;
    if (item.getAttribute("role") !== "treeitem") return;
    const at = indexOf.get(item.dataset.boardId ?? "");
    if (at === undefined) return;
    const row = rows[at];
    let to: number | null = null;
    if (e.key === "ArrowDown") to = at + 1;
    else if (e.key === "ArrowUp") to = at - 1;
    else if (e.key === "Home") to = 0;
    else if (e.key === "End") to = rows.length - 1;
    else if (e.key === "ArrowRight" && row.hasChildren) to = at + 1;
    else if (e.key === "ArrowLeft" && row.depth > 0) {
      to = at - 1;
      while (to > 0 && rows[to].depth >= row.depth) to--;
    }
    if (to === null || to < 0) return;
    e.preventDefault();
    e.stopPropagation();
    moveFocus(to);
  };
  const keep = [dragId, renaming, deleting, focusedId].flatMap((id) => (id !== null && indexOf.has(id) ? [indexOf.get(id)!] : []));
  const items = windowRows(offsets, view.top, view.height, OVERSCAN, keep);

  // Rows whose height differs from the standard one change the offsets below them.
  useLayoutEffect(() => {
    const ul = list.current;
    if (!ul) return;
    let changed = false;
    for (const li of ul.querySelectorAll<HTMLElement>(":scope > li[data-row-id]")) {
      const id = li.dataset.rowId!;
      const h = li.offsetHeight;
      if (h === 0) continue; // not laid out
      const before = measured.current.get(id) ?? ROW_HEIGHT;
      if (h !== before) {
        if (h === ROW_HEIGHT) measured.current.delete(id);
        else measured.current.set(id, h);
        changed = true;
      }
    }
    if (changed) setMeasureRound((r) => r + 1);
  });

  const open = async (b: Board) => {
    if (b.id === openId) return;
    setLoadingId(b.id);
    try {
      await frameBoards().loadBoardData(b.id);
    } catch (e) {
      console.error("Failed to open board:", e);
    } finally {
      setLoadingId((id) => (id === b.id ? null : id));
    }
  };
  const drop = (target: Board, z: DropZone) => {
    const dragged = dragId;
    setZone(null);
    setDragId(null);
    if (!dragged) return;
    const planned = planDrop(boards, dragged, target.id, z, (b) => b.isCollapsed === true, viewer.id());
    if (planned) void applyDrop(planned, viewer.id());
  };

  if (boards.length === 0 && !creating) {
    // A list that could not be read is not an empty one: "No boards yet" would tell the user that
    // the boards of a folder whose disk went away are gone.
    if (listError)
      return (
        <p className="px-4 py-6 text-center text-sm text-error" role="alert">
          {listError}
        </p>
      );
    return <p className="px-4 py-6 text-center text-sm text-text-secondary">No boards yet. Create one to get started!</p>;
  }
  return (
    <div className="flex flex-col">
      {creating && <InlineCreate onEnd={onCreateEnd} />}
      <ul
        ref={list}
        role="tree"
        aria-label="Boards"
        data-row-count={rows.length}
        className="my-1 flex flex-col"
        onKeyDown={onTreeKey}
        onFocus={(e) => {
          const id = (e.target as HTMLElement).closest<HTMLElement>("li[data-row-id]")?.dataset.rowId;
          if (id) setFocusedId(id);
        }}
      >
        {items.map((item) => {
          if ("gap" in item) return <li key={"gap-" + item.from} role="none" aria-hidden className="list-none" style={{ height: item.gap }} />;
          const row = rows[item.index];
          return (
            <Row
              key={row.board.id}
              row={row}
              open={row.board.id === openId}
              current={row.board.id === currentId}
              loading={row.board.id === loadingId}
              home={row.board.id === homeId}
              renaming={row.board.id === renaming}
              deleting={row.board.id === deleting}
              dragging={row.board.id === dragId}
              zone={zone && zone.id === row.board.id && dragId !== row.board.id ? zone.zone : null}
              onOpen={(b) => void open(b)}
              onRename={(b) => setRenaming(b?.id ?? null)}
              onDelete={(b) => setDeleting(b?.id ?? null)}
              onSaveAsTemplate={onSaveAsTemplate}
              onDragStart={(b) => setDragId(b.id)}
              onDragEnd={() => {
                setDragId(null);
                setZone(null);
                setEndHover(false);
              }}
              onZone={(b, z) => setZone(z ? { id: b.id, zone: z } : null)}
              onDrop={drop}
            />
          );
        })}
      </ul>
      {boards.length > 0 && (
        <div
          data-testid="board-drop-end"
          onDragOver={(e) => {
            e.preventDefault();
            setEndHover(true);
          }}
          onDragLeave={() => setEndHover(false)}
          onDrop={(e) => {
            e.preventDefault();
            setEndHover(false);
            const dragged = dragId;
            setDragId(null);
            if (!dragged) return;
            const planned = planDropAtEnd(boards, dragged, viewer.id());
            if (planned) void applyDrop(planned, viewer.id());
          }}
          className={cn(
            "mx-2 mt-1 rounded-md border border-dashed px-2 py-2 text-center text-xs text-text-tertiary",
            dragId ? "border-border-medium" : "border-transparent",
            endHover && "border-primary bg-hover-overlay",
          )}
        >
          {dragId ? "Drop board here to move to end of list" : null}
        </div>
      )}
    </div>
  );
}
