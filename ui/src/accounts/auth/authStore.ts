// Whether someone is signed in, as the page knows it. The back end keeps the tokens; the page only
// learns the user id, the e-mail address and the session's expiry.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import type { Viewer } from "../../frame/viewer";
import { displayNameOf } from "./rules";

export type AuthStatus = "unknown" | "authenticated" | "unauthenticated";

export interface AuthSession {
  userId: string;
  // Always empty on the desktop: the tokens stay in the back end.
  accessToken: string;
  refreshToken: string;
  expiresAt: string;
}

export interface AuthProfile {
  userId: string;
  email: string;
  displayName: string;
}

export interface AuthFields {
  status: AuthStatus;
  session: AuthSession | null;
  profile: AuthProfile | null;
  error: string | null;
  isLoading: boolean;
}

export interface AuthState extends AuthFields {
  setStatus(status: AuthStatus): void;
  setSession(session: AuthSession | null): void;
  setProfile(profile: AuthProfile | null): void;
  setError(error: string | null): void;
  setLoading(loading: boolean): void;
  clearAuth(): void;
  isAuthenticated(): boolean;
  isSessionExpired(now?: number): boolean;
}

const EXPIRY_MARGIN_MS = 300_000;

export function initialAuthFields(): AuthFields {
  return { status: "unknown", session: null, profile: null, error: null, isLoading: false };
}

export function makeSession(userId: string, expiresAt: string): AuthSession {
  return { userId, accessToken: "", refreshToken: "", expiresAt };
}

export function makeProfile(userId: string, email: string): AuthProfile {
  return { userId, email, displayName: displayNameOf(email) };
}

export function createAuthStore(): StoreApi<AuthState> {
  return createStore<AuthState>()((set, get) => ({
    ...initialAuthFields(),
    setStatus: (status) => set({ status }),
    setSession: (session) => set({ session, status: session ? "authenticated" : "unauthenticated" }),
    setProfile: (profile) => set({ profile }),
    setError: (error) => set({ error }),
    setLoading: (isLoading) => set({ isLoading }),
    clearAuth: () => set({ ...initialAuthFields(), status: "unauthenticated" }),
    isAuthenticated: () => get().status === "authenticated" && get().session !== null,
    isSessionExpired: (now = Date.now()) => {
      const s = get().session;
      if (!s) return true;
      const at = Date.parse(s.expiresAt);
      // An expiry that does not read as a date (the status check leaves it empty) never counts.
      if (Number.isNaN(at)) return false;
      return now >= at - EXPIRY_MARGIN_MS;
    },
  }));
}

export const authStore = createAuthStore();

export function useAuthStore<T>(selector: (s: AuthState) => T): T {
  return useStore(authStore, selector);
}

// The signed-in user's id, or null; what every "signed in" test of the cloud screens reads.
// Reads the fields of the state given (isAuthenticated() reads the store's current one).
export function signedInUserId(state: AuthFields = authStore.getState()): string | null {
  return state.status === "authenticated" && state.session ? state.session.userId : null;
}

// The page's viewer, as the composition root hands it to the frame: the signed-in user, whose
// change a sign-in or sign-out tells.
export const authViewer: Viewer = {
  id: () => signedInUserId(),
  email: () => (signedInUserId() ? (authStore.getState().profile?.email ?? null) : null),
  subscribe: (listener) =>
    authStore.subscribe((s, prev) => {
      if (signedInUserId(s) !== signedInUserId(prev)) listener();
    }),
};
