// The validated storage module: the board commands behind input checks. A call with a bad id or
// name fails before anything is sent; every command failure is logged and re-raised unchanged.
import { invoke } from "./bridge";
import { errorMessageOf } from "./errors";
import { createLogger } from "./logger";
import type { Board, BoardData, Element, SortKeyItem, Viewport } from "./schemas";
import { boardNameProblem, storedBoardNameProblem, uuidProblem } from "./validation";

const log = createLogger("Storage");

function checkId(id: unknown, label: "board ID" | "parent board ID"): void {
  const problem = uuidProblem(id);
  if (problem) throw new Error(`Invalid ${label}: ${problem}`);
}
function checkParent(id: string | null | undefined): void {
  if (id !== null && id !== undefined) checkId(id, "parent board ID");
}
// Names the user types follow the board-name rule; a save checks only what the back end checks.
function checkName(name: unknown, rule: (name: unknown) => string | null = boardNameProblem): void {
  const problem = rule(name);
  if (problem) throw new Error(`Board name validation failed: ${problem}`);
}

async function logged<T>(failure: string, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (e) {
    log.error(failure, e);
    throw e;
  }
}

export interface ElementsPatch {
  board: Board;
  changed: Element[];
  removedIds: string[];
  viewport?: Viewport | null;
}

export interface Placement {
  boardId: string;
  parentId: string | null;
  sortKey: string;
  siblingKeys?: SortKeyItem[];
}

export const Storage = {
  listBoards(): Promise<Board[]> {
    return logged("Failed to list boards", async () => {
      try {
        return await invoke("list_boards");
      } catch (e) {
        if (errorMessageOf(e, "").includes("migration")) {
          log.error("Data migration failed. Please check logs or restore from backup.");
        }
        throw e;
      }
    });
  },

  async getBoard(boardId: string): Promise<BoardData> {
    checkId(boardId, "board ID");
    return logged("Failed to get board", () => invoke("get_board", { boardId }));
  },

  async saveBoard(boardData: BoardData): Promise<boolean> {
    checkId(boardData?.board?.id, "board ID");
    checkName(boardData?.board?.name, storedBoardNameProblem);
    return logged("Failed to save board", () => invoke("save_board", { boardData }));
  },

  async saveElementsPatch({ board, changed, removedIds, viewport }: ElementsPatch): Promise<boolean> {
    checkId(board?.id, "board ID");
    checkName(board?.name, storedBoardNameProblem);
    return logged("Failed to save board (elements patch)", () => invoke("save_elements_patch", { board, changed, removedIds, viewport: viewport ?? null }));
  },

  // With `elements`, the board is listed only once its file holds them (an import's board).
  async createBoard(name: string, _unused?: unknown, options?: { isTemplate?: boolean; elements?: Element[] }): Promise<Board> {
    checkName(name);
    const elements = options?.elements;
    return logged("Failed to create board", () =>
      invoke("create_board", { name, isTemplate: options?.isTemplate === true, ...(elements ? { elements } : {}) }),
    );
  },

  async deleteBoard(boardId: string): Promise<void> {
    checkId(boardId, "board ID");
    await logged("Failed to delete board", () => invoke("delete_board", { boardId }));
  },

  async setBoardPlacement({ boardId, parentId, sortKey, siblingKeys }: Placement): Promise<void> {
    checkId(boardId, "board ID");
    checkParent(parentId);
    for (const s of siblingKeys ?? []) checkId(s.id, "board ID");
    await logged("Failed to store board placement", () => invoke("set_board_placement", { boardId, parentId, sortKey, siblingKeys: siblingKeys ?? [] }));
  },

  async updateBoardParent(boardId: string, parentId: string | null): Promise<void> {
    checkId(boardId, "board ID");
    checkParent(parentId);
    await logged("Failed to update board parent", () => invoke("update_board_parent", { boardId, parentId }));
  },
};
