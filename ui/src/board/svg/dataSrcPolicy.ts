// The stored-SVG policy: every SVG data address in an element's image fields is sanitised before
// the board store keeps it. Addresses too long to sanitise become a transparent 1 x 1 image, and a
// board load spends at most a fixed number of characters on them.
import { sanitizeSvg, SVG_MAX_DATA_ADDRESS_CHARS, SVG_NAMESPACE } from "./sanitize";

// What the board store asks of a policy for image sources, with an optional per-load budget.
export interface SourcePolicy {
  apply(value: string, budget?: SourceBudget): string;
  newBudget(): SourceBudget;
  report(budget: SourceBudget): void;
}
export interface SourceBudget { used: number; refused: number }

export const LOAD_BUDGET_CHARS = 2_097_152;
export const TRANSPARENT_PIXEL =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII=";
export const EMPTY_SVG = `data:image/svg+xml;base64,${btoa(`<svg xmlns="${SVG_NAMESPACE}"/>`)}`;

const SVG_HEADER = /^data:\s*image\/svg\+xml\s*[;,]/i;
const LEADING = /^[\u0000-\u0020]+/;

export const isSvgDataAddress = (value: string) => SVG_HEADER.test(value.replace(LEADING, ""));

function decodePayload(value: string): string | null {
  const v = value.replace(LEADING, "");
  const comma = v.indexOf(",");
  if (comma < 0) return null;
  const header = v.slice(0, comma);
  const payload = v.slice(comma + 1);
  try {
    if (/;\s*base64/i.test(header)) {
      const binary = atob(payload.replace(/\s+/g, ""));
      const bytes = Uint8Array.from(binary, (c) => c.charCodeAt(0));
      return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    }
    return decodeURIComponent(payload);
  } catch {
    return null;
  }
}

function encode(svg: string): string {
  // base64 of the UTF-8 bytes; text that is not single-byte after encoding goes percent-encoded.
  try {
    const bytes = new TextEncoder().encode(svg);
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return `data:image/svg+xml;base64,${btoa(binary)}`;
  } catch {
    return `data:image/svg+xml,${encodeURIComponent(svg)}`;
  }
}

export function sanitizeDataAddress(value: string, win?: Window & typeof globalThis): string {
  const svg = decodePayload(value);
  if (svg === null) return EMPTY_SVG;
  let clean: string;
  try {
    clean = sanitizeSvg(svg, win);
  } catch {
    return EMPTY_SVG;
  }
  return clean.trim().length === 0 ? EMPTY_SVG : encode(clean);
}

export interface DataSrcPolicyOptions {
  window?: Window & typeof globalThis;
  warn?: (line: string) => void;
}

export function createDataSrcPolicy(options: DataSrcPolicyOptions = {}): SourcePolicy {
  const warn = options.warn ?? ((line: string) => console.warn(line));
  return {
    apply(value, budget) {
      if (!isSvgDataAddress(value)) return value;
      // Too long to sanitise at all; it takes nothing from the load's budget.
      if (value.length > SVG_MAX_DATA_ADDRESS_CHARS) return TRANSPARENT_PIXEL;
      if (budget) {
        if (budget.used + value.length > LOAD_BUDGET_CHARS) {
          budget.refused++;
          return TRANSPARENT_PIXEL;
        }
        budget.used += value.length;
      }
      return sanitizeDataAddress(value, options.window);
    },
    newBudget: (): SourceBudget => ({ used: 0, refused: 0 }),
    report(budget) {
      if (budget.refused === 0) return;
      warn(
        `[dataSrcPolicy] ${budget.refused} SVG src(s) exceeded the ${LOAD_BUDGET_CHARS}-byte per-load sanitize budget and were replaced with a placeholder. The elements and their layout are intact. See #2375.`,
      );
    },
  };
}

export const dataSrcPolicy = createDataSrcPolicy();
