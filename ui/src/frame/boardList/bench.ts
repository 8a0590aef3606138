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

function median(run: () => void, rounds: number): number {
  const times: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const t = performance.now();
    run();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

export function benchTree(n = 1000, rounds = 50) {
  const boards = deepBoards(n);
  const tree = median(() => flattenTree(buildTree(boards, null)), rounds);
  const reference = median(() => [...boards].sort((a, b) => (a.sortKey! < b.sortKey! ? -1 : 1)), rounds);
  return { boards: n, rows: flattenTree(buildTree(boards, null)).length, treeMs: tree, sortMs: reference };
}

export function benchPlanMove(n = 2000, rounds = 50) {
  const keys = initialKeys(n);
  const boards: Board[] = Array.from({ length: n }, (_, i) => ({ id: uuid(i), name: `B${i}`, createdAt: stamp, updatedAt: stamp, sortKey: keys[i] }));
  const move = { boardId: uuid(n - 1), parentId: null, afterId: uuid(n / 2), beforeId: uuid(n / 2 + 1) };
  const plan = median(() => planMove(boards, move, null), rounds);
  const reference = median(() => [...boards].sort((a, b) => (a.sortKey! < b.sortKey! ? -1 : 1)), rounds);
  return { siblings: n, planMs: plan, sortMs: reference };
}

// Time from handing the list to the store until the rows are on screen.
export async function benchSidebarRender(n = 1000) {
  appStore.getState().setBoards([]);
  await new Promise((r) => requestAnimationFrame(() => r(null)));
  const boards = deepBoards(n).map((b) => ({ ...b, parentId: null }));
  const t = performance.now();
  appStore.getState().setBoards(boards);
  await new Promise<void>((resolve) => {
    const check = () => (document.querySelectorAll("[data-testid=board-row]").length >= n ? resolve() : requestAnimationFrame(check));
    check();
  });
  return { boards: n, renderMs: performance.now() - t };
}
