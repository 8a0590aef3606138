// The realtime connection of the page: one client and adapter for the page's life, the frame's
// row-change subscriptions while someone is signed in, the status the footer's pill shows, and
// the health report.
import { createStore } from "zustand/vanilla";
import { boardStore } from "../../board/boardStore";
import { boardsController } from "../../frame/boards/controller";
import type { AppJob } from "../../frame/jobs";
import type { SlotTable } from "../../frame/shell/slots";
import { appStore } from "../../frame/stores/appStore";
import type { AnalyticsAdapter } from "../../platform/adapters";
import type { RealtimeAdapter } from "../../platform/adapters/realtime";
import { authStore, signedInUserId } from "../auth/authStore";
import { setEchoGuardMarker, setRealtimeStatusSource } from "../sync/seams";
import { DesktopRealtimeAdapter, IN_FILTER_MAX } from "./adapter";
import { BUILD_BACKEND_SETTINGS, createRealtimeClient, followAccessToken, loadBackendSettings, RealtimeToken, type BackendSettings } from "./client";
import { echoGuard } from "./echoGuard";
import { RealtimeStatusPill } from "./RealtimeStatusPill";
import { applyRemoteChangeCommand, readBoard, RemoteChangeQueue, type RemoteChangeEnv } from "./remoteChanges";
import { realtimeStatusStore, type RealtimeStatusState } from "./statusStore";
import { cloudIdOf, debouncedSubscription, handleBoardChange, handleElementChange, pageVisibility, type RowChangeEnv, type Visibility } from "./subscriptions";
import type { StoreApi } from "zustand/vanilla";
import { FRAME_SETTINGS } from "../../frame/frameSettings";

export const HEALTH_INTERVAL_MS = 60_000;

// The team's board ids (the team screens fill it); empty means no team-list subscription.
export const teamBoardIdsStore = createStore<{ ids: readonly string[] }>()(() => ({ ids: [] }));

let page: { adapter: DesktopRealtimeAdapter; token: RealtimeToken } | null = null;

// Made once at start-up; later calls answer the same adapter.
export function createDesktopRealtime(settings: BackendSettings = BUILD_BACKEND_SETTINGS): RealtimeAdapter {
  if (!page) {
    const token = new RealtimeToken();
    const client = createRealtimeClient(settings, token);
    page = { adapter: new DesktopRealtimeAdapter(client, { broadcastPerSecond: FRAME_SETTINGS.realtimeBroadcastsPerSecond }), token };
  }
  return page.adapter;
}

// The page's adapter, made with the back end's settings (asked before anything renders, since
// the client's address is fixed when it is made).
export async function prepareDesktopRealtime(): Promise<RealtimeAdapter> {
  if (page) return page.adapter;
  const settings = await loadBackendSettings();
  return createDesktopRealtime(settings);
}

export function openCloudId(): string | null {
  const open = boardStore.getState().currentBoard;
  return open ? cloudIdOf(open) : null;
}

export const remoteChangeEnv: RemoteChangeEnv = {
  applyRemoteChange: applyRemoteChangeCommand,
  openCloudId,
  openBoardId: () => boardStore.getState().currentBoard?.id ?? null,
  flushPendingSave: () => boardsController.flushPendingSave(),
  loadPulledDocument: (doc) => boardsController.loadPulledDocument(doc),
  reloadBoardList: (reason) => boardsController.reloadBoardList(reason),
  readBoard,
};

export interface FrameSubscriptionDeps {
  adapter: RealtimeAdapter;
  status?: StoreApi<RealtimeStatusState>;
  queue?: RemoteChangeQueue;
  visibility?: Visibility;
}

// Boards of the user, boards of the team list, elements of the open board: each kept while its
// conditions hold and renewed when its ids change.
export function startFrameSubscriptions(deps: FrameSubscriptionDeps): () => void {
  const status = deps.status ?? realtimeStatusStore;
  const env: RowChangeEnv = {
    boards: () => appStore.getState().boards,
    openCloudId,
    queue: deps.queue ?? new RemoteChangeQueue(remoteChangeEnv),
    echoGuard,
  };
  const kept = new Map<string, { key: string; stop: () => void }>();
  const keep = (name: string, key: string | null, start: () => () => void) => {
    const now = kept.get(name);
    if ((now?.key ?? null) === key) return;
    now?.stop();
    kept.delete(name);
    if (key !== null) kept.set(name, { key, stop: start() });
  };
  const common = { status, visibility: deps.visibility ?? pageVisibility };
  // The team's boards in channels of at most 100 ids each (the most an in-filter takes). A
  // channel stays while all its ids stay in the list; ids that come, and those of a channel that
  // lost one, go into new channels; when that has left more channels than needed they are made
  // again from the whole list.
  const teamChunks = new Map<string, { ids: readonly string[]; stop: () => void }>();
  const followTeam = (ids: readonly string[]) => {
    const wanted = new Set(ids);
    for (const [key, c] of teamChunks)
      if (c.ids.some((id) => !wanted.has(id))) {
        c.stop();
        teamChunks.delete(key);
      }
    const covered = new Set([...teamChunks.values()].flatMap((c) => c.ids));
    let rest = [...wanted].filter((id) => !covered.has(id)).sort();
    const needed = Math.ceil(wanted.size / IN_FILTER_MAX);
    if (rest.length && teamChunks.size + Math.ceil(rest.length / IN_FILTER_MAX) > needed + 1) {
      for (const c of teamChunks.values()) c.stop();
      teamChunks.clear();
      rest = [...wanted].sort();
    }
    for (let i = 0; i < rest.length; i += IN_FILTER_MAX) {
      const chunk = rest.slice(i, i + IN_FILTER_MAX);
      const stop = debouncedSubscription({
        ...common,
        mode: "per-row",
        subscribe: (h) => deps.adapter.subscribeToBoardsInList(chunk, h),
        onChanges: (cs) => cs.forEach((c) => handleBoardChange(c, env)),
      });
      teamChunks.set(chunk.join("|"), { ids: chunk, stop });
    }
  };
  const follow = () => {
    const user = signedInUserId();
    const cloudId = openCloudId();
    const team = [...teamBoardIdsStore.getState().ids].sort();
    // Per row for boards, so that notices of two boards close together are both pulled.
    keep("boards", user, () =>
      debouncedSubscription({
        ...common,
        mode: "per-row",
        subscribe: (h) => deps.adapter.subscribeToBoards(user!, h),
        onChanges: (cs) => cs.forEach((c) => handleBoardChange(c, env)),
      }),
    );
    followTeam(user ? team : []);
    keep("elements", user && cloudId ? `${user}\n${cloudId}` : null, () =>
      debouncedSubscription({
        ...common,
        subscribe: (h) => deps.adapter.subscribeToElements(user!, cloudId!, h),
        onChanges: (cs) => cs.forEach((c) => handleElementChange(c, env)),
      }),
    );
  };
  const stops = [authStore.subscribe(follow), boardStore.subscribe(follow), teamBoardIdsStore.subscribe(follow)];
  follow();
  return () => {
    for (const s of stops) s();
    for (const k of kept.values()) k.stop();
    kept.clear();
    followTeam([]);
  };
}

export function startHealthReports(
  analytics: AnalyticsAdapter,
  status: StoreApi<RealtimeStatusState> = realtimeStatusStore,
  visibility: Visibility = pageVisibility,
): () => void {
  const report = (reason: "interval" | "visibility_hidden") => {
    const s = status.getState().snapshot();
    const any = s.eventsReceived.boards + s.eventsReceived.elements + s.eventsDropped.boards + s.eventsDropped.elements + s.reconnects;
    if (any === 0) return;
    analytics.track("realtime_health", {
      platform: "desktop",
      reason,
      status: s.status,
      events_received_boards: s.eventsReceived.boards,
      events_received_elements: s.eventsReceived.elements,
      events_dropped_boards: s.eventsDropped.boards,
      events_dropped_elements: s.eventsDropped.elements,
      reconnects: s.reconnects,
      median_latency_ms: s.medianLatencyMs,
      latency_sample_count: s.latencySampleCount,
    });
    status.getState().reset();
  };
  const timer = setInterval(() => report("interval"), HEALTH_INTERVAL_MS);
  const stopVisibility = visibility.onChange(() => {
    if (!visibility.visible()) report("visibility_hidden");
  });
  return () => {
    clearInterval(timer);
    stopVisibility();
  };
}

// The analytics adapter discards events on the desktop.
const desktopAnalytics: AnalyticsAdapter = { track: () => {} };

export const realtimeJob: AppJob = {
  name: "realtime",
  start() {
    const adapter = createDesktopRealtime();
    const token = followAccessToken(page!.adapter.client, page!.token);
    let stopped = false;
    let stopSubscriptions: (() => void) | null = null;
    // The row channels wait for the first token, so their first join is not refused for want of one.
    void token.firstAttempt.then(() => {
      if (!stopped) stopSubscriptions = startFrameSubscriptions({ adapter });
    });
    const stops = [
      token.stop,
      page!.adapter.setTokenRenewal(token.renew),
      adapter.onStatus((s) => realtimeStatusStore.getState().recordStatus(s)),
      startHealthReports(desktopAnalytics),
    ];
    return () => {
      stopped = true;
      stopSubscriptions?.();
      stops.forEach((s) => s());
    };
  },
};

export const REALTIME_SLOTS: SlotTable = { realtimePill: RealtimeStatusPill };

// The periodic pull pauses while realtime is live; a full sync's own writes are not news.
setRealtimeStatusSource(() => realtimeStatusStore.getState().status);
setEchoGuardMarker((boardId, elementIds) => echoGuard.markBoard(boardId, elementIds));
