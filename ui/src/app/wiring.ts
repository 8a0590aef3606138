// What the composition root hands the frame from the areas above it: the page's jobs, in the order
// App starts them.
import { ACCOUNT_JOBS } from "../accounts";
import { realtimeJob } from "../accounts/realtime";
import { syncJob } from "../accounts/sync";
import { EDITOR_JOBS } from "../editing/editorOps";
import { FRAME_JOBS, type AppJob } from "../frame/jobs";
import { shareBaseUrlJob } from "../frame/shell/frameJobs";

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
