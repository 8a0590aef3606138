// @vitest-environment jsdom
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { ToastService } from "../../platform/toasts";
import { appStore } from "../../frame/stores/appStore";
import { settingsStore } from "../../frame/stores/settingsStore";
import { boardNavigationHistory } from "../../frame/boards/navigationHistory";
import { sessionRefreshStore } from "../jobs/sessionRefreshStore";
import { authStore, authViewer, createAuthStore, makeProfile, makeSession } from "./authStore";
import { acceptClaim, claimQuestion, claimStore, declineClaim } from "./claimStore";
import { addSignOutStep, checkAuthStatus, requestSignOut, setSyncHistorySource, signIn, signOut, signUp } from "./desktopAuth";
import { isValidEmail, KEYRING_TEXT, mapAuthError, mapOAuthError, passwordProblem, SESSION_EXPIRED_TEXT, statusFailureText, CONNECTION_TEXT } from "./rules";
import { ALICE, resetAuthForTest, signInOnFakeBridge } from "./testing";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  resetAuthForTest();
  ToastService.dismissAll();
});
afterEach(() => vi.useRealTimers());

describe("rules", () => {
  it.each([
    ["Short1aA", "Password must be at least 12 characters"],
    ["Elevenchars", "Password must be at least 12 characters"],
    ["alllowercase12", "Password must contain at least one uppercase letter"],
    ["ALLUPPERCASE12", "Password must contain at least one lowercase letter"],
    ["NoDigitsHereAtAll", "Password must contain at least one number"],
    ["GoodPassword12", null],
  ])("password %j → %j", (password, problem) => expect(passwordProblem(password)).toBe(problem));

  it.each([
    ["alice@standin.test", true],
    ["a b@c.co", false],
    [" a@b.co ", false],
    ["", false],
    ["no-at.example", false],
    ["a@b.c", false],
  ])("e-mail %j valid: %s", (email, ok) => expect(isValidEmail(email)).toBe(ok));

  const long = "x".repeat(250);
  it.each([
    [null, ""],
    ["<p>Invalid login credentials</p>", "Invalid email or password"],
    ["AuthApiError: INVALID_CREDENTIALS", "Invalid email or password"],
    ["User already registered", "An account with this email already exists"],
    ["TypeError: fetch failed", CONNECTION_TEXT],
    [long, "x".repeat(197) + "..."],
    ["x".repeat(200), "x".repeat(200)],
    ["<b>Odd</b>\u0007 reply", "Odd  reply"],
  ])("auth error %j", (text, shown) => expect(mapAuthError(text)).toBe(shown));

  it.each([
    ["OAUTH_CANCELLED: closed", { success: false }],
    ["OAUTH_TIMEOUT", { success: false, error: "Sign-in timed out. Please try again." }],
    ["OAUTH_ACCOUNT_MISMATCH", { success: false, error: expect.stringContaining("different account") }],
    ["OAUTH_PROVIDER_ERROR:access_denied:", { success: false, error: "Sign-in was cancelled." }],
    ["OAUTH_PROVIDER_ERROR:x:user_banned", { success: false, error: "This account has been suspended." }],
    ["OAUTH_PROVIDER_ERROR:access_denied:signup_disabled", { success: false, error: "New sign-ups are currently disabled." }],
    ["OAUTH_PROVIDER_ERROR:server_error:", { success: false, error: "Could not sign in with that provider. Please try again." }],
    ["<script>x</script>Port in use", { success: false, error: "xPort in use" }],
  ])("browser sign-in failure %j", (text, result) => expect(mapOAuthError(text)).toEqual(result));

  it.each([
    ["PLATFORM_KEYRING_UNAVAILABLE: Failed to read keyring: no service", KEYRING_TEXT],
    ["Could not reach the authentication server. Check your connection and try again.", CONNECTION_TEXT],
    ["Session expired. Please sign in again.", SESSION_EXPIRED_TEXT],
    ["Disk full", "Disk full"],
  ])("status failure %j", (text, shown) => expect(statusFailureText(text)).toBe(shown));
});

describe("AuthStore", () => {
  const now = Date.parse("2026-01-01T12:00:00Z");
  it.each([
    ["no session", null, true],
    ["an expiry that is not a date", "", false],
    ["more than five minutes left", "2026-01-01T12:05:01Z", false],
    ["exactly five minutes left", "2026-01-01T12:05:00Z", true],
    ["past", "2026-01-01T11:00:00Z", true],
  ])("session expired with %s", (_, expiresAt, expired) => {
    const store = createAuthStore();
    if (expiresAt !== null) store.getState().setSession(makeSession("u", expiresAt));
    expect(store.getState().isSessionExpired(now)).toBe(expired);
  });

  it("follows the session with its status and the viewer seam", () => {
    const s = authStore.getState();
    s.setSession(makeSession("u1", ""));
    s.setProfile(makeProfile("u1", "u1@standin.test"));
    expect(authStore.getState()).toMatchObject({ status: "authenticated" });
    expect(authViewer.id()).toBe("u1");
    // The feedback form sends the signed-in user's address, and none once signed out.
    expect(authViewer.email()).toBe("u1@standin.test");
    authStore.getState().clearAuth();
    expect(authStore.getState()).toMatchObject({ status: "unauthenticated", session: null, profile: null, error: null, isLoading: false });
    expect(authViewer.id()).toBeNull();
    expect(authViewer.email()).toBeNull();
  });
});

const noLocal = { hasLocalBoards: false, boardCount: 0, imageCount: 0, hasPendingSyncOperations: false };

describe("status check", () => {
  it("signs the page in with the profile and needsRefresh, and drops a stale answer", async () => {
    vi.useFakeTimers();
    let n = 0;
    fake
      .handle("get_auth_status", () =>
        ++n === 1
          ? { isAuthenticated: true, userId: "old", email: "old@x.test", needsRefresh: false }
          : { isAuthenticated: true, ...ALICE, needsRefresh: true },
      )
      .handle("check_local_boards", () => noLocal)
      .delay("get_auth_status", 100);
    const first = checkAuthStatus();
    await vi.advanceTimersByTimeAsync(10);
    const second = checkAuthStatus();
    await vi.advanceTimersByTimeAsync(200);
    await Promise.all([first, second]);
    expect(authStore.getState()).toMatchObject({
      status: "authenticated",
      session: { userId: ALICE.userId, expiresAt: "" },
      profile: { email: "alice@standin.test", displayName: "alice" },
      isLoading: false,
    });
    expect(sessionRefreshStore.getState().needsRefresh).toBe(true);
    expect(fake.callsTo("check_local_boards")).toHaveLength(1);
  });

  it.each([
    ["the keyring", "PLATFORM_KEYRING_UNAVAILABLE: Failed to read keyring: locked", KEYRING_TEXT],
    ["the connection", "Could not reach the authentication server. Check your connection and try again.", CONNECTION_TEXT],
    ["the session", "Session expired. Please sign in again.", SESSION_EXPIRED_TEXT],
  ])("a failure of %s is told as such for 5 s", async (_, failure, told) => {
    vi.useFakeTimers();
    fake.fail("get_auth_status", failure);
    await checkAuthStatus();
    expect(ToastService.active().map((t) => t.title)).toEqual([told]);
    expect(authStore.getState()).toMatchObject({ status: "unauthenticated", error: failure });
    await vi.advanceTimersByTimeAsync(5000);
    expect(authStore.getState().error).toBeNull();
    expect(ToastService.active()).toEqual([]);
  });

  it("warns of nothing when the back end has no account commands", async () => {
    await checkAuthStatus();
    expect(ToastService.active()).toEqual([]);
    expect(authStore.getState()).toMatchObject({ status: "unauthenticated", error: null });
  });
});

describe("claiming signed-out boards", () => {
  beforeEach(() => {
    fake
      .handle("get_auth_status", () => ({ isAuthenticated: true, ...ALICE, needsRefresh: false }))
      .handle("check_local_boards", () => ({ hasLocalBoards: true, boardCount: 2, imageCount: 1, hasPendingSyncOperations: false }))
      .handle("claim_local_boards", () => ({ migrated: true }));
  });

  it("asks first, and claims for the signed-in account only on consent", async () => {
    await checkAuthStatus();
    const offer = claimStore.getState().offer!;
    expect(claimQuestion(offer)).toBe("Move 2 boards from this computer into alice@standin.test?");
    expect(fake.callsTo("claim_local_boards")).toHaveLength(0);
    expect(await acceptClaim()).toBe(true);
    expect(fake.callsTo("claim_local_boards").map((c) => c.args)).toEqual([{ userId: ALICE.userId }]);
    const names = fake.names();
    expect(names.lastIndexOf("list_boards")).toBeGreaterThan(names.indexOf("claim_local_boards"));
    expect(claimStore.getState().offer).toBeNull();
  });

  it("keeps the boards separate and does not ask again in this page session", async () => {
    await checkAuthStatus();
    declineClaim();
    await checkAuthStatus();
    expect(claimStore.getState().offer).toBeNull();
    expect(fake.callsTo("claim_local_boards")).toHaveLength(0);
  });

  it("drops the offer when the account signs out before answering", async () => {
    await checkAuthStatus();
    fake.handle("sign_out", () => null);
    await signOut();
    expect(claimStore.getState().offer).toBeNull();
    expect(await acceptClaim()).toBe(false);
    expect(fake.callsTo("claim_local_boards")).toHaveLength(0);
  });
});

describe("sign-in and sign-up", () => {
  it("completes a password sign-in and reloads the list", async () => {
    appStore.getState().setLastActiveBoardId("b1");
    fake.handle("sign_in", () => ({ userId: "u2", expiresAt: "2030-01-01T00:00:00Z", email: "bob@standin.test" })).handle("check_local_boards", () => noLocal);
    expect(await signIn("bob@standin.test", "GoodPassword12")).toEqual({ success: true });
    expect(authStore.getState()).toMatchObject({ status: "authenticated", session: { userId: "u2", expiresAt: "2030-01-01T00:00:00Z" }, isLoading: false });
    expect(appStore.getState().lastActiveBoardId).toBeNull();
    expect(fake.names()).toContain("list_boards");
  });

  it("answers a refused sign-in with its text and keeps it as the error", async () => {
    fake.fail("sign_in", "Invalid email or password");
    expect(await signIn("a@b.co", "x")).toEqual({ success: false, error: "Invalid email or password" });
    expect(authStore.getState()).toMatchObject({ status: "unknown", error: "Invalid email or password", isLoading: false });
  });

  it.each([
    [
      "confirmation required",
      { status: "confirmationRequired", email: "c@standin.test" },
      { success: true, requiresEmailConfirmation: true, email: "c@standin.test" },
      "unknown",
    ],
    ["signed in", { status: "signedIn", session: { userId: "u3", expiresAt: "", email: "c@standin.test" } }, { success: true }, "authenticated"],
  ])("sign-up %s", async (_, reply, result, status) => {
    fake.handle("sign_up", () => reply).handle("check_local_boards", () => noLocal);
    expect(await signUp("c@standin.test", "GoodPassword12")).toEqual(result);
    expect(authStore.getState().status).toBe(status);
  });
});

describe("sign-out", () => {
  it("asks first only after a completed sync", () => {
    expect(requestSignOut()).toEqual({ requiresConfirmation: false });
    setSyncHistorySource(() => true);
    expect(requestSignOut()).toEqual({ requiresConfirmation: true });
    setSyncHistorySource(() => false);
  });

  it("clears every store even when sign_out and one store fail", async () => {
    await signInOnFakeBridge(fake);
    sessionRefreshStore.getState().setNeedsRefresh(true);
    appStore.getState().setBoards([{ id: "b1", name: "B", createdAt: "", updatedAt: "" } as never]);
    boardNavigationHistory.getState().push("b1");
    settingsStore.getState().setGridSize(50);
    const ran: string[] = [];
    const stops = [
      addSignOutStep("broken", () => {
        throw new Error("boom");
      }),
      addSignOutStep("sync", () => void ran.push("sync")),
    ];
    fake.fail("sign_out", "Could not reach the authentication server.");
    await signOut();
    stops.forEach((s) => s());
    expect(authStore.getState()).toMatchObject({
      status: "unauthenticated",
      session: null,
      isLoading: false,
      error: "Could not reach the authentication server.",
    });
    expect(ran).toEqual(["sync"]);
    expect(appStore.getState().lastActiveBoardId).toBeNull();
    expect(boardNavigationHistory.getState().history).toEqual([]);
    expect(settingsStore.getState().settings.gridSize).toBe(20);
    expect(sessionRefreshStore.getState().needsRefresh).toBe(false);
    expect(authViewer.id()).toBeNull();
    // The list is read again last (its notices are taken after it).
    expect(
      fake
        .names()
        .filter((n) => n !== "take_data_notices")
        .slice(-1),
    ).toEqual(["list_boards"]);
  });
});
