import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createBoardStore } from "./boardStore";
import { createHistoryStore, historyBinding, runRemoteBoardPull, runSilentChange, startHistoryRecorder } from "./history";

const board = { id: "b", name: "b", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };
const note = (id: string, x = 0, content = "") => ({
  id, type: "note", x, y: 0, width: 200, height: 150, rotation: 0, zIndex: 1, title: "", content,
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
    runRemoteBoardPull(() =>
      s().loadBoard({ board, elements: [note("M", 50), note("N", 0, "cloud"), note("C")] }),
    );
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
