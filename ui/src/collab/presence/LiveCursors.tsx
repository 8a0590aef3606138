// Other users' pointers and selections over the canvas, and this window's own sent to them: the
// pointer's board point on every move, the selection's box whenever it changes. Cursors and
// selections count only from users present on the board.
import { useEffect, useMemo, useRef } from "react";
import { boardStore, useBoardStore } from "../../editing/boardStore";
import { canvasRect, screenToCanvas } from "../../frame/kit/canvasCoords";
import type { PresenceEntry, SelectionMessage } from "../../accounts/realtime/types";
import { textColorOn, userColor } from "./colors";
import { useBoardPresence, useRemoteCursors } from "./hooks";
import { usePresenceSession } from "./session";

export type Box = { x: number; y: number; width: number; height: number };

// The bounding box of the selected elements without rotation; all zeros when nothing is selected.
export function selectionBox(elements: readonly { id: string; x: number; y: number; width: number; height: number }[], selected: ReadonlySet<string>): Box {
  let x1 = Infinity, y1 = Infinity, x2 = -Infinity, y2 = -Infinity; // prettier-ignore
  for (const e of elements) {
    if (!selected.has(e.id)) continue;
    x1 = Math.min(x1, e.x);
    y1 = Math.min(y1, e.y);
    x2 = Math.max(x2, e.x + e.width);
    y2 = Math.max(y2, e.y + e.height);
  }
  return x1 === Infinity ? { x: 0, y: 0, width: 0, height: 0 } : { x: x1, y: y1, width: x2 - x1, height: y2 - y1 };
}

const ARROW = "M1 1 L1 12 L4.5 9 L7.5 14.5 L9.5 13.5 L6.5 8 L11 8 Z";

function labelOf(name: string, userId: string): string {
  const trimmed = name.trim();
  if (trimmed) return trimmed;
  const first = Array.from(userId)[0];
  return first ? first.toUpperCase() : "?";
}

export function LiveCursors({ canvas }: { canvas: () => HTMLCanvasElement | null }) {
  const session = usePresenceSession();
  const present = useBoardPresence(session.adapter, session.userId, session.boardId, session.displayName);
  const { cursors, selections, broadcastCursor, broadcastSelection } = useRemoteCursors(session.adapter, session.userId, session.boardId);
  const view = useBoardStore((s) => s.viewport);
  const active = !!(session.adapter && session.userId && session.boardId);

  // The pointer's board point on every move, except during a two-finger gesture.
  useEffect(() => {
    const el = canvas();
    if (!active || !el) return;
    const touches = new Set<number>();
    const down = (e: PointerEvent) => e.pointerType === "touch" && touches.add(e.pointerId);
    const up = (e: PointerEvent) => touches.delete(e.pointerId);
    const move = (e: PointerEvent) => {
      if (touches.size > 1) return;
      const v = boardStore.getState().viewport;
      const p = screenToCanvas(e.clientX, e.clientY, canvasRect(el), v);
      broadcastCursor(p.x, p.y);
    };
    el.addEventListener("pointerdown", down);
    el.addEventListener("pointerup", up);
    el.addEventListener("pointercancel", up);
    el.addEventListener("pointermove", move);
    return () => {
      el.removeEventListener("pointerdown", down);
      el.removeEventListener("pointerup", up);
      el.removeEventListener("pointercancel", up);
      el.removeEventListener("pointermove", move);
    };
  }, [active, canvas, broadcastCursor]);

  // The selection's box whenever it differs from the one last sent.
  const lastBox = useRef<Box | null>(null);
  useEffect(() => {
    lastBox.current = null;
    if (!active) return;
    const check = () => {
      const s = boardStore.getState();
      const box = selectionBox(s.elements as never, s.selection.selectedIds);
      const last = lastBox.current;
      if (last && last.x === box.x && last.y === box.y && last.width === box.width && last.height === box.height) return;
      lastBox.current = box;
      broadcastSelection(box.x, box.y, box.width, box.height);
    };
    check();
    return boardStore.subscribe((s, prev) => {
      if (s.selection !== prev.selection || s.elements !== prev.elements) check();
    });
  }, [active, broadcastSelection]);

  const byId = useMemo(() => new Map<string, PresenceEntry>(present.map((p) => [p.userId, p])), [present]);
  if (!active) return null;
  const el = canvas();
  const width = el?.clientWidth || view.canvasWidth;
  const height = el?.clientHeight || view.canvasHeight;
  const toScreen = (x: number, y: number) => ({ x: (x - view.panX) * view.zoom + width / 2, y: (y - view.panY) * view.zoom + height / 2 });
  const look = (userId: string) => {
    const p = byId.get(userId);
    return { color: userColor(userId), name: p ? p.displayName : userId };
  };

  const selectionRect = (m: SelectionMessage) => {
    const a = toScreen(m.x, m.y);
    const b = toScreen(m.x + m.width, m.y + m.height);
    const { color } = look(m.userId);
    return (
      <div
        key={`s-${m.userId}`}
        data-testid="remote-selection"
        data-user-id={m.userId}
        style={{ position: "absolute", left: Math.min(a.x, b.x), top: Math.min(a.y, b.y), width: Math.abs(b.x - a.x), height: Math.abs(b.y - a.y), border: `2px dashed ${color}`, borderRadius: 4 }}
      />
    );
  };

  return (
    <div aria-hidden style={{ position: "absolute", inset: 0, pointerEvents: "none", overflow: "hidden" }}>
      {[...selections.values()].filter((m) => byId.has(m.userId) && m.width > 0 && m.height > 0).map(selectionRect)}
      {[...cursors.values()]
        .filter((m) => byId.has(m.userId))
        .map((m) => {
          const p = toScreen(m.x, m.y);
          const { color, name } = look(m.userId);
          return (
            <div key={`c-${m.userId}`} data-testid="remote-cursor" data-user-id={m.userId} style={{ position: "absolute", left: p.x, top: p.y }}>
              <svg width={16} height={16} viewBox="0 0 16 16" style={{ position: "absolute", left: 0, top: 0, overflow: "visible" }}>
                <path d={ARROW} fill={color} stroke="#ffffff" strokeWidth={1} strokeLinejoin="round" />
              </svg>
              {/* No blurred shadow: the window paints in software, and 20 labels' shadows redrawn
                  every frame cost more than the board beneath them. */}
              <span
                style={{ position: "absolute", left: 14, top: 14, background: color, color: textColorOn(color), whiteSpace: "nowrap" }}
                className="rounded px-1.5 py-0.5 text-[11px] font-medium"
              >
                {labelOf(name, m.userId)}
              </span>
            </div>
          );
        })}
    </div>
  );
}
