// The board operations for code that validates its own inputs (the realtime reloads), and the
// fixed answers of the desktop for what only the web platform has. It checks nothing itself.
import { invoke, isCommandUnavailable } from "../bridge";
import { errorMessageOf } from "../errors";
import { createLogger } from "../logger";
import type { Board, BoardData } from "../schemas";

const log = createLogger("DesktopStorageAdapter");

export type AccessLevel = "owner" | "editor" | "viewer";

export interface DesktopStorageOptions {
  // Whether the board is the viewer's own as far as the page knows; decides the access level when
  // the shared-board lookup fails.
  isOwnBoard?: (boardId: string) => boolean;
}

function cloudUnavailable(error: unknown): boolean {
  const text = errorMessageOf(error, "");
  return text.includes("Not authenticated") || text.includes("Supabase configuration") || isCommandUnavailable(error);
}

export class DesktopStorageAdapter {
  constructor(private readonly options: DesktopStorageOptions = {}) {}

  async listBoards(): Promise<Board[]> {
    try {
      return await invoke("list_boards");
    } catch (e) {
      log.error("Failed to list boards", e);
      if (errorMessageOf(e, "").includes("migration")) {
        log.error("Data migration failed. Please check logs or restore from backup.");
      }
      throw e;
    }
  }

  async getBoard(boardId: string): Promise<BoardData> {
    try {
      return await invoke("get_board", { boardId });
    } catch (e) {
      log.error("Failed to get board", e);
      throw e;
    }
  }

  // Answers whether the board file was written (false: the file holds a newer version).
  async saveBoard(boardData: BoardData): Promise<boolean> {
    try {
      return await invoke("save_board", { boardData });
    } catch (e) {
      log.error("Failed to save board", e);
      throw e;
    }
  }

  async createBoard(name: string, _unused?: unknown, options?: { isTemplate?: boolean }): Promise<Board> {
    try {
      return await invoke("create_board", { name, isTemplate: options?.isTemplate === true });
    } catch (e) {
      log.error("Failed to create board", e);
      throw e;
    }
  }

  async deleteBoard(boardId: string): Promise<void> {
    try {
      await invoke("delete_board", { boardId });
    } catch (e) {
      log.error("Failed to delete board", e);
      throw e;
    }
  }

  async updateBoardParent(boardId: string, parentId: string | null): Promise<void> {
    try {
      await invoke("update_board_parent", { boardId, parentId });
    } catch (e) {
      log.error("Failed to update board parent", e);
      throw e;
    }
  }

  // A board shared with the viewer answers its share's level. A failed lookup never makes a board
  // look like the viewer's own: only a board the page knows as the viewer's answers "owner" then.
  async getBoardAccessLevel(boardId: string): Promise<AccessLevel> {
    let shared;
    try {
      shared = await invoke("get_shared_with_me_boards");
    } catch {
      return this.options.isOwnBoard?.(boardId) ? "owner" : "viewer";
    }
    const entry = shared.find((s) => s.boardId === boardId);
    if (!entry) return "owner";
    return entry.accessLevel === "edit" ? "editor" : "viewer";
  }

  async getSharedWithMeBoards(): Promise<Board[]> {
    try {
      const shared = await invoke("get_shared_with_me_boards");
      return shared.map((s) => ({
        id: s.boardId,
        name: s.boardName,
        createdAt: s.sharedAt,
        updatedAt: s.sharedAt,
        isCollapsed: false,
        parentId: null,
        sortOrder: 0,
      }));
    } catch {
      return [];
    }
  }

  createShareLink(boardId: string, days: number) {
    return invoke("create_share_link", {
      request: { boardId, accessLevel: "view", expiresInSeconds: days * 86_400 },
    });
  }

  async listBoardSnapshots(boardId: string): Promise<Record<string, unknown>[]> {
    try {
      return await invoke("list_board_snapshots", { boardId });
    } catch (e) {
      if (cloudUnavailable(e)) {
        if (!isCommandUnavailable(e)) log.info("Version history unavailable: cloud sync is not configured or signed in");
        return [];
      }
      log.error("Failed to list board snapshots", e);
      throw e;
    }
  }

  async getBoardSnapshot(snapshotId: string): Promise<Record<string, unknown> | null> {
    try {
      return await invoke("get_board_snapshot", { snapshotId });
    } catch (e) {
      if (cloudUnavailable(e)) return null;
      log.error("Failed to get board snapshot", e);
      throw e;
    }
  }

  getCapabilities() {
    return { platform: "desktop", supportsOffline: true, requiresAuth: false, supportsSync: false, maxStorageBytes: 0 };
  }
  isOnline() {
    return true;
  }
  isAuthenticated() {
    return true;
  }
  getAuthToken(): string | null {
    return null;
  }
  signOut(): void {}
  getImageUrl(path: string): string {
    return path;
  }
  getThumbnailUrl(): string | null {
    return null;
  }
  getSyncStatus() {
    return { synced: true, syncVersion: 0, pendingChanges: 0 };
  }
  getStorageUsed() {
    return 0;
  }
  getStorageLimit() {
    return 0;
  }
  getTeamBoards(): Board[] {
    return [];
  }
  getTeams(): unknown[] {
    return [];
  }
  getBoardByShareToken(): null {
    return null;
  }
  async signIn(): Promise<never> {
    throw new Error("Authentication not supported on desktop platform");
  }
  async signUp(): Promise<never> {
    throw new Error("Authentication not supported on desktop platform");
  }
  async syncToCloud(): Promise<never> {
    throw new Error("Cloud sync not supported on desktop platform");
  }
  async syncFromCloud(): Promise<never> {
    throw new Error("Cloud sync not supported on desktop platform");
  }
  async saveImage(): Promise<never> {
    throw new Error("Use imageStorageAdapter.saveImage for desktop platform");
  }
  async loadImage(): Promise<never> {
    throw new Error("Use imageStorageAdapter.loadImage for desktop platform");
  }
  async deleteImage(): Promise<never> {
    throw new Error("Use imageStorageAdapter.deleteImage for desktop platform");
  }
}
