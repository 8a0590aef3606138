// The board editor's side of arranging: requests from the menus, the keys and the
// `tobrel:arrange` document event are planned over the board and written in one change.
import type { StoreApi } from "zustand";
import { boardStore, canEdit, type BoardStore } from "../../board/boardStore";
import type { ArrangeRequest, Editor } from "../../board/editor";
import { publish } from "../../frame/onboarding/eventBus";
import { ARRANGE_MODES, planArrange, type ArrangeMode } from "./plan";

export const ARRANGE_EVENT = "tobrel:arrange";
const SEED_STEP = 2_654_435_761;
const SHUFFLE_TRIES = 16;

const ALIGN: Record<string, ArrangeMode> = {
  left: "align-left", center: "align-center-x", right: "align-right", top: "align-top", middle: "align-center-y", bottom: "align-bottom",
};

// The menus' request (an action with a mode) in the planner's terms.
export function modeOf(r: ArrangeRequest): ArrangeMode | null {
  if (r.action === "align") return ALIGN[r.mode ?? ""] ?? null;
  if (r.action === "distribute") return r.mode === "horizontal" ? "distribute-horizontal" : r.mode === "vertical" ? "distribute-vertical" : null;
  return r.action;
}

export class Arranger {
  private base: number | null = null;
  private shuffles = 0;
  constructor(
    private readonly store: StoreApi<BoardStore> = boardStore,
    private readonly cropOpen: () => boolean = () => false,
    private readonly randomSeed: () => number = () => (Math.random() * 2 ** 32) >>> 0,
  ) {}

  // Answers how many elements moved.
  run(mode: ArrangeMode, scope: "selection" | "board", shuffle = false): number {
    const s = this.store.getState();
    if (!canEdit(s) || this.cropOpen() || s.canvasMode === "connector-drawing") return 0;
    if (scope === "board" && (mode.startsWith("align-") || mode.startsWith("distribute-"))) return 0;
    const ids = s.selection.selectedIds;
    const inScope = scope === "board" ? () => true : (e: { id: string }) => ids.has(e.id);
    const options = { gridSize: s.grid.size, snap: s.grid.enabled };
    let moves;
    if (mode === "auto-arrange" && shuffle === true) {
      this.base ??= this.randomSeed();
      const seed = (this.base + ((this.shuffles++ * SEED_STEP) % 2 ** 32)) % 2 ** 32;
      for (let k = 0; k < SHUFFLE_TRIES; k++) {
        moves = planArrange(s.elements, mode, inScope, { ...options, seed: (seed + k) % 2 ** 32 });
        if (moves.size > 0) break;
      }
    } else {
      moves = planArrange(s.elements, mode, inScope, options);
    }
    if (!moves || moves.size === 0) return 0;
    s.updateElements(new Map([...moves].map(([id, p]) => [id, { x: p.x, y: p.y }])));
    if (mode === "auto-arrange") publish("arrange.used", {});
    return moves.size;
  }
}

export function installArranging(editor: Editor, arranger: Arranger = new Arranger(editor.store)): () => void {
  const restore = editor.register({
    arrange: (r) => {
      const mode = modeOf(r);
      if (mode) arranger.run(mode, r.scope, r.shuffle === true);
    },
  });
  const onEvent = (e: Event) => {
    const d = (e as CustomEvent).detail as unknown;
    const r = typeof d === "string" ? { mode: d, scope: "selection" } : (d as { mode?: unknown; scope?: unknown; shuffle?: unknown } | null);
    if (!r || typeof r !== "object" || !ARRANGE_MODES.includes(r.mode as ArrangeMode)) return;
    if (r.scope !== "selection" && r.scope !== "board") return;
    arranger.run(r.mode as ArrangeMode, r.scope, r.shuffle === true);
  };
  document.addEventListener(ARRANGE_EVENT, onEvent);
  return () => {
    document.removeEventListener(ARRANGE_EVENT, onEvent);
    restore();
  };
}
