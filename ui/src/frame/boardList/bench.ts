// Figures of the board list in the page (run from the benchmark through the automation hook):
// building and flattening a deep tree, planning a move in a large folder, and the sidebar's first
// render of a long list. Each time sits next to a plain sort of the same boards as a reference.
import type { Board } from "../../platform/schemas";
import { appStore } from "../stores/appStore";
import { buildTree, flattenTree, initialKeys, planMove } from "./order";

const stamp = "2026-01-01T00:00:00Z";
const uuid = (i: number) => `00000000-0000-4000-8000-${i.toString(16).padStart(12, "0")}`;

// `n` boards, five levels deep: every board past the first fifth has a parent one level up.
export function deepBoards(n: number): Board[] {
  const keys = initialKeys(n);
  const perLevel = Math.ceil(n / 5);
  return Array.from({ length: n }, (_, i) => {
    const level = Math.floor(i / perLevel);
    const parent = level === 0 ? null : uuid((level - 1) * perLevel + (i % perLevel));
    return { id: uuid(i), name: `Board ${i}`, createdAt: stamp, updatedAt: stamp, parentId: parent, sortKey: keys[(i * 7919) % n] };
  });
}

// The page's timer counts whole milliseconds, so each sample times `batch` runs and is divided.
export function median(run: () => void, rounds: number, batch = 10): number {
  const times: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const t = performance.now();
    for (let j = 0; j < batch; j++) run();
    times.push((performance.now() - t) / batch);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const plainSort = (boards: Board[]) => [...boards].sort((a, b) => (a.sortKey! < b.sortKey! ? -1 : a.sortKey! > b.sortKey! ? 1 : 0));

export function benchTree(n = 1000, rounds = 30) {
  const boards = deepBoards(n);
  const tree = median(() => flattenTree(buildTree(boards, null)), rounds);
  const built = buildTree(boards, null);
  const flatten = median(() => flattenTree(built), rounds);
  const reference = median(() => plainSort(boards), rounds);
  return { boards: n, rows: flattenTree(built).length, treeMs: tree, flattenMs: flatten, sortMs: reference };
}

export function benchPlanMove(n = 2000, rounds = 30) {
  const keys = initialKeys(n);
  const boards: Board[] = Array.from({ length: n }, (_, i) => ({ id: uuid(i), name: `B${i}`, createdAt: stamp, updatedAt: stamp, sortKey: keys[i] }));
  const move = { boardId: uuid(n - 1), parentId: null, afterId: uuid(n / 2), beforeId: uuid(n / 2 + 1) };
  const plan = median(() => planMove(boards, move, null), rounds);
  const reference = median(() => plainSort(boards), rounds);
  return { siblings: n, planMs: plan, sortMs: reference };
}

const tick = () => new Promise<void>((r) => setTimeout(r, 0));

// Time from handing the list to the store until its rows are in the page and laid out (the tree
// has taken all `n` boards and drawn the rows in view), next to the reference: the same names put
// into the page as plain list items and laid out, without the frame's code.
export async function benchSidebarRender(n = 1000) {
  appStore.getState().setBoards([]);
  await tick();
  const boards = deepBoards(n).map((b) => ({ ...b, parentId: null }));
  const t = performance.now();
  appStore.getState().setBoards(boards);
  for (;;) {
    const tree = document.querySelector<HTMLElement>("[role=tree][aria-label=Boards]");
    if (tree?.dataset.rowCount === String(n) && tree.querySelector("[data-testid=board-row]")) {
      void tree.getBoundingClientRect();
      break;
    }
    await tick();
  }
  const renderMs = performance.now() - t;
  const drawnRows = document.querySelectorAll("[data-testid=board-row]").length;

  const r = performance.now();
  const ul = document.createElement("ul");
  ul.style.cssText = "position:fixed;left:0;top:0;width:240px;height:600px;overflow:auto;visibility:hidden";
  for (const b of boards) {
    const li = document.createElement("li");
    li.textContent = b.name;
    ul.appendChild(li);
  }
  document.body.appendChild(ul);
  void ul.lastElementChild!.getBoundingClientRect();
  const referenceMs = performance.now() - r;
  ul.remove();
  return { boards: n, renderMs, drawnRows, referenceMs };
}
