// The account screens' place in the frame: the sign-in status check and the account's jobs, and
// the screens of their slots; the composition root hands both to the frame.
import type { AppJob } from "../frame/jobs";
import type { SlotTable } from "../frame/shell/slots";
import { signedInUserId, useAuthStore } from "./auth/authStore";
import { checkAuthStatus } from "./auth/desktopAuth";
import { UserMenu } from "./auth/UserMenu";
import { startCloudThumbnailBackfill, startStaleSessionRecovery, startTeamBoardPurgeNotice } from "./jobs/jobs";
import { laterScreen } from "../frame/kit/laterScreen";
import { startInitialImageSizeSync } from "./settings/imageSizeSync";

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

// The settings tabs show only in the settings dialog: their chunks come after the first screen.
const AccountSettingsTab = laterScreen(() => import("./settings/AccountSettingsTab").then((m) => m.AccountSettingsTab));
const DataLocationPanel = laterScreen(() => import("./settings/DataLocationPanel").then((m) => m.DataLocationPanel));
const ImagesSettings = laterScreen(() => import("./settings/ImagesSettings").then((m) => m.ImagesSettings));
const SyncSettingsTab = laterScreen(() => import("./settings/SyncSettingsTab").then((m) => m.SyncSettingsTab));

const ACCOUNT_SLOTS: SlotTable = {
  accountMenu: UserMenu,
  settingsAccount: AccountSettingsTab,
  settingsStorage: DataLocationPanel,
  settingsImages: ImagesSettings,
};
const SIGNED_IN_SLOTS: SlotTable = { ...ACCOUNT_SLOTS, settingsSync: SyncSettingsTab };

// The Sync tab is there only while someone is signed in.
export function useAccountSlots(): SlotTable {
  return useAuthStore((s) => signedInUserId(s) !== null) ? SIGNED_IN_SLOTS : ACCOUNT_SLOTS;
}
