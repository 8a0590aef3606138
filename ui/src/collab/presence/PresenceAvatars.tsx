// The header's row of collaborators on the open board, with an overflow count and a mark when
// live collaboration is not working.
import { textColorOn } from "../../accounts/realtime/colors";
import type { PresenceEntry } from "../../platform/adapters/realtimeTypes";
import { useBoardPresence, useCollaborationStatus } from "./hooks";
import { usePresenceSession } from "./session";

export const MAX_AVATARS = 5;
const DEGRADED = "Live collaboration unavailable — cursors and presence may be out of date.";
// Amber, with the text that reads on it (white on it was 2.1:1).
const DEGRADED_COLOR = "#f59e0b";

export function initialOf(name: string, userId: string): string {
  const source = name.trim() || userId;
  const first = Array.from(source)[0];
  return first ? first.toUpperCase() : "?";
}

const circle = "inline-flex size-6 items-center justify-center rounded-full text-[11px] font-semibold ring-2 ring-surface";

export function AvatarRow({ users, degraded }: { users: readonly PresenceEntry[]; degraded: boolean }) {
  if (users.length === 0 && !degraded) return null;
  const shown = users.slice(0, MAX_AVATARS);
  const more = users.length - shown.length;
  return (
    <div className="flex items-center -space-x-1.5" data-testid="presence-avatars">
      {shown.map((u) => {
        const name = u.displayName.trim() || u.userId;
        return (
          <span
            key={u.userId}
            data-testid="presence-avatar"
            data-user-id={u.userId}
            aria-label={name}
            title={name}
            className={circle}
            style={{ backgroundColor: u.color, color: textColorOn(u.color) }}
          >
            {initialOf(u.displayName, u.userId)}
          </span>
        );
      })}
      {more > 0 && (
        <span
          data-testid="presence-overflow"
          aria-label={`${more} more collaborator${more === 1 ? "" : "s"}`}
          title={`${more} more`}
          className={circle}
          style={{ backgroundColor: "#6b7280", color: "#ffffff" }}
        >
          +{more}
        </span>
      )}
      {degraded && (
        <span
          data-testid="presence-degraded"
          role="status"
          aria-label={DEGRADED}
          title={DEGRADED}
          className={circle}
          style={{ backgroundColor: DEGRADED_COLOR, color: textColorOn(DEGRADED_COLOR) }}
        >
          !
        </span>
      )}
    </div>
  );
}

export function PresenceAvatars() {
  const session = usePresenceSession();
  const users = useBoardPresence(session.adapter, session.userId, session.boardId, session.displayName);
  const status = useCollaborationStatus(session.adapter);
  return <AvatarRow users={users} degraded={status === "degraded"} />;
}
