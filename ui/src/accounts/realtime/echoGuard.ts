// Rows this window wrote itself recently: their change notices are echoes, not news.
export class EchoGuard {
  private marks = new Map<string, number>();
  private lastMarked = new Map<string, Set<string>>();
  private readonly ttl: number;

  constructor(
    ttlMs = 5000,
    private readonly now: () => number = () => Date.now(),
  ) {
    this.ttl = Math.min(10_000, Math.max(1, ttlMs));
  }

  mark(id: string): void {
    this.marks.set(id, this.now());
  }

  isRecentlyWritten(id: string): boolean {
    const at = this.marks.get(id);
    if (at === undefined) return false;
    if (this.now() - at < this.ttl) return true;
    this.marks.delete(id);
    return false;
  }

  // Before a full sync: every element of the board, and those present at the last marking of the
  // same board that are gone now (the sync pushes their deletion).
  markBoard(boardId: string, elementIds: readonly string[]): void {
    const now = new Set(elementIds);
    for (const id of this.lastMarked.get(boardId) ?? []) if (!now.has(id)) this.mark(id);
    for (const id of now) this.mark(id);
    this.lastMarked.set(boardId, now);
  }
}

export const echoGuard = new EchoGuard();
