// @vitest-environment jsdom
// The header's avatars and the canvas's cursors of the owner's page against the stand-in's
// channel service, which takes presence keys and entries from the client as the hosted service
// does: a reader of the board who announces itself as someone else, or under another name, is
// not shown as them. The board's people come from the stand-in's `board_collaborators` under the
// owner's token, as the back end's command reads them.
import { act, render, screen } from "@testing-library/react";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { newTenant, type Tenant } from "../../../../devbackend/test/helpers";
import { socketPlugin } from "../../../test-support/socketPlugin";
import { DesktopRealtimeAdapter } from "../../accounts/realtime/adapter";
import { createRealtimeClient, RealtimeToken } from "../../accounts/realtime/client";
import { pluginWebSocketClass } from "../../accounts/realtime/pluginWebSocket";
import { signInOnFakeBridge } from "../../accounts/auth/testing";
import { boardStore } from "../../board/boardStore";
import { createDesktopAdapters } from "../../platform/adapters";
import { AdapterProvider } from "../../platform/AdapterProvider";
import { installFakeBridge } from "../../platform/testing/fakeBridge";
import { LiveCursors } from "./LiveCursors";
import { PresenceAvatars } from "./PresenceAvatars";

const fake = installFakeBridge();
const plugins: Array<ReturnType<typeof socketPlugin>> = [];
type User = { id: string; accessToken: string };

let t: Tenant;
let owner: User;
let viewer: User;
let stranger: User;

const until = async (cond: () => boolean, ms = 8000) => {
  for (let i = 0; i < ms / 20 && !cond(); i++) await act(() => new Promise((r) => setTimeout(r, 20)));
};

async function client(user: User) {
  const plugin = socketPlugin();
  plugins.push(plugin);
  const token = new RealtimeToken();
  token.set(user.accessToken);
  const c = createRealtimeClient({ baseUrl: t.url, anonKey: t.anonKey }, token, pluginWebSocketClass(plugin));
  await c.setAuth();
  return c;
}

beforeAll(async () => {
  t = await newTenant();
  owner = await t.user("owner@standin.test", "password-1", { displayName: "Olive Owner" });
  viewer = await t.user("viewer@standin.test", "password-1", { displayName: "Vera Viewer" });
  stranger = await t.user("stranger@standin.test", "password-1", { displayName: "Sam Stranger" });
  await t.sql(`insert into boards (id, user_id, name) values ('pb', $1, 'Presence board')`, [owner.id]);
  await t.sql(`insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) values ('pb', $1, 'viewer@standin.test', 'view')`, [
    viewer.id,
  ]);
  await signInOnFakeBridge(fake, { userId: owner.id, email: "owner@standin.test" });
  fake.handle("list_board_collaborators", async ({ boardId }: { boardId: string }) => {
    const r = await t.api("POST", "/rest/v1/rpc/board_collaborators", { token: owner.accessToken, body: { p_board_id: boardId } });
    expect(r.status).toBe(200);
    return r.json().map((row: { user_id: string; display_name: string | null }) => ({ userId: row.user_id, displayName: row.display_name }));
  });
});

afterAll(() => plugins.forEach((p) => p.closeAll()));

describe("the owner's page on the stand-in keyed as the hosted service", () => {
  it("a viewer's presence and cursor under a stranger's id show no one; under its own id with another name, the profile's name", async () => {
    const adapter = new DesktopRealtimeAdapter(await client(owner), { presenceSettleMs: 0 });
    boardStore.getState().loadBoard({
      board: { id: "local-pb", cloudId: "pb", name: "Presence board", createdAt: "", updatedAt: "", syncVersion: 1 } as never,
      elements: [],
    });
    boardStore.setState({ viewport: { zoom: 1, panX: 0, panY: 0, canvasWidth: 800, canvasHeight: 600 } });
    const canvas = document.createElement("canvas");
    document.body.appendChild(canvas);
    render(
      <AdapterProvider adapters={createDesktopAdapters({ realtime: adapter })}>
        <PresenceAvatars />
        <LiveCursors canvas={() => canvas} />
      </AdapterProvider>,
    );

    // The viewer's window, through the realtime client itself: one channel under the stranger's
    // key and entry, one under its own key with the owner's name.
    const v = await client(viewer);
    const joined = (ch: ReturnType<typeof v.channel>) => new Promise<string>((r) => ch.subscribe((s: string) => s !== "JOINING" && r(s)));
    const asStranger = v.channel("tobrel:presence:board:pb", { config: { presence: { key: stranger.id }, private: true } });
    expect(await joined(asStranger)).toBe("SUBSCRIBED");
    await asStranger.track({ userId: stranger.id, displayName: "Sam Stranger", color: "#000000", joinedAt: 1 });
    const v2 = await client(viewer);
    const asSelf = v2.channel("tobrel:presence:board:pb", { config: { presence: { key: viewer.id }, private: true } });
    expect(await joined(asSelf)).toBe("SUBSCRIBED");
    await asSelf.track({ userId: viewer.id, displayName: "Olive Owner", joinedAt: 1 });
    const cast = v.channel("tobrel:broadcast:board:pb", { config: { private: true } });
    expect(await joined(cast)).toBe("SUBSCRIBED");

    // The owner's channel holds both entries (the threat is there) ...
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    const state = () =>
      (adapter.client as any)
        .getChannels()
        .find((c: { topic: string }) => c.topic.includes("presence"))
        .presenceState();
    await until(() => stranger.id in state() && viewer.id in state());
    expect(Object.keys(state()).sort()).toEqual([owner.id, viewer.id, stranger.id].sort());
    await until(() => screen.queryAllByTestId("presence-avatar").length > 0);
    // ... and the page shows the viewer alone, under the profile's name.
    const avatars = () => screen.queryAllByTestId("presence-avatar").map((a) => [a.dataset.userId, a.title]);
    expect(avatars()).toEqual([[viewer.id, "Vera Viewer"]]);

    for (let i = 0; i < 100 && screen.queryAllByTestId("remote-cursor").length === 0; i++) {
      await cast.send({ type: "broadcast", event: "cursor", payload: { userId: stranger.id, x: 5, y: 5, sentAt: Date.now() } });
      await cast.send({ type: "broadcast", event: "cursor", payload: { userId: viewer.id, x: 9, y: 9, sentAt: Date.now() } });
      await act(() => new Promise((r) => setTimeout(r, 50)));
    }
    const cursors = screen.queryAllByTestId("remote-cursor").map((c) => [c.dataset.userId, c.textContent]);
    expect(cursors).toEqual([[viewer.id, "Vera Viewer"]]);
    expect(document.body.textContent).not.toContain("Sam Stranger");
    expect(document.body.textContent).not.toContain("Olive Owner");
    v.disconnect();
    v2.disconnect();
    adapter.destroy();
    canvas.remove();
  }, 30_000);
});
