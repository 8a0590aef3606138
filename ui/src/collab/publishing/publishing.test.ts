import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { AutoRepublisher, type RepublishInputs } from "./autoRepublish";
import { publishingAvailability } from "./availability";
import { PublicationClient, readPublishState, type PublishState } from "./publicationClient";
import { PublicationError, toPublicationError } from "./publicationError";
import { RepublishStatusStore } from "./republishStatus";
import { defaultSlug, isValidSlug, overQuotaText, quotaFullText, usageLine } from "./texts";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  RepublishStatusStore.getState().reset();
});
afterEach(() => vi.useRealTimers());

describe("slugs", () => {
  it.each([
    ["\u00c9t\u00e9 Caf\u00e9!", "ete-cafe"],
    ["ab", "board"],
    ["a".repeat(70), "a".repeat(63)],
    ["Moods  --  2026", "moods-2026"],
    ["!!!", "board"],
  ])("%s proposes %s", (name, slug) => expect(defaultSlug(name)).toBe(slug));

  it.each([
    ["-ab", false],
    ["ab-", false],
    ["ab", false],
    ["Abc", false],
    ["abc", true],
    ["a-b", true],
    ["a".repeat(64), false],
  ])("%s valid: %s", (slug, ok) => expect(isValidSlug(slug)).toBe(ok));
});

describe("publication errors", () => {
  it.each([
    ['{"code":"PUBLISH_SLUG_TAKEN","error":"PUBLISH_SLUG_TAKEN"}', "PUBLISH_SLUG_TAKEN", "That address is already taken. Try another."],
    ['{"code":"PUBLISH_QUOTA_FULL","error":"Quota full","used":2,"quota":2,"seats":1}', "PUBLISH_QUOTA_FULL", "Quota full"],
    ['{"code":"SOMETHING_NEW","error":"Odd failure"}', null, "Odd failure"],
    ["the server went away", null, "the server went away"],
    ["   ", null, "The publish service could not be reached."],
    ['{"code":"RATE_LIMITED"}', "RATE_LIMITED", "Too many publishing requests. Wait a few minutes and try again."],
  ])("%s", (failure, code, message) => {
    const e = toPublicationError(failure);
    expect(e).toBeInstanceOf(PublicationError);
    expect([e.code, e.message, e.name]).toEqual([code, message, "PublicationError"]);
  });

  it("keeps figures from the payload and an existing error as it is", () => {
    const e = toPublicationError('{"code":"PUBLISH_QUOTA_FULL","error":"x","used":3,"quota":2,"seats":"2","cap":"size"}');
    expect([e.used, e.quota, e.seats, e.cap]).toEqual([3, 2, null, "size"]);
    expect(toPublicationError(e)).toBe(e);
  });
});

describe("usage texts", () => {
  it.each([
    [{ used: 3, quota: 20, seats: 2 }, "Your team has published 3 of 20 boards (10 per seat)."],
    [{ used: 3, quota: 21, seats: 2 }, "Your team has published 3 of 21 boards."],
    [{ used: 3, quota: null, seats: 2 }, null],
  ])("%j", (u, line) => expect(usageLine(u)).toBe(line));

  it("says when the quota is full or overrun", () => {
    expect(quotaFullText({ used: 20, quota: 20, seats: 2 })).toBe("Your team has used all 20 published boards. Unpublish one, or add a seat (+10 each).");
    expect(overQuotaText({ used: 20, quota: 20, seats: 2 })).toBeNull();
    expect(overQuotaText({ used: 21, quota: 20, seats: 3 })).toBe(
      "Your team has 21 boards published against 20 slots. Nothing has been taken down, but nobody can publish until you're under 20 \u2014 unpublish one, or add seats.",
    );
  });
});

const state = (over: Partial<Record<string, unknown>> = {}): PublishState =>
  readPublishState("c1", { teamId: "t1", teamName: "Studio", isTeamAdmin: true, used: 1, quota: 5, seats: 1, ...over });

describe("publishing availability", () => {
  const err = (text: string) => toPublicationError(text);
  it.each([
    ["not synced comes first", { synced: false, state: null, readError: err('{"code":"BOARD_NOT_FOUND"}') }, "local-only"],
    ["a refused read hides the section", { synced: true, state: null, readError: err('{"error":"denied","sqlstate":"42501"}') }, "not-publishable"],
    ["another read failure", { synced: true, state: null, readError: err("timeout") }, "unavailable"],
    ["no state yet", { synced: true, state: null }, "loading"],
    ["suspended before a last error", { synced: true, state: state({ slug: "abc", status: "suspended" }), lastError: err('{"code":"PUBLISH_QUOTA_FULL"}') }, "suspended"],
    ["a suspension reported by the action", { synced: true, state: state(), lastError: err('{"code":"PUBLICATION_SUSPENDED"}') }, "suspended"],
    ["no team", { synced: true, state: state(), lastError: err('{"code":"PUBLISH_BOARD_HAS_NO_TEAM"}') }, "no-team"],
    ["too large", { synced: true, state: state(), lastError: err('{"code":"PUBLICATION_TOO_LARGE","error":"Too many images","cap":"images"}') }, "too-large"],
    ["an address error stays ready", { synced: true, state: state(), lastError: err('{"code":"PUBLISH_SLUG_TAKEN"}') }, "ready"],
    ["quota used up, not published", { synced: true, state: state({ used: 5 }) }, "quota-full"],
    ["quota used up, published", { synced: true, state: state({ used: 5, slug: "abc", status: "published" }) }, "ready"],
  ])("%s", (_, input, kind) => expect(publishingAvailability({ readError: null, lastError: null, ...input } as never).kind).toBe(kind));

  it("takes the quota-full figures from the error, with the admin flag from the state", () => {
    const g = publishingAvailability({ synced: true, state: state({ isTeamAdmin: false }), readError: null, lastError: err('{"code":"PUBLISH_QUOTA_FULL","used":4,"quota":4,"seats":2}') });
    expect(g).toMatchObject({ kind: "quota-full", usage: { used: 4, quota: 4, seats: 2 }, isTeamAdmin: false, message: "Your team has used all 4 published boards. Unpublish one, or add a seat (+2 each)." });
  });
});

describe("automatic re-publish", () => {
  function setUp() {
    vi.useFakeTimers();
    fake.handle("get_board_publish_state", () => ({ teamId: "t1", slug: "moods", status: "published", used: 1, quota: 5 }));
    fake.handle("regenerate_published_board", () => ({ slug: "moods", status: "published", unchanged: false }));
    fake.handle("prepare_publication_renditions", () => ({ considered: 0, prepared: 0, failed: 0 }));
    const r = new AutoRepublisher(new PublicationClient());
    let inputs: RepublishInputs = { boardId: "c1", editToken: 0, pushToken: 0, enabled: true };
    const set = (patch: Partial<RepublishInputs>) => r.update((inputs = { ...inputs, ...patch }));
    set({});
    return { r, set, regenerations: () => fake.callsTo("regenerate_published_board").length, status: () => RepublishStatusStore.getState().byBoard.get("c1")?.phase };
  }

  it("runs once 30 s after one push of two saves", async () => {
    const { set, regenerations, status } = setUp();
    set({ editToken: 1 });
    set({ editToken: 2 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(regenerations()).toBe(0);
    set({ pushToken: 1 });
    expect(status()).toBe("pending");
    await vi.advanceTimersByTimeAsync(29_999);
    expect(regenerations()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(regenerations()).toBe(1);
    expect(status()).toBe("updated");
    // A push with nothing waiting does nothing.
    set({ pushToken: 2 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(regenerations()).toBe(1);
  });

  it("runs once more after an edit pushed during the run", async () => {
    const { set, regenerations, status } = setUp();
    fake.delay("regenerate_published_board", 5000);
    set({ editToken: 1 });
    set({ pushToken: 1 });
    await vi.advanceTimersByTimeAsync(30_100);
    expect(status()).toBe("updating");
    set({ editToken: 2 });
    set({ pushToken: 2 });
    expect(status()).toBe("pending");
    await vi.advanceTimersByTimeAsync(5000);
    expect(regenerations()).toBe(1);
    // The waiting schedule starts its 30 s when the run ends, and the first run left its status alone.
    expect(status()).toBe("pending");
    await vi.advanceTimersByTimeAsync(35_000);
    expect(regenerations()).toBe(2);
    expect(status()).toBe("updated");
  });

  it("cancels and clears when another board opens before the 30 s are over", async () => {
    const { set, regenerations, status } = setUp();
    set({ editToken: 1 });
    set({ pushToken: 1 });
    await vi.advanceTimersByTimeAsync(10_000);
    set({ boardId: "c2" });
    expect(status()).toBeUndefined();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(regenerations()).toBe(0);
  });

  it("clears the status without regenerating a board that is not published", async () => {
    const { set, regenerations, status } = setUp();
    fake.handle("get_board_publish_state", () => ({ teamId: "t1", used: 0, quota: 5 }));
    set({ editToken: 1 });
    set({ pushToken: 1 });
    await vi.advanceTimersByTimeAsync(30_000);
    expect([regenerations(), status()]).toEqual([0, undefined]);
  });
});
