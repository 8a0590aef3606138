// For tests of the cloud screens: a signed-in (or signed-out) page on the fake bridge, reached
// through the real status check.
import type { FakeBridge } from "../../platform/testing/fakeBridge";
import { authStore } from "./authStore";
import { resetClaimSession } from "./claimStore";
import { checkAuthStatus } from "./desktopAuth";
import { sessionRefreshStore } from "../jobs/sessionRefreshStore";

export interface TestUser {
  userId: string;
  email: string;
  needsRefresh?: boolean;
}

export const ALICE: TestUser = { userId: "0d6a2f0e-5b1c-4c39-9a57-3f0b7c1e2a11", email: "alice@standin.test" };

// Answers the status check for `user` (no local boards to claim) and runs it.
export async function signInOnFakeBridge(fake: FakeBridge, user: TestUser = ALICE): Promise<void> {
  fake.handle("get_auth_status", () => ({
    isAuthenticated: true,
    userId: user.userId,
    email: user.email,
    needsRefresh: user.needsRefresh ?? false,
  }));
  fake.handle("check_local_boards", () => ({ hasLocalBoards: false, boardCount: 0, imageCount: 0, hasPendingSyncOperations: false }));
  await checkAuthStatus();
}

export async function signOutOnFakeBridge(fake: FakeBridge): Promise<void> {
  fake.handle("get_auth_status", () => ({ isAuthenticated: false, needsRefresh: false }));
  await checkAuthStatus();
}

// Back to a fresh page: nobody known yet, no claim asked.
export function resetAuthForTest(): void {
  authStore.setState({ status: "unknown", session: null, profile: null, error: null, isLoading: false });
  sessionRefreshStore.setState({ needsRefresh: false });
  resetClaimSession();
}
