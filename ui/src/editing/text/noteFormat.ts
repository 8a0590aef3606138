// The note's small markup as edits of the text buffer: "**" bold and "*" italic around the
// selection, "# " headings and "- " list items at the start of the selection's line.
export interface BufferEdit {
  text: string;
  start: number;
  end: number;
}

const boundary = (ch: string | undefined) => ch === undefined || /[\s\p{P}\p{S}]/u.test(ch);

// Whether a bold ("**") or italic ("*") run is open at `at` on its line: each run of asterisks
// before it toggles bold when two or more long and italic when of odd length ("***" both).
function runOpenAt(text: string, at: number, marker: string): boolean {
  const line = text.slice(text.lastIndexOf("\n", at - 1) + 1, at);
  let open = false;
  for (const run of line.match(/\*+/g) ?? []) {
    if (marker.length === 2 ? run.length >= 2 : run.length % 2 === 1) open = !open;
  }
  return open;
}

// At a caret the keys act as on/off switches while typing: an empty pair just made is taken away
// again, and inside an open run the caret steps over its closing marker instead of nesting a new
// pair in it.
function atCaret(text: string, at: number, marker: string): BufferEdit | null {
  const m = marker.length;
  const before = text.slice(at - m, at) === marker;
  const after = text.slice(at, at + m) === marker;
  if (before && after && !runOpenAt(text, at - m, marker)) {
    return { text: text.slice(0, at - m) + text.slice(at + m), start: at - m, end: at - m };
  }
  if (after && runOpenAt(text, at, marker)) return { text, start: at + m, end: at + m };
  return null;
}

export function toggleMarker(text: string, start: number, end: number, marker: string): BufferEdit {
  const m = marker.length;
  if (start === end)
    return atCaret(text, start, marker) ?? { text: text.slice(0, start) + marker + marker + text.slice(start), start: start + m, end: start + m };
  const before = text.slice(start - m, start);
  const after = text.slice(end, end + m);
  if (start >= m && before === marker && after === marker && boundary(text[start - m - 1]) && boundary(text[end + m])) {
    return { text: text.slice(0, start - m) + text.slice(start, end) + text.slice(end + m), start: start - m, end: end - m };
  }
  const selected = text.slice(start, end);
  if (selected.length >= 2 * m && selected.startsWith(marker) && selected.endsWith(marker)) {
    return { text: text.slice(0, start) + selected.slice(m, selected.length - m) + text.slice(end), start, end: end - 2 * m };
  }
  return { text: text.slice(0, start) + marker + selected + marker + text.slice(end), start: start + m, end: end + m };
}

// The line holding `at`: where it starts and its text.
function lineAt(text: string, at: number): { start: number; line: string } {
  const start = text.lastIndexOf("\n", at - 1) + 1;
  const stop = text.indexOf("\n", start);
  return { start, line: text.slice(start, stop < 0 ? text.length : stop) };
}

function replaceLinePrefix(text: string, caret: number, lineStart: number, oldLength: number, prefix: string): BufferEdit {
  const next = text.slice(0, lineStart) + prefix + text.slice(lineStart + oldLength);
  const at = Math.max(lineStart, caret + prefix.length - oldLength);
  return { text: next, start: at, end: at };
}

export function toggleHeading(text: string, start: number, _end: number, level: 1 | 2 | 3): BufferEdit {
  const { start: ls, line } = lineAt(text, start);
  const found = /^(#{1,3})\s+/.exec(line);
  const wanted = "#".repeat(level) + " ";
  if (!found) return replaceLinePrefix(text, start, ls, 0, wanted);
  return replaceLinePrefix(text, start, ls, found[0].length, found[1].length === level ? "" : wanted);
}

export function toggleBullet(text: string, start: number): BufferEdit {
  const { start: ls, line } = lineAt(text, start);
  const found = /^[-*]\s+/.exec(line);
  return replaceLinePrefix(text, start, ls, found ? found[0].length : 0, found ? "" : "- ");
}

export type NoteCommand = "bold" | "italic" | "h1" | "h2" | "h3" | "bullet";

export function applyNoteCommand(command: NoteCommand, text: string, start: number, end: number): BufferEdit {
  switch (command) {
    case "bold":
      return toggleMarker(text, start, end, "**");
    case "italic":
      return toggleMarker(text, start, end, "*");
    case "h1":
      return toggleHeading(text, start, end, 1);
    case "h2":
      return toggleHeading(text, start, end, 2);
    case "h3":
      return toggleHeading(text, start, end, 3);
    case "bullet":
      return toggleBullet(text, start);
  }
}

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

// The command of a formatting key: Ctrl (Cmd on macOS) held, Shift exactly as the key wants it.
export function noteCommandOfKey(e: KeyLike, mac: boolean): NoteCommand | null {
  if (!(mac ? e.metaKey : e.ctrlKey)) return null;
  const code = e.code ?? "";
  const key = e.key.toLowerCase();
  const is = (letter: string) => key === letter || code === "Key" + letter.toUpperCase();
  const digit = (d: string) => key === d || code === "Digit" + d;
  if (e.shiftKey) return is("l") ? "bullet" : null;
  if (is("b")) return "bold";
  if (is("i")) return "italic";
  if (digit("1")) return "h1";
  if (digit("2")) return "h2";
  if (digit("3")) return "h3";
  return null;
}
