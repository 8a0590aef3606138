// The realtime adapter: row-change channels for boards and elements with one aggregated status,
// and the per-board presence and broadcast channels of live collaboration, over the realtime
// client. Channel setup and removal failures are logged here and never reach the screens.
import { createLogger } from "../../platform/logger";
import { channelNames, filters, isChannelId } from "./ids";
import type { ChannelStatus, CollaborationStatus, CursorMessage, PresenceEntry, RowChange, SelectionMessage } from "../../platform/adapters/realtimeTypes";
import { parseCursor, parsePresenceEntry, parseSelection } from "./payloads";

export const PREFIX = "[DesktopRealtimeAdapter]";
const log = createLogger("Realtime");

// The parts of the realtime client's channel the adapter uses.
export interface ChannelLike {
  on(type: string, filter: Record<string, unknown>, callback: (payload: any) => void): ChannelLike; // eslint-disable-line @typescript-eslint/no-explicit-any
  subscribe(callback: (status: string, error?: unknown) => void): unknown;
  track?(payload: Record<string, unknown>): Promise<unknown>;
  send?(message: { type: "broadcast"; event: string; payload: unknown }): Promise<unknown>;
  presenceState?(): Record<string, unknown[]>;
}
export interface ClientLike {
  channel(name: string, options?: { config?: Record<string, unknown> }): ChannelLike;
  removeChannel(channel: ChannelLike): Promise<unknown>;
  setAuth(token?: string | null): Promise<unknown>;
}

export type RowHandler = (change: RowChange) => void;

// The error and its causes, up to four levels, as one line of at most 300 characters.
export function describeError(error: unknown): string {
  const parts: string[] = [];
  let e: unknown = error;
  for (let level = 0; level < 4 && e !== undefined && e !== null; level++) {
    let text: string;
    if (e instanceof Error) text = e.message;
    else if (typeof e === "string") text = e;
    else {
      try {
        text = JSON.stringify(e) ?? String(e);
      } catch {
        text = String(e);
      }
    }
    if (text) parts.push(text);
    e = typeof e === "object" ? (e as { cause?: unknown }).cause : undefined;
  }
  const joined = parts.join(" | ");
  return joined.length > 300 ? joined.slice(0, 300) + "..." : joined;
}

export function mapChannelStatus(state: string): ChannelStatus {
  if (state === "SUBSCRIBED") return "connected";
  if (state === "CLOSED") return "disconnected";
  return "error";
}

// Calls every handler with the value; a handler's failure is logged and the rest still run.
function callEach<T>(handlers: Iterable<(value: T) => void>, value: T, what: string): void {
  for (const h of Array.from(handlers)) {
    try {
      h(value);
    } catch (e) {
      log.error(`${PREFIX} ${what} threw:`, describeError(e));
    }
  }
}

function once(fn: () => void): () => void {
  let done = false;
  return () => {
    if (done) return;
    done = true;
    fn();
  };
}

function emptyToNull(v: unknown): Record<string, unknown> | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  return Object.keys(v).length === 0 ? null : (v as Record<string, unknown>);
}

export function toRowChange(payload: any, table: RowChange["table"]): RowChange {
  // eslint-disable-line @typescript-eslint/no-explicit-any
  const type = payload?.eventType ?? payload?.type;
  const commit = payload?.commit_timestamp;
  return {
    table,
    type: type === "INSERT" || type === "DELETE" ? type : "UPDATE",
    new: emptyToNull(payload?.new),
    old: emptyToNull(payload?.old),
    commitTimestamp: typeof commit === "string" && commit ? commit : new Date().toISOString(),
  };
}

interface Slot {
  report(status: ChannelStatus): void;
  release(): void;
}

// One overall status from every row-change channel's last report.
class StatusAggregator {
  private slots = new Map<number, ChannelStatus | null>();
  private next = 0;
  private overall: ChannelStatus | null = null;
  private lostAt: number | null = null;
  readonly handlers = new Set<(s: ChannelStatus) => void>();

  constructor(private readonly now: () => number) {}

  take(): Slot {
    const id = ++this.next;
    this.slots.set(id, null);
    return {
      report: (s) => {
        if (!this.slots.has(id)) return;
        this.slots.set(id, s);
        this.update();
      },
      release: () => {
        this.slots.delete(id);
        this.update();
      },
    };
  }

  private update(): void {
    const all = Array.from(this.slots.values());
    const next: ChannelStatus | null = all.includes("connected")
      ? "connected"
      : all.includes("error")
        ? "error"
        : all.includes("disconnected")
          ? "disconnected"
          : null;
    if (next === this.overall || next === null) {
      if (next === null) this.overall = null;
      return;
    }
    const prev = this.overall;
    this.overall = next;
    if (next !== "connected" && (prev === null || prev === "connected")) this.lostAt = this.now();
    if (next === "connected" && this.lostAt !== null) {
      log.info(`${PREFIX} realtime recovered after ${Math.round((this.now() - this.lostAt) / 1000)}s`);
      this.lostAt = null;
    }
    if (next === "error" && (prev === null || prev === "connected")) log.warn(`${PREFIX} realtime status is error: the UI shows "Reconnecting"`);
    if (next === "disconnected" && (prev === null || prev === "connected")) log.warn(`${PREFIX} realtime status is disconnected`);
    callEach(this.handlers, next, "status handler");
  }
}

// Logs a channel's failure once per description until it subscribes again.
class OnceLog {
  private last: string | null = null;
  rearm(): void {
    this.last = null;
  }
  log(description: string, write: () => void): void {
    if (this.last === description) return;
    this.last = description;
    write();
  }
}

const AUTH_HINT = " If the user has board access, the realtime JWT may not yet be set on the WebSocket.";
function hintFor(description: string): string {
  return !description || /jwt|token|auth|forbidden|denied|permission|policy/i.test(description) ? AUTH_HINT : "";
}

interface PresenceChannel {
  channel: ChannelLike | null;
  subscribers: Set<(list: PresenceEntry[]) => void>;
  last: PresenceEntry[] | null;
  release: () => void;
  // The entry this window wants shown, the one the service holds for the current join (none
  // before the first track of a join), and the deferred track.
  own: PresenceEntry;
  tracked: PresenceEntry | null;
  joined: boolean;
  openedAt: number;
  timer: ReturnType<typeof setTimeout> | null;
}

interface BroadcastChannel {
  channel: ChannelLike | null;
  joined: boolean;
  lastSelection: SelectionMessage | null;
  // The newest message of each kind not yet sent for want of budget; a newer one replaces it.
  pendingCursor: CursorMessage | null;
  pendingSelection: SelectionMessage | null;
  subscribers: Set<{ cursor: (m: CursorMessage) => void; selection: (m: SelectionMessage) => void }>;
  release: () => void;
}

interface KeptChannel {
  end(): void;
}

// The channel service's limits on one connection: at most 5 presence messages in any 30 s (the
// sixth shuts the channel), and a broadcast budget per second. The windows here are longer than
// the service's, so that uneven delivery cannot put one message too many into its: on a busy
// machine sends made 100 ms apart arrive bunched (a second's ten cursors were seen to land in
// well under a second, and the service dropped the last).
export const PRESENCE_LIMIT = 5;
export const PRESENCE_WINDOW_MS = 31_000;
// A board left within this time after it was opened is never announced.
export const PRESENCE_SETTLE_MS = 1_500;
export const BROADCAST_PER_SECOND = 10;
export const BROADCAST_WINDOW_MS = 1_250;
// Postgres-change filters take at most this many values in `in.(…)`.
export const IN_FILTER_MAX = 100;
// A channel the service closed (an expired token ends every topic of the connection) is joined
// again after this pause, doubled after each close without a join between, up to the longest.
export const REJOIN_FIRST_MS = 1_000;
export const REJOIN_LONGEST_MS = 30_000;

// At most `limit` sends in any `windowMs`.
export class SendBudget {
  private sent: number[] = [];
  constructor(
    private readonly limit: number,
    private readonly windowMs: number,
    private readonly now: () => number,
  ) {}
  // Milliseconds until the next send fits (0: now).
  wait(): number {
    const t = this.now();
    this.sent = this.sent.filter((at) => t - at < this.windowMs);
    return this.sent.length < this.limit ? 0 : this.sent[0] + this.windowMs - t;
  }
  take(): void {
    this.sent.push(this.now());
  }
}

export interface DesktopRealtimeAdapterOptions {
  now?: () => number;
  // Broadcasts (cursors and selections) of this connection per second.
  broadcastPerSecond?: number;
  presenceSettleMs?: number;
}

export class DesktopRealtimeAdapter {
  private readonly aggregator: StatusAggregator;
  private readonly now: () => number;
  private presence = new Map<string, PresenceChannel>();
  private broadcasts = new Map<string, BroadcastChannel>();
  private degraded = new Map<number, boolean>();
  private nextCollabSlot = 0;
  private collabHandlers = new Set<(s: CollaborationStatus) => void>();
  private collabStatus: CollaborationStatus = "connected";
  private readonly presenceBudget: SendBudget;
  private readonly broadcastBudget: SendBudget;
  private readonly presenceSettleMs: number;
  private broadcastTimer: ReturnType<typeof setTimeout> | null = null;
  private tokenRenewal: (() => Promise<void>) | null = null;

  constructor(
    readonly client: ClientLike,
    options: DesktopRealtimeAdapterOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.aggregator = new StatusAggregator(this.now);
    this.presenceBudget = new SendBudget(PRESENCE_LIMIT, PRESENCE_WINDOW_MS, this.now);
    const perSecond = Math.max(1, Math.floor(options.broadcastPerSecond ?? BROADCAST_PER_SECOND));
    this.broadcastBudget = new SendBudget(perSecond, BROADCAST_WINDOW_MS, this.now);
    this.presenceSettleMs = Math.max(0, options.presenceSettleMs ?? PRESENCE_SETTLE_MS);
  }

  subscribeToBoards(userId: string, handler: RowHandler): () => void {
    if (!isChannelId(userId)) return skipped("user", userId);
    return this.rowChannel(channelNames.boardsOfUser(userId), "boards", filters.boardsOfUser(userId), handler);
  }

  subscribeToBoardsInList(ids: readonly string[], handler: RowHandler): () => void {
    const valid = ids.filter((id) => {
      if (isChannelId(id)) return true;
      log.warn(`${PREFIX} skipped a board id that cannot go into a channel filter`, { length: String(id).length });
      return false;
    });
    if (valid.length === 0) return () => {};
    // One channel per 100 ids at most: a longer in-filter is refused at join.
    const sorted = [...new Set(valid)].sort();
    const stops: Array<() => void> = [];
    for (let i = 0; i < sorted.length; i += IN_FILTER_MAX) {
      const chunk = sorted.slice(i, i + IN_FILTER_MAX);
      stops.push(this.rowChannel(channelNames.boardsInList(chunk), "boards", filters.boardsInList(chunk), handler));
    }
    return once(() => stops.forEach((stop) => stop()));
  }

  subscribeToElements(userId: string, boardId: string, handler: RowHandler): () => void {
    if (!isChannelId(userId)) return skipped("user", userId);
    if (!isChannelId(boardId)) return skipped("board", boardId);
    return this.rowChannel(channelNames.elementsOfBoard(userId, boardId), "elements", filters.elementsOfBoard(boardId), handler);
  }

  onStatus(handler: (s: ChannelStatus) => void): () => void {
    this.aggregator.handlers.add(handler);
    return () => this.aggregator.handlers.delete(handler);
  }

  onCollaborationStatus(handler: (s: CollaborationStatus) => void): () => void {
    try {
      handler(this.collabStatus);
    } catch (e) {
      log.error(`${PREFIX} collaboration status handler (initial) threw:`, describeError(e));
    }
    this.collabHandlers.add(handler);
    return () => this.collabHandlers.delete(handler);
  }

  subscribeToPresence(boardId: string, own: PresenceEntry, handler: (list: PresenceEntry[]) => void): () => void {
    if (!isChannelId(boardId)) return skipped("board", boardId);
    let entry = this.presence.get(boardId);
    if (!entry) {
      entry = this.openPresence(boardId, own);
      this.presence.set(boardId, entry);
    } else if (entry.last) {
      try {
        handler(entry.last);
      } catch (e) {
        log.error(`${PREFIX} presence late-subscribe handler threw:`, describeError(e));
      }
    }
    const e = entry;
    e.subscribers.add(handler);
    return once(() => {
      e.subscribers.delete(handler);
      if (e.subscribers.size > 0) return;
      this.presence.delete(boardId);
      e.release();
    });
  }

  subscribeToBroadcast(boardId: string, onCursor: (m: CursorMessage) => void, onSelection: (m: SelectionMessage) => void): () => void {
    if (!isChannelId(boardId)) return skipped("board", boardId);
    let entry = this.broadcasts.get(boardId);
    if (!entry) {
      entry = this.openBroadcast(boardId);
      this.broadcasts.set(boardId, entry);
    }
    const e = entry;
    const sub = { cursor: onCursor, selection: onSelection };
    e.subscribers.add(sub);
    return once(() => {
      e.subscribers.delete(sub);
      if (e.subscribers.size > 0) return;
      this.broadcasts.delete(boardId);
      e.release();
    });
  }

  // A new display name for the board's presence entry: announced once the budget allows, the
  // newest of several changes only.
  setPresenceName(boardId: string, displayName: string): void {
    const e = this.presence.get(boardId);
    if (!e || e.own.displayName === displayName) return;
    e.own = { ...e.own, displayName };
    this.schedulePresence(e);
  }

  sendCursor(boardId: string, message: CursorMessage): void {
    const entry = this.broadcasts.get(boardId);
    if (!entry?.joined) return;
    entry.pendingCursor = message;
    this.flushBroadcasts();
  }

  sendSelection(boardId: string, message: SelectionMessage): void {
    const entry = this.broadcasts.get(boardId);
    if (!entry) return;
    entry.lastSelection = message;
    if (!entry.joined) return;
    entry.pendingSelection = message;
    this.flushBroadcasts();
  }

  // How a fresh token is asked for before a closed channel is joined again, and when a channel
  // reports an error (the client joins those again by itself, with the token it then holds).
  setTokenRenewal(renew: () => Promise<void>): () => void {
    this.tokenRenewal = renew;
    return () => {
      if (this.tokenRenewal === renew) this.tokenRenewal = null;
    };
  }

  destroy(): void {
    for (const e of Array.from(this.presence.values())) e.release();
    for (const e of Array.from(this.broadcasts.values())) e.release();
    this.presence.clear();
    this.broadcasts.clear();
    if (this.broadcastTimer) clearTimeout(this.broadcastTimer);
    this.broadcastTimer = null;
  }

  // Sends what waits on the joined broadcast channels while the budget allows (selections first:
  // a box stays until it changes, a cursor position is soon replaced); the rest waits for the
  // budget, each kind keeping only its newest message.
  private flushBroadcasts(): void {
    if (this.broadcastTimer) return;
    for (const e of this.broadcasts.values()) {
      for (const kind of ["selection", "cursor"] as const) {
        const m = kind === "selection" ? e.pendingSelection : e.pendingCursor;
        if (!m) continue;
        if (!e.joined) {
          e.pendingSelection = e.pendingCursor = null;
          continue;
        }
        const wait = this.broadcastBudget.wait();
        if (wait > 0) {
          this.broadcastTimer = setTimeout(() => {
            this.broadcastTimer = null;
            this.flushBroadcasts();
          }, wait);
          return;
        }
        if (kind === "selection") e.pendingSelection = null;
        else e.pendingCursor = null;
        this.broadcastBudget.take();
        this.sendOn(e, kind, m);
      }
    }
  }

  // Tracks the wanted entry on a joined presence channel when it differs from the tracked one,
  // once the board has been open for the settle time and the connection's budget allows.
  private schedulePresence(e: PresenceChannel): void {
    if (e.timer) clearTimeout(e.timer);
    e.timer = null;
    if (!e.joined || !e.channel || sameEntry(e.tracked, e.own)) return;
    const wait = Math.max(e.openedAt + this.presenceSettleMs - this.now(), this.presenceBudget.wait());
    if (wait > 0) {
      e.timer = setTimeout(() => this.schedulePresence(e), wait);
      return;
    }
    this.presenceBudget.take();
    e.tracked = e.own;
    this.track(e.channel, e.own);
  }

  private rowChannel(name: string, table: RowChange["table"], filter: string, handler: RowHandler): () => void {
    const slot = this.aggregator.take();
    const failures = new OnceLog();
    let kept: KeptChannel;
    try {
      kept = this.keepJoined(
        "postgres-changes",
        () => {
          const channel = this.client.channel(name);
          channel.on("postgres_changes", { event: "*", schema: "public", table, filter }, (payload) => {
            try {
              handler(toRowChange(payload, table));
            } catch (e) {
              log.error(`${PREFIX} onChange handler threw:`, describeError(e));
            }
          });
          return channel;
        },
        (state, error) => {
          slot.report(mapChannelStatus(state));
          if (state === "SUBSCRIBED") return failures.rearm();
          const d = describeError(error);
          failures.log(d, () => log.warn(`${PREFIX} channel ${name} reported ${state}`, d));
        },
      );
    } catch (e) {
      log.error(`${PREFIX} postgres-changes channel setup failed for ${name}:`, describeError(e));
      slot.report("error");
      return once(() => slot.release());
    }
    return once(() => {
      kept.end();
      slot.release();
    });
  }

  // Joins the channel `open` makes and keeps it joined: when the service closes it, a fresh token
  // is asked for and a new channel of the same name joined, after pauses that grow while closes
  // follow each other. `onState` hears every state of the current channel until `end`.
  private keepJoined(kind: string, open: () => ChannelLike, onState: (state: string, error: unknown, channel: ChannelLike) => void): KeptChannel {
    let current: ChannelLike | null = null;
    let ended = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let pause = REJOIN_FIRST_MS;
    const renew = () => {
      try {
        return Promise.resolve(this.tokenRenewal?.()).catch((e) => log.warn(`${PREFIX} token renewal failed:`, describeError(e)));
      } catch (e) {
        log.warn(`${PREFIX} token renewal threw:`, describeError(e));
        return Promise.resolve();
      }
    };
    const later = () => {
      const wait = pause;
      pause = Math.min(pause * 2, REJOIN_LONGEST_MS);
      timer = setTimeout(() => {
        timer = null;
        void renew().then(() => {
          if (ended) return;
          try {
            join(open());
          } catch (e) {
            log.error(`${PREFIX} ${kind} channel setup failed on rejoin:`, describeError(e));
            later();
          }
        });
      }, wait);
    };
    const join = (channel: ChannelLike) => {
      current = channel;
      channel.subscribe((state, error) => {
        if (ended || current !== channel) return;
        if (state === "SUBSCRIBED") pause = REJOIN_FIRST_MS;
        onState(state, error, channel);
        if (state === "CLOSED") {
          // The client has already dropped a channel the service closed; leaving it again
          // would remove the next one of the same name.
          current = null;
          later();
        } else if (state !== "SUBSCRIBED") void renew();
      });
    };
    join(open());
    return {
      end: () => {
        if (ended) return;
        ended = true;
        if (timer) clearTimeout(timer);
        timer = null;
        const channel = current;
        current = null;
        if (channel) this.remove(channel, kind);
      },
    };
  }

  private remove(channel: ChannelLike, kind: string): void {
    try {
      this.client.removeChannel(channel).catch((e) => log.warn(`${PREFIX} removeChannel (${kind}) failed:`, describeError(e)));
    } catch (e) {
      log.warn(`${PREFIX} removeChannel (${kind}) threw:`, describeError(e));
    }
  }

  private collabSlot(): { report(s: CollaborationStatus): void; release(): void } {
    const id = ++this.nextCollabSlot;
    this.degraded.set(id, false);
    return {
      report: (s) => {
        if (!this.degraded.has(id)) return;
        this.degraded.set(id, s === "degraded");
        this.updateCollab();
      },
      release: () => {
        this.degraded.delete(id);
        this.updateCollab();
      },
    };
  }

  private updateCollab(): void {
    const next: CollaborationStatus = Array.from(this.degraded.values()).some(Boolean) ? "degraded" : "connected";
    if (next === this.collabStatus) return;
    this.collabStatus = next;
    callEach(this.collabHandlers, next, "collaboration status handler");
  }

  private openPresence(boardId: string, own: PresenceEntry): PresenceChannel {
    const name = channelNames.presence(boardId);
    const slot = this.collabSlot();
    const failures = new OnceLog();
    const entry: PresenceChannel = {
      channel: null, subscribers: new Set(), last: null, release: () => {},
      own: { ...own }, tracked: null, joined: false, openedAt: this.now(), timer: null,
    }; // prettier-ignore
    const stop = () => {
      entry.joined = false;
      if (entry.timer) clearTimeout(entry.timer);
      entry.timer = null;
    };
    try {
      const kept = this.keepJoined(
        "presence",
        () => {
          const channel = this.client.channel(name, { config: { presence: { key: own.userId }, private: true } });
          entry.channel = channel;
          channel.on("presence", { event: "sync" }, () => {
            let list: PresenceEntry[];
            try {
              list = flattenPresence(channel.presenceState?.() ?? {});
            } catch (e) {
              log.error(`${PREFIX} presenceState parse failed:`, describeError(e));
              return;
            }
            entry.last = list;
            callEach(entry.subscribers, list, "presence handler");
          });
          return channel;
        },
        (state, error) => {
          if (state === "CHANNEL_ERROR" || state === "TIMED_OUT") {
            stop();
            const d = describeError(error);
            failures.log(d, () => log.warn(`${PREFIX} presence subscribe failed for ${name} (status=${state}).${hintFor(d)}`, d));
            slot.report("degraded");
            return;
          }
          if (state !== "SUBSCRIBED") return stop();
          failures.rearm();
          slot.report("connected");
          // A new join holds no entry of this window until it tracks one.
          entry.joined = true;
          entry.tracked = null;
          this.schedulePresence(entry);
        },
      );
      // Leaving the channel takes this window's entry with it, without a presence message.
      entry.release = once(() => {
        stop();
        slot.release();
        kept.end();
      });
    } catch (e) {
      log.error(`${PREFIX} presence channel setup failed for ${name}:`, describeError(e));
      slot.report("degraded");
      entry.release = once(() => slot.release());
    }
    return entry;
  }

  private track(channel: ChannelLike, own: PresenceEntry): void {
    try {
      Promise.resolve(channel.track?.({ ...own })).then(
        (answer) => {
          if (answer !== "ok")
            log.warn(`${PREFIX} presence track was not accepted (${String(answer)}) — this user will not be visible to others on this board`);
        },
        (e) => log.warn(`${PREFIX} presence track rejected:`, describeError(e)),
      );
    } catch (e) {
      log.warn(`${PREFIX} presence track threw:`, describeError(e));
    }
  }

  private openBroadcast(boardId: string): BroadcastChannel {
    const name = channelNames.broadcast(boardId);
    const slot = this.collabSlot();
    const failures = new OnceLog();
    const entry: BroadcastChannel = {
      channel: null, joined: false, lastSelection: null, pendingCursor: null, pendingSelection: null, subscribers: new Set(), release: () => {},
    }; // prettier-ignore
    try {
      const kept = this.keepJoined(
        "broadcast",
        () => {
          const channel = this.client.channel(name, { config: { private: true } });
          channel.on("broadcast", { event: "cursor" }, (m) => {
            const cursor = parseCursor(m?.payload);
            if (cursor)
              callEach(
                Array.from(entry.subscribers, (s) => s.cursor),
                cursor,
                "cursor handler",
              );
          });
          channel.on("broadcast", { event: "selection" }, (m) => {
            const selection = parseSelection(m?.payload);
            if (selection)
              callEach(
                Array.from(entry.subscribers, (s) => s.selection),
                selection,
                "selection handler",
              );
          });
          entry.channel = channel;
          return channel;
        },
        (state, error) => {
          if (state === "CHANNEL_ERROR" || state === "TIMED_OUT") {
            entry.joined = false;
            const d = describeError(error);
            failures.log(d, () => log.warn(`${PREFIX} broadcast subscribe failed for ${name} (status=${state}).${hintFor(d)}`, d));
            slot.report("degraded");
            return;
          }
          if (state !== "SUBSCRIBED") {
            entry.joined = false;
            return;
          }
          entry.joined = true;
          failures.rearm();
          slot.report("connected");
          // Others learn this window's selection again after a reconnect.
          if (entry.lastSelection) {
            entry.pendingSelection = { ...entry.lastSelection, sentAt: this.now() };
            this.flushBroadcasts();
          }
        },
      );
      entry.release = once(() => {
        entry.joined = false;
        entry.pendingCursor = entry.pendingSelection = null;
        slot.release();
        kept.end();
      });
    } catch (e) {
      log.error(`${PREFIX} broadcast channel setup failed for ${name}:`, describeError(e));
      slot.report("degraded");
      entry.release = once(() => slot.release());
    }
    return entry;
  }

  private sendOn(entry: BroadcastChannel | undefined, event: "cursor" | "selection", payload: CursorMessage): void {
    if (!entry?.joined || !entry.channel?.send) return;
    try {
      entry.channel.send({ type: "broadcast", event, payload }).catch((e) => log.warn(`${PREFIX} ${event} send failed:`, describeError(e)));
    } catch (e) {
      log.warn(`${PREFIX} ${event} send failed:`, describeError(e));
    }
  }
}

function skipped(kind: string, id: unknown): () => void {
  log.warn(`${PREFIX} skipped a ${kind} id that cannot go into a channel name`, { length: typeof id === "string" ? id.length : null });
  return () => {};
}

function sameEntry(a: PresenceEntry | null, b: PresenceEntry): boolean {
  return !!a && a.userId === b.userId && a.displayName === b.displayName && a.color === b.color && a.joinedAt === b.joinedAt;
}

// The presence state (entries per key) as one list, first entry per user. The service keys every
// entry by the user whose token tracked it, so the key is the user: an entry whose payload names
// another user id is not taken for that user.
export function flattenPresence(state: Record<string, unknown>): PresenceEntry[] {
  const out: PresenceEntry[] = [];
  const seen = new Set<string>();
  for (const [key, entries] of Object.entries(state)) {
    if (!Array.isArray(entries) || !isChannelId(key)) continue;
    for (const raw of entries) {
      const e = parsePresenceEntry(raw);
      if (!e || e.userId !== key || seen.has(e.userId)) continue;
      seen.add(e.userId);
      out.push(e);
    }
  }
  return out;
}
