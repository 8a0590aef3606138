// After a sync the window follows what it rewrote on disk: image sources the push replaced with
// cloud paths are taken into the open board without an undo step, or the open board is read again.
import { boardStore } from "../../board/boardStore";
import { runSilentChange } from "../../board/history";
import { autoSaveStore, takeOpenBoardAsSaved } from "../../frame/boards/autoSave";
import { boardsController } from "../../frame/boards/controller";
import { frameBoards } from "../../frame/shell/frameBoards";
import { appStore } from "../../frame/stores/appStore";
import { errorMessageOf } from "../../platform/errors";
import { createLogger } from "../../platform/logger";
import { Storage } from "../../platform/storage";

const log = createLogger("SyncedImageSrcs");

const SOURCE_KEYS = ["src", "thumbnailSrc"] as const;
const DRIVE = /^[A-Za-z]:/;
const SCHEME = /^[A-Za-z][A-Za-z0-9+.-]*:/;

// A source a push may have replaced: a storage path under another board, or a local reference.
export function mayHaveBeenRewritten(src: unknown, openCloudId: string | null): boolean {
  if (typeof src !== "string" || src === "") return false;
  if (src.startsWith("/") || src.includes("\\") || src.startsWith("file:") || DRIVE.test(src)) return true;
  if (!src.includes("/")) return !SCHEME.test(src);
  if (src.includes("://") || src.startsWith("data:")) return false;
  return src.split("/")[1] !== openCloudId;
}

type Sources = Partial<Record<(typeof SOURCE_KEYS)[number], unknown>>;
const sourcesOf = (e: unknown) => e as Sources;

export async function adoptRewrittenImageSources(reason: string): Promise<void> {
  try {
    const s = boardStore.getState();
    const open = s.currentBoard;
    if (!open) return;
    const cloudId = open.cloudId ?? null;
    const candidates = s.elements.filter(
      (e) => e.type === "image" && SOURCE_KEYS.some((k) => mayHaveBeenRewritten(sourcesOf(e)[k], cloudId)),
    );
    if (candidates.length === 0) return;
    const generation = s.boardLoadGeneration;
    const doc = await Storage.getBoard(open.id).catch(() => null);
    const now = boardStore.getState();
    if (!doc || now.currentBoard?.id !== open.id || now.boardLoadGeneration !== generation) return;
    const onDisk = new Map(doc.elements.map((e) => [e.id, e as unknown as Sources]));
    const patches = new Map<string, Record<string, string>>();
    const untouched: string[] = [];
    for (const el of now.elements) {
      if (el.type !== "image") continue;
      const disk = onDisk.get(el.id);
      const saved = boardsController.savedElement(open.id, el.id);
      if (!disk || !saved) continue;
      const patch: Record<string, string> = {};
      for (const k of SOURCE_KEYS) {
        const next = disk[k];
        const mine = sourcesOf(el)[k];
        if (typeof next === "string" && next !== "" && next !== mine && mine === sourcesOf(saved)[k]) patch[k] = next;
      }
      if (Object.keys(patch).length === 0) continue;
      patches.set(el.id, patch);
      if (saved === el) untouched.push(el.id);
    }
    if (patches.size === 0) return;
    const saved = autoSaveStore.getState();
    const wasClean = !saved.dirty && !saved.saving;
    runSilentChange(() => boardStore.getState().updateElements(patches));
    boardsController.adoptIntoSaveBase(open.id, untouched);
    // Nothing else was waiting and every adopted element was as saved: the open board equals its
    // file, so AutoSave must not answer the change with a save (and a counted change, and a sync).
    if (wasClean && untouched.length === patches.size) takeOpenBoardAsSaved();
    log.info("Adopted image srcs a sync rewrote on disk", { boardId: open.id, count: patches.size });
  } catch (e) {
    console.error(`[${reason}] Failed to adopt synced image srcs`, e);
  }
}

export async function restoreOpenBoard(reason: string): Promise<void> {
  try {
    const openId = boardStore.getState().currentBoard?.id ?? null;
    const id = openId ?? appStore.getState().lastActiveBoardId;
    if (!id) return;
    const { boards, templates } = appStore.getState();
    if (!boards.some((b) => b.id === id) && !templates.some((b) => b.id === id)) return;
    const doc = await Storage.getBoard(id).catch(() => null);
    if (!doc) return;
    // Another board opened meanwhile wins.
    if ((boardStore.getState().currentBoard?.id ?? null) !== openId) return;
    await frameBoards().loadBoardData(id, false);
  } catch (e) {
    console.error(`[${reason}] Failed to restore active board after sync:`, errorMessageOf(e));
  }
}

