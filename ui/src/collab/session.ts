// The signed-in user as the collaboration screens see it.
import { signedInUserId, useAuthStore } from "../accounts/auth/authStore";

export function useSignedInUserId(): string | null {
  return useAuthStore((s) => signedInUserId(s));
}
