// Which board live collaboration is on: the open board under its cloud-side id, while someone is
// signed in and the board exists in the cloud (a board that never synced has no channel to join).
import { useAdapters } from "../../platform/AdapterProvider";
import type { RealtimeAdapter } from "../../platform/adapters/realtime";
import { useAuthStore, signedInUserId } from "../../accounts/auth/authStore";
import { useBoardStore } from "../../board/boardStore";

export interface PresenceSession {
  adapter: RealtimeAdapter | null;
  userId: string | null;
  boardId: string | null;
  displayName: string;
}

export function usePresenceSession(): PresenceSession {
  const adapter = useAdapters().realtime;
  const userId = useAuthStore((s) => signedInUserId(s));
  const displayName = useAuthStore((s) => s.profile?.displayName ?? "");
  const boardId = useBoardStore((s) => {
    const b = s.currentBoard;
    if (!b) return null;
    const inCloud = !!b.cloudId || b.synced === true || typeof b.syncVersion === "number";
    return inCloud ? (b.cloudId ?? b.id) : null;
  });
  return { adapter: userId ? adapter : null, userId, boardId, displayName: displayName || userId || "" };
}
