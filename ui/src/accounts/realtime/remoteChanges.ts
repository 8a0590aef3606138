// Remote changes per board: notices for one board within 40 ms become one pull, and a board's
// pulls run one after another (a failed one does not hold up the next); boards do not wait for
// each other. The open board's pending save is written before its pull, so a pull never replaces
// an edit that was not saved yet.
import { invoke } from "../../platform/bridge";
import { Storage } from "../../platform/storage";
import type { BoardData } from "../../platform/schemas";

export const COALESCE_MS = 40;

export interface RemoteChangeEnv {
  applyRemoteChange(boardId: string): Promise<BoardData | null>;
  // The open board's cloud-side id (its cloud id, else its id), or null.
  openCloudId(): string | null;
  openBoardId(): string | null;
  flushPendingSave(): Promise<void>;
  loadPulledDocument(doc: BoardData): boolean;
  reloadBoardList(reason: string): Promise<void>;
  readBoard(boardId: string): Promise<BoardData>;
}

export interface RemoteChangeRequest {
  reload: boolean;
  context: string;
}

interface Pending {
  reload: boolean;
  context: string;
  timer: ReturnType<typeof setTimeout>;
  promise: Promise<void>;
  resolve: () => void;
  reject: (e: unknown) => void;
}

export class RemoteChangeQueue {
  private pending = new Map<string, Pending>();
  private chains = new Map<string, Promise<unknown>>();

  constructor(private readonly env: RemoteChangeEnv) {}

  request(boardId: string, { reload, context }: RemoteChangeRequest): Promise<void> {
    const waiting = this.pending.get(boardId);
    if (waiting) {
      clearTimeout(waiting.timer);
      waiting.reload ||= reload;
      waiting.context = context;
      waiting.timer = setTimeout(() => this.fire(boardId), COALESCE_MS);
      return waiting.promise;
    }
    let resolve!: () => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<void>((res, rej) => {
      resolve = res;
      reject = rej;
    });
    this.pending.set(boardId, { reload, context, timer: setTimeout(() => this.fire(boardId), COALESCE_MS), promise, resolve, reject });
    return promise;
  }

  private fire(boardId: string): void {
    const p = this.pending.get(boardId);
    if (!p) return;
    this.pending.delete(boardId);
    const before = this.chains.get(boardId) ?? Promise.resolve();
    const run = before.then(
      () => this.run(boardId, p),
      () => this.run(boardId, p),
    );
    const tail = run.catch(() => {});
    this.chains.set(boardId, tail);
    tail.then(() => {
      if (this.chains.get(boardId) === tail) this.chains.delete(boardId);
    });
    run.then(p.resolve, p.reject);
  }

  private async run(boardId: string, p: Pending): Promise<void> {
    const env = this.env;
    const openId = env.openBoardId();
    // The open board's unsaved edits go to disk before the pull can rewrite its file; when that
    // fails the pull waits for the next notice.
    if (openId && boardId !== "" && env.openCloudId() === boardId) await env.flushPendingSave();
    const doc = await env.applyRemoteChange(boardId);
    const applied = doc !== null && doc.board.id === env.openBoardId() && env.loadPulledDocument(doc);
    const refreshes: Promise<unknown>[] = [env.reloadBoardList(p.context)];
    const stillOpen = env.openBoardId();
    if (!applied && p.reload && stillOpen) {
      refreshes.push(
        env.readBoard(stillOpen).then(
          (again) => {
            if (again.board.id === env.openBoardId()) env.loadPulledDocument(again);
          },
          (e) => console.error(`[${p.context}] Failed to reload current board:`, e),
        ),
      );
    }
    await Promise.all(refreshes);
  }
}

export function applyRemoteChangeCommand(boardId: string): Promise<BoardData | null> {
  return invoke("apply_remote_change", { table: "boards", id: boardId });
}

export const readBoard = (boardId: string) => Storage.getBoard(boardId);
