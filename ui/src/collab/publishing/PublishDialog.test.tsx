// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { ToastService } from "../../platform/toasts";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { PublicationList } from "./PublicationLists";
import { PublishDialog } from "./PublishDialog";
import { RepublishStatusStore } from "./republishStatus";

let fake: FakeBridge;
let published: { slug: string; status: string } | null;
beforeEach(() => {
  fake = installFakeBridge();
  published = null;
  RepublishStatusStore.getState().reset();
  fake.handle("get_board_publish_state", () => ({
    teamId: "t1",
    teamName: "Studio",
    isTeamAdmin: true,
    used: published ? 1 : 0,
    quota: 4,
    seats: 2,
    slug: published?.slug ?? null,
    status: published?.status ?? null,
    publishedAt: published ? new Date().toISOString() : null,
    updatedAt: published ? new Date().toISOString() : null,
  }));
  fake.handle("prepare_publication_renditions", () => ({ considered: 2, prepared: 1, failed: 1 }));
});
afterEach(() => {
  cleanup();
  ToastService.dismissAll();
});

describe("publishing section", () => {
  it("publishes with the default slug, then shows the address and the re-publish status", async () => {
    fake.handle("publish_board", ({ slug }: { slug: string }) => {
      published = { slug, status: "published" };
      return { slug, status: "published", oldAddressStillLive: false };
    });
    render(<PublishDialog boardId="c1" boardName="Été Café!" synced />);
    expect(await screen.findByText("Studio")).toBeTruthy();
    expect((screen.getByLabelText("Address") as HTMLInputElement).value).toBe("ete-cafe");
    expect(screen.getByText("Your team has published 0 of 4 boards (2 per seat).")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch"));
    await waitFor(() => expect(ToastService.active().map((t) => t.title)).toContain("Board published"));
    expect(fake.callsTo("prepare_publication_renditions")).toHaveLength(1);
    expect(fake.callsTo("publish_board")[0].args).toEqual({ boardId: "c1", slug: "ete-cafe" });
    expect(await screen.findByText(/^Published · updated Just now$/)).toBeTruthy();
    expect(screen.getByTestId("public-address").textContent).toMatch(/\/b\/ete-cafe$/);
    expect(screen.getByText(/^1 image could not be prepared at full quality/)).toBeTruthy();
    RepublishStatusStore.getState().set("c1", "pending");
    expect(await screen.findByText("Published · updating…")).toBeTruthy();
  });

  it("shows a taken address under the field and keeps it there until the field is edited", async () => {
    fake.fail("publish_board", '{"code":"PUBLISH_SLUG_TAKEN","error":"PUBLISH_SLUG_TAKEN"}');
    render(<PublishDialog boardId="c1" boardName="Moods" synced />);
    await screen.findByText("Studio");
    fireEvent.click(screen.getByRole("switch"));
    expect(await screen.findByText("That address is already taken. Try another.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Address"), { target: { value: "moods-2" } });
    expect(screen.queryByText("That address is already taken. Try another.")).toBeNull();
    fireEvent.change(screen.getByLabelText("Address"), { target: { value: "-x" } });
    expect(screen.getByText("3-63 characters: lowercase letters, digits and hyphens, not starting or ending with a hyphen.")).toBeTruthy();
  });

  it("offers Team publications to an admin when the quota is full", async () => {
    fake.handle("get_board_publish_state", () => ({ teamId: "t1", teamName: "Studio", isTeamAdmin: true, used: 4, quota: 4, seats: 2 }));
    const onTeam = vi.fn();
    render(<PublishDialog boardId="c1" boardName="Moods" synced onTeamPublications={onTeam} />);
    fireEvent.click(await screen.findByRole("button", { name: "Team publications" }));
    expect(onTeam).toHaveBeenCalled();
    expect(screen.getByText("Your team has used all 4 published boards. Unpublish one, or add a seat (+2 each).")).toBeTruthy();
    expect((screen.getByRole("switch") as HTMLButtonElement).disabled).toBe(true);
  });

  it("asks a board without a cloud copy to sync first, without reading its state", async () => {
    render(<PublishDialog boardId="local-1" boardName="Moods" synced={false} />);
    expect(screen.getByText("Sync this board to publish it.")).toBeTruthy();
    expect(fake.callsTo("get_board_publish_state")).toHaveLength(0);
  });
});

describe("publication lists", () => {
  it("says when the user has published nothing", async () => {
    fake.handle("list_my_publications", () => []);
    render(<PublicationList scope="mine" />);
    expect(await screen.findByText("You have not published any boards.")).toBeTruthy();
    expect(screen.getByText("Your published boards")).toBeTruthy();
  });

  it("lists the team's publications with publisher and usage, and reloads after unpublishing", async () => {
    let rows = [
      { boardId: "c1", boardName: "Moods", publisherName: null, publisherEmail: "bob@standin.test", teamId: "t1", teamName: "Studio", slug: "moods", status: "published", publishedAt: "", updatedAt: new Date().toISOString() },
      { boardId: "c2", boardName: null, publisherName: "Alice", publisherEmail: null, teamId: "t1", teamName: null, slug: "Bad Slug", status: "suspended", publishedAt: "", updatedAt: new Date().toISOString() },
    ];
    fake.handle("list_team_publications", () => rows).handle("get_team_publication_usage", () => ({ used: 3, quota: 2, seats: 1 }));
    fake.handle("unpublish_board", ({ boardId }: { boardId: string }) => {
      rows = rows.filter((r) => r.boardId !== boardId);
      return null;
    });
    vi.spyOn(window, "confirm").mockReturnValue(true);
    render(<PublicationList scope="team" teamId="t1" isTeamAdmin />);
    expect(await screen.findByText("Moods · Studio · Unknown (bob@standin.test) · updated Just now")).toBeTruthy();
    expect(screen.getByText("Bad Slug")).toBeTruthy();
    expect(screen.getByText("Untitled board · suspended Just now")).toBeTruthy();
    expect(screen.getByText(/^Your team has 3 boards published against 2 slots/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Unpublish" }));
    await waitFor(() => expect(screen.getAllByTestId("publication-row")).toHaveLength(1));
  });
});
