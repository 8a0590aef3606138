// A read PureRef board becomes the elements of a new board: images placed, rotated, mirrored and
// cropped as they were, texts as notes, and a count of everything that could not be carried over.
import { COLOR_FAMILIES, DEFAULT_NOTE_PALETTE } from "../../frame/theme/colors";
import { formatBytes } from "../files";
import type { Colour, Point } from "./binary";
import type { EmbeddedImage, Placement, PureRefBoardData, PureRefImage, PureRefText } from "./types";

export const MAX_ITEMS = 10_000;
export const MAX_IMAGE_BYTES = 52_428_800;
export const MAX_NOTE_CHARS = 10_000;
export const MAX_SIDE = 10_000;
export const MAX_POSITION = 200_000;
const MIN_CROP = 0.01;

export const STORED_TYPES = ["image/jpeg", "image/png", "image/webp", "image/gif"];
export const CONVERTED_TYPES = ["image/bmp"];

export class PureRefImportRefusedError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "PureRefImportRefusedError";
  }
}

export interface ImportReport {
  straightened: number;
  boundedCrops: number;
  linkedImagesSkipped: number;
  truncatedNotes: number;
  anglesReplacedNotes: number;
  unsupportedImagesSkipped: number;
  grayscaleShownInColor: number;
  drawingsSkipped: number;
  commentsSkipped: number;
  scale: number;
}

export interface TurnedBox {
  x: number; // top-left
  y: number;
  width: number;
  height: number;
  rotation: number;
}

export interface Crop {
  x: number;
  y: number;
  width: number;
  height: number;
}

interface Common extends TurnedBox {
  locked?: boolean;
  opacity?: number;
  key: number[];
  zIndex: number;
}

export interface MappedImage extends Common {
  kind: "image";
  image: number;
  mirroredX?: boolean;
  mirroredY?: boolean;
  crop?: Crop;
}

export interface MappedNote extends Common {
  kind: "note";
  content: string;
  color: string;
  colorSlotIndex: number;
}

export type MappedElement = MappedImage | MappedNote;

export interface MappedBoard {
  elements: MappedElement[];
  // The embedded images the elements use, each once, with its type ("image/png" for format 1.10).
  images: (EmbeddedImage & { mimeType: string })[];
  report: ImportReport;
}

const thousands = (n: number) => n.toLocaleString("en-US");
const refuse = (message: string): never => {
  throw new PureRefImportRefusedError(message);
};

export const DAMAGED_ITEM = "This PureRef file is damaged: an item has no usable position or size. Nothing was imported.";
export const NOTHING_TO_IMPORT = "This board has nothing Tobrel can import. Nothing was imported.";
export const ONLY_LINKED =
  "Every image in this board is linked to a file on disk rather than saved inside the board, so there is nothing to import. Nothing was imported.";
export const tooManyItems = (n: number) =>
  `This board has ${thousands(n)} items, and a Tobrel board holds at most ${thousands(MAX_ITEMS)}. Nothing was imported.`;
export const imageTooLarge = (bytes: number, converted = false) =>
  `This board contains an image of ${formatBytes(bytes)}${converted ? " once converted for storage" : ""}, over the ${formatBytes(MAX_IMAGE_BYTES)} limit for one image. Nothing was imported.`;

const typeOf = (image: EmbeddedImage): string | null => (image.mimeType === undefined ? "image/png" : image.mimeType);
const importable = (t: string | null) => t !== null && (STORED_TYPES.includes(t) || CONVERTED_TYPES.includes(t));

// ---- transforms ------------------------------------------------------------------------------

interface Affine {
  m11: number;
  m12: number;
  m21: number;
  m22: number;
  dx: number;
  dy: number;
}

const affine = (p: Placement): Affine => ({ ...p.matrix, dx: p.x, dy: p.y });

// outer(inner(p)).
function then(outer: Affine, inner: Affine): Affine {
  return {
    m11: inner.m11 * outer.m11 + inner.m12 * outer.m21,
    m12: inner.m11 * outer.m12 + inner.m12 * outer.m22,
    m21: inner.m21 * outer.m11 + inner.m22 * outer.m21,
    m22: inner.m21 * outer.m12 + inner.m22 * outer.m22,
    dx: inner.dx * outer.m11 + inner.dy * outer.m21 + outer.dx,
    dy: inner.dx * outer.m12 + inner.dy * outer.m22 + outer.dy,
  };
}

const apply = (t: Affine, p: Point): Point => ({ x: t.m11 * p.x + t.m21 * p.y + t.dx, y: t.m12 * p.x + t.m22 * p.y + t.dy });
const det = (t: Affine) => t.m11 * t.m22 - t.m12 * t.m21;

function inverse(t: Affine): Affine | null {
  const d = det(t);
  if (!(Math.abs(d) >= 1e-12)) return null;
  const m11 = t.m22 / d,
    m12 = -t.m12 / d,
    m21 = -t.m21 / d,
    m22 = t.m11 / d;
  return { m11, m12, m21, m22, dx: -(t.dx * m11 + t.dy * m21), dy: -(t.dx * m12 + t.dy * m22) };
}

interface Decomposed {
  mirrored: boolean;
  scaleX: number;
  scaleY: number;
  rotation: number;
  sheared: boolean;
}

export function decompose(t: Affine): Decomposed {
  const d = det(t);
  const mirrored = d < 0;
  const a = mirrored ? -t.m11 : t.m11;
  const b = mirrored ? -t.m12 : t.m12;
  const scaleX = Math.hypot(a, b);
  const scaleY = scaleX > 0 ? Math.abs(d) / scaleX : 0;
  let rotation = (Math.atan2(b, a) * 180) / Math.PI;
  rotation = ((rotation % 360) + 360) % 360;
  rotation = Math.round(rotation * 1e9) / 1e9;
  if (rotation === 360) rotation = 0;
  const shear = scaleX > 0 ? Math.abs(a * t.m21 + b * t.m22) / scaleX : 0;
  return { mirrored, scaleX, scaleY, rotation, sheared: shear > 0.000001 * Math.max(scaleX, scaleY, 1) };
}

// ---- images ----------------------------------------------------------------------------------

const near = (v: number, target: number) => Math.abs(v - target) <= 0.000001 * Math.max(1, Math.abs(v));

export interface ImageGeometry {
  cx: number;
  cy: number;
  width: number;
  height: number;
  rotation: number;
  mirroredX?: boolean;
  mirroredY?: boolean;
  crop?: Crop;
  bounded: boolean;
  sheared: boolean;
}

function cropRange(lo: number, hi: number): [number, number] | null {
  let a = Math.min(1, Math.max(0, lo));
  let b = Math.min(1, Math.max(0, hi));
  if (a < 0.0001) a = 0;
  if (b > 0.9999) b = 1;
  if (!(b > a)) return null;
  if (b - a < MIN_CROP) {
    const mid = Math.min(1 - MIN_CROP / 2, Math.max(MIN_CROP / 2, (a + b) / 2));
    a = mid - MIN_CROP / 2;
    b = mid + MIN_CROP / 2;
  }
  return [a, b];
}

export function imageGeometry(item: PureRefImage, w: number, h: number): ImageGeometry | null {
  const pixmap: Affine = { ...item.pixmapMatrix, dx: item.pixmapOffset.x, dy: item.pixmapOffset.y };
  const back = inverse(pixmap);
  if (!back) return null;
  const polygon =
    item.cropPath.length > 0
      ? item.cropPath.map((p) => apply(back, p))
      : [
          { x: 0, y: 0 },
          { x: w, y: 0 },
          { x: w, y: h },
          { x: 0, y: h },
        ];
  // A loop, not Math.min(...points): a crop path can hold millions of points.
  let minX = Infinity,
    maxX = -Infinity,
    minY = Infinity,
    maxY = -Infinity;
  for (const p of polygon) {
    minX = Math.min(minX, p.x);
    maxX = Math.max(maxX, p.x);
    minY = Math.min(minY, p.y);
    maxY = Math.max(maxY, p.y);
  }
  const bounded = item.cropPath.length > 0 && !polygon.every((p) => (near(p.x, minX) || near(p.x, maxX)) && (near(p.y, minY) || near(p.y, maxY)));
  const cx = cropRange(minX / w, maxX / w);
  const cy = cropRange(minY / h, maxY / h);
  if (!cx || !cy) return null;
  const full = then(affine(item), pixmap);
  const d = decompose(full);
  if (!(d.scaleX > 0) || !(d.scaleY > 0)) return null;
  let rotation = d.rotation;
  let mirror: { mirroredX?: boolean; mirroredY?: boolean } = {};
  if (d.mirrored) {
    if (rotation > 90 && rotation < 270) {
      mirror = { mirroredY: true };
      rotation -= 180;
    } else mirror = { mirroredX: true };
  }
  const centre = apply(full, { x: ((cx[0] + cx[1]) / 2) * w, y: ((cy[0] + cy[1]) / 2) * h });
  const whole = cx[0] === 0 && cx[1] === 1 && cy[0] === 0 && cy[1] === 1;
  return {
    cx: centre.x,
    cy: centre.y,
    width: (cx[1] - cx[0]) * w * d.scaleX,
    height: (cy[1] - cy[0]) * h * d.scaleY,
    rotation,
    ...mirror,
    ...(whole ? {} : { crop: { x: cx[0], y: cy[0], width: cx[1] - cx[0], height: cy[1] - cy[0] } }),
    bounded,
    sheared: d.sheared,
  };
}

// ---- notes -----------------------------------------------------------------------------------

export function noteEstimate(content: string): { width: number; height: number } {
  const lines = content.split("\n");
  const longest = lines.reduce((m, l) => Math.max(m, [...l].length), 0);
  return { width: Math.min(480, Math.max(120, 8 * longest + 32)), height: Math.min(960, 20 * lines.length + 32) };
}

function nearestFamily(c: Colour): number {
  let best = 0;
  let bestDistance = Infinity;
  COLOR_FAMILIES.forEach((f, i) => {
    const hex = f.light.mark;
    const r = parseInt(hex.slice(1, 3), 16) / 255 - c.red;
    const g = parseInt(hex.slice(3, 5), 16) / 255 - c.green;
    const b = parseInt(hex.slice(5, 7), 16) / 255 - c.blue;
    const distance = r * r + g * g + b * b;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  });
  return best;
}

function cutText(text: string, max: number): string {
  let cut = text.slice(0, max);
  // Never leave half of a surrogate pair at the end.
  if (/[\ud800-\udbff]$/.test(cut)) cut = cut.slice(0, -1);
  return cut;
}

// ---- the board -------------------------------------------------------------------------------

interface Pending {
  kind: "image" | "note";
  cx: number;
  cy: number;
  width: number;
  height: number;
  rotation: number;
  key: number[];
  image?: number;
  mirroredX?: boolean;
  mirroredY?: boolean;
  crop?: Crop;
  content?: string;
  colorSlotIndex?: number;
  locked?: boolean;
  opacity?: number;
}

function fnv1a(bytes: Uint8Array): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) {
    h ^= bytes[i];
    h = Math.imul(h, 0x01000193);
  }
  return h >>> 0;
}

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// Each embedded image's index of the first identical one.
function canonicalImages(images: EmbeddedImage[]): number[] {
  const groups = new Map<string, number[]>();
  return images.map((img, i) => {
    const k = `${img.bytes.length}:${fnv1a(img.bytes)}`;
    const group = groups.get(k) ?? [];
    groups.set(k, group);
    const same = group.find((j) => sameBytes(images[j].bytes, img.bytes));
    if (same !== undefined) return same;
    group.push(i);
    return i;
  });
}

function compareKeys(a: number[], b: number[]): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return a.length - b.length;
}

const inheritFlags = (item: { locked?: boolean; opacity?: number }) => ({
  ...(item.locked ? { locked: true } : {}),
  ...(item.opacity !== undefined && item.opacity < 1 ? { opacity: item.opacity } : {}),
});

export function mapPureRefBoard(data: PureRefBoardData): MappedBoard {
  for (const image of data.embeddedImages) {
    if (importable(typeOf(image)) && image.bytes.length > MAX_IMAGE_BYTES) refuse(imageTooLarge(image.bytes.length));
  }
  const canonical = canonicalImages(data.embeddedImages);
  const report: ImportReport = {
    straightened: 0,
    boundedCrops: 0,
    linkedImagesSkipped: 0,
    truncatedNotes: 0,
    anglesReplacedNotes: 0,
    unsupportedImagesSkipped: 0,
    grayscaleShownInColor: 0,
    drawingsSkipped: data.unsupported?.drawings ?? 0,
    commentsSkipped: data.unsupported?.comments ?? 0,
    scale: 1,
  };
  const pending: Pending[] = [];

  const mapText = (text: PureRefText, outer: Affine | null, parentKey: number[]) => {
    const placement = outer ? then(outer, affine(text)) : affine(text);
    const key = text.stack ?? [...parentKey, text.z];
    let content = text.text.replace(/[<>]/g, (c) => (c === "<" ? "‹" : "›"));
    if (content !== text.text) report.anglesReplacedNotes++;
    if (content.length > MAX_NOTE_CHARS) {
      content = cutText(content, MAX_NOTE_CHARS);
      report.truncatedNotes++;
    }
    const estimate = noteEstimate(content);
    const d = decompose(placement);
    if (d.sheared) report.straightened++;
    const centre = apply(placement, { x: estimate.width / 2, y: estimate.height / 2 });
    const useBackground = text.background.alpha > 0.5;
    pending.push({
      kind: "note",
      cx: centre.x,
      cy: centre.y,
      width: estimate.width * (d.scaleX || 1),
      height: estimate.height * (d.scaleY || 1),
      rotation: d.rotation,
      key,
      content,
      colorSlotIndex: nearestFamily(useBackground ? text.background : text.color),
      ...inheritFlags(text),
    });
    for (const child of text.children) mapText(child, placement, key);
  };

  for (const item of data.images) {
    const key = item.stack ?? [item.z];
    const index = item.embeddedImage;
    const embedded = index === null ? undefined : data.embeddedImages[index];
    if (!embedded) report.linkedImagesSkipped++;
    else if (!importable(typeOf(embedded))) report.unsupportedImagesSkipped++;
    else {
      const g = imageGeometry(item, embedded.width, embedded.height);
      if (g) {
        if (g.sheared) report.straightened++;
        if (g.bounded) report.boundedCrops++;
        if (item.grayscale) report.grayscaleShownInColor++;
        pending.push({
          kind: "image",
          cx: g.cx,
          cy: g.cy,
          width: g.width,
          height: g.height,
          rotation: g.rotation,
          key,
          image: canonical[index!],
          ...(g.mirroredX ? { mirroredX: true } : {}),
          ...(g.mirroredY ? { mirroredY: true } : {}),
          ...(g.crop ? { crop: g.crop } : {}),
          ...inheritFlags(item),
        });
      }
    }
    for (const child of item.children) mapText(child, affine(item), key);
  }
  for (const text of data.texts) mapText(text, null, []);

  if (pending.length > MAX_ITEMS) refuse(tooManyItems(pending.length));
  if (pending.length === 0) refuse(report.linkedImagesSkipped > 0 ? ONLY_LINKED : NOTHING_TO_IMPORT);
  for (const p of pending) {
    if (![p.cx, p.cy, p.width, p.height, p.rotation].every(Number.isFinite) || !(p.width > 0) || !(p.height > 0)) refuse(DAMAGED_ITEM);
  }

  const order = pending.map((p, i) => ({ p, i })).sort((a, b) => compareKeys(a.p.key, b.p.key) || a.i - b.i);

  let minX = Infinity,
    minY = Infinity,
    maxX = -Infinity,
    maxY = -Infinity,
    longest = 0;
  for (const p of pending) {
    minX = Math.min(minX, p.cx - p.width / 2);
    maxX = Math.max(maxX, p.cx + p.width / 2);
    minY = Math.min(minY, p.cy - p.height / 2);
    maxY = Math.max(maxY, p.cy + p.height / 2);
    longest = Math.max(longest, p.width, p.height);
  }
  const midX = (minX + maxX) / 2;
  const midY = (minY + maxY) / 2;
  const half = Math.max(maxX - minX, maxY - minY) / 2;
  // Items near the ends of the number range make the extent itself overflow; scaling by it would
  // give every element no size at all.
  if (![midX, midY, half].every(Number.isFinite)) refuse(DAMAGED_ITEM);
  const scale = Math.min(1, MAX_SIDE / longest, half > 0 ? MAX_POSITION / half : 1);
  report.scale = scale;

  const used = new Map<number, number>();
  const images: MappedBoard["images"] = [];
  const clampPos = (v: number) => Math.min(MAX_POSITION, Math.max(-MAX_POSITION, v));
  const elements: MappedElement[] = order.map(({ p }, zIndex) => {
    const width = Math.min(MAX_SIDE, p.width * scale);
    const height = Math.min(MAX_SIDE, p.height * scale);
    const cx = (p.cx - midX) * scale;
    const cy = (p.cy - midY) * scale;
    // A tiny item on a vast board can still shrink to nothing.
    if (!(width > 0) || !(height > 0) || !Number.isFinite(cx) || !Number.isFinite(cy)) refuse(DAMAGED_ITEM);
    const common = {
      x: clampPos(cx - width / 2),
      y: clampPos(cy - height / 2),
      width,
      height,
      rotation: p.rotation,
      key: p.key,
      zIndex,
      ...(p.locked ? { locked: true } : {}),
      ...(p.opacity !== undefined ? { opacity: p.opacity } : {}),
    };
    if (p.kind === "note") {
      const slot = p.colorSlotIndex!;
      return { kind: "note", ...common, content: p.content!, color: DEFAULT_NOTE_PALETTE[slot].light.background, colorSlotIndex: slot };
    }
    let image = used.get(p.image!);
    if (image === undefined) {
      image = images.length;
      used.set(p.image!, image);
      const source = data.embeddedImages[p.image!];
      images.push({ ...source, mimeType: typeOf(source)! });
    }
    return {
      kind: "image",
      ...common,
      image,
      ...(p.mirroredX ? { mirroredX: true } : {}),
      ...(p.mirroredY ? { mirroredY: true } : {}),
      ...(p.crop ? { crop: p.crop } : {}),
    };
  });
  return { elements, images, report };
}
