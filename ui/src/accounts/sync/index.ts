// The sync screens' place in the frame: the footer's status button and conflict list, the
// first-sync overlay, and the jobs that schedule syncs.
import { createElement } from "react";
import type { AppJob } from "../../frame/jobs";
import { registerSlot } from "../../frame/shell/slots";
import { ConflictResolver } from "./ConflictResolver";
import { FooterConflicts } from "./ConflictListPanel";
import { orphanedBoardsStore } from "./notices";
import { startAutoSync, startPendingChangeCounter, startPeriodicCloudPull, startSyncAfterLogin, startSyncProgressListener } from "./scheduling";
import { addSignOutStep, setSyncHistorySource } from "../auth/desktopAuth";
import { syncErrorStore } from "./syncErrors";
import { syncStore } from "./syncStore";
import { SyncOverlay } from "./SyncOverlay";
import { SyncStatusButton } from "./SyncStatusButton";

function Conflicts() {
  return createElement("div", null, createElement(FooterConflicts), createElement(ConflictResolver));
}

registerSlot("syncStatus", SyncStatusButton);
registerSlot("conflicts", Conflicts);
registerSlot("initialSyncOverlay", SyncOverlay);

// Signing out forgets everything the last account's syncs said.
addSignOutStep("sync", () => {
  syncStore.getState().resetSync();
  syncErrorStore.getState().clearErrors();
  orphanedBoardsStore.getState().clear();
});
setSyncHistorySource(() => syncStore.getState().hasSyncHistory());

export const syncJob: AppJob = {
  name: "sync",
  start() {
    const stops = [startSyncProgressListener(), startPendingChangeCounter(), startAutoSync(), startSyncAfterLogin(), startPeriodicCloudPull()];
    return () => stops.forEach((s) => s());
  },
};
