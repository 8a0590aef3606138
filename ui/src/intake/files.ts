// What arrives by drop, paste or file choice: which names are images, the type their bytes get,
// and how a dropped path is classified before anything is read.
import { IMAGE_TYPES } from "../canvas/images/sources";

export const IMAGE_NAME = /\.(jpg|jpeg|png|gif|bmp|webp|svg)$/i;
export const ALLOWED_TYPES = ["image/jpeg", "image/png", "image/gif", "image/webp", "image/svg+xml"] as const;
export const MAX_IMAGE_BYTES = 52_428_800;


// A file's bytes with the name and type they arrived under.
export interface IntakeFile {
  name: string;
  type: string;
  bytes: Uint8Array;
}

export const isImageName = (name: string) => IMAGE_NAME.test(name);

export function lastExtension(name: string): string | null {
  const base = name.split(/[\\/]/).pop() ?? name;
  const dot = base.lastIndexOf(".");
  return dot >= 0 && dot < base.length - 1 ? base.slice(dot + 1).toLowerCase() : null;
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
