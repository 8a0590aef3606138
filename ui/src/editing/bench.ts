// Figures the editing benchmark reads in the real window, on the open board's own store: auto-arrange
// of 1,000 elements against writing the same moves in one store change, and a paste of 2,000
// copied elements against adding the same records in one store change, with the store
// notifications each causes. Pairs alternate in one run; the board is put back between runs.
import { boardStore } from "../board/boardStore";
import type { BoardElement } from "../board/schema";
import { Arranger } from "./arrange/install";
import { AppClipboard } from "./clipboard/appClipboard";

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const quartiles = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return [s[Math.floor(s.length / 4)], s[Math.floor((3 * s.length) / 4)]];
};

// Notes, images, to-do lists and swatches of mixed sizes, scattered, some rotated.
function scattered(count: number): BoardElement[] {
  const out: BoardElement[] = [];
  for (let i = 0; i < count; i++) {
    const w = 80 + ((i * 37) % 220);
    const h = 60 + ((i * 53) % 180);
    const base = { id: `bench-${i}`, x: ((i * 7919) % 5000) - 2500, y: ((i * 104729) % 4000) - 2000, width: w, height: h, rotation: i % 9 === 0 ? 10 : 0, zIndex: i + 1 };
    const k = i % 4;
    if (k === 0) out.push({ ...base, type: "note", title: "", content: `Note ${i} with a few words of **text**` } as BoardElement);
    else if (k === 1) out.push({ ...base, type: "image", src: `bench-${i}.png`, originalWidth: w * 4, originalHeight: h * 4 } as BoardElement);
    else if (k === 2) out.push({ ...base, type: "todo", items: [{ id: `a${i}`, text: "first", completed: false }, { id: `b${i}`, text: "second", completed: true }] } as BoardElement);
    else out.push({ ...base, type: "swatch", color: "#336699" } as BoardElement);
  }
  return out;
}

function counting<T>(fn: () => T): { ms: number; notifications: number; result: T } {
  let notifications = 0;
  const stop = boardStore.subscribe(() => notifications++);
  const t = performance.now();
  const result = fn();
  const ms = performance.now() - t;
  stop();
  return { ms, notifications, result };
}

export function benchArrange(count = 1000, rounds = 15) {
  const s = () => boardStore.getState();
  const start = scattered(count);
  s().setElements(start);
  const placed = s().elements;
  const back = new Map(placed.map((e) => [e.id, { x: e.x, y: e.y }] as const));
  const ours: number[] = [];
  const reference: number[] = [];
  let moved = 0;
  let notifications = 0;
  const arranger = new Arranger(boardStore, () => false, () => 1);
  for (let r = 0; r < rounds; r++) {
    s().updateElements(back);
    s().selectElements(placed.map((e) => e.id));
    const run = counting(() => arranger.run("auto-arrange", "selection"));
    ours.push(run.ms);
    moved = run.result;
    notifications = run.notifications;
    const moves = new Map(s().elements.map((e) => [e.id, { x: e.x, y: e.y }] as const));
    s().updateElements(back);
    reference.push(counting(() => s().updateElements(moves)).ms);
  }
  s().deselectAll();
  s().setElements([]);
  const ratios = ours.map((v, i) => v / reference[i]);
  return { count, moved, notifications, ms: median(ours), referenceMs: median(reference), ratio: median(ratios), ratioIqr: quartiles(ratios) };
}

export async function benchPaste(count = 2000, rounds = 9) {
  const s = () => boardStore.getState();
  const store = new Map<string, string>();
  const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v), removeItem: (k: string) => void store.delete(k) };
  let n = 0;
  const clipboard = new AppClipboard({ board: boardStore, storage, writeText: async () => {}, newId: () => `paste-${n++}`, toast: () => {} });
  const ours: number[] = [];
  const reference: number[] = [];
  let notifications = 0;
  let pasted = 0;
  for (let r = 0; r < rounds; r++) {
    s().setElements(scattered(count));
    s().selectElements(s().elements.map((e) => e.id));
    if (!clipboard.copy()) throw new Error("the copy was refused");
    const before = s().elements;
    let added: BoardElement[] = [];
    let stop = () => {};
    let seen = 0;
    stop = boardStore.subscribe(() => seen++);
    const t = performance.now();
    added = await clipboard.paste(false);
    ours.push(performance.now() - t);
    stop();
    notifications = seen;
    pasted = added.length;
    // The same records added in one change, on the same board as before the paste.
    s().setElements(before.slice());
    const records = added.map((e) => ({ ...e, id: `ref-${n++}` }));
    reference.push(counting(() => s().setElements([...s().elements, ...records])).ms);
  }
  s().deselectAll();
  s().setElements([]);
  const ratios = ours.map((v, i) => v / reference[i]);
  return { count, pasted, notifications, ms: median(ours), referenceMs: median(reference), ratio: median(ratios), ratioIqr: quartiles(ratios) };
}
