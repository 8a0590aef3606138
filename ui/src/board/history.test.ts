import fc from "fast-check";
import { isDeepStrictEqual } from "node:util";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBoardStore } from "./boardStore";
import { createHistoryStore, historyBinding, runRemoteBoardPull, runSilentChange, sameList, startHistoryRecorder } from "./history";
import { isSilentAncestor } from "./silentChanges";
import type { BoardElement } from "./schema";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const note = (id: string, x = 0, content = "") => ({
  id,
  type: "note",
  x,
  y: 0,
  width: 200,
  height: 150,
  rotation: 0,
  zIndex: 1,
  title: "",
  content,
});

function setup(elements: unknown[]) {
  const store = createBoardStore();
  store.getState().loadBoard({ board, elements });
  const history = createHistoryStore();
  const stop = startHistoryRecorder(history, store);
  return { store, history, stop, ui: historyBinding(history, store), s: () => store.getState() };
}

const xs = (els: { id: string; x: number }[]) => els.map((e) => `${e.id}:${e.x}`);

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("undo history", () => {
  it("2 s of typing without a 500 ms pause is one step", () => {
    const { s, history, ui, stop } = setup([note("n")]);
    for (let t = 0; t < 2000; t += 100) {
      s().updateElement("n", { content: "x".repeat(t / 100 + 1) });
      vi.advanceTimersByTime(100);
    }
    vi.advanceTimersByTime(500);
    expect(history.getState().history).toHaveLength(2);
    expect(ui.undo()).toBe(true);
    expect(s().elements[0]).toMatchObject({ content: "" });
    expect(ui.canUndo()).toBe(false);
    stop();
  });

  it("60 edits leave 49 undos", () => {
    const { s, ui, stop } = setup([note("n")]);
    for (let k = 1; k <= 60; k++) {
      s().updateElement("n", { x: k });
      vi.advanceTimersByTime(600);
    }
    let undos = 0;
    while (ui.undo()) {
      undos++;
      vi.advanceTimersByTime(700);
    }
    expect(undos).toBe(49);
    expect(s().elements[0].x).toBe(11);
    stop();
  });

  it("a silent change adds no step; an edit after undos ends the redo line", () => {
    const { s, history, ui, stop } = setup([note("n")]);
    runSilentChange(() => s().updateElement("n", { content: "optimised" }));
    vi.advanceTimersByTime(1000);
    expect(history.getState().history).toHaveLength(1);
    s().updateElement("n", { x: 1 });
    vi.advanceTimersByTime(600);
    s().updateElement("n", { x: 2 });
    vi.advanceTimersByTime(600);
    expect(history.getState().history.at(-1)!.elements[0]).toMatchObject({ content: "optimised", x: 2 });
    ui.undo();
    vi.advanceTimersByTime(700);
    s().updateElement("n", { x: 9 });
    vi.advanceTimersByTime(600);
    expect(ui.canRedo()).toBe(false);
    expect(history.getState().history.map((e) => e.elements[0].x)).toEqual([0, 1, 9]);
    stop();
  });

  it("a remote pull rebases: the cloud's N stays, the user's move of M undoes, cloud deletes stay gone, user deletes return", () => {
    const { s, ui, stop } = setup([note("M"), note("N"), note("G"), note("U")]);
    s().updateElement("M", { x: 50 });
    vi.advanceTimersByTime(600);
    s().deleteElement("U");
    vi.advanceTimersByTime(600);
    // The cloud changed N, deleted G and added C; the page reloads the open board.
    runRemoteBoardPull(() => s().loadBoard({ board, elements: [note("M", 50), note("N", 0, "cloud"), note("C")] }));
    expect(ui.canUndo()).toBe(true);
    ui.undo();
    vi.advanceTimersByTime(700);
    expect(xs(s().elements)).toEqual(["M:50", "N:0", "U:0", "C:0"]);
    ui.undo();
    vi.advanceTimersByTime(700);
    expect(xs(s().elements)).toEqual(["M:0", "N:0", "U:0", "C:0"]);
    expect(s().elements[1]).toMatchObject({ content: "cloud" });
    expect(ui.undo()).toBe(false);
    stop();
  });

  it("opening another board starts an empty history", () => {
    const { s, ui, stop } = setup([note("n")]);
    s().updateElement("n", { x: 1 });
    vi.advanceTimersByTime(600);
    s().loadBoard({ board: { ...board, id: "other" }, elements: [] });
    expect(ui.undo()).toBe(false);
    stop();
  });
});

// The rebase as the undo history defines it, written plainly: every entry judged element by
// element by id, then entries equal to the one kept before them dropped.
function plainRebase(entries: (readonly BoardElement[])[], currentIndex: number, before: readonly BoardElement[], after: readonly BoardElement[]) {
  const b = new Map(before.map((e) => [e.id, e]));
  const a = new Map(after.map((e) => [e.id, e]));
  const lists = entries.map((entry) => {
    const out: BoardElement[] = [];
    for (const e of entry) {
      const cloud = a.get(e.id);
      const was = b.get(e.id);
      if (cloud) out.push(was && !isSilentAncestor(e, was) && !isDeepStrictEqual(e, cloud) ? e : cloud);
      else if (!was) out.push(e);
    }
    const ids = new Set(entry.map((e) => e.id));
    for (const e of after) if (!b.has(e.id) && !ids.has(e.id)) out.push(e);
    return out;
  });
  const kept: BoardElement[][] = [];
  let index = currentIndex;
  lists.forEach((list, i) => {
    if (kept.length > 0 && sameList(kept[kept.length - 1], list)) {
      if (i <= currentIndex) index--;
    } else kept.push(list);
  });
  return { lists: kept, currentIndex: Math.min(Math.max(index, 0), kept.length - 1) };
}

describe("rebase onto a reloaded board", () => {
  // User edits: moves, silent changes, creations, deletions and reorders, each followed by a
  // snapshot or not; then the cloud's version: every element kept as an equal copy, changed,
  // deleted or reordered, and new ones added (some with ids the user had deleted).
  const op = fc.oneof(
    fc.record({ kind: fc.constant("move" as const), at: fc.nat(), x: fc.integer({ min: -50, max: 50 }) }),
    fc.record({ kind: fc.constant("silent" as const), at: fc.nat() }),
    fc.record({ kind: fc.constant("add" as const) }),
    fc.record({ kind: fc.constant("delete" as const), at: fc.nat() }),
    fc.record({ kind: fc.constant("reorder" as const), at: fc.nat() }),
  );
  const cloudFate = fc.constantFrom("copy", "copy", "copy", "change", "delete");

  it("equals the plain rebase: same records, same entries, same position", () => {
    fc.assert(
      fc.property(
        fc.integer({ min: 0, max: 40 }),
        fc.array(fc.tuple(op, fc.boolean()), { maxLength: 30 }),
        fc.infiniteStream(cloudFate),
        fc.integer({ min: 0, max: 3 }),
        fc.boolean(),
        fc.nat(),
        (size, ops, fates, newOnes, shuffle, undoTo) => {
          let fresh = 0;
          const store = createBoardStore();
          store.getState().loadBoard({ board, elements: Array.from({ length: size }, (_, i) => note(`n${i}`, i)) });
          const history = createHistoryStore();
          history.getState().pushState(store.getState().elements.slice());
          const deleted: string[] = [];
          const pick = (at: number) => store.getState().elements[at % store.getState().elements.length];
          for (const [o, snapshot] of ops) {
            const s = store.getState();
            if (o.kind === "add") s.addElement(note(`u${fresh++}`));
            else if (s.elements.length === 0) continue;
            else if (o.kind === "move") s.updateElement(pick(o.at).id, { x: o.x });
            else if (o.kind === "silent") runSilentChange(() => s.updateElement(pick(o.at).id, { content: `optimised ${fresh++}` }));
            else if (o.kind === "delete") {
              deleted.push(pick(o.at).id);
              s.deleteElement(pick(o.at).id);
            } else {
              const list = s.elements.slice();
              const [e] = list.splice(o.at % list.length, 1);
              list.splice((o.at >> 3) % (list.length + 1), 0, e);
              s.setElements(list);
            }
            if (snapshot) history.getState().pushState(store.getState().elements.slice());
          }
          const h = history.getState();
          h.undo(() => {});
          const entries = h.history.map((e) => e.elements);
          const currentIndex = Math.min(undoTo % (entries.length + 1), entries.length - 1);
          history.setState({ currentIndex });

          const before = store.getState().elements;
          const it = fates[Symbol.iterator]();
          const cloud: Record<string, unknown>[] = [];
          for (const e of before) {
            const fate = it.next().value;
            if (fate === "copy") cloud.push({ ...e });
            else if (fate === "change") cloud.push({ ...e, x: e.x + 1000 });
          }
          for (let k = 0; k < newOnes; k++) cloud.push(note(deleted[k] ?? `c${k}`, 7));
          if (shuffle) cloud.reverse();
          const reloaded = createBoardStore();
          reloaded.getState().loadBoard({ board, elements: cloud });
          const after = reloaded.getState().elements;

          const want = plainRebase(entries, currentIndex, before, after);
          history.getState().rebaseHistory(before, after);
          const got = history.getState();
          expect(got.history.length).toBe(want.lists.length);
          got.history.forEach((entry, i) => expect(sameList(entry.elements, want.lists[i])).toBe(true));
          expect(got.currentIndex).toBe(want.currentIndex);
        },
      ),
      { numRuns: 400 },
    );
  }, 60_000);
});
