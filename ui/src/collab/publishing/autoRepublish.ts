// Re-publishing a published board 30 s after a sync pushed its edits. Saves alone do nothing: the
// public page is made from the cloud copy, so only a push that carried waiting edits schedules a
// run, and a later push while one waits starts the 30 s again.
import { useEffect, useRef } from "react";
import { createLogger } from "../../platform/logger";
import { errorMessageOf } from "../../platform/errors";
import { desktopPublicationRenditions, publicationClient, type PublicationClient, type RenditionPreparer } from "./publicationClient";
import { RepublishStatusStore } from "./republishStatus";

const log = createLogger("publishing");
export const REPUBLISH_DELAY_MS = 30_000;

export interface RepublishInputs {
  boardId: string | null;
  editToken: number;
  pushToken: number;
  enabled: boolean;
}

export class AutoRepublisher {
  private last: RepublishInputs | null = null;
  private editsWaiting = false;
  private pushedSinceRun = new Set<string>();
  private pending: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;
  private running: string | null = null;
  private waitingForRun = false;

  constructor(
    private readonly client: Pick<PublicationClient, "getBoardPublishState" | "regenerate"> = publicationClient,
    private readonly renditions: RenditionPreparer = desktopPublicationRenditions,
    private readonly status = RepublishStatusStore,
    private readonly delay = REPUBLISH_DELAY_MS,
  ) {}

  update(next: RepublishInputs): void {
    const prev = this.last;
    this.last = next;
    if (!prev || prev.boardId !== next.boardId) this.editsWaiting = false;
    else {
      if (prev.editToken !== next.editToken) this.editsWaiting = true;
      if (prev.pushToken !== next.pushToken && this.editsWaiting && next.boardId) {
        this.editsWaiting = false;
        this.pushedSinceRun.add(next.boardId);
      }
    }
    if (!next.enabled && this.pending) this.cancel("signed-out");
    else if (!next.boardId || (this.pending && this.pending !== next.boardId)) this.cancel("board-changed");
    else if (next.enabled && this.pushedSinceRun.has(next.boardId)) this.schedule(next.boardId);
  }

  stop(): void {
    this.cancel("stopped");
    this.last = null;
  }

  private cancel(reason: string): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const board = this.pending;
    if (board) log.debug("automatic re-publish cancelled", { boardId: board, reason });
    this.pending = null;
    this.editsWaiting = false;
    this.pushedSinceRun.clear();
    this.waitingForRun = false;
    this.generation++;
    if (board) this.status.getState().clear(board);
  }

  private schedule(boardId: string): void {
    this.pushedSinceRun.delete(boardId);
    this.pending = boardId;
    this.generation++;
    this.status.getState().set(boardId, "pending");
    if (this.running === boardId) {
      this.waitingForRun = true;
      return;
    }
    this.startTimer(boardId);
  }

  private startTimer(boardId: string): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.run(boardId);
    }, this.delay);
  }

  private async run(boardId: string): Promise<void> {
    const gen = this.generation;
    const current = () => gen === this.generation;
    this.running = boardId;
    try {
      const state = await this.client.getBoardPublishState(boardId);
      if (state.publication?.status !== "published") {
        if (current()) this.status.getState().clear(boardId);
        return;
      }
      if (current()) this.status.getState().set(boardId, "updating");
      try {
        await this.renditions.prepareBoard(boardId);
      } catch (e) {
        log.warn("useAutoRepublish: could not prepare the publication renditions", { reason: String(e) });
      }
      await this.client.regenerate(boardId);
      if (current()) this.status.getState().set(boardId, "updated");
    } catch (e) {
      log.warn("useAutoRepublish: the automatic re-publish did not happen", { reason: String(e) });
      if (current()) this.status.getState().set(boardId, "failed", errorMessageOf(e, "The publish service could not be reached."));
    } finally {
      this.running = null;
      if (this.pending === boardId && !this.waitingForRun && current()) this.pending = null;
      if (this.waitingForRun && this.pending === boardId) {
        this.waitingForRun = false;
        this.startTimer(boardId);
      }
    }
  }
}

export function useAutoRepublish(inputs: RepublishInputs, republisher?: AutoRepublisher): void {
  const ref = useRef<AutoRepublisher | null>(null);
  if (!ref.current) ref.current = republisher ?? new AutoRepublisher();
  const { boardId, editToken, pushToken, enabled } = inputs;
  useEffect(() => {
    ref.current!.update({ boardId, editToken, pushToken, enabled });
  }, [boardId, editToken, pushToken, enabled]);
  useEffect(() => () => ref.current!.stop(), []);
}
