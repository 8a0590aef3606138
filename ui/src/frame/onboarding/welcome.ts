// The first-run decisions and actions: whether the welcome shows, the sample board, and the empty
// first board. Kept apart from the screen so they run without a window.
import type { StoreApi } from "zustand";
import { boardStore } from "../../board/boardStore";
import { boardsController, type BoardsController } from "../boards";
import { invoke } from "../../platform/bridge";
import { createLogger } from "../../platform/logger";
import { DesktopImageStorageAdapter } from "../../platform/adapters/imageStorage";
import type { Board } from "../../platform/schemas";
import { ToastService } from "../../platform/toasts";
import { buildSampleBoard } from "./sample/SampleBoardBuilder";
import { onboardingStore, type OnboardingStore } from "./onboardingStore";
import { publish } from "./eventBus";

const decisionLog = createLogger("WelcomeGate");
const log = createLogger("Welcome");
export const FIRST_BOARD_NAME = "My first board";
export const SAMPLE_FAILED_TEXT = "The sample board could not be set up. You can still create a board of your own.";
export const EMPTY_FAILED_TEXT = "The board could not be created. Try again, or open the sample board.";

export async function shouldShowWelcome(
  store: StoreApi<OnboardingStore> = onboardingStore,
  listBoards: () => Promise<Board[]> = () => invoke("list_boards"),
): Promise<boolean> {
  const s = store.getState();
  if (s.welcomeCompleted) {
    s.settleChecklistBackfill();
    return false;
  }
  let boards: Board[];
  try {
    boards = await listBoards();
  } catch (error) {
    decisionLog.warn("Could not read the board list; skipping the welcome screen this launch", { error });
    return false;
  }
  if (boards.some((b) => b.id !== store.getState().sampleBoardId)) {
    store.getState().completeWelcome();
    store.getState().backfillExistingInstall(["create-board"]);
    store.getState().settleChecklistBackfill();
    return false;
  }
  store.getState().settleChecklistBackfill();
  return true;
}

export interface WelcomeEnv {
  store: StoreApi<OnboardingStore>;
  controller: Pick<BoardsController, "createNewBoard" | "loadBoardData" | "deleteBoardById" | "saveBoardDocument" | "saveBoardData">;
}

const defaultEnv = (): WelcomeEnv => ({ store: onboardingStore, controller: boardsController });

async function openBoard(env: WelcomeEnv, boardId: string): Promise<void> {
  const opened = await env.controller.loadBoardData(boardId);
  const current = boardStore.getState();
  if (!opened || current.currentBoard?.id !== boardId) throw new Error(current.error ?? "The board did not open");
}

export async function openSampleBoard(env: WelcomeEnv = defaultEnv()): Promise<boolean> {
  try {
    const images = new DesktopImageStorageAdapter();
    const result = await buildSampleBoard({
      createBoard: (name) => env.controller.createNewBoard(name, { isSampleBoard: true }),
      saveBoard: async (board, elements) => {
        await env.controller.saveBoardDocument({ board, elements: elements as never, viewport: null });
        return true;
      },
      images,
      listBoards: () => invoke("list_boards"),
      countElements: async (id) => (await invoke("get_board", { boardId: id })).elements.length,
      existingSampleBoardId: env.store.getState().sampleBoardId,
    });
    await openBoard(env, result.board.id);
    boardStore.getState().resetViewport();
    // The fitted view is written now rather than once it has rested: the board opens with it
    // again on the next launch, even one right after this.
    try {
      await env.controller.saveBoardData(result.board.id);
    } catch (error) {
      log.warn("Could not keep the sample board's fitted view", { error });
    }
    if (result.failed > 0) ToastService.info("Sample board", "Some sample images could not be saved. The rest of the board is ready.");
    env.store.getState().completeWelcome(result.board.id);
    return true;
  } catch (error) {
    log.error("Could not open the sample board", error);
    throw new Error(SAMPLE_FAILED_TEXT);
  }
}

let firstBoardId: string | null = null;

// A retry reuses the board made by the attempt before, unless that one was removed.
export async function startEmptyBoard(env: WelcomeEnv = defaultEnv()): Promise<boolean> {
  let made: string | null = null;
  try {
    if (!firstBoardId) {
      const board = await env.controller.createNewBoard(FIRST_BOARD_NAME);
      firstBoardId = made = board.id;
    }
    await openBoard(env, firstBoardId);
    env.store.getState().completeWelcome();
    return true;
  } catch (error) {
    log.error("Could not start an empty board", error);
    const id = made ?? firstBoardId;
    firstBoardId = null;
    if (id) {
      try {
        await env.controller.deleteBoardById(id);
      } catch (e) {
        log.error("Could not remove the empty board that failed to open", e);
      }
    }
    throw new Error(EMPTY_FAILED_TEXT);
  }
}

// The controller's events and the sample board's id reach the onboarding.
export function connectOnboarding(store: StoreApi<OnboardingStore> = onboardingStore, controller: BoardsController = boardsController): () => void {
  return controller.follow({
    onSampleBoard: (id) => store.getState().setSampleBoardId(id),
    publish: (event, detail) => publish(event, detail),
  });
}
