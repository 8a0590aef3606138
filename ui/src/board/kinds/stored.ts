// Stored records on their way into the store: completed with their kind's defaults, and their texts
// cut to the limits applied when a board is opened.
import { kindOfType } from "./index";
import { isNum, missing, type Rec } from "./kind";

const isRecord = (v: unknown): v is Rec => typeof v === "object" && v !== null && !Array.isArray(v);

// Copied as they are, a null included.
const KEPT_AS_IS = new Set(["mirroredX", "mirroredY", "opacity"]);

// Rebuilds an element of a stored document, a remote change or an upsert with the defaults the
// schema needs. Never changes its input.
export function reconstructElement(input: unknown): unknown {
  if (!isRecord(input)) return input;
  const type = input.type as string;
  const kind = kindOfType(type);
  if (!kind) {
    console.warn(
      `[reconstructElement] Unknown element type "${String(type)}" (id: ${String(input.id)}). Element will be preserved but may not render correctly.`,
    );
    return input;
  }
  const e: Rec = {};
  // Keys and reads rather than entries: no pair made per field (a board of 10,000 elements opens
  // through here).
  for (const k of Object.keys(input)) {
    const v = input[k];
    if (v !== null || KEPT_AS_IS.has(k)) e[k] = v;
  }
  if (!isNum(e.x)) e.x = 0;
  if (!isNum(e.y)) e.y = 0;
  if (missing(e.rotation)) e.rotation = 0;
  if (missing(e.zIndex)) e.zIndex = 0;
  if (missing(e.width)) e.width = kind.defaultSize[0];
  if (missing(e.height)) e.height = kind.defaultSize[1];
  kind.fillDefaults(e, input);
  return e;
}

// A stored element as its board is opened: its kind's defaults filled and its texts cut to the
// opening limits, in one copy (the rebuilt record is the only holder of the cut fields).
export function loadedElement(input: unknown): unknown {
  const e = reconstructElement(input);
  if (e === input || !isRecord(e)) return applyLoadLimits(e);
  kindOfType(e.type)?.cutToLoadLimits(e);
  return e;
}

// The text limits applied to a stored element when its board is opened.
function applyLoadLimits(input: unknown): unknown {
  if (!isRecord(input)) return input;
  const e: Rec = { ...input };
  kindOfType(e.type)?.cutToLoadLimits(e);
  return e;
}
