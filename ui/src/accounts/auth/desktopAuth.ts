// The account actions over the back end's authentication commands. They live outside React so the
// frame's jobs (the start-up check, the stale-session recovery) run them too; `useDesktopAuth`
// hands them to the screens.
import { invoke, isCommandUnavailable } from "../../platform/bridge";
import { boardStore } from "../../board/boardStore";
import { boardsController } from "../../frame/boards/controller";
import { boardNavigationHistory } from "../../frame/boards/navigationHistory";
import { ToastService } from "../../platform/toasts";
import { appStore } from "../../frame/stores/appStore";
import { settingsStore } from "../../frame/stores/settingsStore";
import { sessionRefreshStore } from "../jobs/sessionRefreshStore";
import { authStore, makeProfile, makeSession } from "./authStore";
import { dropClaimOffer, offerLocalBoards } from "./claimStore";
import {
  failureText,
  isWithoutShell,
  mapOAuthError,
  statusFailureText,
  type AuthResult,
} from "./rules";

export interface SignUpResult extends AuthResult {
  requiresEmailConfirmation?: boolean;
  email?: string;
}
export interface ResetResult extends AuthResult {
  message?: string;
}

const STATUS_ERROR_MS = 5000;

// Stores of the cloud screens that sign-out empties, each guarded on its own.
const signOutSteps = new Map<string, () => void | Promise<void>>();
export function addSignOutStep(name: string, run: () => void | Promise<void>): () => void {
  signOutSteps.set(name, run);
  return () => {
    if (signOutSteps.get(name) === run) signOutSteps.delete(name);
  };
}

// Whether a sync ever completed for this account; the sync store plugs its answer in.
let syncHistory: () => boolean = () => false;
export function setSyncHistorySource(source: () => boolean): void {
  syncHistory = source;
}

let generation = 0;
let errorTimer: ReturnType<typeof setTimeout> | undefined;

export async function checkAuthStatus(): Promise<void> {
  const mine = ++generation;
  const auth = authStore.getState();
  auth.setLoading(true);
  auth.setError(null);
  try {
    const status = await invoke("get_auth_status");
    if (mine !== generation) return;
    if (status.isAuthenticated && status.userId && status.email) {
      const { userId, email } = status;
      sessionRefreshStore.getState().setNeedsRefresh(status.needsRefresh === true);
      const s = authStore.getState();
      s.setSession(makeSession(userId, ""));
      s.setProfile(makeProfile(userId, email));
      await offerLocalBoards(userId, email, "[useDesktopAuth] Failed to check local boards on startup:");
    } else {
      sessionRefreshStore.getState().setNeedsRefresh(false);
      authStore.setState({ status: "unauthenticated", session: null, profile: null });
    }
  } catch (e) {
    if (mine !== generation) return;
    const text = failureText(e);
    authStore.getState().setStatus("unauthenticated");
    authStore.setState({ session: null, profile: null });
    // A page without the shell, or a back end built without accounts, has nobody to warn.
    if (!isWithoutShell(text) && !isCommandUnavailable(e, "get_auth_status")) {
      ToastService.warning(statusFailureText(text), undefined, STATUS_ERROR_MS);
      authStore.getState().setError(text);
      clearTimeout(errorTimer);
      errorTimer = setTimeout(() => {
        if (mine === generation) authStore.getState().setError(null);
      }, STATUS_ERROR_MS);
    }
  } finally {
    if (mine === generation) authStore.getState().setLoading(false);
  }
}

interface SignedIn {
  userId: string;
  email: string;
  expiresAt: string;
}

async function completeSignIn(reply: SignedIn, operation: string): Promise<void> {
  sessionRefreshStore.getState().setNeedsRefresh(false);
  const s = authStore.getState();
  s.setSession(makeSession(reply.userId, reply.expiresAt));
  s.setProfile(makeProfile(reply.userId, reply.email));
  appStore.getState().setLastActiveBoardId(null);
  await boardsController.reloadBoardList(`useDesktopAuth ${operation}`);
  await offerLocalBoards(reply.userId, reply.email, "[useDesktopAuth] Failed to check local boards:");
}

async function withLoading<T extends AuthResult>(operation: string, run: () => Promise<T>): Promise<T | AuthResult> {
  const auth = authStore.getState();
  auth.setLoading(true);
  auth.setError(null);
  try {
    return await run();
  } catch (e) {
    const error = failureText(e);
    authStore.getState().setError(error);
    console.error(`[useDesktopAuth] ${operation} failed:`, error);
    return { success: false, error };
  } finally {
    authStore.getState().setLoading(false);
  }
}

export function signIn(email: string, password: string): Promise<AuthResult> {
  return withLoading("sign_in", async () => {
    const reply = await invoke("sign_in", { email, password });
    await completeSignIn(reply, "sign_in");
    return { success: true };
  });
}

export function signUp(email: string, password: string): Promise<SignUpResult> {
  return withLoading("sign_up", async () => {
    const reply = await invoke("sign_up", { email, password });
    if (reply.status === "confirmationRequired")
      return { success: true, requiresEmailConfirmation: true, email: reply.email ?? email };
    if (!reply.session) throw "The sign-up answer carried no session";
    await completeSignIn(reply.session, "sign_up");
    return { success: true };
  });
}

export async function signInWithOAuth(provider: string): Promise<AuthResult> {
  authStore.getState().setError(null);
  let reply: SignedIn;
  try {
    reply = await invoke("sign_in_with_oauth", { provider });
  } catch (e) {
    const mapped = mapOAuthError(failureText(e));
    if (mapped.error) {
      console.error("[useDesktopAuth] sign_in_with_oauth failed:", mapped.error);
      authStore.getState().setError(mapped.error);
    }
    return mapped;
  }
  authStore.getState().setLoading(true);
  try {
    await completeSignIn(reply, "sign_in_with_oauth");
  } finally {
    authStore.getState().setLoading(false);
  }
  return { success: true };
}

// Confirms the signed-in account in the browser (before account deletion); changes nothing here.
export async function reauthenticateWithOAuth(provider: string): Promise<AuthResult> {
  const userId = authStore.getState().session?.userId;
  if (!authStore.getState().isAuthenticated() || !userId)
    return { success: false, error: "Sign in first to confirm with a provider." };
  try {
    await invoke("sign_in_with_oauth", { provider, expectedUserId: userId });
    return { success: true };
  } catch (e) {
    return mapOAuthError(failureText(e));
  }
}

export async function cancelOAuthSignIn(): Promise<void> {
  try {
    await invoke("cancel_oauth_sign_in");
  } catch (e) {
    console.error("[useDesktopAuth] cancel_oauth_sign_in failed:", e);
  }
}

export async function resetPassword(email: string): Promise<ResetResult> {
  try {
    await invoke("reset_password", { email });
    return { success: true, message: "If an account exists with this email, a password reset link has been sent." };
  } catch (e) {
    console.error("[useDesktopAuth] reset_password failed:", e);
    return { success: false, error: "Could not send the password reset email. Please try again." };
  }
}

async function guarded(run: () => void | Promise<void>, prefix = "[useDesktopAuth] Store clear failed:"): Promise<void> {
  try {
    await run();
  } catch (e) {
    console.error(prefix, e);
  }
}

export async function signOut(): Promise<void> {
  const auth = authStore.getState();
  auth.setLoading(true);
  auth.setError(null);
  // Edits still waiting for the automatic save are written before the board goes.
  await guarded(async () => {
    await boardsController.flushPendingSave();
    boardStore.getState().clearBoard();
  }, "[useDesktopAuth] Pre-sign-out board clear failed:");
  let failure: string | null = null;
  try {
    await invoke("sign_out");
  } catch (e) {
    failure = failureText(e);
    console.error("[useDesktopAuth] sign_out failed:", failure);
  }
  authStore.getState().clearAuth();
  if (failure) authStore.getState().setError(failure);
  dropClaimOffer();
  await guarded(() => boardStore.getState().clearBoard());
  await guarded(() => {
    appStore.getState().setBoards([]);
    appStore.getState().setLastActiveBoardId(null);
  });
  for (const step of Array.from(signOutSteps.values())) await guarded(step);
  await guarded(() => boardNavigationHistory.getState().clear());
  await guarded(() => settingsStore.getState().resetToDefaults());
  await guarded(() => sessionRefreshStore.getState().setNeedsRefresh(false));
  await boardsController.reloadBoardList("useDesktopAuth sign-out");
  authStore.getState().setLoading(false);
}

export function requestSignOut(): { requiresConfirmation: boolean } {
  let requiresConfirmation = false;
  try {
    requiresConfirmation = syncHistory();
  } catch (e) {
    console.error("[useDesktopAuth] Sync history check failed:", e);
  }
  return { requiresConfirmation };
}

export function clearError(): void {
  authStore.getState().setError(null);
}
