// A version's schematic layout: one box per drawable element row, at most the top 500, framed by
// bounds that ignore the outer 2 % on each side once there are enough boxes.

export const PREVIEW_KINDS = ["image", "note", "todo", "swatch", "column", "link", "connector", "other"] as const;
export type PreviewKind = (typeof PREVIEW_KINDS)[number];
const WORDS: Record<PreviewKind, [string, string]> = {
  image: ["image", "images"],
  note: ["note", "notes"],
  todo: ["to-do list", "to-do lists"],
  swatch: ["swatch", "swatches"],
  column: ["column", "columns"],
  link: ["link", "links"],
  connector: ["connector", "connectors"],
  other: ["other item", "other items"],
};
const KNOWN = new Set<string>(PREVIEW_KINDS.filter((k) => k !== "other"));
export const MAX_BOXES = 500;

export function countText(kind: PreviewKind, n: number): string {
  return `${n} ${WORDS[kind][n === 1 ? 0 : 1]}`;
}

export function itemCountText(n: number): string {
  return `${n} ${n === 1 ? "item" : "items"}`;
}

export interface PreviewBox {
  kind: PreviewKind;
  x: number;
  y: number;
  width: number;
  height: number;
  rotation: number;
  z: number;
}

export interface Bounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

export interface PreviewModel {
  boxes: PreviewBox[];
  bounds: Bounds | null;
  countsByType: Record<PreviewKind, number>;
  total: number;
  drawableCount: number;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function percentile(sorted: Float64Array, p: number): number {
  return sorted[Math.round(p * (sorted.length - 1))];
}

function boundsOf(boxes: readonly PreviewBox[]): Bounds | null {
  const n = boxes.length;
  if (n === 0) return null;
  if (n < 50) {
    let minX = Infinity,
      minY = Infinity,
      maxX = -Infinity,
      maxY = -Infinity;
    for (const b of boxes) {
      minX = Math.min(minX, b.x);
      minY = Math.min(minY, b.y);
      maxX = Math.max(maxX, b.x + b.width);
      maxY = Math.max(maxY, b.y + b.height);
    }
    return { minX, minY, maxX, maxY };
  }
  const xs = new Float64Array(n),
    ys = new Float64Array(n),
    rs = new Float64Array(n),
    bs = new Float64Array(n);
  boxes.forEach((b, i) => {
    xs[i] = b.x;
    ys[i] = b.y;
    rs[i] = b.x + b.width;
    bs[i] = b.y + b.height;
  });
  for (const a of [xs, ys, rs, bs]) a.sort();
  return { minX: percentile(xs, 0.02), minY: percentile(ys, 0.02), maxX: percentile(rs, 0.98), maxY: percentile(bs, 0.98) };
}

export function buildPreviewModel(payload: unknown): PreviewModel | null {
  if (typeof payload !== "object" || payload === null || Array.isArray(payload)) return null;
  const p = payload as { version?: unknown; elements?: unknown };
  if (p.version !== 1 && p.version !== 2) return null;
  if (!Array.isArray(p.elements)) return null;
  const countsByType = Object.fromEntries(PREVIEW_KINDS.map((k) => [k, 0])) as Record<PreviewKind, number>;
  const all: PreviewBox[] = [];
  for (const row of p.elements as unknown[]) {
    let kind: PreviewKind = "other";
    let box: PreviewBox | null = null;
    try {
      if (typeof row === "object" && row !== null) {
        const r = row as Record<string, unknown>;
        const t = r.element_type;
        if (typeof t === "string" && KNOWN.has(t)) kind = t as PreviewKind;
        const { x, y, width, height } = r;
        if (kind !== "connector" && finite(x) && finite(y) && finite(width) && finite(height) && width >= 0 && height >= 0) {
          box = { kind, x, y, width, height, rotation: finite(r.rotation) ? r.rotation : 0, z: finite(r.z_index) ? r.z_index : 0 };
        }
      }
    } catch {
      // A row whose fields throw on reading counts as another item.
      kind = "other";
      box = null;
    }
    countsByType[kind]++;
    if (box) all.push(box);
  }
  const drawableCount = all.length;
  all.sort((a, b) => a.z - b.z);
  const boxes = all.length > MAX_BOXES ? all.slice(all.length - MAX_BOXES) : all;
  return { boxes, bounds: boundsOf(boxes), countsByType, total: p.elements.length, drawableCount };
}

export function viewBoxOf(bounds: Bounds): [number, number, number, number] {
  const w = Math.max(bounds.maxX - bounds.minX, 1);
  const h = Math.max(bounds.maxY - bounds.minY, 1);
  const pad = Math.max(10, 0.04 * Math.max(w, h));
  return [bounds.minX - pad, bounds.minY - pad, w + 2 * pad, h + 2 * pad];
}

export function previewLabel(model: PreviewModel): string {
  const shown = model.boxes.length < model.drawableCount ? `, showing ${model.boxes.length}` : "";
  return `Layout of this version: ${itemCountText(model.total)}${shown}`;
}

export function countsLine(model: PreviewModel): string {
  return PREVIEW_KINDS.filter((k) => model.countsByType[k] > 0)
    .map((k) => countText(k, model.countsByType[k]))
    .join(" \u00b7 ");
}
