import fc from "fast-check";
import vectors from "../../../../tests/fixtures/sort_keys.json";
import type { Board } from "../../platform/schemas";
import { createAppStore } from "../stores/appStore";
import {
  BoardOrderError,
  buildTree,
  compareBoardOrder,
  flattenTree,
  initialKeys,
  isBelow,
  isValidKey,
  keyBetween,
  keysBetween,
  MAX_SORT_KEY_LENGTH,
  planMove,
} from "./order";

interface ErrorCase {
  code: string;
  message: string;
}
function outcome(run: () => unknown): { value?: unknown; error?: ErrorCase } {
  try {
    return { value: run() };
  } catch (e) {
    if (e instanceof BoardOrderError) return { error: { code: e.code, message: e.message } };
    throw e;
  }
}

const memStorage = () => {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
};

function board(id: string, over: Partial<Board> = {}): Board {
  return { id, name: id, createdAt: "2026-01-01T00:00:00Z", updatedAt: "2026-01-01T00:00:00Z", ...over };
}

describe("sort keys match the back end's table", () => {
  it("has the same limit", () => expect(vectors.maxSortKeyLength).toBe(MAX_SORT_KEY_LENGTH));
  it.each(vectors.valid.map((c) => [JSON.stringify(c.key).slice(0, 40), c] as const))("isValidKey %s", (_, c) => {
    expect(isValidKey(c.key)).toBe(c.valid);
  });
  it.each(vectors.between.map((c, i) => [i, c] as const))("keyBetween case %i", (_, c) => {
    const r = outcome(() => keyBetween(c.lower, c.upper));
    if ("error" in c) expect(r.error).toEqual(c.error);
    else expect(r.value).toBe(c.key);
  });
  it.each(vectors.keysBetween.map((c, i) => [i, c] as const))("keysBetween case %i", (_, c) => {
    const r = outcome(() => keysBetween(c.lower, c.upper, c.n));
    if ("error" in c) expect(r.error).toEqual(c.error);
    else expect(r.value).toEqual(c.keys);
  });
  it.each(vectors.initialKeys.map((c) => [c.n, c] as const))("initialKeys(%i)", (_, c) => {
    expect(initialKeys(c.n)).toEqual(c.keys);
  });
  it("refuses a count that is not a whole number", () => {
    expect(outcome(() => keysBetween("a0", "a1", 1.5)).error?.code).toBe("count_invalid");
  });
});

describe("random keys", () => {
  const digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Valid keys of many shapes: made by walking from "a0" with random steps.
  const keyArb = fc
    .array(fc.tuple(fc.boolean(), fc.nat(3)), { minLength: 1, maxLength: 12 })
    .map((steps) => {
      let k = "a0";
      for (const [up, skew] of steps) {
        const next = up ? keyBetween(k, null) : keyBetween(null, k);
        k = skew === 0 ? keyBetween(up ? k : next, up ? next : k) : next;
      }
      return k;
    })
    .chain((k) => fc.constantFrom(k, k + digits[1 + (k.length % 61)], "Zz" + digits[5], "b0" + digits[9]).filter(isValidKey));
  it("gives a valid key strictly between any ordered pair", () => {
    fc.assert(
      fc.property(keyArb, keyArb, (x, y) => {
        if (x === y) return;
        const [lo, hi] = x < y ? [x, y] : [y, x];
        const k = keyBetween(lo, hi);
        expect(isValidKey(k)).toBe(true);
        expect(lo < k && k < hi).toBe(true);
      }),
      { numRuns: 10_000 },
    );
  }, 60_000);
});

describe("planMove", () => {
  it("keeps every key short over 200 (and 400) inserts between the same neighbours", () => {
    let boards = [board("A", { sortKey: "a0" }), board("B", { sortKey: "a1" })];
    let renumbered = 0;
    let longest = 0;
    for (let i = 0; i < 400; i++) {
      const id = `N${i}`;
      // Always straight after A, so the keys close in on A's and grow.
      const next = flattenTree(buildTree(boards, null))[1].board.id;
      boards.push(board(id));
      const writes = planMove(boards, { boardId: id, parentId: null, afterId: "A", beforeId: next }, null);
      if (writes.length > 1) renumbered++;
      else longest = Math.max(longest, writes[0].sortKey.length);
      const byId = new Map(writes.map((w) => [w.id, w.sortKey]));
      boards = boards.map((b) => (byId.has(b.id) ? { ...b, sortKey: byId.get(b.id) } : b));
      for (const b of boards) expect((b.sortKey ?? "").length).toBeLessThanOrEqual(48);
      const order = flattenTree(buildTree(boards, null)).map((r) => r.board.id);
      expect(order[0]).toBe("A");
      expect(order.indexOf(id)).toBe(1);
      expect(order[order.length - 1]).toBe("B");
    }
    expect(renumbered).toBeGreaterThan(0);
    // A key of 48 characters is still written as it is; one of 49 renumbers the folder instead.
    expect(longest).toBe(48);
  }, 60_000);

  it("renumbers the folder from a0 when two siblings share a key", () => {
    const boards = [board("A", { sortKey: "a0" }), board("B", { sortKey: "a0" }), board("C", { sortKey: "a5" }), board("M")];
    const writes = planMove(boards, { boardId: "M", parentId: null, afterId: null, beforeId: "C" }, null);
    expect(writes).toEqual([
      { id: "A", sortKey: "a0" },
      { id: "B", sortKey: "a1" },
      { id: "M", sortKey: "a2" },
      { id: "C", sortKey: "a3" },
    ]);
  });

  it("keys the keyless siblings first, then the board, with its new parent", () => {
    const boards = [board("P"), board("A", { parentId: "P", sortKey: "a0" }), board("B", { parentId: "P" }), board("M")];
    expect(planMove(boards, { boardId: "M", parentId: "P", afterId: null, beforeId: null }, null)).toEqual([
      { id: "B", sortKey: "a1" },
      { id: "M", sortKey: "a2", parentId: "P" },
    ]);
  });

  it.each([
    ["board_unknown", { boardId: "X", parentId: null }],
    ["neighbour_self", { boardId: "M", parentId: null, afterId: "M" }],
    ["neighbour_unknown", { boardId: "M", parentId: null, afterId: "nope" }],
    ["neighbour_foreign_owner", { boardId: "M", parentId: null, afterId: "S" }],
    ["neighbour_other_template_group", { boardId: "M", parentId: null, afterId: "T" }],
    ["neighbour_other_folder", { boardId: "M", parentId: null, afterId: "K" }],
    ["neighbour_swapped", { boardId: "M", parentId: null, afterId: "B", beforeId: "A" }],
  ] as const)("raises %s", (code, move) => {
    const boards = [
      board("A", { sortKey: "a0" }),
      board("B", { sortKey: "a1" }),
      board("M", { sortKey: "a2" }),
      board("S", { ownerId: "someone", sortKey: "a3" }),
      board("T", { isTemplate: true, sortKey: "a0" }),
      board("K", { parentId: "A", sortKey: "a0" }),
    ];
    expect(outcome(() => planMove(boards, move, "me")).error?.code).toBe(code);
  });

  it("needs a viewer, and refuses a blank one", () => {
    const boards = [board("M")];
    expect(outcome(() => planMove(boards, { boardId: "M", parentId: null })).error?.code).toBe("viewer_missing");
    expect(outcome(() => planMove(boards, { boardId: "M", parentId: null }, "")).error?.code).toBe("viewer_blank");
    expect(outcome(() => compareBoardOrder(boards[0], boards[0], "")).error?.code).toBe("viewer_blank");
  });

  it("plugs into the store's moveBoard, which leaves the list alone on a planning error", () => {
    const store = createAppStore({
      storage: memStorage,
      isNarrow: () => false,
      planMove: (b, m, v) => planMove(b, m, v).map((w) => ({ boardId: w.id, sortKey: w.sortKey })),
    });
    store.getState().setBoards([board("A", { sortKey: "a0" }), board("B", { sortKey: "a1" })]);
    const before = store.getState().boards;
    expect(store.getState().moveBoard({ boardId: "B", parentId: null, afterId: "B", beforeId: null }, null)).toBeNull();
    expect(store.getState().boards).toBe(before);
    const writes = store.getState().moveBoard({ boardId: "B", parentId: null, afterId: null, beforeId: "A" }, null);
    expect(writes).toEqual([{ boardId: "B", sortKey: "Zz" }]);
  });
});

describe("the tree", () => {
  it("orders siblings, nests children and hides those of a collapsed board", () => {
    const boards = [
      board("c", { sortKey: "a2" }),
      board("a", { sortKey: "a0", isCollapsed: true }),
      board("a1", { parentId: "a" }),
      board("b", { sortKey: "a1" }),
      board("b1", { parentId: "b", sortKey: "a1" }),
      board("b0", { parentId: "b", sortKey: "a0" }),
      board("orphan", { parentId: "gone" }),
      board("shared", { ownerId: "other", sortKey: "Z0" }),
    ];
    const rows = flattenTree(buildTree(boards, "me"));
    expect(rows.map((r) => `${r.board.id}:${r.depth}:${r.hasChildren}`)).toEqual([
      "a:0:true",
      "b:0:true",
      "b0:1:false",
      "b1:1:false",
      "c:0:false",
      "orphan:0:false",
      "shared:0:false",
    ]);
    expect(flattenTree(buildTree(boards, "me"), new Set(["b"])).map((r) => r.board.id)).toEqual(["a", "a1", "b", "c", "orphan", "shared"]);
  });

  it("matches its definition on random lists: sibling order, nesting and loops", () => {
    const ids = ["a", "b", "c", "d", "e", "f", "g", "h"];
    const arb = fc.record({
      viewer: fc.constantFrom<string | null | undefined>(undefined, null, "me"),
      boards: fc.uniqueArray(
        fc.record({
          id: fc.constantFrom(...ids),
          parentId: fc.option(fc.constantFrom(...ids, "gone"), { nil: undefined }),
          sortKey: fc.option(fc.constantFrom("a0", "a1", "a1", "Zz", "", "bad"), { nil: undefined }),
          ownerId: fc.option(fc.constantFrom("me", "other"), { nil: undefined }),
          cloudId: fc.option(fc.constantFrom("c1", "c2"), { nil: undefined }),
        }),
        { selector: (b) => b.id, maxLength: ids.length },
      ),
    });
    fc.assert(
      fc.property(arb, ({ viewer, boards: specs }) => {
        const boards = specs.map((s) => board(s.id, s));
        const byId = new Map(boards.map((b) => [b.id, b]));
        const loops = (b: Board) => {
          const seen = new Set([b.id]);
          for (let p = b.parentId; p && byId.has(p); p = byId.get(p)!.parentId) {
            if (seen.has(p)) return true;
            seen.add(p);
          }
          return false;
        };
        // A board sits under its parent when the parent is listed and its chain does not loop.
        const parentOf = (b: Board) => (b.parentId && byId.has(b.parentId) && !loops(b) ? b.parentId : null);
        const check = (level: ReturnType<typeof buildTree>, parent: string | null) => {
          const got = level.map((n) => n.board.id);
          const members = boards.filter((b) => parentOf(b) === parent);
          const sorts = members.length >= 2 && members.some((b) => isValidKey(b.sortKey));
          const want = sorts ? [...members].sort((x, y) => compareBoardOrder(x, y, viewer)) : members;
          expect(got).toEqual(want.map((b) => b.id));
          for (const n of level) check(n.children, n.board.id);
        };
        check(buildTree(boards, viewer), null);
        expect(flattenTree(buildTree(boards, viewer), new Set()).length).toBe(boards.length);
      }),
      { numRuns: 2000 },
    );
  });

  it("ends on a parent cycle", () => {
    const boards = [board("x", { parentId: "z" }), board("y", { parentId: "x" }), board("z", { parentId: "y" }), board("s", { parentId: "s" })];
    const started = performance.now();
    const rows = flattenTree(buildTree(boards, null));
    expect(rows.map((r) => r.board.id).sort()).toEqual(["s", "x", "y", "z"]);
    expect(isBelow(boards, "x", "q")).toBe(false);
    expect(isBelow(boards, "x", "y")).toBe(true);
    const store = createAppStore({ storage: memStorage, isNarrow: () => false });
    store.getState().setBoards(boards);
    expect(
      store
        .getState()
        .getBoardAncestors("x")
        .map((b) => b.id),
    ).toEqual(["y", "z"]);
    expect(performance.now() - started).toBeLessThan(1000);
  });
});
