// What a finished sync tells the user: one step per kind of news in the result, run in a fixed order
// for each way a sync starts, and the set of boards the cloud no longer has.
import { boardStore } from "../../board/boardStore";
import { boardsController } from "../../frame/boards/controller";
import { invoke } from "../../platform/bridge";
import { ToastService, type ToastOptions, type ToastType } from "../../platform/toasts";
import { createLogger } from "../../platform/logger";
import type { SyncResult } from "../../platform/schemas";
import { clip, failedBoards } from "./syncStore";
import { orphanedBoardsStore } from "../../frame/stores/orphanedBoards";

export { orphanedBoardsStore };

const log = createLogger("SyncNotices");

// Warnings shown once per page load.
const memory = { orphanCheckWarned: false, oversizedWarned: new Set<string>() };
export function forgetPageNoticeMemory(): void {
  memory.orphanCheckWarned = false;
  memory.oversizedWarned.clear();
}

type Ref = { boardId?: string | null; boardName?: string | null; cloudId?: string | null };

const q = (text: string | null | undefined) => `"${clip(text)}"`;
const plural = (n: number, word: string) => `${word}${n > 1 ? "s" : ""}`;

export function nameList(names: readonly (string | null | undefined)[]): string {
  const shown = names.slice(0, 3).map((n) => clip(n));
  const more = names.length - shown.length;
  return shown.join(", ") + (more > 0 ? ` and ${more} more` : "");
}

function toast(type: ToastType, title: string, message: string | undefined, duration: number, action?: ToastOptions["action"]) {
  ToastService.notify({ type, title, message, duration, action });
}

// Boards the cloud no longer has, kept here as new boards of this account (new ids, uploaded at
// the next sync); the open one is opened again under its new id.
export async function keepAsNewBoards(orphans: readonly Ref[]): Promise<void> {
  const openId = boardStore.getState().currentBoard?.id ?? null;
  const ids = orphans.map((o) => o.boardId ?? "").filter(Boolean);
  if (openId && ids.includes(openId)) await boardsController.flushPendingSave();
  const kept: { name: string; from: string; to: string }[] = [];
  for (const o of orphans) {
    if (!o.boardId) continue;
    try {
      const board = await invoke("keep_board_as_new", { boardId: o.boardId });
      kept.push({ name: board.name, from: o.boardId, to: board.id });
      orphanedBoardsStore.getState().removeOrphanedBoardId(o.boardId);
    } catch (e) {
      log.warn("Keeping a board as a new board failed", { boardId: o.boardId, error: String(e) });
      toast("error", `Board ${q(o.boardName)} could not be kept as a new board.`, clip(String(e)), 0);
    }
  }
  if (kept.length === 0) return;
  await boardsController.reloadBoardList("kept as a new board");
  const reopened = kept.find((k) => k.from === openId);
  if (reopened) await boardsController.loadBoardData(reopened.to);
  toast(
    "success",
    kept.length === 1 ? `${q(kept[0].name)} is kept as a new board.` : `${kept.length} boards are kept as new boards.`,
    `${kept.length === 1 ? "It goes" : "They go"} to the cloud again at the next sync.`,
    6000,
  );
}

function orphansAndAutoDeletions(r: SyncResult) {
  const orphans = r.orphanedBoards ?? [];
  if (orphans.length > 0) orphanedBoardsStore.getState().setOrphanedBoardIds(orphans.map((o) => o.boardId ?? "").filter(Boolean));
  else orphanedBoardsStore.getState().clear();

  const auto = r.autoDeletedBoards ?? [];
  const n = auto.length > 0 ? auto.length : (r.boardsAutoDeleted ?? 0);
  if (n > 0) toast("success", `Removed ${n} ${plural(n, "board")} deleted in the cloud.`, nameList(auto.map((b) => b.boardName)), 5000);

  if (orphans.length === 0) return;
  const P = orphans.length === 1 ? "it" : "them";
  // Never the advice to delete automatically: that would remove work this computer holds.
  const kept = r.autoDeleteOrphanedBoardsEnabled
    ? `Auto-delete kept ${P}: changes here were never uploaded to the cloud, or the board is no longer syncing. `
    : "";
  const advice = `${kept}Keep ${P} as ${orphans.length === 1 ? "a new board" : "new boards"} to upload ${P} to the cloud again, or delete ${P} here.`;
  const action = { label: orphans.length === 1 ? "Keep as a new board" : "Keep as new boards", onClick: () => void keepAsNewBoards(orphans) };
  const files = orphans.map((o) => o.quarantinedFile).filter((f): f is string => !!f);
  let extra = "";
  if (files.length > 0) {
    const more = files.length - 3;
    extra = ` Saved copies of unreadable board files were kept: ${files.slice(0, 3).map(q).join(", ")}${more > 0 ? ` and ${more} more` : ""}.`;
  }
  if (orphans.length === 1)
    toast("warning", `Board ${q(orphans[0].boardName)} was deleted in the cloud.`, `This board still exists locally. ${advice}${extra}`, 20_000, action);
  else
    toast(
      "warning",
      `${orphans.length} boards were deleted in the cloud.`,
      `${nameList(orphans.map((o) => o.boardName))}. These boards still exist locally. ${advice}${extra}`,
      20_000,
      action,
    );
}

function skippedOrphanCheck(r: SyncResult) {
  if (!r.orphanCheckSkipped || memory.orphanCheckWarned) return;
  memory.orphanCheckWarned = true;
  toast(
    "warning",
    "Could not check for boards deleted in the cloud.",
    "Your boards still synced. This check needs a complete answer from the server and did not get one on this network, so nothing was removed from this computer.",
    8000,
  );
}

function deletionsPushed(r: SyncResult) {
  const n = r.boardsDeleted ?? 0;
  if (n > 0) toast("info", `Pushed ${n} board ${plural(n, "deletion")} to cloud.`, undefined, 4000);
}

function namesOpenBoard(list: readonly Ref[]): boolean {
  const open = boardStore.getState().currentBoard;
  if (!open) return false;
  const cloud = open.cloudId ?? null;
  return list.some((b) => b.boardId === open.id || (cloud !== null && (b.boardId === cloud || b.cloudId === cloud)));
}

function closeIfRevoked(r: SyncResult) {
  if (namesOpenBoard(r.revokedBoards ?? [])) boardStore.getState().clearBoard();
}
function closeIfAutoDeleted(r: SyncResult) {
  if (namesOpenBoard(r.autoDeletedBoards ?? [])) boardStore.getState().clearBoard();
}

function revokedBoards(r: SyncResult) {
  const revoked = r.revokedBoards ?? [];
  if (revoked.length === 0) return;
  const n = revoked.length;
  const title = n === 1 ? "1 shared board was removed from this device." : `${n} shared boards were removed from this device.`;
  const names = revoked.map((b) => b.boardName ?? "").filter((s) => s.trim() !== "");
  const tail = "They are only available while you have access to them.";
  toast("info", title, names.length > 0 ? `${nameList(names)}. ${tail}` : tail, 8000);
}

function unreadableFiles(r: SyncResult) {
  for (const f of r.quarantinedBoardFiles ?? [])
    toast(
      "warning",
      `Board ${q(f.boardName)} could not be read on this computer.`,
      `Tobrel will use the cloud copy if there is one, so any changes in that file that were never uploaded will not be synced. Nothing was deleted: the file was kept as ${q(f.quarantinedFile)} in your boards folder, so you can recover them by hand.`,
      15_000,
    );
}

function stalledUpdates(r: SyncResult) {
  const stalled = r.boardsWithStalledUpdates ?? [];
  if (stalled.length === 0) return;
  const title = stalled.length === 1 ? `Board ${q(stalled[0].boardName)} is not up to date.` : `${stalled.length} boards are not up to date.`;
  toast(
    "warning",
    title,
    `${nameList(stalled.map((b) => b.boardName))}. Their files on this computer could not be updated, possibly because another program has them open. Your other boards synced normally, and these will be retried automatically.`,
    10_000,
  );
}

function oversizedFiles(r: SyncResult) {
  for (const f of r.oversizedBoardFiles ?? []) {
    const id = f.boardId ?? "";
    if (memory.oversizedWarned.has(id)) continue;
    memory.oversizedWarned.add(id);
    toast(
      "warning",
      `Board ${q(f.boardName)} is too large for Tobrel to open or sync.`,
      "Its file on this computer is above the size this app can load, so this board cannot be opened and will not sync. The file is intact in your boards folder and nothing was changed or removed.",
      15_000,
    );
  }
}

export const IMAGE_ADVICE: Record<string, string> = {
  oversize: "Resizing it to 10,000 pixels or less on each side will fix it.",
  fileTooLarge: "Saving it as a smaller file, or at a lower quality, will fix it.",
  unsupportedType: "Re-saving it as a JPEG, PNG, WebP or GIF will fix it.",
  unreadable: "Re-exporting it from the program that made it, or replacing it with another copy, will fix it.",
  cloudRefused: "Re-saving it as a JPEG or PNG, at a smaller size, will fix it.",
};

export function rejectedImages(r: SyncResult) {
  for (const img of r.rejectedImages ?? []) {
    const consequence = img.blocksSync
      ? "but this board cannot finish syncing while it uses that image."
      : "and the rest of this board synced normally -- only that image is missing from the cloud.";
    const advice = IMAGE_ADVICE[img.cause ?? ""];
    toast(
      "warning",
      `An image on ${q(img.boardName)} cannot be uploaded.`,
      `${q(img.fileName)} ${clip(img.reason)}. Nothing was deleted and the file is still on this computer, ${consequence}${advice ? ` ${advice}` : ""}`,
      15_000,
    );
  }
}

// A sync whose boards failed is no plain success: which boards, and why.
function boardsThatFailed(r: SyncResult) {
  // A board the cloud no longer has is told of, with its offer, by the notice of such boards.
  const orphaned = new Set((r.orphanedBoards ?? []).map((o) => o.boardId));
  const failed = failedBoards(r).filter((f) => !orphaned.has(f.boardId));
  if (failed.length === 0) return;
  const title = failed.length === 1 ? `Board ${q(failed[0].name)} did not sync.` : `${failed.length} boards did not sync.`;
  const shown = failed.length === 1 ? [clip(failed[0].message)] : failed.slice(0, 3).map((f) => `${q(f.name)}: ${clip(f.message)}`);
  const more = failed.length - shown.length;
  toast(
    "warning",
    title,
    `${shown.join("; ")}${more > 0 ? `; and ${more} more` : ""}. ${failed.length === 1 ? "Its" : "Their"} changes stay on this computer and are tried again at the next sync.`,
    15_000,
  );
}

export type SyncEntry = "full" | "login" | "pull" | "resolve";

const STEPS: Record<SyncEntry, ((r: SyncResult) => void)[]> = {
  full: [
    orphansAndAutoDeletions,
    skippedOrphanCheck,
    deletionsPushed,
    closeIfRevoked,
    closeIfAutoDeleted,
    revokedBoards,
    unreadableFiles,
    stalledUpdates,
    oversizedFiles,
    rejectedImages,
    boardsThatFailed,
  ],
  login: [closeIfRevoked, revokedBoards, unreadableFiles, stalledUpdates, oversizedFiles, rejectedImages],
  pull: [closeIfRevoked, closeIfAutoDeleted, revokedBoards, unreadableFiles, stalledUpdates, oversizedFiles],
  resolve: [rejectedImages],
};

// Never fails: a notice that cannot be shown is logged and the others still run.
export function showSyncNotices(result: SyncResult, entry: SyncEntry): void {
  for (const step of STEPS[entry]) {
    try {
      step(result);
    } catch (e) {
      log.warn("A sync notice could not be shown", { step: step.name, error: String(e) });
    }
  }
}
