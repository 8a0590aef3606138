// @vitest-environment jsdom
import { act, render, screen } from "@testing-library/react";
import { Profiler } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { DesktopRealtimeAdapter } from "../../accounts/realtime/adapter";
import { FakeChannels } from "../../accounts/realtime/testing";
import { ALICE, signInOnFakeBridge } from "../../accounts/auth/testing";
import { authStore } from "../../accounts/auth/authStore";
import { boardStore } from "../../board/boardStore";
import { createDesktopAdapters } from "../../platform/adapters";
import { AdapterProvider } from "../../platform/AdapterProvider";
import { installFakeBridge } from "../../platform/testing/fakeBridge";
import { USER_COLORS, userColor } from "../../accounts/realtime/colors";
import { contrastRatio } from "../../canvas/render/colors";
import { throttle } from "./hooks";
import { LiveCursors, selectionBox } from "./LiveCursors";
import { AvatarRow, PresenceAvatars } from "./PresenceAvatars";

const fake = installFakeBridge();
const BOARD = "cloud-board-1";
const user = (n: number) => ({ userId: `u${n}`, displayName: `User ${n}`, joinedAt: 1 });

let client: FakeChannels;
let adapter: DesktopRealtimeAdapter;

beforeAll(async () => {
  await signInOnFakeBridge(fake);
});

// The board's people as the back end lists them: user ids with their profiles' names.
let profiles: Record<string, string>;

beforeEach(() => {
  profiles = Object.fromEntries([[ALICE.userId, "Alice"], ...Array.from({ length: 30 }, (_, i) => [`u${i}`, `User ${i}`])]);
  profiles.u3 = "<img src=x>";
  fake.handle("list_board_collaborators", (args) => {
    expect(args).toEqual({ boardId: BOARD });
    return Object.entries(profiles).map(([userId, displayName]) => ({ userId, displayName }));
  });
  client = new FakeChannels();
  // Tracked as soon as joined (the settle time before the first track is tested with the adapter).
  adapter = new DesktopRealtimeAdapter(client, { presenceSettleMs: 0 });
  boardStore.getState().loadBoard({
    board: { id: "local-1", cloudId: BOARD, name: "B", createdAt: "", updatedAt: "", syncVersion: 1 } as never,
    elements: [],
  });
});

function mount(ui: React.ReactNode) {
  return render(<AdapterProvider adapters={createDesktopAdapters({ realtime: adapter })}>{ui}</AdapterProvider>);
}

const subscribed = (prefix: string) => act(() => client.state(prefix, "SUBSCRIBED"));
// Remote cursors are drawn with the next frame.
const frame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));

describe("avatars", () => {
  it("seven others show five avatars and +2 with the plural label; six give the singular", () => {
    const users = Array.from({ length: 7 }, (_, i) => ({ ...user(i), color: userColor(`u${i}`) }));
    const { rerender } = render(<AvatarRow users={users} degraded={false} />);
    expect(screen.getAllByTestId("presence-avatar")).toHaveLength(5);
    const more = screen.getByTestId("presence-overflow");
    expect([more.textContent, more.getAttribute("aria-label"), more.title]).toEqual(["+2", "2 more collaborators", "2 more"]);
    rerender(<AvatarRow users={users.slice(0, 6)} degraded={false} />);
    expect(screen.getByTestId("presence-overflow").getAttribute("aria-label")).toBe("1 more collaborator");
    rerender(<AvatarRow users={[]} degraded={false} />);
    expect(screen.queryByTestId("presence-avatars")).toBeNull();
  });

  it("every avatar's initial and the failure mark read at 4.5:1 on their colours", () => {
    // The page reports styles as rgb(r, g, b).
    const hexOf = (rgb: string) =>
      "#" +
      rgb
        .match(/\d+/g)!
        .map((n) => Number(n).toString(16).padStart(2, "0"))
        .join("");
    const users = USER_COLORS.map((color, i) => ({ ...user(i), color }));
    for (const shown of [users.slice(0, 5), users.slice(5)]) {
      const { unmount } = render(<AvatarRow users={shown} degraded={true} />);
      const marks = [...screen.getAllByTestId("presence-avatar"), screen.getByTestId("presence-degraded")];
      for (const m of marks) expect(contrastRatio(hexOf(m.style.backgroundColor), hexOf(m.style.color))).toBeGreaterThanOrEqual(4.5);
      unmount();
    }
  });

  it("shows others once per user under their own key with the computed colour, drops bad and forged payloads, and marks a failed channel", async () => {
    mount(<PresenceAvatars />);
    await subscribed("tobrel:presence");
    expect(client.channels[0].options).toEqual({ config: { presence: { key: ALICE.userId }, private: true } });
    expect(client.channels[0].tracked).toEqual([expect.objectContaining({ userId: ALICE.userId, color: userColor(ALICE.userId) })]);
    act(() =>
      client.presence(BOARD, {
        // Two windows of one user: one avatar.
        u1: [
          { ...user(1), color: "url(https://evil.example/x)" },
          { ...user(1), displayName: "Second window" },
        ],
        u2: [{ userId: "u2", displayName: { html: "<b>" }, joinedAt: 1 }],
        u3: [{ ...user(3), displayName: "<img src=x>" }],
        // The service keys each entry by the user who tracked it: u4 claiming to be u5 (who is
        // not on the board) shows no one, and a key outside the id rule neither.
        u4: [{ ...user(5), displayName: "Forged" }],
        "u6,x": [{ userId: "u6,x", displayName: "Bad key", joinedAt: 1 }],
        // Keys and entries are whatever a window sends: someone who is not one of the board's
        // people shows no one, and one of them shows under the profile's name, never the entry's.
        outsider: [{ userId: "outsider", displayName: "User 7", joinedAt: 1 }],
        u8: [{ ...user(8), displayName: "Alice", color: "#000000" }],
        [ALICE.userId]: [{ userId: ALICE.userId, displayName: "me", joinedAt: 1 }],
      }),
    );
    const avatars = screen.getAllByTestId("presence-avatar");
    expect(avatars.map((a) => [a.dataset.userId, a.title, a.style.backgroundColor])).toEqual([
      ["u1", "User 1", hexToRgb(userColor("u1"))],
      ["u3", "<img src=x>", hexToRgb(userColor("u3"))],
      ["u8", "User 8", hexToRgb(userColor("u8"))],
    ]);
    expect(document.querySelector("img")).toBeNull();
    act(() => client.state("tobrel:presence", "CHANNEL_ERROR", new Error("denied")));
    expect(screen.getByTestId("presence-degraded").getAttribute("aria-label")).toBe(
      "Live collaboration unavailable — cursors and presence may be out of date.",
    );
    await subscribed("tobrel:presence");
    expect(screen.queryByTestId("presence-degraded")).toBeNull();
  });
});

describe("presence entry", () => {
  it("a rename announces the entry again on the same channel, without leaving and joining", async () => {
    mount(<PresenceAvatars />);
    await subscribed("tobrel:presence");
    const before = authStore.getState().profile;
    try {
      act(() => authStore.getState().setProfile({ ...(before ?? {}), displayName: "Alice Renamed" } as never));
      const presence = client.channels.filter((c) => c.name.startsWith("tobrel:presence"));
      expect(presence.map((c) => c.removed)).toEqual([false]);
      expect(presence[0].tracked.map((p) => (p as { displayName: string }).displayName).at(-1)).toBe("Alice Renamed");
      expect(presence[0].tracked).toHaveLength(2);
    } finally {
      act(() => authStore.getState().setProfile(before));
    }
  });
});

describe("live cursors", () => {
  let canvas: HTMLCanvasElement;
  beforeEach(() => {
    canvas = document.createElement("canvas");
    Object.defineProperty(canvas, "clientWidth", { value: 800, configurable: true });
    Object.defineProperty(canvas, "clientHeight", { value: 600, configurable: true });
    canvas.getBoundingClientRect = () => ({ left: 100, top: 50, width: 800, height: 600, x: 100, y: 50, right: 900, bottom: 650, toJSON() {} });
    document.body.appendChild(canvas);
    boardStore.setState({ viewport: { zoom: 2, panX: 10, panY: 20, canvasWidth: 800, canvasHeight: 600 } });
  });
  afterEach(() => {
    canvas.remove();
    vi.useRealTimers();
  });

  it("draws only present users' cursors and selections at their board points", async () => {
    mount(<LiveCursors canvas={() => canvas} />);
    await subscribed("tobrel:");
    act(() => client.presence(BOARD, { u1: [user(1)] }));
    act(() => {
      client.broadcast(BOARD, "cursor", { userId: "u1", x: 30, y: 40, sentAt: Date.now() });
      client.broadcast(BOARD, "cursor", { userId: "ghost", x: 0, y: 0, sentAt: Date.now() });
      client.broadcast(BOARD, "cursor", { userId: "u1x", x: Number.NaN, y: 0, sentAt: Date.now() });
      client.broadcast(BOARD, "selection", { userId: "u1", x: 10, y: 20, width: 50, height: 25, sentAt: Date.now() });
    });
    await frame();
    const cursors = screen.getAllByTestId("remote-cursor");
    expect(cursors.map((c) => [c.dataset.userId, c.style.transform])).toEqual([["u1", "translate(440px, 340px)"]]);
    expect(cursors[0].textContent).toBe("User 1");
    // A blurred shadow under every moving label is what made 20 cursors cost frames.
    expect(cursors[0].querySelector("span")!.className).not.toMatch(/shadow/);
    const sel = screen.getByTestId("remote-selection");
    expect([sel.style.transform, sel.style.width, sel.style.height]).toEqual(["translate(400px, 300px)", "100px", "50px"]);
    act(() => boardStore.setState({ viewport: { zoom: 1, panX: 0, panY: 0, canvasWidth: 800, canvasHeight: 600 } }));
    await frame();
    expect([sel.style.transform, sel.style.width, sel.style.height]).toEqual(["translate(410px, 320px)", "50px", "25px"]);
    expect(cursors[0].style.transform).toBe("translate(430px, 340px)");
    // An emptied selection takes its box away.
    act(() => client.broadcast(BOARD, "selection", { userId: "u1", x: 0, y: 0, width: 0, height: 0, sentAt: Date.now() }));
    await frame();
    expect(screen.queryByTestId("remote-selection")).toBeNull();
  });

  it("20 users' cursors at 30 Hz: placed once a frame without a render or a layout read; renders only when users come, go or are renamed", async () => {
    let commits = 0;
    mount(
      <Profiler id="cursors" onRender={() => commits++}>
        <LiveCursors canvas={() => canvas} />
      </Profiler>,
    );
    await subscribed("tobrel:");
    act(() => client.presence(BOARD, Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`u${i}`, [user(i)]]))));
    const move = (x: number) => {
      // Each message arrives in a task of its own, as socket messages do.
      for (let i = 0; i < 20; i++) act(() => client.broadcast(BOARD, "cursor", { userId: `u${i}`, x, y: i, sentAt: Date.now() }));
    };
    // The 20 cursors at screen x, user i's at board y = i (zoom 2 around (10, 20) on 800 x 600).
    const column = (x: number) => new Set(Array.from({ length: 20 }, (_, i) => `translate(${x}px, ${(i - 20) * 2 + 300}px)`));
    const places = () => new Set(screen.getAllByTestId("remote-cursor").map((c) => c.style.transform));
    commits = 0;
    move(10);
    await frame();
    // The users' first cursors add the 20 nodes: one render.
    expect(commits).toBe(1);
    expect(screen.getAllByTestId("remote-cursor")).toHaveLength(20);
    commits = 0;
    let reads = 0;
    for (const prop of ["clientWidth", "clientHeight", "offsetWidth", "offsetHeight"] as const)
      Object.defineProperty(canvas, prop, { get: () => (reads++, 800) });
    canvas.getBoundingClientRect = () => (reads++, new DOMRect(100, 50, 800, 600));
    for (let step = 0; step < 5; step++) move(10 + step);
    expect(places()).toEqual(column(400));
    await frame();
    // zoom 2 around (10, 20) on 800 x 600: board x 14 is screen 408.
    expect(places()).toEqual(column(408));
    // The view moves: the cursors follow in the next frame, still without a render.
    act(() => boardStore.setState({ viewport: { zoom: 2, panX: 12, panY: 20, canvasWidth: 800, canvasHeight: 600 } }));
    expect(places()).toEqual(column(408));
    await frame();
    expect(places()).toEqual(column(404));
    expect([commits, reads]).toEqual([0, 0]);
    // One renamed, one gone: the nodes render again, in place. The name shown is the profile's,
    // read again when an entry names another (not sooner than 10 s after the last read).
    profiles.u3 = "Renamed";
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(Date.now() + 11_000);
    act(() =>
      client.presence(BOARD, Object.fromEntries(Array.from({ length: 19 }, (_, i) => [`u${i}`, [i === 3 ? { ...user(3), displayName: "Renamed" } : user(i)]]))),
    );
    await act(() => Promise.resolve());
    expect(commits).toBeGreaterThan(0);
    const cursors = screen.getAllByTestId("remote-cursor");
    expect(cursors).toHaveLength(19);
    expect(cursors.find((c) => c.dataset.userId === "u3")!.textContent).toBe("Renamed");
    expect(cursors.find((c) => c.dataset.userId === "u3")!.style.transform).toBe("translate(404px, 266px)");
  });

  it("sends the pointer's board point and the selection box, and sends the last selection again after a reconnect", async () => {
    mount(<LiveCursors canvas={() => canvas} />);
    await subscribed("tobrel:");
    const sent = () => client.channels.find((c) => c.name.startsWith("tobrel:broadcast"))!.sent;
    act(() => {
      canvas.dispatchEvent(Object.assign(new Event("pointermove"), { clientX: 540, clientY: 390, pointerType: "mouse" }));
    });
    expect(sent().find((m) => m.event === "cursor")?.payload).toMatchObject({ userId: ALICE.userId, x: 30, y: 40 });
    act(() => {
      boardStore.setState({
        elements: [{ id: "n", type: "note", x: 5, y: 6, width: 10, height: 20 } as never],
        selection: { selectedIds: new Set(["n"]) },
      });
    });
    const selections = () =>
      sent()
        .filter((m) => m.event === "selection")
        .map((m) => [m.payload.x, m.payload.y, m.payload.width, m.payload.height]);
    // The empty box of the start went out when the channel joined.
    expect(selections()).toEqual([
      [0, 0, 0, 0],
      [5, 6, 10, 20],
    ]);
    act(() => client.state("tobrel:broadcast", "CHANNEL_ERROR"));
    await subscribed("tobrel:broadcast");
    expect(selections()).toEqual([
      [0, 0, 0, 0],
      [5, 6, 10, 20],
      [5, 6, 10, 20],
    ]);
  });

  it("pointer moves send one cursor at once and the newest of the next 33 ms when they are over", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date", "requestAnimationFrame", "cancelAnimationFrame"] });
    mount(<LiveCursors canvas={() => canvas} />);
    await subscribed("tobrel:");
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    const cursors = () =>
      client.channels
        .find((c) => c.name.startsWith("tobrel:broadcast"))!
        .sent.filter((m) => m.event === "cursor")
        .map((m) => m.payload.x);
    const move = (clientX: number) =>
      act(() => {
        canvas.dispatchEvent(Object.assign(new Event("pointermove"), { clientX, clientY: 390, pointerType: "mouse" }));
      });
    move(540);
    expect(cursors()).toEqual([30]);
    await act(() => vi.advanceTimersByTimeAsync(10));
    move(550);
    await act(() => vi.advanceTimersByTimeAsync(10));
    move(560);
    await act(() => vi.advanceTimersByTimeAsync(12));
    expect(cursors()).toEqual([30]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    // The move at 560 px, the newest of the window (the view is zoomed in: 10 px is 5 units).
    expect(cursors()).toEqual([30, 40]);
  });

  it("a cursor silent for 31 s is gone at the next sweep", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date", "requestAnimationFrame", "cancelAnimationFrame"] });
    mount(<LiveCursors canvas={() => canvas} />);
    await subscribed("tobrel:");
    act(() => client.presence(BOARD, { u1: [user(1)] }));
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    act(() => client.broadcast(BOARD, "cursor", { userId: "u1", x: 1, y: 1, sentAt: Date.now() }));
    await act(() => vi.advanceTimersByTimeAsync(16));
    expect(screen.getAllByTestId("remote-cursor")).toHaveLength(1);
    // The sweep at 30 s finds it 29 s old; the next one, 44 s.
    await act(() => vi.advanceTimersByTimeAsync(29_000));
    expect(screen.getAllByTestId("remote-cursor")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(15_000));
    expect(screen.queryAllByTestId("remote-cursor")).toHaveLength(0);
  });
});

describe("helpers", () => {
  it("selection box and cursor throttle", () => {
    expect(selectionBox([], new Set())).toEqual({ x: 0, y: 0, width: 0, height: 0 });
    expect(
      selectionBox(
        [
          { id: "a", x: 0, y: 0, width: 10, height: 10 },
          { id: "b", x: 20, y: -5, width: 5, height: 5 },
        ],
        new Set(["a", "b"]),
      ),
    ).toEqual({ x: 0, y: -5, width: 25, height: 15 });
    vi.useFakeTimers();
    const out: number[] = [];
    const t = throttle(
      (n: number) => out.push(n),
      33,
      () => Date.now(),
    );
    t.call(1);
    t.call(2);
    t.call(3);
    expect(out).toEqual([1]);
    vi.advanceTimersByTime(33);
    expect(out).toEqual([1, 3]);
    t.call(4);
    t.cancel();
    vi.advanceTimersByTime(100);
    expect(out).toEqual([1, 3]);
    vi.useRealTimers();
  });
});

function hexToRgb(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
}
