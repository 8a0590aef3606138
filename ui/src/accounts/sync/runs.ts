// The sync runs the entry points share: the full sync (automatic, footer, first after sign-in), the
// pull, and the resolution of one conflict. Each ends in completeSync, whatever fails.
import { boardStore } from "../../board/boardStore";
import { frameBoards } from "../../frame/shell/frameBoards";
import { invoke } from "../../platform/bridge";
import { errorMessageOf } from "../../platform/errors";
import { createLogger } from "../../platform/logger";
import type { SyncResult } from "../../platform/schemas";
import { showSyncNotices } from "./notices";
import { adoptRewrittenImageSources, restoreOpenBoard } from "./postSync";
import { markBeforeFullSync } from "./seams";
import { failedResult, resultFailed, syncStore, type Strategy } from "./syncStore";

const pullLog = createLogger("PeriodicCloudPull");

export type FullSyncEntry = "auto" | "footer" | "login";

const REASON: Record<FullSyncEntry, string> = {
  auto: "useAutoSyncDesktop",
  footer: "useFooterSync",
  login: "useSyncAfterLogin",
};

async function isConfigured(): Promise<boolean> {
  const config = await invoke("check_cloud_config");
  return config.isConfigured === true;
}

function markOpenBoard() {
  const s = boardStore.getState();
  markBeforeFullSync(s.currentBoard?.id ?? null, s.elements.map((e) => e.id));
}

// Answers the result, or null when the back end has no cloud configuration (nothing happened). A
// failed sync_all rejects after the store was completed with it.
export async function runFullSync(entry: FullSyncEntry): Promise<SyncResult | null> {
  if (!(await isConfigured())) return null;
  const store = syncStore.getState();
  store.startSync({ isInitialSync: entry === "login" });
  let result: SyncResult;
  try {
    markOpenBoard();
    result = await invoke("sync_all");
  } catch (e) {
    syncStore.getState().completeSync(failedResult(e));
    throw e;
  }
  syncStore.getState().completeSync(result);
  const reason = REASON[entry];
  showSyncNotices(result, entry === "login" ? "login" : "full");
  await frameBoards().reloadBoardList(reason);
  if (entry === "login") await restoreOpenBoard(reason);
  else await adoptRewrittenImageSources(reason);
  return result;
}

export async function runPull(): Promise<void> {
  try {
    if (!(await isConfigured())) return;
  } catch (e) {
    pullLog.debug("Periodic pull error", { error: errorMessageOf(e) });
    return;
  }
  syncStore.getState().startSync();
  let result: SyncResult;
  try {
    result = await invoke("sync_from_cloud");
  } catch (e) {
    syncStore.getState().completeSync(failedResult(e), { consumesPendingChanges: false });
    pullLog.debug("Periodic pull error", { error: errorMessageOf(e) });
    return;
  }
  syncStore.getState().completeSync(result, { consumesPendingChanges: false });
  showSyncNotices(result, "pull");
  if ((result.itemsSynced ?? 0) > 0 || (result.revokedBoards?.length ?? 0) > 0)
    await frameBoards().reloadBoardList("usePeriodicCloudPullDesktop");
}

const RESOLVE_REASON = "useFooterSync:resolveConflict";

// The footer's resolve action: what the store's resolveConflict runs.
export async function resolveFromFooter(boardId: string, strategy: Strategy, conflictCopyId?: string): Promise<SyncResult> {
  if (boardStore.getState().currentBoard?.id === boardId) await frameBoards().flushPendingSave();
  const reply = await invoke("resolve_conflict", conflictCopyId ? { boardId, strategy, conflictCopyId } : { boardId, strategy });
  showSyncNotices(reply, "resolve");
  await frameBoards().reloadBoardList(RESOLVE_REASON);
  if (!resultFailed(reply) && boardStore.getState().currentBoard?.id === boardId) await restoreOpenBoard(RESOLVE_REASON);
  return reply;
}

export function resolveConflict(boardId: string, strategy: Strategy, conflictCopyId?: string | null): Promise<SyncResult> {
  return syncStore.getState().resolveConflict(boardId, strategy, resolveFromFooter, conflictCopyId ?? undefined);
}
