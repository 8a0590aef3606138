/* eslint-disable @typescript-eslint/no-explicit-any */
// For tests: the realtime client's channel service as the adapter sees it. Tests deliver row
// changes, subscription states, presence syncs and broadcasts, and read what was joined and sent.
import type { ChannelLike, ClientLike } from "./adapter";

// The channel service as the realtime client presents it: channels with their bindings, and the
// test delivering row changes and subscription states.
export class FakeChannels implements ClientLike {
  channels: Array<{
    name: string;
    options: unknown;
    bindings: Array<{ type: string; filter: any; cb: (p: any) => void }>;
    status?: (s: string, e?: unknown) => void;
    removed: boolean;
    tracked: unknown[];
    sent: Array<{ type: string; event: string; payload: any }>;
  }> = [];
  channel(name: string, options?: unknown): ChannelLike {
    const entry = { name, options, bindings: [] as any[], removed: false, tracked: [] as unknown[], sent: [] as any[] } as FakeChannels["channels"][number];
    this.channels.push(entry);
    const ch: ChannelLike = {
      on(type, filter, cb) {
        entry.bindings.push({ type, filter, cb });
        return ch;
      },
      subscribe(cb) {
        entry.status = cb;
        return ch;
      },
      track: async (p) => {
        entry.tracked.push(p);
        return "ok";
      },
      send: async (m) => {
        entry.sent.push(m);
        return "ok";
      },
      presenceState: () => (entry as any).presenceState ?? {},
    };
    (entry as any).ch = ch;
    return ch;
  }
  async removeChannel(ch: ChannelLike) {
    const e = this.channels.find((c) => (c as any).ch === ch);
    if (e) e.removed = true;
    return "ok";
  }
  async setAuth() {}
  live(prefix: string) {
    return this.channels.filter((c) => !c.removed && c.name.startsWith(prefix));
  }
  change(prefix: string, payload: Record<string, unknown>) {
    for (const c of this.live(prefix)) for (const b of c.bindings) if (b.type === "postgres_changes") b.cb(payload);
  }
  state(prefix: string, s: string, error?: unknown) {
    for (const c of this.live(prefix)) c.status?.(s, error);
  }
  // A presence sync with this state (entries per key) on the board's presence channel.
  presence(boardId: string, state: Record<string, unknown[]>) {
    for (const c of this.live(`tobrel:presence:board:${boardId}`)) {
      (c as any).presenceState = state;
      for (const b of c.bindings) if (b.type === "presence") b.cb({});
    }
  }
  broadcast(boardId: string, event: string, payload: unknown) {
    for (const c of this.live(`tobrel:broadcast:board:${boardId}`))
      for (const b of c.bindings) if (b.type === "broadcast" && b.filter.event === event) b.cb({ type: "broadcast", event, payload });
  }
}
