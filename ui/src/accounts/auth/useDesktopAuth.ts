import { useAuthStore } from "./authStore";
import * as actions from "./desktopAuth";

export function useDesktopAuth() {
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated());
  const isLoading = useAuthStore((s) => s.isLoading);
  const email = useAuthStore((s) => s.profile?.email ?? null);
  const error = useAuthStore((s) => s.error);
  return {
    isAuthenticated,
    isLoading,
    email,
    error,
    checkAuthStatus: actions.checkAuthStatus,
    signIn: actions.signIn,
    signUp: actions.signUp,
    signInWithOAuth: actions.signInWithOAuth,
    reauthenticateWithOAuth: actions.reauthenticateWithOAuth,
    cancelOAuthSignIn: actions.cancelOAuthSignIn,
    resetPassword: actions.resetPassword,
    signOut: actions.signOut,
    requestSignOut: actions.requestSignOut,
    clearError: actions.clearError,
  };
}
