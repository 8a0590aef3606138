// The element schema: the front end's form of the stored document model. Every element the board
// store holds has passed it; `reconstructElement` fills the defaults of a stored document first.
import { z } from "zod";
import { fastValidateElement } from "./fastSchema";
import { FACE_ANCHOR_REGEX, HEX_COLOR_REGEX, NAMED_ANCHORS, ROADMAP_REF_REGEX, SIDE_ANCHOR_REGEX } from "./patterns";

// The page forbids eval; without this the schema library probes for it with new Function.
z.config({ jitless: true });

export { FACE_ANCHOR_REGEX, HEX_COLOR_REGEX, NAMED_ANCHORS, ROADMAP_REF_REGEX, SIDE_ANCHOR_REGEX };

export const ELEMENT_TYPES = ["image", "note", "todo", "swatch", "column", "link", "connector"] as const;
export type ElementType = (typeof ELEMENT_TYPES)[number];

const HEX_MESSAGE = "Invalid hex color format. Expected #RGB, #RRGGBB, or #RRGGBBAA";
const URL_MESSAGE = "Invalid URL protocol. Only http, https, and mailto URLs are allowed";

const color = z.string().regex(HEX_COLOR_REGEX, { message: HEX_MESSAGE });
const webAddress = z.string().refine((v) => {
  try {
    return ["http:", "https:", "mailto:"].includes(new URL(v.trim()).protocol);
  } catch {
    return false;
  }
}, { message: URL_MESSAGE });
const anchor = z.string().refine(
  (a) => (NAMED_ANCHORS as readonly string[]).includes(a) || SIDE_ANCHOR_REGEX.test(a) || FACE_ANCHOR_REGEX.test(a),
  { message: "Invalid anchor" },
);
const text = z.string();
const num = z.number(); // rejects NaN and the infinities
const flag = z.boolean().nullish();

const endpoint = z.discriminatedUnion("kind", [
  z.object({ kind: z.literal("attached"), elementId: text, anchor }),
  z.object({ kind: z.literal("free"), x: num, y: num }),
]);

const common = {
  id: text,
  x: num,
  y: num,
  width: num,
  height: num,
  rotation: num,
  zIndex: num,
  locked: flag,
  mirroredX: flag,
  mirroredY: flag,
  opacity: num.nullish(),
  // Kept so that a save carries the cloud bookkeeping the element was loaded with.
  syncVersion: num.nullish(),
  synced: flag,
};

const todoItem = z.object({ id: text, text, completed: z.boolean(), indent: num.optional() });

export const ImageElementSchema = z.object({
  ...common,
  type: z.literal("image"),
  src: text,
  originalWidth: num,
  originalHeight: num,
  parentColumn: text.nullish(),
  title: text.nullish(),
  thumbnailSrc: text.nullish(),
  originalSrc: text.nullish(),
  pendingOptimization: flag,
  isPlaceholder: flag,
  crop: z.object({ x: num, y: num, width: num, height: num }).nullish(),
});
export const NoteElementSchema = z.object({
  ...common,
  type: z.literal("note"),
  title: text,
  content: text,
  color: color.nullish(),
  colorSlotIndex: num.nullish(),
  roadmapRef: text.nullish(),
});
export const TodoElementSchema = z.object({
  ...common,
  type: z.literal("todo"),
  items: z.array(todoItem),
  color: color.nullish(),
  colorSlotIndex: num.nullish(),
  title: text.nullish(),
});
export const SwatchElementSchema = z.object({
  ...common,
  type: z.literal("swatch"),
  color,
  title: text.nullish(),
  colorSlotIndex: num.nullish(),
});
export const ColumnElementSchema = z.object({
  ...common,
  type: z.literal("column"),
  title: text,
  children: z.array(text),
  padding: num,
  titleFontSize: num,
});
export const LinkElementSchema = z.object({
  ...common,
  type: z.literal("link"),
  linkType: z.enum(["board", "url"]),
  label: text,
  targetBoardId: text.nullish(),
  url: webAddress.nullish(),
  previewImageSrc: text.nullish(),
});
export const ConnectorElementSchema = z.object({
  ...common,
  type: z.literal("connector"),
  startEndpoint: endpoint,
  endEndpoint: endpoint,
  lineColor: color.nullish(),
  lineThickness: num.nullish(),
  dashStyle: z.enum(["solid", "dashed", "dotted"]).nullish(),
  arrowDirection: z.enum(["none", "start", "end", "both"]).nullish(),
  lineType: z.enum(["straight", "quadratic"]).nullish(),
  controlPoint: z.object({ x: num, y: num }).nullish(),
  label: text.nullish(),
  labelFontSize: num.nullish(),
});

export const BoardElementSchema = z.discriminatedUnion("type", [
  ImageElementSchema,
  NoteElementSchema,
  TodoElementSchema,
  SwatchElementSchema,
  ColumnElementSchema,
  LinkElementSchema,
  ConnectorElementSchema,
]);

export type BoardElement = z.infer<typeof BoardElementSchema>;
export type ImageElement = z.infer<typeof ImageElementSchema>;
export type NoteElement = z.infer<typeof NoteElementSchema>;
export type TodoElement = z.infer<typeof TodoElementSchema>;
export type SwatchElement = z.infer<typeof SwatchElementSchema>;
export type ColumnElement = z.infer<typeof ColumnElementSchema>;
export type LinkElement = z.infer<typeof LinkElementSchema>;
export type ConnectorElement = z.infer<typeof ConnectorElementSchema>;
export type ConnectorEndpoint = z.infer<typeof endpoint>;
export type TodoItem = z.infer<typeof todoItem>;

export class ElementValidationError extends Error {
  readonly details?: z.core.$ZodIssue[];
  constructor(message: string, details?: z.core.$ZodIssue[]) {
    super(message);
    this.name = "ElementValidationError";
    this.details = details;
  }
}

export const REFUSED_CONTENT_MESSAGE = "This content is not something the board can store, so it was not added.";
const PREFIX = "Element validation failed: ";

type Rec = Record<string, unknown>;
const isRecord = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);

// A roadmap reference that does not fit its pattern is dropped silently, never refused.
function withoutBadRoadmapRef(input: unknown): unknown {
  if (!isRecord(input) || !("roadmapRef" in input)) return input;
  const ref = input.roadmapRef;
  if (ref === undefined || ref === null || (typeof ref === "string" && ROADMAP_REF_REGEX.test(ref))) return input;
  const { roadmapRef: _dropped, ...rest } = input;
  return rest;
}

function stripUndefined<T extends object>(v: T): T {
  for (const k of Object.keys(v) as (keyof T)[]) if (v[k] === undefined) delete v[k];
  return v;
}

export function validateElement(input: unknown): BoardElement {
  const prepared = withoutBadRoadmapRef(input);
  const fast = fastValidateElement(prepared);
  if (fast) return fast as BoardElement;
  const r = BoardElementSchema.safeParse(prepared);
  if (r.success) return stripUndefined(r.data);
  throw new ElementValidationError(PREFIX + r.error.issues.map((i) => i.message).join(", "), r.error.issues);
}

export function validateElements(input: unknown): BoardElement[] {
  if (input === null || input === undefined) {
    throw new ElementValidationError(PREFIX + "expected an array of elements, got null or undefined");
  }
  if (!Array.isArray(input)) throw new ElementValidationError(PREFIX + "expected an array of elements");
  const prepared = input.map(withoutBadRoadmapRef);
  const fast: BoardElement[] = [];
  for (const e of prepared) {
    const v = fastValidateElement(e);
    if (!v) break;
    fast.push(v as BoardElement);
  }
  if (fast.length === prepared.length) return fast;
  try {
    const r = z.array(BoardElementSchema).safeParse(prepared);
    if (r.success) return r.data.map(stripUndefined);
    const text = r.error.issues
      .map((i) => (i.path.length > 0 ? `at ${i.path.join(".")}: ${i.message}` : i.message))
      .join(", ");
    throw new ElementValidationError(PREFIX + text, r.error.issues);
  } catch (e) {
    if (e instanceof ElementValidationError) throw e;
    throw new ElementValidationError(PREFIX + (e instanceof Error && e.message ? e.message : "unknown error"));
  }
}

const SIZES: Record<ElementType, [number, number]> = {
  image: [100, 100],
  note: [200, 150],
  todo: [200, 150],
  swatch: [80, 80],
  column: [200, 300],
  link: [200, 100],
  connector: [1, 1],
};
// Copied as they are, a null included.
const KEPT_AS_IS = new Set(["mirroredX", "mirroredY", "opacity"]);
const isNum = (v: unknown): v is number => typeof v === "number";
const missing = (v: unknown) => v === undefined || v === null;

// Rebuilds an element of a stored document, a remote change or an upsert with the defaults the
// schema needs. Never changes its input.
export function reconstructElement(input: unknown): unknown {
  if (!isRecord(input)) return input;
  const type = input.type as string;
  if (!(ELEMENT_TYPES as readonly string[]).includes(type)) {
    console.warn(
      `[reconstructElement] Unknown element type "${String(type)}" (id: ${String(input.id)}). Element will be preserved but may not render correctly.`,
    );
    return input;
  }
  const t = type as ElementType;
  const e: Rec = {};
  for (const [k, v] of Object.entries(input)) if (v !== null || KEPT_AS_IS.has(k)) e[k] = v;
  if (!isNum(e.x)) e.x = 0;
  if (!isNum(e.y)) e.y = 0;
  if (missing(e.rotation)) e.rotation = 0;
  if (missing(e.zIndex)) e.zIndex = 0;
  if (missing(e.width)) e.width = SIZES[t][0];
  if (missing(e.height)) e.height = SIZES[t][1];
  switch (t) {
    case "image":
      if (missing(e.src)) {
        if (e.isPlaceholder !== true) {
          throw new Error(
            `Invalid image element ${String(e.id)}: missing required 'src' field. Image elements must have a valid source path.`,
          );
        }
        e.src = "";
      }
      if (missing(e.originalWidth)) e.originalWidth = isNum(input.width) ? input.width : 100;
      if (missing(e.originalHeight)) e.originalHeight = isNum(input.height) ? input.height : 100;
      break;
    case "note":
      if (missing(e.title)) e.title = "";
      if (missing(e.content)) e.content = "";
      if ("roadmapRef" in e && !(typeof e.roadmapRef === "string" && ROADMAP_REF_REGEX.test(e.roadmapRef))) {
        delete e.roadmapRef;
      }
      break;
    case "todo":
      if (missing(e.items)) e.items = [];
      break;
    case "swatch":
      if (missing(e.color)) {
        throw new Error(
          `Invalid swatch element ${String(e.id)}: missing required 'color' field. Swatch elements must have a valid color value.`,
        );
      }
      break;
    case "column":
      if (missing(e.title)) e.title = "";
      if (missing(e.children)) e.children = [];
      if (missing(e.padding)) e.padding = 10;
      if (missing(e.titleFontSize)) e.titleFontSize = 16;
      break;
    case "link":
      if (missing(e.linkType)) e.linkType = "url";
      if (missing(e.label)) e.label = "";
      break;
    case "connector":
      e.rotation = 0;
      if (missing(e.startEndpoint)) e.startEndpoint = { kind: "free", x: 0, y: 0 };
      if (missing(e.endEndpoint)) e.endEndpoint = { kind: "free", x: 0, y: 0 };
      break;
  }
  return e;
}

export const LOAD_LIMITS = { titleChars: 1000, noteContentChars: 50000, todoItems: 500, todoIndentMax: 3 } as const;

// The first n code points; a cut never splits a surrogate pair.
export function cutCodePoints(s: string, n: number): string {
  if (s.length <= n) return s;
  let count = 0;
  let i = 0;
  while (i < s.length && count < n) {
    const c = s.charCodeAt(i);
    i += c >= 0xd800 && c <= 0xdbff && i + 1 < s.length ? 2 : 1;
    count++;
  }
  return s.slice(0, i);
}

const cutText = (v: unknown, n: number) => (typeof v === "string" ? cutCodePoints(v, n) : v);
const cutRequiredText = (v: unknown, n: number) => (typeof v === "string" ? cutCodePoints(v, n) : "");

// The text limits applied to a stored element when its board is opened.
export function applyLoadLimits(input: unknown): unknown {
  if (!isRecord(input)) return input;
  const e: Rec = { ...input };
  const T = LOAD_LIMITS.titleChars;
  switch (e.type) {
    case "image":
    case "swatch":
      if ("title" in e) e.title = cutText(e.title, T);
      break;
    case "note":
      e.title = cutRequiredText(e.title, T);
      e.content = cutRequiredText(e.content, LOAD_LIMITS.noteContentChars);
      break;
    case "column":
      e.title = cutRequiredText(e.title, T);
      break;
    case "link":
      e.label = cutRequiredText(e.label, T);
      break;
    case "connector":
      if ("label" in e) e.label = cutText(e.label, T);
      break;
    case "todo":
      if ("title" in e) e.title = cutText(e.title, T);
      if (Array.isArray(e.items)) {
        e.items = e.items.slice(0, LOAD_LIMITS.todoItems).map((item: unknown) => {
          if (!isRecord(item)) return item;
          const it: Rec = { ...item, text: cutRequiredText(item.text, T) };
          if ("indent" in it) {
            const v = it.indent;
            if (typeof v === "number" && Number.isFinite(v)) it.indent = Math.min(LOAD_LIMITS.todoIndentMax, Math.max(0, Math.round(v)));
            else delete it.indent;
          }
          return it;
        });
      }
      break;
  }
  return e;
}

// The board-name rule of the rename paths and the board storage.
const INVISIBLE = /[\u200B\u200C\u200D\u2060\uFEFF\u00AD]/g;
export const MAX_BOARD_NAME_CHARS = 100;
export function boardNameProblem(name: string): string | null {
  if (!name) return "Board name is required";
  if (Array.from(name).length > MAX_BOARD_NAME_CHARS) return "Board name must be 100 characters or less";
  if (/[<>]/.test(name)) return "Board name cannot contain < or > characters";
  if (name.replace(INVISIBLE, "").trim() === "") return "Board name cannot be blank";
  return null;
}

export type RenameCheck =
  | { kind: "revert" }
  | { kind: "unchanged" }
  | { kind: "commit"; name: string }
  | { kind: "invalid"; message: string };

export function checkRename(typed: string, current: string): RenameCheck {
  const trimmed = typed.trim();
  if (trimmed.replace(INVISIBLE, "").trim() === "") return { kind: "revert" };
  if (trimmed === current) return { kind: "unchanged" };
  const problem = boardNameProblem(trimmed);
  if (problem !== null) return { kind: "invalid", message: problem || "Invalid board name" };
  return { kind: "commit", name: trimmed };
}
