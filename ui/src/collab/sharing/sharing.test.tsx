// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { ToastService } from "../../platform/toasts";
import { boardStore } from "../../board/boardStore";
import { appStore } from "../../frame/stores/appStore";
import { installFrameBoards, frameBoards } from "../../frame/shell/frameBoards";
import { openSharedBoard, STILL_SYNCING } from "../../frame/shell/sharedBoard";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { convertSharedBoard } from "../../frame/shell/sharedBoardReply";
import { createdLinkAddress, remainingTimeText, usesText } from "./linkTexts";
import { ShareDialog } from "./ShareDialog";
import { SharingClient } from "./sharingClient";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  fake.handle("list_share_links", () => []).handle("list_board_shares", () => []);
});
afterEach(() => {
  cleanup();
  ToastService.dismissAll();
});

describe("link texts", () => {
  const now = Date.parse("2026-12-16T00:00:00Z");
  const at = (minutes: number) => new Date(now + minutes * 60_000).toISOString();
  it.each([
    [at(90), "2h left"],
    [at(59), "59m left"],
    [null, "Never"],
    [at(-1), "Expired"],
    [at(7 * 24 * 60), "7d left"],
  ])("expiring %s reads %s", (expiresAt, text) => expect(remainingTimeText(expiresAt, now)).toBe(text));

  it("shows uses only with a use limit", () => {
    expect(usesText(3, 10)).toBe(" \u2022 3/10 uses");
    expect(usesText(3, null)).toBe("");
  });

  it.each([
    ["https://app.example/shared/abc", "https://app.example/shared/abc"],
    ["http://127.0.0.1:5173/shared/abc", "http://127.0.0.1:5173/shared/abc"],
    ["http://evil.example/shared/abc", "https://base.example/shared/tok"],
    ["javascript:alert(1)", "https://base.example/shared/tok"],
  ])("a created link %s is shown as %s", (url, shown) => expect(createdLinkAddress(url, "tok", "https://base.example")).toBe(shown));
});

function renderDialog(clipboard = { writeText: vi.fn(async () => {}) }) {
  const client = new SharingClient(clipboard);
  render(<ShareDialog open onOpenChange={() => {}} boardId="cloud-1" boardName="Moods" client={client} />);
  return clipboard;
}

describe("share dialog", () => {
  it("lists a protected link from hasPassword, with its time and uses", async () => {
    fake.handle("list_share_links", () => [
      { id: "l1", token: "t1", accessLevel: "view", expiresAt: new Date(Date.now() + 7 * 86400_000).toISOString(), hasPassword: true, maxUses: 10, useCount: 3 },
    ]);
    renderDialog();
    expect(await screen.findByText("View only (protected)")).toBeTruthy();
    expect(screen.getByText("7d left \u2022 3/10 uses")).toBeTruthy();
    expect(screen.getByText(/\/shared\/t1$/)).toBeTruthy();
  });

  it("keeps Create Link disabled with the switch on and no password, and sends no password with it off", async () => {
    fake.handle("create_share_link", () => ({ url: "https://app.example/shared/new", token: "new" }));
    const clipboard = renderDialog();
    const create = screen.getByRole("button", { name: "Create Link" }) as HTMLButtonElement;
    const toggle = screen.getByRole("switch");
    fireEvent.click(toggle);
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("Enter password"), { target: { value: "s3cret" } });
    expect(create.disabled).toBe(false);
    // Turned off again, the typed password is not sent.
    fireEvent.click(toggle);
    fireEvent.click(create);
    await waitFor(() => expect(fake.callsTo("create_share_link")).toHaveLength(1));
    const sent = (fake.callsTo("create_share_link")[0].args as { request: Record<string, unknown> }).request;
    expect(sent).toEqual({ boardId: "cloud-1", accessLevel: "view", expiresInSeconds: 604800 });
    await waitFor(() => expect(clipboard.writeText).toHaveBeenCalledWith("https://app.example/shared/new"));
    expect(ToastService.active().map((t) => t.title)).toContain("Link created and copied to clipboard!");
    expect((screen.getByLabelText("Your share link") as HTMLInputElement).value).toBe("https://app.example/shared/new");
  });

  it("sends the password with the switch on and clears it after creating", async () => {
    fake.handle("create_share_link", () => ({ url: "https://app.example/shared/p", token: "p" }));
    renderDialog({ writeText: vi.fn(async () => Promise.reject(new Error("no clipboard"))) });
    fireEvent.click(screen.getByRole("switch"));
    fireEvent.change(screen.getByPlaceholderText("Enter password"), { target: { value: "s3cret" } });
    fireEvent.click(screen.getByRole("button", { name: "Create Link" }));
    await waitFor(() => expect(ToastService.active().map((t) => t.title)).toContain("Link created — copy it from the field below"));
    expect((fake.callsTo("create_share_link")[0].args as { request: { password?: string } }).request.password).toBe("s3cret");
    expect(screen.queryByPlaceholderText("Enter password")).toBeNull();
  });

  it.each([
    ["User with email nobody@example.com not found", "User not found. They need a Tobrel account."],
    ["Only the board owner can share", "Failed to share"],
  ])("a share failing with %s shows %s", async (failure, title) => {
    fake.fail("create_board_share", failure);
    renderDialog();
    fireEvent.click(screen.getByRole("tab", { name: "People" }));
    fireEvent.change(screen.getByLabelText("Email address"), { target: { value: "  nobody@example.com " } });
    fireEvent.click(screen.getByRole("button", { name: "Share" }));
    await waitFor(() => expect(ToastService.active().map((t) => t.title)).toContain(title));
    expect((fake.callsTo("create_board_share")[0].args as { request: { email: string } }).request.email).toBe("nobody@example.com");
  });

  it("clears the password when switching to People", async () => {
    renderDialog();
    fireEvent.click(screen.getByRole("switch"));
    fireEvent.change(screen.getByPlaceholderText("Enter password"), { target: { value: "x" } });
    fireEvent.click(screen.getByRole("tab", { name: "People" }));
    fireEvent.click(screen.getByRole("tab", { name: "Link" }));
    expect(screen.queryByPlaceholderText("Enter password")).toBeNull();
    expect(screen.getByRole("switch").getAttribute("aria-checked")).toBe("false");
  });
});

const sharedReply = {
  board: { id: "b1", name: "Theirs", updatedAt: "2026-12-01T00:00:00Z", syncVersion: 4, cloudId: null, userId: "owner", zoom: 2 },
  elements: [
    { id: "n1", elementType: "note", x: 10, y: 20, width: 200, height: 100, rotation: 0, zIndex: 1, locked: false, syncVersion: 1, data: JSON.parse('{"id":"forged","x":9999,"type":"image","__proto__":{"polluted":true},"constructor":1,"content":"hello"}') },
    { id: "c1", elementType: "connector", x: 0, y: 0, width: 0, height: 0, rotation: 0, zIndex: 2, locked: false, syncVersion: 1, data: {} },
    { id: "i1", elementType: "image", x: 0, y: 0, width: 50, height: 50, rotation: 0, zIndex: 3, locked: true, syncVersion: 2, data: null },
  ],
};

describe("shared board conversion", () => {
  it("drops connectors and never lets data override the row or reach a prototype", () => {
    const doc = convertSharedBoard(sharedReply);
    expect(doc.elements.map((e) => (e as { id: string }).id)).toEqual(["n1", "i1"]);
    const note = doc.elements[0] as Record<string, unknown>;
    expect(note).toMatchObject({ id: "n1", type: "note", x: 10, y: 20, synced: true, content: "hello" });
    expect(Object.getPrototypeOf(note)).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(Object.keys(note)).not.toContain("constructor");
    expect(doc.board).toMatchObject({ id: "b1", cloudId: "b1", createdAt: "2026-12-01T00:00:00Z", synced: true, syncVersion: 4 });
    expect(doc.viewport).toEqual({ zoom: 2, panX: 0, panY: 0 });
    expect(convertSharedBoard({ ...sharedReply, board: { ...sharedReply.board, zoom: undefined } }).viewport).toBeUndefined();
  });
});

describe("opening a shared board", () => {
  const base = frameBoards();
  afterEach(() => {
    installFrameBoards(base);
    appStore.setState({ boards: [] });
    boardStore.getState().clearBoard();
  });

  it("opens a view share read-only and an edit share without a local copy read-only with the notice", async () => {
    fake.handle("load_shared_board", () => sharedReply);
    const loadBoardData = vi.fn(async () => true);
    installFrameBoards({ ...base, loadBoardData, flushPendingSave: async () => {} });
    expect(await openSharedBoard({ boardId: "b1", accessLevel: "view", ownerEmail: "o@example.com" })).toBe(true);
    expect(boardStore.getState().sharedBoardAccess).toEqual({ accessLevel: "view", ownerEmail: "o@example.com" });
    // The image row carries no source, so the board store's schema refuses it like any opened board's.
    expect(boardStore.getState().elements.map((e) => e.id)).toEqual(["n1"]);
    expect(await openSharedBoard({ boardId: "b1", accessLevel: "edit" })).toBe(true);
    expect(boardStore.getState().sharedBoardAccess?.accessLevel).toBe("view");
    expect(ToastService.active().map((t) => t.title)).toContain(STILL_SYNCING);
    expect(loadBoardData).not.toHaveBeenCalled();
  });

  it("opens the listed copy of an edit share, which saves and syncs", async () => {
    fake.handle("load_shared_board", () => sharedReply);
    const loadBoardData = vi.fn(async () => true);
    installFrameBoards({ ...base, loadBoardData, flushPendingSave: async () => {} });
    act(() => appStore.setState({ boards: [{ id: "local-7", name: "Theirs", createdAt: "", updatedAt: "", cloudId: "b1" }] }));
    expect(await openSharedBoard({ boardId: "b1", accessLevel: "edit" })).toBe(true);
    expect(loadBoardData).toHaveBeenCalledWith("local-7");
    expect(boardStore.getState().sharedBoardAccess).toBeNull();
  });
});
