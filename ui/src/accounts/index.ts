// The account screens' place in the frame: the sign-in status check and the account's jobs, which
// the composition root lists among the frame's, and their slots.
import type { AppJob } from "../frame/jobs";
import { registerSlot } from "../frame/shell/slots";
import { authStore, signedInUserId } from "./auth/authStore";
import { checkAuthStatus } from "./auth/desktopAuth";
import { UserMenu } from "./auth/UserMenu";
import { startCloudThumbnailBackfill, startStaleSessionRecovery, startTeamBoardPurgeNotice } from "./jobs/jobs";
import { AccountSettingsTab } from "./settings/AccountSettingsTab";
import { DataLocationPanel } from "./settings/DataLocationPanel";
import { ImagesSettings } from "./settings/ImagesSettings";
import { startInitialImageSizeSync } from "./settings/imageSizeSync";
import { SyncSettingsTab } from "./settings/SyncSettingsTab";

export const ACCOUNT_JOBS = {
  authStatus: {
    name: "auth-status",
    start() {
      checkAuthStatus().catch((e) => console.error("[App] Auth status check failed:", e));
    },
  },
  staleSessionRecovery: { name: "stale-session-recovery", start: startStaleSessionRecovery },
  teamBoardPurgeNotice: { name: "team-board-purge-notice", start: startTeamBoardPurgeNotice },
  initialImageSizeSync: { name: "initial-image-size-sync", start: () => startInitialImageSizeSync() },
  cloudThumbnailBackfill: { name: "cloud-thumbnail-backfill", start: () => startCloudThumbnailBackfill() },
} satisfies Record<string, AppJob>;

registerSlot("accountMenu", UserMenu);
registerSlot("settingsAccount", AccountSettingsTab);
registerSlot("settingsStorage", DataLocationPanel);
registerSlot("settingsImages", ImagesSettings);

// The Sync tab is there only while someone is signed in.
let unregisterSync: (() => void) | null = null;
function followSyncTab(): void {
  const signedIn = signedInUserId() !== null;
  if (signedIn && !unregisterSync) unregisterSync = registerSlot("settingsSync", SyncSettingsTab);
  else if (!signedIn && unregisterSync) {
    unregisterSync();
    unregisterSync = null;
  }
}
authStore.subscribe(followSyncTab);
followSyncTab();
