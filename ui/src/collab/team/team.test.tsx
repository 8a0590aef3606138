// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { resetAuthForTest, signInOnFakeBridge, ALICE } from "../../accounts/auth/testing";
import { ToastService } from "../../platform/toasts";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { readTeamData, type TeamBoard } from "./teamClient";
import { RemoveFromTeamConfirmation } from "./TeamConfirmations";
import { addErrorCopy, addItemState, removeErrorCopy, removeItemStateForLocal, removeItemStateForRow, sizeText } from "./teamModel";
import { StorageBar, TeamPanel } from "./TeamPanel";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
});
afterEach(() => {
  cleanup();
  ToastService.dismissAll();
});

const me = "u-me";
const row = (boardId: string, ownerId: string, deletedAt: string | null = null): TeamBoard => ({
  boardId,
  teamId: "t1",
  accessLevel: "edit",
  sharedBy: ownerId,
  sharedAt: null,
  deletedAt,
  deletedBy: null,
  scheduledPermanentDeleteAt: null,
  board: { id: boardId, name: boardId, ownerId, settings: null, createdAt: null, updatedAt: null },
});
const teamBoards = [row("c-mine", me), row("c-theirs", "u-other")];

describe("team menu items", () => {
  it.each([
    ["no team", { cloudId: "c-new" }, null, me, { visible: false }],
    ["signed out", { cloudId: "c-new" }, "t1", null, { visible: false }],
    ["someone else's board", { cloudId: "c-new", userId: "u-other" }, "t1", me, { visible: false }],
    ["never synced", { cloudId: null, userId: me }, "t1", me, { visible: true, disabled: true, reason: "Sync this board first" }],
    ["already on the team", { cloudId: "c-mine" }, "t1", me, { visible: false }],
    ["synced and not on the team", { cloudId: "c-new" }, "t1", me, { visible: true, disabled: false, cloudId: "c-new" }],
  ])("add: %s", (_, board, teamId, userId, expected) => expect(addItemState(board, teamId, userId, teamBoards)).toMatchObject(expected));

  it.each([
    ["own board, member", "c-mine", false, { visible: true, isOwnBoard: true }],
    ["another's board, member", "c-theirs", false, { visible: false }],
    ["another's board, admin", "c-theirs", true, { visible: true, isOwnBoard: false }],
    ["not on the team", "c-new", true, { visible: false }],
  ])("remove: %s", (_, cloudId, isAdmin, expected) => expect(removeItemStateForLocal({ cloudId }, "t1", me, isAdmin, teamBoards)).toMatchObject(expected));

  it("offers no remove on a trashed team row", () => {
    expect(removeItemStateForRow(row("c-mine", me, "2026-12-01T00:00:00Z"), me, true).visible).toBe(false);
  });
});

describe("team error copy", () => {
  it.each([
    [addErrorCopy, "Board not found", "This board is not in the cloud yet. Sync it before adding it to your team."],
    [addErrorCopy, { code: "ALREADY_SHARED", message: "x" }, "This board is already on your team."],
    [addErrorCopy, "Board not found in this team", "Could not add this board to your team. Please try again."],
    [removeErrorCopy, "You can only delete boards you own. Contact a team admin.", "You can only remove boards you own. Ask a team admin to remove this one."],
    [removeErrorCopy, "Board is already in trash", "This board is already in your team\u2019s trash."],
    [removeErrorCopy, "boom", "Could not remove this board from your team. Please try again."],
  ])("%#: %j", (map, error, copy) => expect(map(error)).toBe(copy));

  it.each([
    [512, "0.5 KB"],
    [1_048_576 * 3, "3.0 MB"],
    [1_073_741_824 * 1.25, "1.3 GB"],
  ])("%d bytes read %s", (n, t) => expect(sizeText(n)).toBe(t));
});

describe("team replies", () => {
  it.each([
    ["counts", { pending_invites: 1, seats: { limit: 3, active: 2, pending: 1 } }],
    ["an invitation list and seats used", { pending_invites: [{ id: "i1", email: "dan@standin.test" }], seats: { used: 3, limit: 3 } }],
  ])("reads seats from %s", (_, data) => {
    const d = readTeamData({ success: true, data: { team: null, members: [], ...data } });
    expect([d.pendingInvites, d.seats]).toEqual([1, { limit: 3, active: 2, pending: 1 }]);
  });
});

describe("team screens", () => {
  it("shows 950 of 1,000 bytes in the error colour", () => {
    render(<StorageBar used={950} limit={1000} />);
    expect(screen.getByText("95.0% used")).toBeTruthy();
    expect(screen.getByTestId("team-storage").querySelector("[data-colour]")?.getAttribute("data-colour")).toBe("error");
  });

  it("disables inviting when 2 active and 1 pending fill 3 seats", async () => {
    resetAuthForTest();
    await signInOnFakeBridge(fake);
    fake.handle("get_team", () => ({
      success: true,
      data: {
        team: { id: "t1", name: "Studio", owner_id: ALICE.userId, storage_used: 0, storage_limit: 1000, created_at: "2026-01-02T00:00:00Z" },
        members: [
          { user_id: ALICE.userId, role: "owner", status: "active", display_name: "Alice", email: ALICE.email },
          { user_id: "u-bob", role: "admin", status: "active", display_name: null, email: "bob@standin.test" },
          { user_id: "u-carol", role: "member", status: "pending", display_name: "Carol", email: "carol@standin.test" },
        ],
        pending_invites: 1,
        seats: { limit: 3, active: 2, pending: 1 },
      },
    }));
    fake.handle("list_team_boards", () => ({ success: true, data: [] }));
    render(<TeamPanel open onOpenChange={() => {}} teamId="t1" />);
    expect(await screen.findByText("3 of 3 seats in use (1 pending)")).toBeTruthy();
    expect(screen.getByText("No free seats. Add seats to invite more people.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Invite member"), { target: { value: "dan@standin.test" } });
    expect((screen.getByRole("button", { name: "Invite" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("1 pending invitation")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Demote bob@standin.test" })).toBeTruthy();
    // A pending member can be removed but not promoted; nobody manages the owner.
    expect(screen.queryByRole("button", { name: "Promote Carol" })).toBeNull();
    expect(screen.getByRole("button", { name: "Remove Carol" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Remove Alice" })).toBeNull();
    expect(screen.getByRole("tab", { name: "Trash" })).toBeTruthy();
  });

  it("tells a member that only an admin can restore, and shows a refusal's mapped text", async () => {
    const onClose = vi.fn();
    render(
      <RemoveFromTeamConfirmation name="Moods" isOwnBoard={false} canRestore={false} onClose={onClose} run={() => Promise.reject("You can only delete boards you own. Contact a team admin.")} />,
    );
    expect(screen.getByText(/^Only a team admin can put it back/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remove from Team" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(ToastService.active().map((t) => t.title)).toEqual(["Could not remove Moods"]);
  });
});
