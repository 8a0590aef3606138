// The account screens plug into the frame: the signed-in id behind the viewer seam, the sign-in
// status check and the account's jobs among the frame's jobs, and their slots.
import { addAppJob } from "../frame/jobs";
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

addAppJob(
  {
    name: "auth-status",
    start() {
      checkAuthStatus().catch((e) => console.error("[App] Auth status check failed:", e));
    },
  },
  "sidebar-width",
);
addAppJob({ name: "stale-session-recovery", start: startStaleSessionRecovery }, "auth-status");
addAppJob({ name: "team-board-purge-notice", start: startTeamBoardPurgeNotice }, "stale-session-recovery");
addAppJob({ name: "initial-image-size-sync", start: () => startInitialImageSizeSync() }, "team-board-purge-notice");
addAppJob({ name: "cloud-thumbnail-backfill", start: () => startCloudThumbnailBackfill() });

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
