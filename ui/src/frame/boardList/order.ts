// Fractional sort keys and the order of boards among their siblings. The back end mints and
// checks keys by the same rules (one table of vectors, tests/fixtures/sort_keys.json, runs on both
// sides), because both write keys into the same board list.
import type { Board } from "../../platform/schemas";

export const MAX_SORT_KEY_LENGTH = 128;
// A folder is renumbered long before keys reach the hard limit.
export const RENUMBER_LENGTH = 48;

const DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const BASE = 62;
const SMALLEST_INTEGER = "A" + "0".repeat(26);

export type BoardOrderErrorCode =
  | "bound_invalid_lower"
  | "bound_invalid_upper"
  | "bounds_unordered"
  | "no_room_below"
  | "no_room_above"
  | "count_invalid"
  | "key_too_long"
  | "board_unknown"
  | "neighbour_self"
  | "neighbour_unknown"
  | "neighbour_foreign_owner"
  | "neighbour_other_template_group"
  | "neighbour_other_folder"
  | "neighbour_swapped"
  | "viewer_blank"
  | "viewer_missing";

export class BoardOrderError extends Error {
  constructor(
    readonly code: BoardOrderErrorCode,
    message: string,
  ) {
    super(message);
    this.name = "BoardOrderError";
  }
}

function digitValue(c: string): number {
  return DIGITS.indexOf(c);
}
function isDigit(c: string): boolean {
  return c.length === 1 && DIGITS.includes(c);
}

// Length of the integer part for a head character; 0 for anything else.
function integerLength(head: string): number {
  if (head >= "a" && head <= "z" && head.length === 1) return head.charCodeAt(0) - 97 + 2;
  if (head >= "A" && head <= "Z" && head.length === 1) return 90 - head.charCodeAt(0) + 2;
  return 0;
}

export function isValidKey(key: unknown): key is string {
  if (typeof key !== "string" || key.length === 0 || key.length > MAX_SORT_KEY_LENGTH) return false;
  const n = integerLength(key[0]);
  if (n === 0 || key.length < n) return false;
  for (let i = 1; i < key.length; i++) if (!isDigit(key[i])) return false;
  if (key.length > n && key[key.length - 1] === "0") return false;
  if (key.length === n && key === SMALLEST_INTEGER) return false;
  return true;
}

function incrementInteger(integer: string): string | null {
  const head = integer[0];
  const digits = integer.slice(1).split("");
  let carry = true;
  for (let i = digits.length - 1; i >= 0 && carry; i--) {
    const v = digitValue(digits[i]) + 1;
    if (v === BASE) digits[i] = "0";
    else {
      digits[i] = DIGITS[v];
      carry = false;
    }
  }
  if (!carry) return head + digits.join("");
  if (head === "Z") return "a0";
  if (head === "z") return null;
  const next = String.fromCharCode(head.charCodeAt(0) + 1);
  if (head >= "a") digits.push("0");
  else digits.pop();
  return next + digits.join("");
}

function decrementInteger(integer: string): string | null {
  const head = integer[0];
  const digits = integer.slice(1).split("");
  let borrow = true;
  for (let i = digits.length - 1; i >= 0 && borrow; i--) {
    const v = digitValue(digits[i]);
    if (v === 0) digits[i] = "z";
    else {
      digits[i] = DIGITS[v - 1];
      borrow = false;
    }
  }
  if (!borrow) return head + digits.join("");
  if (head === "a") return "Zz";
  if (head === "A") return null;
  const prev = String.fromCharCode(head.charCodeAt(0) - 1);
  if (prev <= "Z") digits.push("z");
  else digits.pop();
  return prev + digits.join("");
}

// A fraction strictly between a and b (b null: no upper bound).
function midpoint(a: string, b: string | null): string {
  let out = "";
  for (;;) {
    if (b !== null) {
      let n = 0;
      while (n < b.length && (n < a.length ? a[n] : "0") === b[n]) n++;
      if (n > 0) {
        out += b.slice(0, n);
        a = n < a.length ? a.slice(n) : "";
        b = b.slice(n);
        continue;
      }
    }
    const x = a.length === 0 ? 0 : digitValue(a[0]);
    const y = b !== null ? (b.length === 0 ? 0 : digitValue(b[0])) : BASE;
    if (y - x > 1) return out + DIGITS[Math.floor((x + y + 1) / 2)];
    if (b !== null && b.length > 1) return out + b[0];
    out += DIGITS[x];
    a = a.length === 0 ? a : a.slice(1);
    b = null;
  }
}

function split(key: string): { integer: string; fraction: string } {
  const n = integerLength(key[0]);
  return { integer: key.slice(0, n), fraction: key.slice(n) };
}

function checkBounds(lower: string | null, upper: string | null): void {
  if (lower !== null && !isValidKey(lower)) throw new BoardOrderError("bound_invalid_lower", "invalid sort key for the lower bound: " + JSON.stringify(lower));
  if (upper !== null && !isValidKey(upper)) throw new BoardOrderError("bound_invalid_upper", "invalid sort key for the upper bound: " + JSON.stringify(upper));
  if (lower !== null && upper !== null && lower >= upper) throw new BoardOrderError("bounds_unordered", `${lower} >= ${upper}`);
}

// The key between two checked bounds, without the length limit.
function betweenUnchecked(lower: string | null, upper: string | null): string {
  if (lower === null && upper === null) return "a0";
  if (lower === null) {
    const u = split(upper!);
    if (u.integer === SMALLEST_INTEGER) return u.integer + midpoint("", u.fraction);
    if (u.fraction.length > 0) return u.integer;
    const dec = decrementInteger(u.integer);
    if (dec === null || dec === SMALLEST_INTEGER) throw new BoardOrderError("no_room_below", "cannot generate a key below " + upper);
    return dec;
  }
  const l = split(lower);
  if (upper === null) return incrementInteger(l.integer) ?? l.integer + midpoint(l.fraction, null);
  const u = split(upper);
  if (l.integer === u.integer) return l.integer + midpoint(l.fraction, u.fraction);
  const inc = incrementInteger(l.integer);
  if (inc === null) throw new BoardOrderError("no_room_above", "cannot generate a key above " + lower);
  if (inc < upper) return inc;
  return l.integer + midpoint(l.fraction, null);
}

const showBound = (k: string | null) => (k === null ? "None" : `Some(${JSON.stringify(k)})`);

export function keyBetween(lower: string | null, upper: string | null): string {
  checkBounds(lower, upper);
  const key = betweenUnchecked(lower, upper);
  if (key.length > MAX_SORT_KEY_LENGTH)
    throw new BoardOrderError(
      "key_too_long",
      `the key between ${showBound(lower)} and ${showBound(upper)} is ${key.length} characters, longer than MAX_SORT_KEY_LENGTH (${MAX_SORT_KEY_LENGTH}): rebalance the folder instead`,
    );
  return key;
}

function checkCount(n: unknown): asserts n is number {
  if (typeof n !== "number" || !Number.isInteger(n) || n < 0) throw new BoardOrderError("count_invalid", "n must be a non-negative integer: " + String(n));
}

export function keysBetween(lower: string | null, upper: string | null, n: number): string[] {
  checkCount(n);
  if (n === 0) {
    checkBounds(lower, upper);
    return [];
  }
  if (n === 1 || (lower !== null && upper !== null)) {
    const c = keyBetween(lower, upper);
    if (n === 1) return [c];
    const half = Math.floor(n / 2);
    return [...keysBetween(lower, c, half), c, ...keysBetween(c, upper, n - half - 1)];
  }
  const keys: string[] = [];
  if (upper === null) {
    let prev = lower;
    for (let i = 0; i < n; i++) keys.push((prev = keyBetween(prev, null)));
    return keys;
  }
  let next: string | null = upper;
  for (let i = 0; i < n; i++) keys.push((next = keyBetween(null, next)));
  return keys.reverse();
}

export function initialKeys(n: number): string[] {
  checkCount(n);
  const keys: string[] = [];
  if (n === 0) return keys;
  keys.push("a0");
  while (keys.length < n) {
    const next = incrementInteger(keys[keys.length - 1]);
    if (next === null) throw new BoardOrderError("no_room_above", `cannot generate ${n} initial keys`);
    keys.push(next);
  }
  return keys;
}

// ---- board order ----

export type Viewer = string | null;

export function ownerOf(b: Board): string | null {
  return b.ownerId || b.userId || null;
}
const keyOf = (b: Board): string | null => (b.sortKey ? b.sortKey : null);

function checkViewer(viewer: Viewer | undefined): void {
  if (viewer === "") throw new BoardOrderError("viewer_blank", "viewer id must not be blank (use null for a device without a cloud account)");
}

function cmp(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

// The display order: the viewer's own boards first, then keyed before keyless, then by key, with
// cloud id (else id) breaking ties.
export function compareBoardOrder(a: Board, b: Board, viewer?: Viewer): number {
  checkViewer(viewer);
  if (viewer !== undefined) {
    const ao = ownerOf(a);
    const bo = ownerOf(b);
    const aOwn = !ao || ao === viewer;
    const bOwn = !bo || bo === viewer;
    if (aOwn !== bOwn) return aOwn ? -1 : 1;
  }
  const ak = keyOf(a);
  const bk = keyOf(b);
  if (ak !== null && bk === null) return -1;
  if (ak === null && bk !== null) return 1;
  if (ak !== null && bk !== null && ak !== bk) return cmp(ak, bk);
  return cmp(a.cloudId || a.id, b.cloudId || b.id);
}

export function sortSiblings(list: Board[], viewer?: Viewer): Board[] {
  checkViewer(viewer);
  // A folder is mostly in order already (the list comes back sorted after every placement).
  let ordered = true;
  for (let i = 1; i < list.length && ordered; i++) ordered = compareBoardOrder(list[i - 1], list[i], viewer) <= 0;
  return ordered ? [...list] : sortedBy(list, (b) => b, viewer);
}

// Whether two of the keys are equal (a key in ascending order needs no set).
function hasSharedKey(keys: (string | null)[]): boolean {
  let prev: string | null = null;
  let ascending = true;
  for (const k of keys) {
    if (k === null) continue;
    if (prev !== null && k <= prev) {
      ascending = false;
      break;
    }
    prev = k;
  }
  if (ascending) return false;
  const seen = new Set<string>();
  for (const k of keys) {
    if (k === null) continue;
    if (seen.has(k)) return true;
    seen.add(k);
  }
  return false;
}

// The order of compareBoardOrder, with each board's parts read once instead of per comparison.
function sortedBy<T>(list: T[], boardOf: (item: T) => Board, viewer: Viewer | undefined): T[] {
  checkViewer(viewer);
  const keyed = list.map((item) => {
    const b = boardOf(item);
    const owner = ownerOf(b);
    return { item, foreign: viewer !== undefined && !!owner && owner !== viewer, key: keyOf(b), tie: b.cloudId || b.id };
  });
  keyed.sort((a, b) => {
    if (a.foreign !== b.foreign) return a.foreign ? 1 : -1;
    if (a.key !== b.key) {
      if (a.key === null) return 1;
      if (b.key === null) return -1;
      return a.key < b.key ? -1 : 1;
    }
    return a.tie < b.tie ? -1 : a.tie > b.tie ? 1 : 0;
  });
  return keyed.map((k) => k.item);
}

export interface MoveRequest {
  boardId: string;
  parentId: string | null;
  afterId?: string | null;
  beforeId?: string | null;
}
export interface MoveWrite {
  id: string;
  sortKey: string;
  parentId?: string | null;
}

// The writes that place a board; never raises key_too_long (a folder whose keys would grow past
// RENUMBER_LENGTH is renumbered from "a0").
export function planMove(boards: Board[], move: MoveRequest, viewer?: Viewer): MoveWrite[] {
  if (viewer === undefined) throw new BoardOrderError("viewer_missing", "a viewer id is required to plan a move");
  checkViewer(viewer);
  const moved = boards.find((b) => b.id === move.boardId);
  if (!moved) throw new BoardOrderError("board_unknown", "unknown board " + move.boardId);
  const owner = ownerOf(moved) ?? viewer;
  const parent = move.parentId ?? null;
  const template = moved.isTemplate === true;
  const parentChanges = (moved.parentId ?? null) !== parent;
  const inFolder = (b: Board) => (b.parentId ?? null) === parent && (b.isTemplate === true) === template;
  const inScope = (b: Board) => inFolder(b) && (!ownerOf(b) || ownerOf(b) === owner);

  // One pass over the list: the neighbours (first board of each id), the siblings in list order,
  // and whether the folder has a valid key (then the siblings are sorted).
  const afterId = move.afterId ?? null;
  const beforeId = move.beforeId ?? null;
  let afterFound: Board | undefined;
  let beforeFound: Board | undefined;
  let keyed = false;
  let siblings: Board[] = [];
  for (const b of boards) {
    if (b.id === afterId && !afterFound) afterFound = b;
    if (b.id === beforeId && !beforeFound) beforeFound = b;
    if (!inFolder(b)) continue;
    if (!keyed && isValidKey(b.sortKey)) keyed = true;
    if (b.id !== moved.id && (!ownerOf(b) || ownerOf(b) === owner)) siblings.push(b);
  }

  const resolve = (id: string | null, found: Board | undefined, role: string): Board | null => {
    if (id === null) return null;
    if (id === moved.id) throw new BoardOrderError("neighbour_self", `the ${role} neighbour is the moved board itself`);
    const n = found;
    if (!n) throw new BoardOrderError("neighbour_unknown", `unknown ${role} neighbour ${id}`);
    if (!inScope(n)) {
      const o = ownerOf(n);
      if (o && o !== owner) throw new BoardOrderError("neighbour_foreign_owner", `the ${role} neighbour ${id} belongs to another owner`);
      if ((n.isTemplate === true) !== template)
        throw new BoardOrderError("neighbour_other_template_group", `the ${role} neighbour ${id} is in the other template group`);
      throw new BoardOrderError("neighbour_other_folder", `the ${role} neighbour ${id} is in another folder`);
    }
    return n;
  };
  const after = resolve(afterId, afterFound, "after");
  const before = resolve(beforeId, beforeFound, "before");
  if (keyed) siblings = sortSiblings(siblings, viewer);

  const ai = after ? siblings.indexOf(after) : -1;
  const bi = before ? siblings.indexOf(before) : -1;
  if (after && before && ai >= bi) throw new BoardOrderError("neighbour_swapped", `${after.id} does not sort before ${before.id}`);

  const withParent = (w: MoveWrite): MoveWrite => (w.id === moved.id && parentChanges ? { ...w, parentId: parent } : w);
  const renumber = (): MoveWrite[] => {
    const list = [...siblings];
    const at = bi >= 0 && (ai < 0 || bi <= ai) ? bi : ai >= 0 ? ai + 1 : list.length;
    list.splice(at, 0, moved);
    const keys = initialKeys(list.length);
    return list.map((b, i) => withParent({ id: b.id, sortKey: keys[i] }));
  };

  const keys = siblings.map((b) => keyOf(b));
  if (hasSharedKey(keys)) return renumber();

  const writes: MoveWrite[] = [];
  const keyless: number[] = [];
  keys.forEach((k, i) => k === null && keyless.push(i));
  if (keyless.length > 0) {
    let last: string | null = null;
    for (const k of keys) if (k !== null) last = k;
    const fresh = keysBetween(last, null, keyless.length);
    keyless.forEach((at, i) => {
      keys[at] = fresh[i];
      writes.push({ id: siblings[at].id, sortKey: fresh[i] });
    });
  }
  let lower: string | null;
  let upper: string | null;
  if (!after && !before) {
    lower = keys.length ? keys[keys.length - 1] : null;
    upper = null;
  } else {
    lower = after ? keys[ai] : null;
    upper = before ? keys[bi] : null;
  }
  checkBounds(lower, upper);
  const key = betweenUnchecked(lower, upper);
  if (key.length > RENUMBER_LENGTH) return renumber();
  writes.push(withParent({ id: moved.id, sortKey: key }));
  return writes;
}

// ---- the tree ----

export interface TreeNode {
  board: Board;
  children: TreeNode[];
}
export interface FlatRow {
  board: Board;
  depth: number;
  hasChildren: boolean;
}

export function buildTree(boards: Board[], viewer?: Viewer): TreeNode[] {
  const index = new Map<string, number>();
  const list: TreeNode[] = [];
  for (const b of boards) {
    if (index.has(b.id)) continue;
    index.set(b.id, list.length);
    list.push({ board: b, children: [] });
  }
  const n = list.length;
  const up = new Int32Array(n);
  for (let i = 0; i < n; i++) {
    const p = list[i].board.parentId;
    up[i] = p ? (index.get(p) ?? -1) : -1;
  }
  // A walk up each chain of parent links marks the boards whose chain loops (a board naming itself
  // included). Such a chain has no top, so its boards are shown at the top level instead of
  // vanishing. Every board is walked over once: a walk stops at the first board already settled.
  const UNSEEN = 0,
    CLEAR = 1,
    LOOPS = 2;
  const state = new Uint8Array(n);
  const walkedBy = new Int32Array(n).fill(-1);
  const path: number[] = [];
  for (let start = 0; start < n; start++) {
    if (state[start] !== UNSEEN) continue;
    path.length = 0;
    let at = start;
    let loops = false;
    while (at >= 0 && state[at] === UNSEEN) {
      if (walkedBy[at] === start) {
        loops = true;
        break;
      }
      walkedBy[at] = start;
      path.push(at);
      at = up[at];
    }
    // Every board on the walk runs into the loop, or shares the answer of the settled board it
    // reached (none above the top).
    const answer = loops || (at >= 0 && state[at] === LOOPS) ? LOOPS : CLEAR;
    for (const i of path) state[i] = answer;
  }
  const roots: TreeNode[] = [];
  for (let i = 0; i < n; i++) {
    if (up[i] >= 0 && state[i] === CLEAR) list[up[i]].children.push(list[i]);
    else roots.push(list[i]);
  }
  const sortLevel = (level: TreeNode[]) => {
    if (level.length >= 2 && level.some((node) => isValidKey(node.board.sortKey))) {
      const sorted = sortedBy(level, (node) => node.board, viewer);
      for (let i = 0; i < sorted.length; i++) level[i] = sorted[i];
    }
    for (const node of level) if (node.children.length > 0) sortLevel(node.children);
  };
  sortLevel(roots);
  return roots;
}

export function flattenTree(tree: TreeNode[], collapsedIds?: Set<string>): FlatRow[] {
  const out: FlatRow[] = [];
  const seen = new Set<string>();
  const walk = (list: TreeNode[], depth: number) => {
    for (const n of list) {
      if (seen.has(n.board.id)) continue;
      seen.add(n.board.id);
      out.push({ board: n.board, depth, hasChildren: n.children.length > 0 });
      if (n.children.length === 0) continue;
      const collapsed = collapsedIds ? collapsedIds.has(n.board.id) : n.board.isCollapsed === true;
      if (!collapsed) walk(n.children, depth + 1);
    }
  };
  walk(tree, 0);
  return out;
}

// True when boardId is a proper ancestor of startId (a looping chain ends the walk).
export function isBelow(boards: Board[], startId: string, boardId: string): boolean {
  const byId = new Map(boards.map((b) => [b.id, b]));
  const seen = new Set<string>([startId]);
  let p = byId.get(startId)?.parentId ?? null;
  while (p && !seen.has(p)) {
    if (p === boardId) return true;
    seen.add(p);
    p = byId.get(p)?.parentId ?? null;
  }
  return false;
}
