// Whether the sign-in dialog is open, and on which tab; any screen may ask for it.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";

export type AuthTab = "signin" | "signup";

interface AuthDialogState {
  open: boolean;
  tab: AuthTab;
}

export const authDialogStore = createStore<AuthDialogState>()(() => ({ open: false, tab: "signin" }));

export function openAuthDialog(tab: AuthTab = "signin"): void {
  authDialogStore.setState({ open: true, tab });
}
export function closeAuthDialog(): void {
  authDialogStore.setState({ open: false });
}
export function useAuthDialog<T>(selector: (s: AuthDialogState) => T): T {
  return useStore(authDialogStore, selector);
}
