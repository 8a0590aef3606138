// The hooks of live collaboration: who else is on the board, where their pointers are and what
// they have selected, and whether the channels are healthy. The adapter shares one presence and
// one broadcast channel per board among all of them.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import type { RealtimeAdapter } from "../../platform/adapters/realtime";
import type { CollaborationStatus, CursorMessage, PresenceEntry, SelectionMessage } from "../../platform/adapters/realtimeTypes";
import { userColor } from "../../accounts/realtime/colors";
import { askAgain, checkedEntries, watchPeople, type People } from "./people";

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

// The other users present, as far as they are the board's people (the channel takes whatever id
// and name a window announces): each under the profile's name.
export function useBoardPresence(adapter: RealtimeAdapter | null, userId: string | null, boardId: string | null, displayName: string): PresenceEntry[] {
  const [others, setOthers] = useState<PresenceEntry[]>([]);
  const [people, setPeople] = useState<People | null>(null);
  const name = displayName || userId || "";
  const nameNow = useRef(name);
  nameNow.current = name;
  useEffect(() => {
    if (!adapter || !userId || !boardId) {
      setOthers([]);
      setPeople(null);
      return;
    }
    const own: PresenceEntry = { userId, displayName: nameNow.current, color: userColor(userId), joinedAt: Date.now() };
    const stopPeople = watchPeople(userId, boardId, setPeople);
    const stop = adapter.subscribeToPresence(boardId, own, (list) => setOthers(othersOf(list, userId)));
    return () => {
      stop();
      stopPeople();
      setOthers([]);
      setPeople(null);
    };
  }, [adapter, userId, boardId]);
  const checked = useMemo(() => checkedEntries(others, people), [others, people]);
  useEffect(() => {
    if (checked.unknown && people && userId && boardId) askAgain(userId, boardId);
  }, [checked, people, userId, boardId]);
  // A renamed user stays on the channel: the entry is announced again (the connection may send
  // only a few presence messages, so several renames in a row go out as the last one).
  useEffect(() => {
    if (adapter && userId && boardId) adapter.setPresenceName(boardId, name);
  }, [adapter, userId, boardId, name]);
  return checked.shown;
}

export interface RemoteCursors {
  // The newest message of each user. Live maps, updated in a frame callback outside React: a
  // render follows only when a user's entry is added or removed; positions are read from them by
  // `onFrame` listeners.
  cursors: ReadonlyMap<string, CursorMessage>;
  selections: ReadonlyMap<string, SelectionMessage>;
  // Called in the frame callback that took new messages or followed `requestFrame`.
  onFrame(listener: () => void): () => void;
  requestFrame(): void;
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

// Every user on the board sends its cursor up to 30 times a second; the overlay takes the newest
// of each user once a frame, so 20 users cost one frame callback instead of 600 updates a second.
// `poke` asks for that callback without a message (the view moved).
export function perFrame<M extends { userId: string }>(apply: (batch: ReadonlyMap<string, M>) => void) {
  let pending = new Map<string, M>();
  let handle: number | null = null;
  const flush = () => {
    handle = null;
    const batch = pending;
    pending = new Map();
    apply(batch);
  };
  const poke = () => {
    if (handle === null) handle = requestAnimationFrame(flush);
  };
  return {
    push(m: M, key: string = m.userId) {
      pending.set(key, m);
      poke();
    },
    poke,
    cancel() {
      if (handle !== null) cancelAnimationFrame(handle);
      handle = null;
      pending = new Map();
    },
  };
}

const shownSelection = (m: SelectionMessage | undefined) => !!m && m.width > 0 && m.height > 0;

export function useRemoteCursors(adapter: RealtimeAdapter | null, userId: string | null, boardId: string | null): RemoteCursors {
  const [live] = useState(() => ({
    cursors: new Map<string, CursorMessage>(),
    selections: new Map<string, SelectionMessage>(),
    listeners: new Set<() => void>(),
    frame: null as ReturnType<typeof perFrame<CursorMessage | SelectionMessage>> | null,
  }));
  // Counts the entries added or removed: its change is the render that follows them.
  const [, setShown] = useState(0);
  const sender = useRef<ReturnType<typeof throttle<[number, number]>> | null>(null);

  useEffect(() => {
    if (!adapter || !userId || !boardId) return;
    const { cursors, selections, listeners } = live;
    const changed = () => setShown((n) => n + 1);
    const frame = perFrame<CursorMessage | SelectionMessage>((batch) => {
      let added = false;
      for (const [key, m] of batch) {
        if (key[0] === "c") {
          added ||= !cursors.has(m.userId);
          cursors.set(m.userId, m as CursorMessage);
        } else {
          const next = m as SelectionMessage;
          added ||= shownSelection(selections.get(m.userId)) !== shownSelection(next);
          selections.set(m.userId, next);
        }
      }
      // New nodes exist before the listeners place them, in this frame.
      if (added) flushSync(changed);
      for (const listener of listeners) listener();
    });
    live.frame = frame;
    const stop = adapter.subscribeToBroadcast(
      boardId,
      (m) => m.userId !== userId && frame.push(m, `c${m.userId}`),
      (m) => m.userId !== userId && frame.push(m, `s${m.userId}`),
    );
    const sweep = setInterval(() => {
      const cutoff = Date.now() - EXPIRY_MS;
      let removed = false;
      for (const map of [cursors, selections] as Map<string, CursorMessage>[])
        for (const [id, m] of map)
          if (m.sentAt <= cutoff) {
            map.delete(id);
            removed = true;
          }
      if (removed) changed();
    }, SWEEP_MS);
    sender.current = throttle((x: number, y: number) => adapter.sendCursor(boardId, { userId, x, y, sentAt: Date.now() }), CURSOR_THROTTLE_MS);
    return () => {
      clearInterval(sweep);
      frame.cancel();
      live.frame = null;
      sender.current?.cancel();
      sender.current = null;
      stop();
      cursors.clear();
      selections.clear();
      changed();
    };
  }, [adapter, userId, boardId, live]);

  const onFrame = useCallback(
    (listener: () => void) => {
      live.listeners.add(listener);
      return () => void live.listeners.delete(listener);
    },
    [live],
  );
  const requestFrame = useCallback(() => live.frame?.poke(), [live]);
  const broadcastCursor = useCallback((x: number, y: number) => sender.current?.call(x, y), []);
  const broadcastSelection = useCallback(
    (x: number, y: number, width: number, height: number) => {
      if (!adapter || !userId || !boardId) return;
      adapter.sendSelection(boardId, { userId, x, y, width, height, sentAt: Date.now() });
    },
    [adapter, userId, boardId],
  );
  return { cursors: live.cursors, selections: live.selections, onFrame, requestFrame, broadcastCursor, broadcastSelection };
}

export function useCollaborationStatus(adapter: RealtimeAdapter | null): CollaborationStatus {
  const [status, setStatus] = useState<CollaborationStatus>("connected");
  useEffect(() => (adapter ? adapter.onCollaborationStatus(setStatus) : undefined), [adapter]);
  return status;
}
