// The account's page-wide jobs: repairing a session the back end could not refresh yet, telling
// the user when signing out removed boards others had shared, and filling in the missing cloud
// thumbnails of the open board once per board and page session.
import type { StoreApi } from "zustand/vanilla";
import { boardStore as defaultBoardStore, type BoardStore } from "../../board/boardStore";
import { runSilentChange } from "../../board/history";
import { ToastService } from "../../platform/toasts";
import { invoke, listen, subscribeSafely } from "../../platform/bridge";
import { createLogger } from "../../platform/logger";
import { authStore, signedInUserId } from "../auth/authStore";
import { checkAuthStatus } from "../auth/desktopAuth";
import { sessionRefreshStore } from "./sessionRefreshStore";

const RETRY_MS = 60_000;

// While signed in with a session that needs a refresh: one attempt a minute and whenever the
// network comes back, never two at once. The full status check runs only once the back end says
// the session is good again.
export function startStaleSessionRecovery(): () => void {
  let timer: ReturnType<typeof setInterval> | undefined;
  let running = false;
  let active = false;
  let epoch = 0;

  const attempt = async () => {
    if (running || !active) return;
    running = true;
    const mine = epoch;
    try {
      const status = await invoke("get_auth_status");
      if (!active || mine !== epoch || status.needsRefresh) return;
      await checkAuthStatus();
    } catch (e) {
      console.error("[useStaleSessionRecovery] refresh retry failed:", e);
    } finally {
      running = false;
    }
  };
  const onOnline = () => void attempt();

  const follow = () => {
    const want = signedInUserId() !== null && sessionRefreshStore.getState().needsRefresh;
    if (want === active) return;
    active = want;
    epoch++;
    if (want) {
      timer = setInterval(() => void attempt(), RETRY_MS);
      window.addEventListener("online", onOnline);
    } else {
      clearInterval(timer);
      window.removeEventListener("online", onOnline);
    }
  };
  const stops = [authStore.subscribe(follow), sessionRefreshStore.subscribe(follow)];
  follow();
  return () => {
    stops.forEach((s) => s());
    active = false;
    epoch++;
    clearInterval(timer);
    window.removeEventListener("online", onOnline);
  };
}

export function purgeNotice(count: number, boardNames: readonly string[]): { title: string; description: string } {
  const title = count === 1 ? "1 shared board was removed from this device." : `${count} shared boards were removed from this device.`;
  const sentence = "Boards shared with you are only available while you are signed in.";
  const names = boardNames.filter((n) => typeof n === "string" && n.trim() !== "");
  if (names.length === 0) return { title, description: sentence };
  const listed = names.slice(0, 3).join(", ") + (names.length > 3 ? ` and ${names.length - 3} more` : "");
  return { title, description: `${listed}. ${sentence}` };
}

export function startTeamBoardPurgeNotice(): () => void {
  return subscribeSafely(
    () =>
      listen("team-boards-purged", (payload) => {
        const p = (payload ?? {}) as { count?: unknown; boardNames?: unknown };
        const count = typeof p.count === "number" ? p.count : 0;
        const names = Array.isArray(p.boardNames) ? p.boardNames.filter((n): n is string => typeof n === "string") : [];
        const { title, description } = purgeNotice(count, names);
        ToastService.info(title, description, 8000);
      }),
    (e) => console.error("[useTeamBoardPurgeNotice] Failed to listen:", e),
  );
}

const backfillLog = createLogger("backfillCloudThumbnails");

export interface ThumbnailCandidate {
  id: string;
  src: string;
}

export function thumbnailCandidates(elements: readonly unknown[]): ThumbnailCandidate[] {
  const out: ThumbnailCandidate[] = [];
  for (const e of elements) {
    const el = e as { id?: unknown; type?: unknown; src?: unknown; thumbnailSrc?: unknown };
    if (el.type !== "image" || typeof el.id !== "string" || el.thumbnailSrc) continue;
    if (typeof el.src !== "string" || el.src === "" || el.src.includes(":") || el.src.toLowerCase().endsWith(".svg")) continue;
    out.push({ id: el.id, src: el.src });
  }
  return out;
}

// Handled boards live until the page reloads; a failure is not retried in this session.
const handledBoards = new Set<string>();
export function resetBackfillSession(): void {
  handledBoards.clear();
}

export function startCloudThumbnailBackfill(store: StoreApi<BoardStore> = defaultBoardStore): () => void {
  const run = async (s: BoardStore) => {
    const board = s.currentBoard;
    // Cloud thumbnails exist only for an account; signed out the board waits for a later opening.
    if (!board || s.isLoading || s.sharedBoardAccess?.accessLevel === "view" || !signedInUserId()) return;
    if (handledBoards.has(board.id) || s.elements.length === 0) return;
    handledBoards.add(board.id);
    const candidates = thumbnailCandidates(s.elements);
    if (candidates.length === 0) return;
    let entries: { id: string; thumbnailSrc: string }[] = [];
    try {
      const reply = await invoke("backfill_cloud_thumbnails", { boardId: board.id, candidates });
      if (!Array.isArray(reply)) backfillLog.warn("cloud thumbnail backfill returned an unexpected shape", { type: typeof reply });
      else
        entries = reply.filter(
          (r): r is { id: string; thumbnailSrc: string } => !!r && typeof r.id === "string" && typeof r.thumbnailSrc === "string" && r.thumbnailSrc !== "",
        );
    } catch (e) {
      backfillLog.warn("cloud thumbnail backfill failed", { reason: String(e) });
    }
    if (entries.length === 0 || store.getState().currentBoard?.id !== board.id) return;
    const patches = new Map(entries.map((r) => [r.id, { thumbnailSrc: r.thumbnailSrc }]));
    runSilentChange(() => store.getState().updateElements(patches));
  };
  // Decided a moment later: a shared board's access is set right after the board itself.
  const later = () => queueMicrotask(() => void run(store.getState()));
  const unsub = store.subscribe((s, prev) => {
    if (s.currentBoard?.id !== prev.currentBoard?.id || s.isLoading !== prev.isLoading) later();
  });
  later();
  return unsub;
}
