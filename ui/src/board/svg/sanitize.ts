// SVG sanitising for every SVG that enters a board: pasted, dropped, chosen or stored as a data
// address. The SVG and SVG-filter profiles in the SVG namespace; scripts, foreign content and event
// handlers removed; addresses kept only when they point inside the document; style attributes and
// <style> sheets kept through the style filter, which the back end's sanitiser applies as well.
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
const URL_ATTRIBUTES = new Set(["fill", "stroke", "filter", "clip-path", "mask", "marker-start", "marker-mid", "marker-end", "cursor"]);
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

const asciiLower = (s: string) => s.replace(/[A-Z]/g, (c) => String.fromCharCode(c.charCodeAt(0) + 32));
const isHex = (c: string | undefined) => c !== undefined && /^[0-9a-fA-F]$/.test(c);
const isXmlSpace = (c: string | undefined) => c === " " || c === "\t" || c === "\n" || c === "\r";

// CSS escapes resolved, so the filter sees what a CSS parser would. Backslashes never survive (an
// escaped backslash is dropped too): the result holds no escape a later parser could decode.
function decodeCssEscapes(s: string): string {
  let out = "";
  for (let i = 0; i < s.length;) {
    if (s[i] !== "\\") {
      out += s[i++];
      continue;
    }
    i++;
    if (i >= s.length) break;
    let n = 0;
    let cp = 0;
    while (n < 6 && isHex(s[i + n])) cp = cp * 16 + parseInt(s[i + n++], 16);
    if (n > 0) {
      i += n;
      if (s[i] === "\r" && s[i + 1] === "\n") i += 2;
      else if (s[i] === " " || s[i] === "\t" || s[i] === "\n" || s[i] === "\r" || s[i] === "\f") i++;
      if (cp === 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) cp = 0xfffd;
      if (cp !== 0x5c) out += String.fromCodePoint(cp);
      continue;
    }
    if (s[i] === "\n" || s[i] === "\f" || s[i] === "\\") i++;
    else if (s[i] === "\r") i += s[i + 1] === "\n" ? 2 : 1;
    // any other escaped character stands for itself and is copied by the next round
  }
  return out;
}

// Index just past the ")" closing a "(" already consumed, counting nested parentheses.
function skipParens(s: string, i: number): number {
  let depth = 1;
  for (; i < s.length; i++) {
    if (s[i] === "(") depth++;
    else if (s[i] === ")" && --depth === 0) return i + 1;
  }
  return s.length;
}

// The part from `i` (just past "url(") that a same-document reference takes, up to and including
// its ")": optional white space and quote, "#", a name with no quote, colon, space, parenthesis,
// semicolon or backslash, the same quote, optional white space. 0 for anything else.
function fragmentReference(s: string, i: number): number {
  let k = i;
  while (isXmlSpace(s[k])) k++;
  let quote = "";
  if (s[k] === '"' || s[k] === "'") quote = s[k++];
  if (s[k] !== "#") return 0;
  k++;
  while (k < s.length && !"\"':;()\\".includes(s[k]) && !isXmlSpace(s[k])) k++;
  if (quote) {
    if (s[k] !== quote) return 0;
    k++;
  }
  while (isXmlSpace(s[k])) k++;
  return s[k] === ")" ? k + 1 - i : 0;
}

const REMOVED_FUNCTIONS = ["src(", "image(", "image-set(", "expression("];

// The one filter of style values, for style attributes and <style> sheets alike, the same as the
// back end's: comments go first (they draw nothing and could split a pattern); url() is kept only
// as a reference into the document (url(#id)); every other url(), src(), image(), image-set() and
// expression() is left out through its matching ")", "javascript:", "-moz-binding" and "@import"
// up to the next ";". Patterns are recognised on the output as it grows, so text left on both
// sides of a removal cannot join into a new pattern.
export function filterSvgStyle(value: string): string {
  const decoded = decodeCssEscapes(value);
  let src = "";
  for (let i = 0; i < decoded.length;) {
    if (decoded.startsWith("/*", i)) {
      const end = decoded.indexOf("*/", i + 2);
      i = end < 0 ? decoded.length : end + 2;
      continue;
    }
    src += decoded[i++];
  }
  let out = "";
  const tailIs = (p: string) => out.length >= p.length && asciiLower(out.slice(-p.length)) === p;
  for (let i = 0; i < src.length;) {
    out += src[i++];
    const last = asciiLower(out[out.length - 1]);
    let cut = "";
    if (last === "(") {
      if (tailIs("url(")) {
        const n = fragmentReference(src, i);
        if (n > 0) {
          out += src.slice(i, i + n);
          i += n;
        } else {
          out = out.slice(0, -4);
          i = skipParens(src, i);
        }
        continue;
      }
      const p = REMOVED_FUNCTIONS.find(tailIs);
      if (p) {
        out = out.slice(0, -p.length);
        i = skipParens(src, i);
      }
    } else if (last === ":" && tailIs("javascript:")) cut = "javascript:";
    else if (last === "g" && tailIs("-moz-binding")) cut = "-moz-binding";
    else if (last === "t" && tailIs("@import")) cut = "@import";
    if (cut) {
      out = out.slice(0, -cut.length);
      const semi = src.indexOf(";", i);
      i = semi < 0 ? src.length : semi;
    }
  }
  return out;
}

// A <style> sheet keeps its own text only, filtered as a whole: an element inside it goes with its
// text, and a comment or CDATA boundary inside it cannot split a pattern the filter sees.
function filterSheet(node: Element) {
  let text = "";
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === 3 || child.nodeType === 4) text += (child as CharacterData).data;
  }
  node.textContent = filterSvgStyle(text);
}

let purifier: DOMPurify | null = null;
let purifierWindow: unknown = null;

function purifierFor(win: Window & typeof globalThis): DOMPurify {
  if (purifier && purifierWindow === win) return purifier;
  const p = createDOMPurify(win);
  p.addHook("uponSanitizeAttribute", (_node, data) => {
    if (!addressAllowed(data.attrName, data.attrValue)) data.keepAttr = false;
    else if (data.attrName.toLowerCase() === "style") data.attrValue = filterSvgStyle(data.attrValue);
  });
  p.addHook("uponSanitizeElement", (node, data) => {
    if (data.tagName === "style" && node.nodeType === 1) filterSheet(node as Element);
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
