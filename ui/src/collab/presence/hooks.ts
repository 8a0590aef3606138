// The hooks of live collaboration: who else is on the board, where their pointers are and what
// they have selected, and whether the channels are healthy. The adapter shares one presence and
// one broadcast channel per board among all of them.
import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import type { RealtimeAdapter } from "../../platform/adapters/realtime";
import type { CollaborationStatus, CursorMessage, PresenceEntry, SelectionMessage } from "../../accounts/realtime/types";
import { userColor } from "./colors";

export const CURSOR_THROTTLE_MS = 33;
export const SWEEP_MS = 15_000;
export const EXPIRY_MS = 30_000;

// The other users of a presence list, one per user id (the first entry wins).
export function othersOf(list: readonly PresenceEntry[], userId: string): PresenceEntry[] {
  const seen = new Set<string>();
  const out: PresenceEntry[] = [];
  for (const e of list) {
    if (e.userId === userId || seen.has(e.userId)) continue;
    seen.add(e.userId);
    out.push(e);
  }
  return out;
}

export function useBoardPresence(
  adapter: RealtimeAdapter | null,
  userId: string | null,
  boardId: string | null,
  displayName: string,
): PresenceEntry[] {
  const [others, setOthers] = useState<PresenceEntry[]>([]);
  useEffect(() => {
    if (!adapter || !userId || !boardId) {
      setOthers([]);
      return;
    }
    const own: PresenceEntry = { userId, displayName: displayName || userId, color: userColor(userId), joinedAt: Date.now() };
    const stop = adapter.subscribeToPresence(boardId, own, (list) => setOthers(othersOf(list, userId)));
    return () => {
      stop();
      setOthers([]);
    };
  }, [adapter, userId, boardId, displayName]);
  return others;
}

export interface RemoteCursors {
  cursors: ReadonlyMap<string, CursorMessage>;
  selections: ReadonlyMap<string, SelectionMessage>;
  broadcastCursor(x: number, y: number): void;
  broadcastSelection(x: number, y: number, width: number, height: number): void;
}

// Keeps at most one cursor message per 33 ms: the first goes at once, later ones within the
// window replace each other and one trailing send goes when it ends.
export function throttle<A extends unknown[]>(fn: (...args: A) => void, ms: number, now: () => number = () => Date.now()) {
  let last = -Infinity;
  let waiting: A | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const fire = () => {
    timer = null;
    if (!waiting) return;
    const args = waiting;
    waiting = null;
    last = now();
    fn(...args);
  };
  return {
    call(...args: A) {
      const since = now() - last;
      if (since >= ms && !timer) {
        last = now();
        fn(...args);
        return;
      }
      waiting = args;
      if (!timer) timer = setTimeout(fire, Math.max(0, ms - since));
    },
    cancel() {
      if (timer) clearTimeout(timer);
      timer = null;
      waiting = null;
    },
  };
}

const EMPTY = new Map<string, never>();

// Every user on the board sends its cursor up to 30 times a second; the overlay takes the newest
// of each user once a frame, so 20 users cost one render a frame instead of 600 a second.
export function perFrame<M extends { userId: string }>(apply: (batch: ReadonlyMap<string, M>) => void) {
  let pending = new Map<string, M>();
  let handle: number | null = null;
  const flush = () => {
    handle = null;
    const batch = pending;
    pending = new Map();
    apply(batch);
  };
  return {
    push(m: M) {
      pending.set(m.userId, m);
      if (handle === null) handle = requestAnimationFrame(flush);
    },
    cancel() {
      if (handle !== null) cancelAnimationFrame(handle);
      handle = null;
      pending = new Map();
    },
  };
}

export function useRemoteCursors(adapter: RealtimeAdapter | null, userId: string | null, boardId: string | null): RemoteCursors {
  const [cursors, setCursors] = useState<ReadonlyMap<string, CursorMessage>>(EMPTY);
  const [selections, setSelections] = useState<ReadonlyMap<string, SelectionMessage>>(EMPTY);
  const sender = useRef<ReturnType<typeof throttle<[number, number]>> | null>(null);

  useEffect(() => {
    if (!adapter || !userId || !boardId) return;
    // Drawn in the frame that takes them, not one frame later.
    const moved = perFrame<CursorMessage>((batch) => flushSync(() => setCursors((prev) => new Map([...prev, ...batch]))));
    const stop = adapter.subscribeToBroadcast(
      boardId,
      (m) => m.userId !== userId && moved.push(m),
      (m) => m.userId !== userId && setSelections((prev) => new Map(prev).set(m.userId, m)),
    );
    const sweep = setInterval(() => {
      const cutoff = Date.now() - EXPIRY_MS;
      const fresh = <M extends CursorMessage>(prev: ReadonlyMap<string, M>) => {
        const next = new Map([...prev].filter(([, m]) => m.sentAt > cutoff));
        return next.size === prev.size ? prev : next;
      };
      setCursors(fresh);
      setSelections(fresh);
    }, SWEEP_MS);
    sender.current = throttle((x: number, y: number) => adapter.sendCursor(boardId, { userId, x, y, sentAt: Date.now() }), CURSOR_THROTTLE_MS);
    return () => {
      clearInterval(sweep);
      moved.cancel();
      sender.current?.cancel();
      sender.current = null;
      stop();
      setCursors(EMPTY);
      setSelections(EMPTY);
    };
  }, [adapter, userId, boardId]);

  const broadcastCursor = useCallback((x: number, y: number) => sender.current?.call(x, y), []);
  const broadcastSelection = useCallback(
    (x: number, y: number, width: number, height: number) => {
      if (!adapter || !userId || !boardId) return;
      adapter.sendSelection(boardId, { userId, x, y, width, height, sentAt: Date.now() });
    },
    [adapter, userId, boardId],
  );
  return { cursors, selections, broadcastCursor, broadcastSelection };
}

export function useCollaborationStatus(adapter: RealtimeAdapter | null): CollaborationStatus {
  const [status, setStatus] = useState<CollaborationStatus>("connected");
  useEffect(() => (adapter ? adapter.onCollaborationStatus(setStatus) : undefined), [adapter]);
  return status;
}
