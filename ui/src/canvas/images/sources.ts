// What kind of address an image source is, which stored file name it stands for, and its reduced
// form for log lines (no query strings, no long data, no folder names).

// A source is external when its first significant characters name a web scheme or a
// protocol-relative address. Tabs and line breaks are dropped anywhere (an address parser would
// drop them too), control characters and spaces at the start.
export function isExternalSource(src: string): boolean {
  // eslint-disable-next-line no-control-regex
  const head = src
    .replace(/[\t\r\n]/g, "")
    .replace(/^[\u0000-\u0020]+/, "")
    .slice(0, 6)
    .toLowerCase();
  return head.startsWith("http:") || head.startsWith("https:") || /^[/\\]{2}/.test(head);
}

const DRIVE_PREFIX = /^[A-Za-z]:/;

export function isCloudStoragePath(src: string): boolean {
  return (
    src.length > 0 &&
    !src.startsWith("/") &&
    src.includes("/") &&
    !src.includes("://") &&
    !src.startsWith("data:") &&
    !src.startsWith("file:") &&
    !DRIVE_PREFIX.test(src)
  );
}

// Sources an image element loads by address rather than through the back end.
export function isAddressSource(src: string): boolean {
  return src.startsWith("https://") || src.startsWith("data:") || src.startsWith("blob:");
}

export const TRAVERSAL_REFUSAL = "Refusing image path with traversal or null byte";
export const UNSAFE_REFUSAL = "Refusing unsafe local image path";

// The stored file name a source names, or why it is refused.
export function storedFileName(src: string): { name: string } | { refused: string } {
  if (src.includes("..") || src.includes("\u0000")) return { refused: TRAVERSAL_REFUSAL };
  const name = isCloudStoragePath(src) ? src.slice(src.lastIndexOf("/") + 1) : src;
  if (!name || name.includes("/") || name.includes("\\") || DRIVE_PREFIX.test(name) || name.includes("..") || name.includes("\u0000")) {
    return { refused: UNSAFE_REFUSAL };
  }
  return { name };
}

// The image type each stored extension is served as; no prototype behind it, so an extension such
// as "constructor" finds nothing.
export const IMAGE_TYPES: Readonly<Record<string, string>> = Object.freeze(
  Object.assign(Object.create(null), {
    jpg: "image/jpeg",
    jpeg: "image/jpeg",
    png: "image/png",
    gif: "image/gif",
    bmp: "image/bmp",
    webp: "image/webp",
    svg: "image/svg+xml",
  }),
);

export function imageTypeOf(name: string): string | undefined {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? undefined : IMAGE_TYPES[name.slice(dot + 1).toLowerCase()];
}

const REDUCED_LIMIT = 80;

function cut(s: string): string {
  const chars = Array.from(s);
  return chars.length > REDUCED_LIMIT ? chars.slice(0, REDUCED_LIMIT).join("") + "…" : s;
}

export function reducedSource(src: string): string {
  if (src.startsWith("data:")) {
    const type = /^data:([^;,]*)/.exec(src)?.[1] ?? "";
    return cut(`data:${type};[${src.length} chars]`);
  }
  if (src.startsWith("blob:")) return "blob:";
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(src)) {
    try {
      const u = new URL(src);
      return cut(`${u.protocol}//${u.host}${u.pathname}`);
    } catch {
      return cut(src.split(/[?#]/)[0]);
    }
  }
  const parts = src.split(/[/\\]/);
  const last = parts[parts.length - 1] ?? "";
  const dirs = parts.length - 1;
  let notes = "";
  if (parts.includes("..")) notes += " [..]";
  if (src.includes("\u0000")) notes += " [NUL]";
  return cut(`${dirs > 0 ? `…(${dirs})/` : ""}${last.replace(/\u0000/g, "\\0")}${notes}`);
}

// The last path component, for the failure toast.
export function lastPathComponent(src: string): string {
  const clean = src.split(/[?#]/)[0];
  const parts = clean.split(/[/\\]/).filter(Boolean);
  return parts[parts.length - 1] || "Unknown";
}
