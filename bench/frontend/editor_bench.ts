// Board-editor figures in Node: one pointer move's hover handling on 10,000 elements with 500
// connectors (a selection present, so the resize-handle search runs), next to a plain walk that
// only tests every element's rectangle; and one move of a 500-element drag (the controller and the
// store update), next to copying the same 500 records with a new position. Alternating rounds in
// one run; prints figures, checks nothing. Run: bash scripts/ui.sh bench:editor.
import { createBoardStore } from "../../ui/src/board/boardStore";
import { PointerInput, type PointerContext } from "../../ui/src/canvas/pointer/pointerInput";
import { insideElement } from "../../ui/src/canvas/picking";

const N = 10_000;
const CONNECTORS = 500;
const board = { id: "b", name: "Bench", createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z" };

function stored(i: number): Record<string, unknown> {
  const common = { id: `e${i}`, x: (i % 100) * 220, y: Math.floor(i / 100) * 170, width: 200, height: 150, rotation: i % 13 === 0 ? 30 : 0, zIndex: i };
  if (i < CONNECTORS) {
    return { ...common, type: "connector", startEndpoint: { kind: "attached", elementId: `e${CONNECTORS + i}`, anchor: "right-center" }, endEndpoint: { kind: "free", x: 10 + i, y: 20 } };
  }
  return i % 2 ? { ...common, type: "note", title: "", content: "text" } : { ...common, type: "image", src: `i${i}.webp`, originalWidth: 200, originalHeight: 150 };
}

const pct = (xs: number[], p: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const fmt = (xs: number[]) => `median ${(pct(xs, 0.5) * 1000).toFixed(1)} µs, p95 ${(pct(xs, 0.95) * 1000).toFixed(1)} µs`;

const store = createBoardStore();
store.getState().loadBoard({ board, elements: Array.from({ length: N }, (_, i) => stored(i)) });
const input = new PointerInput(store, { readOnly: () => false });
const ctx = (x: number, y: number): PointerContext => ({ world: { x, y }, zoom: 1, openContextMenu: () => {}, requestFrame: () => {} });
const ev = (x: number, y: number, shift = false) => ({ button: 0, shiftKey: shift, clientX: x, clientY: y, pointerType: "mouse" });

// Hover: a few elements selected, the pointer wandering over the board.
store.getState().selectElements(["e5000", "e7300", "e9999"]);
const hover: number[] = [];
const plain: number[] = [];
let sink = 0;
for (let r = 0; r < 2000; r++) {
  const x = (r * 7919) % 22_000;
  const y = (r * 104_729) % 17_000;
  let t = performance.now();
  input.move(ev(x, y), ctx(x, y));
  hover.push(performance.now() - t);
  t = performance.now();
  for (const e of store.getState().elements) if (insideElement(x, y, e)) sink++;
  plain.push(performance.now() - t);
}
console.log(`hover over ${N} elements with ${CONNECTORS} connectors: ${fmt(hover)}; plain walk of every rectangle ${fmt(plain)}; ratio of p95 ${(pct(hover, 0.95) / pct(plain, 0.95)).toFixed(2)}`);

// Drag: 500 selected elements, one move per round.
const ids = Array.from({ length: 500 }, (_, i) => `e${CONNECTORS + i * 7}`);
store.getState().selectElements(ids);
const first = store.getState().elements.find((e) => e.id === ids[0])!;
const px = first.x + first.width / 2;
const py = first.y + first.height / 2;
input.down(ev(px, py), ctx(px, py));
if (!input.drag.isDragging()) throw new Error("the press did not start a drag");
const drag: number[] = [];
const copy: number[] = [];
const selected = new Set(ids);
for (let r = 1; r <= 600; r++) {
  let t = performance.now();
  input.move(ev(px + r, py + r), ctx(px + r, py + r));
  drag.push(performance.now() - t);
  const list = store.getState().elements;
  t = performance.now();
  const out = list.slice();
  for (let i = 0; i < out.length; i++) if (selected.has(out[i].id)) out[i] = { ...out[i], x: out[i].x + 1 };
  copy.push(performance.now() - t);
  sink += out.length;
}
input.up(ev(px, py), ctx(px, py));
console.log(`drag of 500 selected elements, one move: ${fmt(drag)}; copying the 500 records into a new list ${fmt(copy)}; ratio of p95 ${(pct(drag, 0.95) / pct(copy, 0.95)).toFixed(2)}`);
if (sink < 0) console.log(sink);
