// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../../platform/testing/fakeBridge";
import { AuthDialog } from "./AuthDialog";
import { authDialogStore, openAuthDialog } from "./authDialogStore";
import { setSyncHistorySource } from "./desktopAuth";
import { OAuthProviderButtons } from "./OAuthProviderButtons";
import { ALICE, resetAuthForTest, signInOnFakeBridge } from "./testing";
import { UserMenu } from "./UserMenu";
import { authStore, authViewer } from "./authStore";
import { ViewerProvider } from "../../frame/viewer";
import type { AuthResult } from "./rules";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  resetAuthForTest();
  authDialogStore.setState({ open: false, tab: "signin" });
  fake.handle("check_local_boards", () => ({ hasLocalBoards: false, boardCount: 0, imageCount: 0, hasPendingSyncOperations: false }));
});
afterEach(() => setSyncHistorySource(() => false));

const type = (label: RegExp | string, value: string, within: HTMLElement = document.body) =>
  fireEvent.change(
    Array.from(within.querySelectorAll("input")).find((i) => i.id === label || (label instanceof RegExp && label.test(i.id)))!,
    { target: { value } },
  );

function openDialog(tab: "signin" | "signup" = "signin") {
  render(<AuthDialog />);
  act(() => openAuthDialog(tab));
  return screen.getByTestId("auth-dialog");
}

describe("sign-in dialog", () => {
  it("signs in with the e-mail trimmed and closes", async () => {
    fake.handle("sign_in", (a) => ({ userId: "u1", expiresAt: "", email: a.email }));
    openDialog();
    type("signin-email", "  alice@standin.test  ");
    type("signin-password", "whatever");
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    await waitFor(() => expect(authDialogStore.getState().open).toBe(false));
    expect(fake.callsTo("sign_in")[0].args).toEqual({ email: "alice@standin.test", password: "whatever" });
  });

  it.each([
    ["a blank inside the address", "a b@c.co", "x", "Please enter a valid email address"],
    ["no address", "   ", "x", "Email is required"],
    ["no password", "a@b.co", "", "Password is required"],
  ])("refuses %s without sending", (_, email, password, shown) => {
    openDialog();
    type("signin-email", email);
    type("signin-password", password);
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(screen.getByText(shown)).toBeTruthy();
    expect(fake.callsTo("sign_in")).toHaveLength(0);
  });

  it("shows a refused password as the mapped text", async () => {
    fake.fail("sign_in", "<p>Invalid login credentials</p>");
    openDialog();
    type("signin-email", "alice@standin.test");
    type("signin-password", "wrong");
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect((await screen.findByTestId("auth-submit-error")).textContent).toBe("Invalid email or password");
  });

  it("shows only the first failing password rule and marks the requirement rows", () => {
    const dialog = openDialog("signup");
    type("signup-email", "c@standin.test");
    type("signup-password", "Elevenchars");
    type("signup-confirm-password", "Elevenchars");
    fireEvent.click(screen.getByRole("button", { name: "Sign up" }));
    expect(screen.getByText("Password must be at least 12 characters")).toBeTruthy();
    expect(screen.queryByText("Password must contain at least one number")).toBeNull();
    const rows = Array.from(dialog.querySelectorAll("[aria-label='Password requirements'] li")).map((li) => li.getAttribute("data-met"));
    expect(rows).toEqual(["false", "true", "true", "false"]);
    expect(fake.callsTo("sign_up")).toHaveLength(0);
  });

  it("switches to the confirmation view when the sign-up waits for its e-mail, and resets on close", async () => {
    fake.handle("sign_up", () => ({ status: "confirmationRequired", email: "c@standin.test" }));
    openDialog("signup");
    type("signup-email", "c@standin.test");
    type("signup-password", "GoodPassword12");
    type("signup-confirm-password", "GoodPassword12");
    fireEvent.click(screen.getByRole("button", { name: "Sign up" }));
    expect(await screen.findByText("Confirm your email")).toBeTruthy();
    expect(screen.getByText("c@standin.test").tagName).toBe("STRONG");
    // Worded for a taken address too, which the service answers in the same way.
    expect(screen.getByText("c@standin.test").parentElement!.textContent).toBe("If c@standin.test has no account yet, we've sent a confirmation link to it.");
    fireEvent.click(screen.getByRole("button", { name: "Stay local" }));
    act(() => openAuthDialog());
    expect(screen.getByText("Sign in to sync")).toBeTruthy();
  });
});

describe("browser sign-in block", () => {
  it("uses only the newest attempt's answer and gives focus back on cancel", async () => {
    const answers: ((r: AuthResult) => void)[] = [];
    const onCancel = vi.fn();
    render(<OAuthProviderButtons onSignIn={() => new Promise((r) => answers.push(r))} onCancel={onCancel} />);
    fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
    expect(screen.getByText("Finish signing in with Google in your browser…")).toBeTruthy();
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Cancel"));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onCancel).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(document.activeElement?.textContent).toContain("Continue with Google"));
    // The abandoned attempt's late failure shows nothing.
    await act(async () => answers[0]({ success: false, error: "Sign-in was cancelled." }));
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
    await act(async () => answers[1]({ success: false, error: "Sign-in was cancelled." }));
    expect(screen.getByRole("alert").textContent).toBe("Sign-in was cancelled.");
  });

  it("cancels a sign-in still in flight when it goes away", () => {
    const onCancel = vi.fn();
    const view = render(<OAuthProviderButtons onSignIn={() => new Promise(() => {})} onCancel={onCancel} />);
    fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
    view.unmount();
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});

describe("account menu", () => {
  it("moves through its items by keyboard, wrapping, and Escape gives focus back", async () => {
    await signInOnFakeBridge(fake);
    render(<UserMenu />);
    const avatar = screen.getByRole("button", { name: "User menu" });
    expect(avatar.textContent).toBe("A");
    fireEvent.click(avatar);
    const menu = screen.getByRole("menu");
    expect(menu.textContent).toContain(ALICE.email);
    const focused = () => document.activeElement?.textContent;
    expect(focused()).toBe("Account");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    fireEvent.keyDown(menu, { key: "Tab" });
    expect(focused()).toBe("Sign out");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(focused()).toBe("Account");
    fireEvent.keyDown(menu, { key: "ArrowUp" });
    expect(focused()).toBe("Sign out");
    fireEvent.keyDown(menu, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(avatar);
  });

  it.each([
    ["signs out at once without a completed sync", false],
    ["asks first after a completed sync", true],
  ])("%s", async (_, synced) => {
    setSyncHistorySource(() => synced);
    fake.handle("sign_out", () => null);
    await signInOnFakeBridge(fake);
    render(<UserMenu />);
    fireEvent.click(screen.getByRole("button", { name: "User menu" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    if (synced) {
      expect(screen.getByText("Sign out of cloud sync?")).toBeTruthy();
      expect(fake.callsTo("sign_out")).toHaveLength(0);
      fireEvent.click(screen.getByRole("button", { name: "Sign Out Anyway" }));
    }
    await waitFor(() => expect(authStore.getState().status).toBe("unauthenticated"));
    expect(fake.callsTo("sign_out")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Enable Cloud Sync" })).toBeTruthy();
  });
});

describe("a build without a backend", () => {
  it.each([
    ["says cloud sync is not available and opens nothing", false, "Cloud sync is not available in this build", true],
    ["offers to enable cloud sync when there is a backend", true, "Enable Cloud Sync", false],
  ])("%s", async (_, isConfigured, label, disabled) => {
    fake.handle("check_cloud_config", () => ({ isConfigured }));
    render(<UserMenu />);
    const button = await screen.findByRole("button", { name: label });
    expect((button as HTMLButtonElement).disabled).toBe(disabled);
    fireEvent.click(button);
    expect(authDialogStore.getState().open).toBe(!disabled);
  });
});

describe("first run", () => {
  it("closes the welcome, as completed, when the user signs in", async () => {
    const { OnboardingHost } = await import("../../frame/onboarding/OnboardingHost");
    const { onboardingStore } = await import("../../frame/onboarding/onboardingStore");
    onboardingStore.setState({ welcomeCompleted: false });
    render(
      <ViewerProvider viewer={authViewer}>
        <OnboardingHost />
      </ViewerProvider>,
    );
    await screen.findByTestId("welcome");
    await act(() => signInOnFakeBridge(fake));
    await waitFor(() => expect(screen.queryByTestId("welcome")).toBeNull());
    expect(onboardingStore.getState().welcomeCompleted).toBe(true);
  });
});
