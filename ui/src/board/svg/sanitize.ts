// SVG sanitising for every SVG that enters a board: pasted, dropped, chosen or stored as a data
// address. The SVG and SVG-filter profiles in the SVG namespace; scripts, foreign content, styles
// and event handlers removed; addresses kept only when they point inside the document.
import createDOMPurify, { type DOMPurify } from "dompurify";

export const SVG_NAMESPACE = "http://www.w3.org/2000/svg";
// Before sanitising, a file may have at most this many bytes.
export const SVG_MAX_INPUT_BYTES = 196_560;
// After sanitising, its base64 data address may have at most this many characters.
export const SVG_MAX_DATA_ADDRESS_CHARS = 262_144;

export class SvgTooLargeToSanitizeError extends Error {
  constructor(
    readonly bytes: number,
    readonly limit: number,
  ) {
    super(`SVG is too large to sanitize: ${bytes} bytes exceeds the ${limit}-byte ceiling.`);
    this.name = "SvgTooLargeToSanitizeError";
  }
}

export class SvgSanitizeError extends Error {
  constructor() {
    super("This SVG could not be sanitized safely and was not pasted.");
    this.name = "SvgSanitizeError";
  }
}

const ADDRESS_ATTRIBUTES = new Set(["href", "xlink:href"]);
// Presentation attributes that may reference another element with url(...).
const URL_ATTRIBUTES = new Set([
  "fill", "stroke", "filter", "clip-path", "mask", "marker-start", "marker-mid", "marker-end", "cursor",
]);
// Control characters and white space a parser skips at the start of an address.
const LEADING = /^[\u0000-\u0020]+/;
const FRAGMENT_ONLY = /^#[^\s:]*$/;

// A presentation value keeps url() only as url(#id); anything else with url( or a scheme goes.
function presentationAllowed(value: string): boolean {
  const urls = value.match(/url\s*\(/gi);
  if (!urls) return true;
  const all = value.match(/url\s*\(\s*(['"]?)([^)'"]*)\1\s*\)/gi) ?? [];
  if (all.length !== urls.length) return false;
  return all.every((u) => /url\s*\(\s*(['"]?)#[^)'":\s]*\1\s*\)/i.test(u));
}

export function addressAllowed(name: string, value: string): boolean {
  const n = name.toLowerCase();
  const v = value.replace(LEADING, "");
  if (ADDRESS_ATTRIBUTES.has(n)) return FRAGMENT_ONLY.test(v.trimEnd());
  if (URL_ATTRIBUTES.has(n)) return presentationAllowed(v);
  return true;
}

let purifier: DOMPurify | null = null;
let purifierWindow: unknown = null;

function purifierFor(win: Window & typeof globalThis): DOMPurify {
  if (purifier && purifierWindow === win) return purifier;
  const p = createDOMPurify(win);
  p.addHook("uponSanitizeAttribute", (_node, data) => {
    if (!addressAllowed(data.attrName, data.attrValue)) data.keepAttr = false;
  });
  purifier = p;
  purifierWindow = win;
  return p;
}

// The end of a DOCTYPE that opens at `at`: its closing ">", stepping over quoted text and the
// internal subset; -1 when it does not end.
function doctypeEnd(text: string, at: number): number {
  let bracket = 0;
  for (let i = at; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'") {
      const e = text.indexOf(c, i + 1);
      if (e < 0) return -1;
      i = e;
    } else if (c === "[") bracket++;
    else if (c === "]" && bracket > 0) bracket--;
    else if (c === ">" && bracket === 0) return i;
  }
  return -1;
}

// The document from its first element on. Drawing programs open a file with a byte-order mark,
// an XML declaration, a DOCTYPE and comments, which the HTML parser behind the sanitiser cannot
// take before an SVG root; none of them draws anything. A DOCTYPE that declares entities is
// refused rather than dropped, since the body would use what it declares.
export function withoutProlog(text: string): string {
  let i = 0;
  for (;;) {
    while (i < text.length && (text[i] === "\uFEFF" || /\s/.test(text[i]))) i++;
    const rest = text.slice(i, i + 9);
    if (/^<\?xml[\s?]/i.test(rest)) {
      const e = text.indexOf("?>", i);
      if (e < 0) throw new SvgSanitizeError();
      i = e + 2;
    } else if (rest.startsWith("<!--")) {
      const e = text.indexOf("-->", i + 4);
      if (e < 0) throw new SvgSanitizeError();
      i = e + 3;
    } else if (rest.toUpperCase() === "<!DOCTYPE") {
      const e = doctypeEnd(text, i + 9);
      if (e < 0 || /<!ENTITY/i.test(text.slice(i, e))) throw new SvgSanitizeError();
      i = e + 1;
    } else {
      return text.slice(i);
    }
  }
}

// The sanitised text of an SVG document; an error when nothing of it can be kept.
export function sanitizeSvg(text: string, win: Window & typeof globalThis = window): string {
  const p = purifierFor(win);
  if (!p.isSupported) throw new SvgSanitizeError();
  const out = p.sanitize(withoutProlog(text), {
    USE_PROFILES: { svg: true, svgFilters: true },
    NAMESPACE: SVG_NAMESPACE,
    // References inside the document are allowed; the address hook keeps them inside it.
    ADD_TAGS: ["use"],
    FORBID_TAGS: ["foreignObject", "iframe", "object", "embed", "script"],
    FORBID_ATTR: ["style"],
    RETURN_TRUSTED_TYPE: false,
  }) as unknown as string;
  return typeof out === "string" ? out : String(out);
}

// The size of the base64 data address of `bytes` bytes.
export const dataAddressSize = (bytes: number) => Math.ceil((bytes * 4) / 3) + 64;

// A chosen or dropped SVG file: refused above the input ceiling before it is read, and after
// sanitising when its data address would pass the stored ceiling.
export function sanitizeSvgFile(bytes: Uint8Array, win?: Window & typeof globalThis): Uint8Array {
  if (bytes.byteLength > SVG_MAX_INPUT_BYTES) throw new SvgTooLargeToSanitizeError(bytes.byteLength, SVG_MAX_INPUT_BYTES);
  const clean = sanitizeSvg(new TextDecoder().decode(bytes), win);
  if (clean.trim().length === 0) throw new SvgSanitizeError();
  const out = new TextEncoder().encode(clean);
  if (dataAddressSize(out.byteLength) > SVG_MAX_DATA_ADDRESS_CHARS) {
    throw new SvgTooLargeToSanitizeError(out.byteLength, Math.floor(((SVG_MAX_DATA_ADDRESS_CHARS - 64) * 3) / 4));
  }
  return out;
}
