import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { boardStore } from "../../board/boardStore";
import { appStore } from "../../frame/stores/appStore";
import { installFakeBridge } from "../../platform/testing/fakeBridge";
import { ALICE, signInOnFakeBridge, signOutOnFakeBridge } from "../auth/testing";
import { userColor, textColorOn, USER_COLORS } from "./colors";
import { DesktopRealtimeAdapter, describeError } from "./adapter";
import { FakeChannels } from "./testing";
import { createRealtimeClient, loadBackendSettings, RealtimeToken, realtimeEndpoint, renewDelay, tokenFromPayload } from "./client";
import { EchoGuard } from "./echoGuard";
import { fnv1a32, listKey, channelNames, filters } from "./ids";
import { remoteChangeEnv, startFrameSubscriptions, teamBoardIdsStore } from "./index";
import { RemoteChangeQueue } from "./remoteChanges";
import { createRealtimeStatusStore } from "./statusStore";
import type { Visibility } from "./subscriptions";
import { markBeforeFullSync, realtimeStatus } from "../sync/seams";
import { realtimeStatusStore } from "./statusStore";
import { echoGuard as pageEchoGuard } from "./echoGuard";

const fake = installFakeBridge();

function visibility(): Visibility & { set(v: boolean): void } {
  let shown = true;
  const listeners = new Set<() => void>();
  return {
    visible: () => shown,
    onChange(l) {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    set(v) {
      shown = v;
      listeners.forEach((l) => l());
    },
  };
}

const LOCAL = "11111111-1111-4111-8111-111111111111";

const BOARD = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  name: id,
  createdAt: "2025-01-01T00:00:00Z",
  updatedAt: "2025-01-01T00:00:00Z",
  ...extra,
});

describe("channel names and filters", () => {
  it("names a long list by its FNV-1a key and still filters every id", () => {
    const ids = Array.from({ length: 120 }, (_, i) => `0d6a2f0e-5b1c-4c39-9a57-${String(i).padStart(12, "0")}`);
    const name = channelNames.boardsInList(ids);
    expect(name).toMatch(/^tobrel:desktop:boards:list:fnv1a-[0-9a-f]{8}$/);
    expect(name).toBe(channelNames.boardsInList([...ids].reverse()));
    const filter = filters.boardsInList(ids);
    expect(filter.startsWith("id=in.(")).toBe(true);
    expect(filter.slice(7, -1).split(",")).toHaveLength(120);
    expect(listKey(["b", "a"])).toBe("a|b");
    // Known FNV-1a values; leading zeros are kept.
    expect(fnv1a32("")).toBe(2166136261);
    expect(fnv1a32("a")).toBe(0xe40c292c);
  });

  it("skips ids outside the id rule", () => {
    const client = new FakeChannels();
    const adapter = new DesktopRealtimeAdapter(client);
    adapter.subscribeToElements("u1", "b,1)", () => {});
    adapter.subscribeToBoards("x".repeat(101), () => {});
    adapter.subscribeToBoardsInList(["ok-1", "bad id", "ok_2"], () => {});
    expect(client.channels.map((c) => [c.name, c.bindings[0].filter.filter])).toEqual([["tobrel:desktop:boards:list:ok-1|ok_2", "id=in.(ok-1,ok_2)"]]);
  });
});

describe("token and error descriptions", () => {
  it.each([
    [null, ""],
    [{ access_token: null }, ""],
    [{ access_token: "" }, ""],
    [{ access_token: 5 }, ""],
    [{ access_token: "t1" }, "t1"],
    ["t2", "t2"],
    ["", null],
    [{ other: "x" }, null],
    [42, null],
    [[], null],
  ])("auth-token-changed %j → %j", (payload, expected) => {
    expect(tokenFromPayload(payload)).toBe(expected);
  });

  it.each([
    ["http://127.0.0.1:5000/", "ws://127.0.0.1:5000/realtime/v1"],
    ["https://abc.supabase.co", "wss://abc.supabase.co/realtime/v1"],
    ["  ", "wss://realtime-not-configured.invalid/realtime/v1"],
  ])("socket endpoint of %j", (base, endpoint) => {
    expect(realtimeEndpoint(base)).toBe(endpoint);
  });

  it("renews a token four minutes before its expiry, or at half its lifetime when shorter, never sooner than in a second", () => {
    const jwt = (payload: Record<string, unknown>) => `h.${btoa(JSON.stringify(payload)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_")}.s`;
    const now = 1_000_000_000;
    const cases: Array<[string, string, number | null]> = [
      ["an hour's token", jwt({ iat: now, exp: now + 3600 }), (3600 - 240) * 1000],
      ["a 3 s token", jwt({ iat: now, exp: now + 3 }), 1500],
      ["a token without its issue time", jwt({ exp: now + 3600 }), (3600 - 240) * 1000],
      ["an expired token", jwt({ iat: now - 100, exp: now - 10 }), 1000],
      ["no expiry", jwt({ iat: now }), null],
      ["not a JWT", "opaque-token", null],
      ["a payload that is not JSON", "h.bm90IGpzb24.s", null],
    ];
    for (const [name, token, want] of cases) expect([name, renewDelay(token, now * 1000)]).toEqual([name, want]);
  });

  it("describes an error and its causes in at most 300 characters", () => {
    const e = new Error("outer", { cause: { code: 1 } });
    expect(describeError(e)).toBe('outer | {"code":1}');
    expect(describeError(new Error("x".repeat(400)))).toHaveLength(303);
  });
});

describe("echo guard", () => {
  it("ignores ids written 4 s ago, not 6 s ago, and marks ids deleted since the last marking", () => {
    let now = 0;
    const g = new EchoGuard(5000, () => now);
    g.markBoard("b", ["e1", "e2"]);
    now = 4000;
    expect(g.isRecentlyWritten("e1")).toBe(true);
    now = 6000;
    expect(g.isRecentlyWritten("e1")).toBe(false);
    g.markBoard("b", ["e1"]);
    now = 7000;
    expect(g.isRecentlyWritten("e2")).toBe(true); // gone since the previous marking
    expect(new EchoGuard(0, () => now)["ttl"]).toBe(1);
    expect(new EchoGuard(50_000, () => now)["ttl"]).toBe(10_000);
  });
});

describe("status store", () => {
  it("counts reconnects after the first connection and takes the median of the samples", () => {
    const s = createRealtimeStatusStore();
    const st = () => s.getState();
    st().recordStatus("error");
    st().recordStatus("connected");
    st().recordStatus("error");
    st().recordStatus("connected");
    for (const ms of [10, 30, 20, 40])
      st().recordEvent({ table: "boards", type: "UPDATE", new: null, old: null, commitTimestamp: new Date(1000).toISOString() }, 1000 + ms);
    const snap = st().snapshot();
    expect([snap.status, snap.reconnects, snap.medianLatencyMs, snap.eventsReceived.boards]).toEqual(["connected", 1, 25, 4]);
    st().reset();
    expect([st().snapshot().reconnects, st().snapshot().medianLatencyMs, st().status, st().hasConnectedOnce]).toEqual([0, null, "connected", true]);
  });
});

describe("row changes to remote pulls", () => {
  let client: FakeChannels;
  let stop: () => void;
  let vis: ReturnType<typeof visibility>;
  let status: ReturnType<typeof createRealtimeStatusStore>;
  let pulls: string[];

  beforeAll(async () => {
    await signInOnFakeBridge(fake);
  });

  beforeEach(() => {
    pulls = [];
    fake.handle("apply_remote_change", ({ id }) => {
      pulls.push(id);
      return null;
    });
    fake.handle("list_boards", () => appStore.getState().boards);
    fake.handle("get_board", ({ boardId }) => ({ board: BOARD(boardId, { syncVersion: 3 }), elements: [] }));
    appStore.getState().setBoards([BOARD(LOCAL, { cloudId: "cloud-a", syncVersion: 7 }) as any, BOARD("b") as any]);
    boardStore.getState().loadBoard({ board: BOARD(LOCAL, { cloudId: "cloud-a", syncVersion: 7 }) as any, elements: [] });
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
    client = new FakeChannels();
    vis = visibility();
    status = createRealtimeStatusStore();
    stop = startFrameSubscriptions({ adapter: new DesktopRealtimeAdapter(client), status, visibility: vis });
  });

  afterEach(() => {
    stop();
    vi.useRealTimers();
  });

  const element = (id: string, board = "cloud-a") => ({
    eventType: "UPDATE",
    new: { id, board_id: board },
    old: {},
    commit_timestamp: new Date().toISOString(),
  });

  it("subscribes the user's boards and the open board's elements under its cloud id", () => {
    expect(client.live("tobrel:").map((c) => [c.name, c.bindings[0].filter])).toEqual([
      [`tobrel:desktop:boards:user:${ALICE.userId}`, { event: "*", schema: "public", table: "boards", filter: `user_id=eq.${ALICE.userId}` }],
      [`tobrel:desktop:elements:user:${ALICE.userId}:board:cloud-a`, { event: "*", schema: "public", table: "elements", filter: "board_id=eq.cloud-a" }],
    ]);
    teamBoardIdsStore.setState({ ids: ["t2", "t1"] });
    expect(client.live("tobrel:desktop:boards:list").map((c) => c.name)).toEqual(["tobrel:desktop:boards:list:t1|t2"]);
    teamBoardIdsStore.setState({ ids: [] });
    expect(client.live("tobrel:desktop:boards:list")).toEqual([]);
  });

  it("splits 250 team boards into channels of at most 100 ids, keeping the channels whose ids stay", () => {
    const ids = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `t${String(from + i).padStart(3, "0")}`);
    const listed = () => client.live("tobrel:desktop:boards:list").map((c) => c.bindings[0].filter.filter.slice(7, -1).split(","));
    teamBoardIdsStore.setState({ ids: ids(0, 250) });
    expect(listed().map((l) => l.length)).toEqual([100, 100, 50]);
    expect(listed().flat().sort()).toEqual(ids(0, 250));
    const first = client.live("tobrel:desktop:boards:list");
    // One more board: a channel of its own; the three stay joined.
    teamBoardIdsStore.setState({ ids: ids(0, 251) });
    expect(listed().map((l) => l.length)).toEqual([100, 100, 50, 1]);
    expect(first.every((c) => !c.removed)).toBe(true);
    // A board of the first channel goes: that channel is left and its 99 others join a new one.
    teamBoardIdsStore.setState({ ids: ids(1, 251) });
    expect(first.map((c) => c.removed)).toEqual([true, false, false]);
    expect(listed().flat().sort()).toEqual(ids(1, 251));
    expect(listed().every((l) => l.length <= 100)).toBe(true);
    // Many small channels are made again from the whole list.
    for (let n = 252; n < 256; n++) teamBoardIdsStore.setState({ ids: ids(1, n) });
    expect(listed().length).toBeLessThanOrEqual(Math.ceil(254 / 100) + 1);
    expect(listed().flat().sort()).toEqual(ids(1, 255));
    teamBoardIdsStore.setState({ ids: [] });
    expect(client.live("tobrel:desktop:boards:list")).toEqual([]);
  });

  it("ten element notices within 100 ms give one pull and nine dropped", async () => {
    for (let i = 0; i < 10; i++) {
      client.change("tobrel:desktop:elements", element(`e${i}`));
      await vi.advanceTimersByTimeAsync(10);
    }
    await vi.advanceTimersByTimeAsync(400);
    expect(pulls).toEqual(["cloud-a"]);
    expect(status.getState().eventsDropped.elements).toBe(9);
    expect(status.getState().eventsReceived.elements).toBe(10);
  });

  it("board notices for A then B within 100 ms pull both", async () => {
    client.change("tobrel:desktop:boards", { eventType: "UPDATE", new: { id: "A", sync_version: 1 }, old: {} });
    await vi.advanceTimersByTimeAsync(50);
    client.change("tobrel:desktop:boards", { eventType: "UPDATE", new: { id: "B", sync_version: 1 }, old: {} });
    await vi.advanceTimersByTimeAsync(400);
    expect(pulls.sort()).toEqual(["A", "B"]);
    expect(status.getState().eventsDropped.boards).toBe(0);
  });

  it("an UPDATE at the local sync version is ignored, an INSERT of the same row is applied", async () => {
    client.change("tobrel:desktop:boards", { eventType: "UPDATE", new: { id: "cloud-a", sync_version: 7 }, old: {} });
    await vi.advanceTimersByTimeAsync(400);
    expect(pulls).toEqual([]);
    client.change("tobrel:desktop:boards", { eventType: "INSERT", new: { id: "cloud-a", sync_version: 7 }, old: {} });
    await vi.advanceTimersByTimeAsync(400);
    expect(pulls).toEqual(["cloud-a"]);
  });

  it("deletions of boards, and element notices of boards, that the list does not hold are ignored", async () => {
    const del = (id: string) => ({ eventType: "DELETE", new: {}, old: { id } });
    const cases: Array<[string, () => void, string[]]> = [
      ["a foreign board's deletion", () => client.change("tobrel:desktop:boards", del("foreign")), []],
      [
        "a foreign board's element deletion",
        () => client.change("tobrel:desktop:elements", { eventType: "DELETE", new: {}, old: { board_id: "foreign", id: "x" } }),
        [],
      ],
      ["a held board's deletion", () => client.change("tobrel:desktop:boards", del("cloud-a")), ["cloud-a"]],
      [
        "the open board's element deletion",
        () => client.change("tobrel:desktop:elements", { eventType: "DELETE", new: {}, old: { board_id: "cloud-a", id: "x" } }),
        ["cloud-a"],
      ],
      ["a board held under its local id", () => client.change("tobrel:desktop:boards", del("b")), ["b"]],
    ];
    for (const [name, send, want] of cases) {
      pulls = [];
      const reloads = fake.callsTo("list_boards").length;
      send();
      await vi.advanceTimersByTimeAsync(400);
      expect([name, pulls, fake.callsTo("list_boards").length - reloads]).toEqual([name, want, want.length]);
    }
  });

  it("an element this window wrote 4 s ago is ignored, 6 s ago applied", async () => {
    const { echoGuard } = await import("./echoGuard");
    echoGuard.mark("mine");
    await vi.advanceTimersByTimeAsync(4000);
    client.change("tobrel:desktop:elements", element("mine"));
    await vi.advanceTimersByTimeAsync(400);
    expect(pulls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1600);
    client.change("tobrel:desktop:elements", element("mine"));
    await vi.advanceTimersByTimeAsync(400);
    expect(pulls).toEqual(["cloud-a"]);
  });

  it("hiding the page leaves the row channels and showing it joins again", async () => {
    vis.set(false);
    expect(client.live("tobrel:desktop")).toEqual([]);
    vis.set(true);
    expect(client.live("tobrel:desktop")).toHaveLength(2);
    expect(client.channels).toHaveLength(4);
  });

  it("a pulled document newer than the loaded one replaces the open board", async () => {
    fake.handle("apply_remote_change", () => ({
      board: BOARD(LOCAL, { cloudId: "cloud-a", syncVersion: 8 }),
      elements: [{ id: "n1", type: "note", x: 0, y: 0, width: 100, height: 100, rotation: 0, zIndex: 1, content: "remote" }],
    }));
    client.change("tobrel:desktop:elements", element("n1"));
    await vi.advanceTimersByTimeAsync(400);
    expect(boardStore.getState().elements.map((e) => e.id)).toEqual(["n1"]);
    expect(boardStore.getState().currentBoard?.syncVersion).toBe(8);
  });
});

describe("within the channel service's limits on one connection", () => {
  afterEach(() => vi.useRealTimers());
  const entry = (userId: string, displayName = "Me") => ({ userId, displayName, color: userColor(userId), joinedAt: 1 });
  // Every track sent on any channel of the fake, with the fake clock's time.
  function tracks(client: FakeChannels) {
    const log: Array<[number, string, unknown]> = [];
    const channel = client.channel.bind(client);
    client.channel = (name, options) => {
      const ch = channel(name, options);
      const track = ch.track!;
      ch.track = (p) => (log.push([Date.now(), name, p]), track(p));
      return ch;
    };
    return log;
  }
  const maxInWindow = (times: number[], ms: number) => Math.max(0, ...times.map((t) => times.filter((u) => u >= t && u < t + ms).length));

  it("opening 8 boards one after another within 10 s: at most 5 tracks in 30 s, none for boards left at once, the last board tracked", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const client = new FakeChannels();
    const log = tracks(client);
    const a = new DesktopRealtimeAdapter(client);
    let stop: (() => void) | null = null;
    // 8 boards, 1.25 s each, the 7th only 0.3 s; then 3 renames in a row on the last one.
    const stays = [1250, 1250, 1250, 1250, 1250, 1250, 300, 0];
    for (const [i, ms] of stays.entries()) {
      stop?.();
      stop = a.subscribeToPresence(`b${i}`, entry("me"), () => {});
      client.state(`tobrel:presence:board:b${i}`, "SUBSCRIBED");
      await vi.advanceTimersByTimeAsync(ms);
    }
    for (const name of ["Me 2", "Me 3", "Me 4"]) a.setPresenceName("b7", name);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(
      maxInWindow(
        log.map(([t]) => t),
        31_000,
      ),
    ).toBeLessThanOrEqual(5);
    expect(log.map(([, name]) => name)).toEqual(["tobrel:presence:board:b7"]);
    expect(log[0][2]).toMatchObject({ userId: "me", displayName: "Me 4" });

    // Boards kept past the settle time each track, until the budget is spent; the board the user
    // stays on is tracked once the window has room, with the name renamed while it waited.
    log.length = 0;
    for (let i = 0; i < 8; i++) {
      stop?.();
      stop = a.subscribeToPresence(`c${i}`, entry("me"), () => {});
      client.state(`tobrel:presence:board:c${i}`, "SUBSCRIBED");
      await vi.advanceTimersByTimeAsync(2_000);
    }
    a.setPresenceName("c7", "Renamed");
    await vi.advanceTimersByTimeAsync(90_000);
    const times = log.map(([t]) => t);
    expect(maxInWindow(times, 31_000)).toBeLessThanOrEqual(5);
    expect(log.filter(([, name]) => name.endsWith(":c7")).map(([, , p]) => (p as { displayName: string }).displayName)).toEqual(["Renamed"]);
    expect(log.at(-1)![1]).toBe("tobrel:presence:board:c7");
    expect(log.length).toBeGreaterThanOrEqual(5);
    // A rejoin after a reconnect tracks again, within the same budget.
    client.state("tobrel:presence:board:c7", "SUBSCRIBED");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(log.at(-1)![2]).toMatchObject({ displayName: "Renamed" });
    expect(
      maxInWindow(
        log.map(([t]) => t),
        31_000,
      ),
    ).toBeLessThanOrEqual(5);
    stop?.();
    a.destroy();
  });

  it("cursor messages within 10 a second on the connection: intermediate positions dropped, the newest sent, selections kept", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const client = new FakeChannels();
    const a = new DesktopRealtimeAdapter(client);
    a.subscribeToBroadcast(
      "b1",
      () => {},
      () => {},
    );
    client.state("tobrel:broadcast:board:b1", "SUBSCRIBED");
    const sent = client.channels[0].sent;
    const at: number[] = [];
    const send = client.channels[0].sent.push.bind(sent);
    sent.push = (...m) => (at.push(...m.map(() => Date.now())), send(...m));
    // 30 moves a second for 3 s, and one selection change in the middle.
    for (let i = 0; i < 90; i++) {
      a.sendCursor("b1", { userId: "me", x: i, y: 0, sentAt: Date.now() });
      if (i === 45) a.sendSelection("b1", { userId: "me", x: 1, y: 2, width: 3, height: 4, sentAt: Date.now() });
      await vi.advanceTimersByTimeAsync(33);
    }
    await vi.advanceTimersByTimeAsync(2_000);
    expect(maxInWindow(at, 1_000)).toBeLessThanOrEqual(10);
    const cursors = sent.filter((m) => m.event === "cursor").map((m) => m.payload.x);
    expect(cursors.length).toBeGreaterThanOrEqual(25);
    expect(cursors.length).toBeLessThan(40);
    expect(cursors.at(-1)).toBe(89);
    expect(cursors).toEqual([...cursors].sort((x, y) => x - y));
    expect(sent.filter((m) => m.event === "selection").map((m) => m.payload.width)).toEqual([3]);
    a.destroy();
  });

  it("a budget of 4 a second is kept, and nothing waits for a channel that was left", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    const client = new FakeChannels();
    const a = new DesktopRealtimeAdapter(client, { broadcastPerSecond: 4 });
    const stop = a.subscribeToBroadcast(
      "b1",
      () => {},
      () => {},
    );
    client.state("tobrel:broadcast:board:b1", "SUBSCRIBED");
    for (let i = 0; i < 10; i++) a.sendCursor("b1", { userId: "me", x: i, y: 0, sentAt: 0 });
    expect(client.channels[0].sent.map((m) => m.payload.x)).toEqual([0, 1, 2, 3]);
    stop();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(client.channels[0].sent).toHaveLength(4);
  });
});

describe("remote change queue", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => vi.useRealTimers());

  it("a failing run does not block the next one for that board, and a failed save keeps the pull back", async () => {
    const calls: string[] = [];
    let fail = true;
    let flushFails = false;
    const q = new RemoteChangeQueue({
      ...remoteChangeEnv,
      openCloudId: () => "open",
      openBoardId: () => "local-open",
      flushPendingSave: async () => {
        calls.push("flush");
        if (flushFails) throw new Error("disk full");
      },
      applyRemoteChange: async (id) => {
        calls.push(`pull ${id}`);
        if (fail) throw new Error("offline");
        return null;
      },
      reloadBoardList: async () => {
        calls.push("list");
      },
      readBoard: async (id) => ({ board: BOARD(id) as any, elements: [] }),
      loadPulledDocument: () => false,
    });
    const first = q.request("other", { reload: false, context: "t" });
    const firstResult = first.catch((e) => String(e));
    await vi.advanceTimersByTimeAsync(50);
    expect(await firstResult).toBe("Error: offline");
    fail = false;
    await expect(Promise.all([q.request("other", { reload: false, context: "t" }), vi.advanceTimersByTimeAsync(50)])).resolves.toBeTruthy();
    flushFails = true;
    const open = q.request("open", { reload: true, context: "t" }).catch((e) => String(e));
    await vi.advanceTimersByTimeAsync(50);
    expect(await open).toBe("Error: disk full");
    expect(calls).toEqual(["pull other", "pull other", "list", "flush"]);
  });
});

describe("sync seams", () => {
  it("the periodic pull reads the realtime status, and a full sync's own writes are marked", () => {
    realtimeStatusStore.getState().recordStatus("connected");
    expect(realtimeStatus()).toBe("connected");
    markBeforeFullSync("board-x", ["written-1"]);
    expect(pageEchoGuard.isRecentlyWritten("written-1")).toBe(true);
  });
});

describe("user colours", () => {
  it("follow the id, give the first colour to the empty id, and black text on every palette colour", () => {
    expect(userColor("")).toBe("#ef4444");
    expect(userColor("a")).toBe(USER_COLORS[fnv1a32("a") % 8]);
    expect(userColor(ALICE.userId)).toBe(userColor(ALICE.userId));
    for (const c of USER_COLORS) expect(textColorOn(c)).toBe("#000000");
    for (const c of ["red", "#fff", "#12345g", "url(x)"]) expect(textColorOn(c)).toBe("#ffffff");
    expect(textColorOn("#1e1e1e")).toBe("#ffffff");
  });
});

describe("client start", () => {
  const PLACEHOLDER = "wss://realtime-not-configured.invalid/realtime/v1/websocket?apikey=anon-not-configured&vsn=1.0.0";
  it.each([
    [
      "the back end's address and key",
      () => ({ baseUrl: "http://127.0.0.1:54321", anonKey: "pk" }),
      "ws://127.0.0.1:54321/realtime/v1/websocket?apikey=pk&vsn=1.0.0",
    ],
    ["an unconfigured back end", () => ({ baseUrl: "", anonKey: "" }), PLACEHOLDER],
    [
      "a back end that cannot be asked",
      () => {
        throw new Error("unknown command");
      },
      PLACEHOLDER,
    ],
  ])("with %s: no socket while signed out, then the one the settings name", async (_, answer, url) => {
    const connects: string[] = [];
    fake.handle("plugin:websocket|connect", ({ url }) => {
      connects.push(url);
      throw new Error("websocket address not allowed");
    });
    fake.handle("get_backend_settings", answer);
    await signOutOnFakeBridge(fake);
    const client = createRealtimeClient(await loadBackendSettings(), new RealtimeToken());
    const stop = startFrameSubscriptions({ adapter: new DesktopRealtimeAdapter(client), status: createRealtimeStatusStore(), visibility: visibility() });
    try {
      await new Promise((r) => setTimeout(r, 400));
      expect(connects).toEqual([]);
      await signInOnFakeBridge(fake);
      for (let i = 0; i < 100 && connects.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
      expect(connects[0]).toBe(url);
    } finally {
      stop();
      client.disconnect();
    }
  });
});
