// Board-editing figures in Node (the page's own script engine is measured by frontend_bench.py):
// the save patch of one change on 10,000 elements against JSON.stringify of the board, alternating
// in one run; a 10,000-element board loaded into the store; rebaseHistory over 50 entries of 10,000
// elements after a reload; and the heap those 50 entries add. Prints figures; checks nothing.
// Run: bash scripts/ui.sh bench:editing (or bench_editing in the build).
import { createBoardStore } from "../../ui/src/board/boardStore";
import { createHistoryStore } from "../../ui/src/board/history";
import type { BoardElement } from "../../ui/src/board/schema";
import { patchDiff, saveBaseOf } from "../../ui/src/frame/boards/saveBase";

const N = 10_000;
const ROUNDS = 30;
const board = { id: "b", name: "Bench", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };

// A realistic mix of the seven kinds.
function stored(i: number): Record<string, unknown> {
  const common = { id: `e${i}`, x: (i % 100) * 220, y: Math.floor(i / 100) * 170, width: 200, height: 150, rotation: 0, zIndex: i };
  switch (i % 7) {
    case 0: return { ...common, type: "image", src: `img-${i}.webp`, thumbnailSrc: `img-${i}_thumb.webp`, originalWidth: 1600, originalHeight: 1200, title: "Photo" };
    case 1: return { ...common, type: "note", title: "Idea", content: "Some **markdown** text of a note, a few words long." };
    case 2: return { ...common, type: "todo", title: "List", items: [1, 2, 3].map((k) => ({ id: `t${i}-${k}`, text: `step ${k}`, completed: k === 1, indent: 0 })) };
    case 3: return { ...common, type: "swatch", color: "#a0b0c0", title: "Sky" };
    case 4: return { ...common, type: "column", title: "Column", children: [], padding: 10, titleFontSize: 16 };
    case 5: return { ...common, type: "link", linkType: "url", label: "Site", url: "https://example.com/page" };
    default: return { ...common, type: "connector", startEndpoint: { kind: "attached", elementId: `e${i - 1}`, anchor: "right-center" }, endEndpoint: { kind: "free", x: 10, y: 20 } };
  }
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
function time(fn: () => void): number {
  const t = performance.now();
  fn();
  return performance.now() - t;
}
const gc = (globalThis as { gc?: () => void }).gc;
function heap(): number {
  gc?.();
  gc?.();
  return process.memoryUsage().heapUsed;
}

const docs = Array.from({ length: N }, (_, i) => stored(i));

// Opening: the load into the store (reconstruction, limits, the element check, the gate).
const loads: number[] = [];
for (let r = 0; r < 10; r++) {
  const s = createBoardStore();
  loads.push(time(() => s.getState().loadBoard({ board, elements: docs })));
}

const store = createBoardStore();
store.getState().loadBoard({ board, elements: docs });
const base = saveBaseOf(store.getState().elements);
store.getState().updateElement("e4321", { x: 12345 });
const elements = store.getState().elements;
const diffs: number[] = [];
const strings: number[] = [];
let sent = 0;
for (let r = 0; r < ROUNDS; r++) {
  diffs.push(time(() => (sent = patchDiff(base, elements).changed.length)));
  strings.push(time(() => JSON.stringify({ board, elements })));
}

// The history: 50 entries, each one move further, then a reload of the board after a cloud change
// (every record new; 100 changed, 50 deleted, 50 added).
const history = createHistoryStore();
const before = heap();
let list: readonly BoardElement[] = store.getState().elements;
for (let k = 0; k < 50; k++) {
  store.getState().updateElement(`e${k * 7}`, { x: k });
  list = store.getState().elements;
  history.getState().pushState(list.slice());
}
const added = heap() - before;
const cloud = list.filter((_, i) => i % 200 !== 3).map((e, i) => (i % 100 === 5 ? { ...e, x: e.x + 1 } : { ...e }));
for (let k = 0; k < 50; k++) cloud.push(stored(N + k));
const reloaded = createBoardStore();
reloaded.getState().loadBoard({ board, elements: cloud });
const after = reloaded.getState().elements;
// Pair by pair: the rebase; the floor of any rebase (a new list for each of the 50 entries); and
// JSON.stringify of the board as the machine's yardstick.
const rebases: number[] = [];
const floors: number[] = [];
const yardsticks: number[] = [];
let kept: unknown[] = [];
for (let r = 0; r < 15; r++) {
  const h = createHistoryStore();
  for (const entry of history.getState().history) h.getState().pushState(entry.elements);
  gc?.();
  rebases.push(time(() => h.getState().rebaseHistory(list, after)));
  gc?.();
  floors.push(time(() => (kept = history.getState().history.map((e) => e.elements.slice()))));
  yardsticks.push(time(() => JSON.stringify({ board, elements: list })));
}
void kept;
const ratios = (xs: number[], ys: number[]) => median(xs.map((x, i) => x / ys[i]));

const d = median(diffs);
const j = median(strings);
console.log(`${N} elements of seven kinds, Node ${process.version}`);
console.log(`  open (loadBoard of ${N}): median ${median(loads).toFixed(1)} ms, best ${Math.min(...loads).toFixed(1)} ms`);
console.log(`  patch diff of one change: median ${d.toFixed(2)} ms (${sent} changed) vs JSON.stringify of the board ${j.toFixed(2)} ms, ratio ${(d / j).toFixed(3)}`);
console.log(
  `  rebaseHistory over 50 entries after a reload: median ${median(rebases).toFixed(1)} ms, best ${Math.min(...rebases).toFixed(1)} ms; ` +
    `per pair against 50 list copies (${median(floors).toFixed(1)} ms) ${ratios(rebases, floors).toFixed(2)}, ` +
    `against JSON.stringify of the board (${median(yardsticks).toFixed(1)} ms) ${ratios(rebases, yardsticks).toFixed(2)}`,
);
console.log(`  heap added by 50 entries: ${gc ? (added / 1048576).toFixed(2) + " MB" : "(run with --expose-gc)"}`);
