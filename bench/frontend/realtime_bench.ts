// Realtime notice handling in Node: a burst of 1,000 element notices for one board spread over
// 1 s (one a millisecond) through the debounced subscription and the remote-change queue, as the
// frame wires them; counts the pulls and the dropped notices, and times the page's work per notice
// against a handler that only stores the notice (the fair reference: both receive the same
// notices in one run, alternating). Prints figures; checks nothing.
// Run: cd ui && node node_modules/vite-node/vite-node.mjs ../bench/frontend/realtime_bench.ts
import { RemoteChangeQueue } from "../../ui/src/accounts/realtime/remoteChanges";
import { createRealtimeStatusStore } from "../../ui/src/accounts/realtime/statusStore";
import { debouncedSubscription, handleElementChange } from "../../ui/src/accounts/realtime/subscriptions";
import { EchoGuard } from "../../ui/src/accounts/realtime/echoGuard";
import type { RowChange } from "../../ui/src/platform/adapters/realtimeTypes";

const N = 1000;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const alwaysVisible = { visible: () => true, onChange: () => () => {} };

function notice(i: number, board: string): RowChange {
  return { table: "elements", type: "UPDATE", new: { id: `e${i}`, board_id: board }, old: null, commitTimestamp: new Date().toISOString() };
}

async function burst(boards: string[]): Promise<{ pulls: Map<string, number>; dropped: number; workMs: number; refMs: number }> {
  const pulls = new Map<string, number>();
  const status = createRealtimeStatusStore();
  const queue = new RemoteChangeQueue({
    applyRemoteChange: async (id) => {
      pulls.set(id, (pulls.get(id) ?? 0) + 1);
      return null;
    },
    openCloudId: () => null,
    openBoardId: () => null,
    flushPendingSave: async () => {},
    loadPulledDocument: () => false,
    reloadBoardList: async () => {},
    readBoard: async () => {
      throw new Error("no open board");
    },
  });
  const env = { boards: () => [], openCloudId: () => null, queue, echoGuard: new EchoGuard() };
  const handlers: Array<(c: RowChange) => void> = [];
  // One element subscription per board, as the frame keeps for the open board.
  const stops = boards.map(() =>
    debouncedSubscription({
      status,
      visibility: alwaysVisible,
      subscribe: (h) => {
        handlers.push(h);
        return () => {};
      },
      onChanges: (cs) => cs.forEach((c) => handleElementChange(c, env)),
    }),
  );
  const stored: RowChange[] = [];
  let workMs = 0;
  let refMs = 0;
  const start = performance.now();
  for (let i = 0; i < N; i++) {
    const b = i % boards.length;
    const c = notice(i, boards[b]);
    let t = performance.now();
    handlers[b](c);
    workMs += performance.now() - t;
    t = performance.now();
    stored.push(c);
    refMs += performance.now() - t;
    // One notice a millisecond, over one second.
    const due = start + i + 1;
    const wait = due - performance.now();
    if (wait > 0) await sleep(wait);
  }
  await sleep(400);
  stops.forEach((s) => s());
  const s = status.getState();
  return { pulls, dropped: s.eventsDropped.elements, workMs, refMs };
}

const one = await burst(["board-a"]);
console.log(`1 board: ${N} notices in 1 s -> pulls ${JSON.stringify(Object.fromEntries(one.pulls))}, dropped ${one.dropped}`);
console.log(`  page work per notice ${((one.workMs / N) * 1000).toFixed(2)} us, reference ${((one.refMs / N) * 1000).toFixed(2)} us, ratio ${(one.workMs / Math.max(one.refMs, 1e-6)).toFixed(1)}`);
const four = await burst(["board-a", "board-b", "board-c", "board-d"]);
console.log(`4 boards: ${N} notices in 1 s -> pulls ${JSON.stringify(Object.fromEntries(four.pulls))}, dropped ${four.dropped}`);
