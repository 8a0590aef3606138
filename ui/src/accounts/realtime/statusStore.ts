// What the realtime connection has done since the last health report: its status, the row
// notices received and dropped per table, reconnects and notice latency.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import type { ChannelStatus, RowChange } from "../../platform/adapters/realtimeTypes";

export type RealtimeStatus = "unknown" | ChannelStatus;
type Counters = { boards: number; elements: number };

export interface RealtimeStatusSnapshot {
  status: RealtimeStatus;
  eventsReceived: Counters;
  eventsDropped: Counters;
  reconnects: number;
  medianLatencyMs: number | null;
  latencySampleCount: number;
}

export interface RealtimeStatusState {
  status: RealtimeStatus;
  eventsReceived: Counters;
  eventsDropped: Counters;
  reconnects: number;
  hasConnectedOnce: boolean;
  latencySamples: number[];
  recordEvent(change: RowChange, now?: number): void;
  recordDropped(table: RowChange["table"]): void;
  recordStatus(status: ChannelStatus): void;
  snapshot(): RealtimeStatusSnapshot;
  reset(): void;
}

const SAMPLE_LIMIT = 100;

function median(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const s = [...values].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

export function createRealtimeStatusStore() {
  return createStore<RealtimeStatusState>()((set, get) => ({
    status: "unknown",
    eventsReceived: { boards: 0, elements: 0 },
    eventsDropped: { boards: 0, elements: 0 },
    reconnects: 0,
    hasConnectedOnce: false,
    latencySamples: [],
    recordEvent(change, now = Date.now()) {
      const s = get();
      const committed = Date.parse(change.commitTimestamp);
      const samples = Number.isFinite(committed) ? [...s.latencySamples, Math.max(0, now - committed)].slice(-SAMPLE_LIMIT) : s.latencySamples;
      set({ eventsReceived: { ...s.eventsReceived, [change.table]: s.eventsReceived[change.table] + 1 }, latencySamples: samples });
    },
    recordDropped(table) {
      const s = get();
      set({ eventsDropped: { ...s.eventsDropped, [table]: s.eventsDropped[table] + 1 } });
    },
    recordStatus(status) {
      const s = get();
      const reconnected = status === "connected" && s.status !== "connected" && s.hasConnectedOnce;
      set({
        status,
        reconnects: s.reconnects + (reconnected ? 1 : 0),
        hasConnectedOnce: s.hasConnectedOnce || status === "connected",
      });
    },
    snapshot() {
      const s = get();
      return {
        status: s.status,
        eventsReceived: { ...s.eventsReceived },
        eventsDropped: { ...s.eventsDropped },
        reconnects: s.reconnects,
        medianLatencyMs: median(s.latencySamples),
        latencySampleCount: s.latencySamples.length,
      };
    },
    reset() {
      set({ eventsReceived: { boards: 0, elements: 0 }, eventsDropped: { boards: 0, elements: 0 }, reconnects: 0, latencySamples: [] });
    },
  }));
}

export const realtimeStatusStore = createRealtimeStatusStore();

export function useRealtimeStatus(): RealtimeStatus {
  return useStore(realtimeStatusStore, (s) => s.status);
}
