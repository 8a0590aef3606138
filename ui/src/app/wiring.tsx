// What the composition root hands the frame from the areas above it: the page's jobs, in the order
// App starts them, and the screens that fill the frame's slots.
import { useMemo, type ReactNode } from "react";
import { ACCOUNT_JOBS, useAccountSlots } from "../accounts";
import { realtimeJob, REALTIME_SLOTS } from "../accounts/realtime";
import { SYNC_SLOTS, syncJob } from "../accounts/sync";
import { useCollabSlots } from "../collab/CollabHost";
import { PRESENCE_SLOTS } from "../collab/presence";
import { EDITOR_JOBS } from "../editing/editorOps";
import { FRAME_JOBS, type AppJob } from "../frame/jobs";
import { HelpMenu } from "../frame/onboarding/OnboardingHost";
import { shareBaseUrlJob } from "../frame/shell/frameJobs";
import { SlotProvider, type SlotTable } from "../frame/shell/slots";

// The page's look and the sign-in checks first, then the board list and its saving, then the
// connections and the editor's bindings.
export const APP_JOBS: readonly AppJob[] = [
  FRAME_JOBS.theme,
  FRAME_JOBS.windowPin,
  FRAME_JOBS.sidebarWidth,
  ACCOUNT_JOBS.authStatus,
  ACCOUNT_JOBS.staleSessionRecovery,
  ACCOUNT_JOBS.teamBoardPurgeNotice,
  ACCOUNT_JOBS.initialImageSizeSync,
  FRAME_JOBS.boardList,
  FRAME_JOBS.autoSave,
  FRAME_JOBS.closeHandoff,
  FRAME_JOBS.imageCleanup,
  FRAME_JOBS.gridSettings,
  realtimeJob,
  EDITOR_JOBS.history,
  EDITOR_JOBS.shortcuts,
  shareBaseUrlJob,
  ACCOUNT_JOBS.cloudThumbnailBackfill,
  syncJob,
];

// The onboarding's Help menu, the account, sync and realtime screens, and the collaboration
// screens; the account and team tabs follow who is signed in and their role.
export function PageSlots({ children }: { children?: ReactNode }) {
  const account = useAccountSlots();
  const collab = useCollabSlots();
  const slots = useMemo<SlotTable>(
    () => ({ helpMenu: HelpMenu, ...account, ...SYNC_SLOTS, ...REALTIME_SLOTS, ...PRESENCE_SLOTS, ...collab }),
    [account, collab],
  );
  return <SlotProvider slots={slots}>{children}</SlotProvider>;
}
