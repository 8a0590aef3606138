// The element schema: the front end's form of the stored document model. Every element the board
// store holds has passed it; `reconstructElement` fills the defaults of a stored document first.
import { z } from "zod";
import { withoutControlCharacters } from "../platform/validation";
import { fastValidateElement } from "./fastSchema";
import { FACE_ANCHOR_REGEX, NAMED_ANCHORS, ROADMAP_REF_REGEX, SIDE_ANCHOR_REGEX } from "./patterns";
import { ImageElementSchema } from "./kinds/image";
import { NoteElementSchema } from "./kinds/note";
import { TodoElementSchema } from "./kinds/todo";
import { SwatchElementSchema } from "./kinds/swatch";
import { ColumnElementSchema } from "./kinds/column";
import { LinkElementSchema } from "./kinds/link";
import { ConnectorElementSchema, type ConnectorEndpoint } from "./kinds/connector";

export { FACE_ANCHOR_REGEX, NAMED_ANCHORS, ROADMAP_REF_REGEX, SIDE_ANCHOR_REGEX };

export const ELEMENT_TYPES = ["image", "note", "todo", "swatch", "column", "link", "connector"] as const;
export type ElementType = (typeof ELEMENT_TYPES)[number];

export { ImageElementSchema, NoteElementSchema, TodoElementSchema, SwatchElementSchema, ColumnElementSchema, LinkElementSchema, ConnectorElementSchema };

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
export type { ConnectorEndpoint };

export class ElementValidationError extends Error {
  readonly details?: z.core.$ZodIssue[];
  constructor(message: string, details?: z.core.$ZodIssue[]) {
    super(message);
    this.name = "ElementValidationError";
    this.details = details;
  }
}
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
    const text = r.error.issues.map((i) => (i.path.length > 0 ? `at ${i.path.join(".")}: ${i.message}` : i.message)).join(", ");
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

export type RenameCheck = { kind: "revert" } | { kind: "unchanged" } | { kind: "commit"; name: string } | { kind: "invalid"; message: string };

export function checkRename(typed: string, current: string): RenameCheck {
  const trimmed = withoutControlCharacters(typed).trim();
  if (trimmed.replace(INVISIBLE, "").trim() === "") return { kind: "revert" };
  if (trimmed === current) return { kind: "unchanged" };
  const problem = boardNameProblem(trimmed);
  if (problem !== null) return { kind: "invalid", message: problem || "Invalid board name" };
  return { kind: "commit", name: trimmed };
}
