// Input rules the validated storage module checks before any command is sent.

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

// The validator's message, or null when the id is a UUID.
export function uuidProblem(value: unknown): string | null {
  if (typeof value !== "string" || value.length === 0) return "ID is required";
  return UUID.test(value) ? null : "must be a valid UUID";
}

const ZERO_WIDTH = /[\u200B\u200C\u200D\u2060\uFEFF\u00AD]/g;

// Control characters (C0, DEL and C1) have no glyph and end up in the names of exported files: a
// pasted line break or tab in a name becomes a space, and the rest go with it.
const CONTROLS = /[\u0000-\u001F\u007F-\u009F]+/g;
export function withoutControlCharacters(name: string): string {
  return name.replace(CONTROLS, " ");
}
export const BOARD_NAME_MAX = 100;

// The board-name rule: 1 to 100 code points, no < or >, not blank once zero-width characters are
// removed. Answers the rule's message, or null when the name passes.
export function boardNameProblem(name: unknown): string | null {
  if (typeof name !== "string" || name.length === 0) return "Board name is required";
  if (Array.from(name).length > BOARD_NAME_MAX) return "Board name must be 100 characters or less";
  if (/[<>]/.test(name)) return "Board name cannot contain < or > characters";
  if (name.replace(ZERO_WIDTH, "").trim().length === 0) return "Board name cannot be blank";
  return null;
}

export const STORED_BOARD_NAME_MAX_BYTES = 500;

// What the back end refuses in the name of a board it saves (names that come from sync or import
// may be longer than a typed one); the message, or null when the name passes.
export function storedBoardNameProblem(name: unknown): string | null {
  if (typeof name !== "string") return "Board name is required";
  if (name.includes("\0")) return "Board name cannot contain null bytes";
  if (name.trim().length === 0) return "Board name must be at least 1 character(s)";
  if (new TextEncoder().encode(name).length > STORED_BOARD_NAME_MAX_BYTES)
    return `Board name exceeds maximum length of ${STORED_BOARD_NAME_MAX_BYTES} characters`;
  if (/[<>]/.test(name)) return "Board name cannot contain < or > characters";
  return null;
}
