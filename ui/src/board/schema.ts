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
