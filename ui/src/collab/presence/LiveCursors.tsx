// Other users' pointers and selections over the canvas, and this window's own sent to them: the
// pointer's board point on every move, the selection's box whenever it changes. Cursors and
// selections count only from users present on the board. React renders the overlay's nodes only
// when the shown users change; their places are written to the nodes' styles once a frame, for
// cursor messages and view changes alike, so 20 moving cursors cost no render and no layout read.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { boardStore } from "../../board/boardStore";
import type { Box } from "../../board/geometry";
import { canvasRect, screenToCanvas } from "../../frame/kit/canvasCoords";
import type { PresenceEntry } from "../../platform/adapters/realtimeTypes";
import { textColorOn, userColor } from "../../accounts/realtime/colors";
import { useBoardPresence, useRemoteCursors } from "./hooks";
import { usePresenceSession } from "./session";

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

// One node's place as last written, so an unchanged place is not written again.
type Placed = { el: HTMLElement; at: string };

// A 2D translate, not left/top: moving costs no layout, and without will-change no layer of its
// own (layers are composited in software here, which cost more than they saved).
function write(node: Placed, x: number, y: number, width?: number, height?: number) {
  const at = `${x},${y},${width},${height}`;
  if (node.at === at) return;
  node.at = at;
  const st = node.el.style;
  st.transform = `translate(${x}px, ${y}px)`;
  if (width !== undefined) st.width = `${width}px`;
  if (height !== undefined) st.height = `${height}px`;
}

// Memoised: the canvas renders on every view change, and the overlay follows those without React.
export const LiveCursors = memo(function LiveCursors({ canvas }: { canvas: () => HTMLCanvasElement | null }) {
  const session = usePresenceSession();
  const present = useBoardPresence(session.adapter, session.userId, session.boardId, session.displayName);
  const { cursors, selections, onFrame, requestFrame, broadcastCursor, broadcastSelection } = useRemoteCursors(
    session.adapter,
    session.userId,
    session.boardId,
  );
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

  // Keyed "c" + user id for cursors, "s" + user id for selection boxes.
  const nodes = useRef(new Map<string, Placed>());
  const node = (key: string) => (el: HTMLElement | null) => {
    if (el) nodes.current.set(key, { el, at: "" });
    else nodes.current.delete(key);
  };
  // The canvas keeps the view's canvas size equal to its own, so no layout is read here.
  const place = useCallback(() => {
    const v = boardStore.getState().viewport;
    const sx = (x: number) => (x - v.panX) * v.zoom + v.canvasWidth / 2;
    const sy = (y: number) => (y - v.panY) * v.zoom + v.canvasHeight / 2;
    for (const [key, n] of nodes.current) {
      const id = key.slice(1);
      if (key[0] === "c") {
        const m = cursors.get(id);
        if (m) write(n, sx(m.x), sy(m.y));
        continue;
      }
      const m = selections.get(id);
      if (!m) continue;
      const [x1, x2, y1, y2] = [sx(m.x), sx(m.x + m.width), sy(m.y), sy(m.y + m.height)];
      write(n, Math.min(x1, x2), Math.min(y1, y2), Math.abs(x2 - x1), Math.abs(y2 - y1));
    }
  }, [cursors, selections]);
  useEffect(() => onFrame(place), [onFrame, place]);
  useEffect(() => boardStore.subscribe((s, prev) => s.viewport !== prev.viewport && requestFrame()), [requestFrame]);
  // Nodes a render added get their places before they are painted.
  useLayoutEffect(place);

  const byId = useMemo(() => new Map<string, PresenceEntry>(present.map((p) => [p.userId, p])), [present]);
  if (!active) return null;
  const look = (userId: string) => {
    const p = byId.get(userId);
    return { color: userColor(userId), name: p ? p.displayName : userId };
  };

  return (
    <div aria-hidden style={{ position: "absolute", inset: 0, pointerEvents: "none", overflow: "hidden" }}>
      {[...selections.values()]
        .filter((m) => byId.has(m.userId) && m.width > 0 && m.height > 0)
        .map((m) => (
          <div
            key={`s-${m.userId}`}
            ref={node(`s${m.userId}`)}
            data-testid="remote-selection"
            data-user-id={m.userId}
            style={{ position: "absolute", left: 0, top: 0, border: `2px dashed ${look(m.userId).color}`, borderRadius: 4 }}
          />
        ))}
      {[...cursors.values()]
        .filter((m) => byId.has(m.userId))
        .map((m) => {
          const { color, name } = look(m.userId);
          return (
            <div
              key={`c-${m.userId}`}
              ref={node(`c${m.userId}`)}
              data-testid="remote-cursor"
              data-user-id={m.userId}
              style={{ position: "absolute", left: 0, top: 0 }}
            >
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
});
