// Frame times of the open board while the back end reports sync progress 1,000 times a second,
// next to the same frames without events, in one run. Loaded on demand by the automation seam.
import { nextFrame, summary } from "../../canvas/bench";
import { boardStore } from "../../board/boardStore";
import type { BoardElement } from "../../board/schema";
import { authStore, makeSession } from "../auth/authStore";
import { createProgressCoalescer } from "./scheduling";
import { syncStore } from "./syncStore";


// Frame-to-frame times while the view pans a little every frame, so every frame redraws the board.
async function frames(ms: number, during?: (now: number) => void): Promise<number[]> {
  const out: number[] = [];
  let last = await nextFrame();
  const end = last + ms;
  let f = 0;
  for (;;) {
    boardStore.getState().setPan((f++ % 20) - 10, 0);
    const now = await nextFrame();
    out.push(now - last);
    last = now;
    during?.(now);
    if (now >= end) return out;
  }
}

export async function benchSyncProgress(seconds = 4, rate = 1000) {
  const board = { id: "bench-sync", name: "Sync bench", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
  const elements = Array.from({ length: 300 }, (_, i) => ({
    id: `n${i}`, type: "note", x: (i % 20) * 210, y: Math.floor(i / 20) * 160, width: 200, height: 150, rotation: 0, zIndex: i, title: "Note", content: `Note ${i}`,
  })) as unknown as BoardElement[];
  boardStore.getState().loadBoard({ board, elements });
  // The status button is shown only for a signed-in account; the bench only draws it.
  const hadSession = authStore.getState().session;
  if (!hadSession) authStore.setState({ status: "authenticated", session: makeSession("bench", "") });
  syncStore.getState().startSync();
  // The same path the listener takes, and one that drops every event (the cost of the events'
  // arrival alone, without the store or the button).
  const progress = createProgressCoalescer();
  const dropped = createProgressCoalescer(() => {});
  try {
    await frames(500);
    const idle: number[] = [];
    const arrivalOnly: number[] = [];
    const loaded: number[] = [];
    let sent = 0;
    const withEvents = async (into: number[], to: { push(p: unknown): void }) => {
      const start = performance.now();
      let n = 0;
      const fire = () => {
        const due = Math.floor(((performance.now() - start) * rate) / 1000);
        for (; n < due; n++) to.push({ phase: "upload", current: n % 500, total: 500, currentItem: "bench-sync" });
      };
      const timer = setInterval(fire, 1);
      try {
        into.push(...(await frames((seconds * 1000) / 12, fire)));
      } finally {
        clearInterval(timer);
      }
      return n;
    };
    // Alternating rounds, so drift of the machine's load falls on every kind.
    for (let round = 0; round < 4; round++) {
      idle.push(...(await frames((seconds * 1000) / 12)));
      await withEvents(arrivalOnly, dropped);
      sent += await withEvents(loaded, progress);
    }
    return { idle: summary(idle), arrivalOnly: summary(arrivalOnly), loaded: summary(loaded), events: sent, seconds: seconds / 3, rate };
  } finally {
    progress.stop();
    dropped.stop();
    syncStore.getState().completeSync({ success: true, conflicts: [] }, { consumesPendingChanges: false });
    if (!hadSession) authStore.getState().clearAuth();
    boardStore.getState().clearBoard();
  }
}
