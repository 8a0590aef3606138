// What arrives by drop, paste or file choice: which names are images, the type their bytes get,
// and how a dropped path is classified before anything is read.
import { IMAGE_TYPES } from "../canvas/images/sources";

export const IMAGE_NAME = /\.(jpg|jpeg|png|gif|bmp|webp|svg)$/i;
// The back end stores BMP as it stores the others.
export const ALLOWED_TYPES = ["image/jpeg", "image/png", "image/gif", "image/webp", "image/bmp", "image/svg+xml"] as const;
export const MAX_IMAGE_BYTES = 52_428_800;

// A file's bytes with the name and type they arrived under.
export interface IntakeFile {
  name: string;
  type: string;
  bytes: Uint8Array;
  // The name the user knows the file by (a chosen, dropped or copied file); failure reports name it.
  fileName?: string;
}

export const isImageName = (name: string) => IMAGE_NAME.test(name);

export function lastExtension(name: string): string | null {
  const base = name.split(/[\\/]/).pop() ?? name;
  const dot = base.lastIndexOf(".");
  return dot >= 0 && dot < base.length - 1 ? base.slice(dot + 1).toLowerCase() : null;
}

// No extension, or one that is not text (a name that was not valid UTF-8 reads with U+FFFD): the
// name says nothing of the file's kind, and its content decides.
export function nameGivesNoType(name: string): boolean {
  const ext = lastExtension(name);
  return ext === null || ext.includes("\uFFFD");
}

// The image type that a file's first bytes show, or null for anything this application does not store.
export function sniffImageType(bytes: Uint8Array): string | null {
  const starts = (...sig: number[]) => bytes.length >= sig.length && sig.every((b, i) => bytes[i] === b);
  const ascii = (at: number, s: string) => [...s].every((c, i) => bytes[at + i] === c.charCodeAt(0));
  if (starts(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return "image/png";
  if (starts(0xff, 0xd8, 0xff)) return "image/jpeg";
  if (ascii(0, "GIF87a") || ascii(0, "GIF89a")) return "image/gif";
  if (ascii(0, "RIFF") && ascii(8, "WEBP")) return "image/webp";
  if (ascii(0, "BM")) return "image/bmp";
  // A drawing: markup whose first element (after a prolog, comments or a doctype) is an svg.
  const head = new TextDecoder().decode(bytes.subarray(0, 4096)).replace(/^\uFEFF/, "");
  if (/^\s*(<\?xml[^>]*>\s*)?(<!--[\s\S]*?-->\s*|<!DOCTYPE[^>]*>\s*)*<svg[\s>]/i.test(head)) return "image/svg+xml";
  return null;
}

export function typeForName(name: string): string {
  return IMAGE_TYPES[lastExtension(name) ?? ""] ?? "image/png";
}

// ".png" for a refused "a.png?x=1" reads ".png?x=1": everything after the last dot.
export function skippedExtension(name: string): string {
  const ext = lastExtension(name);
  return ext ? "." + ext : "unknown";
}

export type DropKind = "remote" | "link" | "local";
const SCHEME = /^([a-z][a-z0-9+.-]*):/i;
const REMOTE = new Set(["http", "https", "ftp", "ftps", "data"]);
const STRIPPED = new Set(["http", "https", "ftp", "ftps", "file", "blob"]);

export function dropKind(path: string): DropKind {
  const m = SCHEME.exec(path);
  if (!m) return "local";
  const scheme = m[1].toLowerCase();
  if (REMOTE.has(scheme)) return "remote";
  if (scheme === "file") return "link";
  return "local";
}

// The name the extension test looks at: a display name when one was given, else the path, with
// the query and fragment taken off addresses of the schemes that carry them.
export function testedName(path: string, displayName?: string | null): string {
  if (displayName && displayName.trim().length > 0) return displayName;
  const m = SCHEME.exec(path);
  if (m && STRIPPED.has(m[1].toLowerCase())) return path.replace(/[?#].*$/s, "");
  return path;
}

export const baseName = (path: string) => path.split(/[\\/]/).pop() || path;

// Byte counts as the upload's messages show them: "512 B", "1.5 KB", "50.0 MB".
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

// SVG limits by the largest unit that gives at least 1: "191.9 KB", "1.2 MB".
export function formatLimit(n: number): string {
  const units = ["GB", "MB", "KB"];
  for (let i = 0; i < units.length; i++) {
    const size = 1024 ** (3 - i);
    if (n >= size) return `${(n / size).toFixed(1)} ${units[i]}`;
  }
  return `${(n / 1024).toFixed(1)} KB`;
}

export const plural = (n: number) => (n === 1 ? "image" : "images");
