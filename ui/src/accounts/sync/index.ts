// The sync screens' place in the frame: the footer's status button and conflict list, the
// first-sync overlay, and the job that schedules syncs; the composition root hands them to the frame.
import { createElement } from "react";
import type { AppJob } from "../../frame/jobs";
import type { SlotTable } from "../../frame/shell/slots";
import { FooterConflicts } from "./ConflictListPanel";
import { orphanedBoardsStore } from "./notices";
import { startAutoSync, startPendingChangeCounter, startPeriodicCloudPull, startSyncAfterLogin, startSyncProgressListener } from "./scheduling";
import { addSignOutStep, setSyncHistorySource } from "../auth/desktopAuth";
import { syncErrorStore } from "./syncErrors";
import { syncStore } from "./syncStore";
import { SyncOverlay } from "./SyncOverlay";
import { SyncStatusButton } from "./SyncStatusButton";
import { laterScreen } from "../../frame/kit/laterScreen";

// The conflict dialog opens on request: its chunk comes after the first screen.
const ConflictResolver = laterScreen(() => import("./ConflictResolver").then((m) => m.ConflictResolver));

function Conflicts() {
  return createElement("div", null, createElement(FooterConflicts), createElement(ConflictResolver));
}

export const SYNC_SLOTS: SlotTable = { syncStatus: SyncStatusButton, conflicts: Conflicts, initialSyncOverlay: SyncOverlay };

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
