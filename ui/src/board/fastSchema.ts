// A hand-written check of the element schema for the page's hot path (opening a board of 10,000
// elements). It accepts only what the schema accepts and builds the same record; anything it does
// not accept goes to the schema, which decides and supplies the issue texts. A property test holds
// the two equal.
import { FACE_ANCHOR_REGEX, HEX_COLOR_REGEX, NAMED_ANCHORS, SIDE_ANCHOR_REGEX } from "./patterns";

const FAIL: unique symbol = Symbol("fail");
type Out = unknown;
type Check = (v: unknown) => Out | typeof FAIL;
// A field: its check and whether it may be absent (undefined).
type Field = readonly [Check, boolean];
type Shape = Readonly<Record<string, Field>>;


const text: Check = (v) => (typeof v === "string" ? v : FAIL);
const num: Check = (v) => (typeof v === "number" && Number.isFinite(v) ? v : FAIL);
const bool: Check = (v) => (typeof v === "boolean" ? v : FAIL);
const orNull = (c: Check): Check => (v) => (v === null ? null : c(v));
const oneOf = (values: readonly unknown[]): Check => (v) => (values.includes(v) ? v : FAIL);
const literal = (value: string): Check => (v) => (v === value ? v : FAIL);
const textWhere = (ok: (s: string) => boolean): Check => (v) => (typeof v === "string" && ok(v) ? v : FAIL);
const list = (c: Check): Check => (v) => {
  if (!Array.isArray(v)) return FAIL;
  const out = new Array(v.length);
  for (let i = 0; i < v.length; i++) {
    const r = c(v[i]);
    if (r === FAIL) return FAIL;
    out[i] = r;
  }
  return out;
};
// Only plain records (what JSON gives) take this path; anything else is the schema's to judge.
const isPlain = (v: unknown): v is Record<string, unknown> => {
  if (typeof v !== "object" || v === null) return false;
  const proto = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
};

// Walks the record's own keys, not the shape's, so a record pays for the fields it has.
function object(shape: Shape): Check {
  const fields = new Map(Object.entries(shape));
  const required = Object.values(shape).filter(([, optional]) => !optional).length;
  return (v) => {
    if (!isPlain(v)) return FAIL;
    const out: Record<string, unknown> = {};
    let seen = 0;
    for (const k of Object.keys(v)) {
      const field = fields.get(k);
      if (field === undefined) continue;
      const x = v[k];
      if (x === undefined) continue;
      const r = field[0](x);
      if (r === FAIL) return FAIL;
      out[k] = r;
      if (!field[1]) seen++;
    }
    return seen === required ? out : FAIL;
  };
}

const req = (c: Check): Field => [c, false];
const opt = (c: Check): Field => [c, true];
const nullish = (c: Check): Field => [orNull(c), true];

const color = textWhere((s) => HEX_COLOR_REGEX.test(s));
const webAddress = textWhere((s) => {
  try {
    return ["http:", "https:", "mailto:"].includes(new URL(s.trim()).protocol);
  } catch {
    return false;
  }
});
const anchor = textWhere((a) => (NAMED_ANCHORS as readonly string[]).includes(a) || SIDE_ANCHOR_REGEX.test(a) || FACE_ANCHOR_REGEX.test(a));
const attached = object({ kind: req(literal("attached")), elementId: req(text), anchor: req(anchor) });
const free = object({ kind: req(literal("free")), x: req(num), y: req(num) });
const endpoint: Check = (v) => (isPlain(v) ? (v.kind === "attached" ? attached(v) : v.kind === "free" ? free(v) : FAIL) : FAIL);
const point = object({ x: req(num), y: req(num) });

const common: Shape = {
  id: req(text),
  x: req(num),
  y: req(num),
  width: req(num),
  height: req(num),
  rotation: req(num),
  zIndex: req(num),
  locked: nullish(bool),
  mirroredX: nullish(bool),
  mirroredY: nullish(bool),
  opacity: nullish(num),
  syncVersion: nullish(num),
  synced: nullish(bool),
};
const todoItem = object({ id: req(text), text: req(text), completed: req(bool), indent: opt(num) });

const SHAPES: Record<string, Check> = {
  image: object({
    ...common,
    type: req(literal("image")),
    src: req(text),
    originalWidth: req(num),
    originalHeight: req(num),
    parentColumn: nullish(text),
    title: nullish(text),
    thumbnailSrc: nullish(text),
    originalSrc: nullish(text),
    pendingOptimization: nullish(bool),
    isPlaceholder: nullish(bool),
    crop: nullish(object({ x: req(num), y: req(num), width: req(num), height: req(num) })),
  }),
  note: object({
    ...common,
    type: req(literal("note")),
    title: req(text),
    content: req(text),
    color: nullish(color),
    colorSlotIndex: nullish(num),
    roadmapRef: nullish(text),
  }),
  todo: object({
    ...common,
    type: req(literal("todo")),
    items: req(list(todoItem)),
    color: nullish(color),
    colorSlotIndex: nullish(num),
    title: nullish(text),
  }),
  swatch: object({ ...common, type: req(literal("swatch")), color: req(color), title: nullish(text), colorSlotIndex: nullish(num) }),
  column: object({
    ...common,
    type: req(literal("column")),
    title: req(text),
    children: req(list(text)),
    padding: req(num),
    titleFontSize: req(num),
  }),
  link: object({
    ...common,
    type: req(literal("link")),
    linkType: req(oneOf(["board", "url"])),
    label: req(text),
    targetBoardId: nullish(text),
    url: nullish(webAddress),
    previewImageSrc: nullish(text),
  }),
  connector: object({
    ...common,
    type: req(literal("connector")),
    startEndpoint: req(endpoint),
    endEndpoint: req(endpoint),
    lineColor: nullish(color),
    lineThickness: nullish(num),
    dashStyle: nullish(oneOf(["solid", "dashed", "dotted"])),
    arrowDirection: nullish(oneOf(["none", "start", "end", "both"])),
    lineType: nullish(oneOf(["straight", "quadratic"])),
    controlPoint: nullish(point),
    label: nullish(text),
    labelFontSize: nullish(num),
  }),
};

// The schema's record for `input`, or null when the schema must decide. The schema, which calls
// this, gives the record its type.
export function fastValidateElement(input: unknown): Record<string, unknown> | null {
  if (!isPlain(input)) return null;
  const check = typeof input.type === "string" && Object.prototype.hasOwnProperty.call(SHAPES, input.type) ? SHAPES[input.type] : undefined;
  if (!check) return null;
  const out = check(input);
  return out === FAIL ? null : (out as Record<string, unknown>);
}
