// The schema pieces every kind's schema is built from.
import { z } from "zod";
import { FACE_ANCHOR_REGEX, HEX_COLOR_REGEX, NAMED_ANCHORS, SIDE_ANCHOR_REGEX } from "../patterns";

// The page forbids eval; without this the schema library probes for it with new Function. Set here,
// before any kind's schema is made.
z.config({ jitless: true });

const HEX_MESSAGE = "Invalid hex color format. Expected #RGB, #RRGGBB, or #RRGGBBAA";
const URL_MESSAGE = "Invalid URL protocol. Only http, https, and mailto URLs are allowed";

export const color = z.string().regex(HEX_COLOR_REGEX, { message: HEX_MESSAGE });
export const webAddress = z.string().refine(
  (v) => {
    try {
      return ["http:", "https:", "mailto:"].includes(new URL(v.trim()).protocol);
    } catch {
      return false;
    }
  },
  { message: URL_MESSAGE },
);
export const anchor = z
  .string()
  .refine((a) => (NAMED_ANCHORS as readonly string[]).includes(a) || SIDE_ANCHOR_REGEX.test(a) || FACE_ANCHOR_REGEX.test(a), { message: "Invalid anchor" });
export const text = z.string();
export const num = z.number(); // rejects NaN and the infinities
// A connector's end: free, or attached to an element's anchor.
export const endpoint = z.discriminatedUnion("kind", [
  z.object({ kind: z.literal("attached"), elementId: text, anchor }),
  z.object({ kind: z.literal("free"), x: num, y: num }),
]);
export type ConnectorEndpoint = z.infer<typeof endpoint>;
export const flag = z.boolean().nullish();

export const common = {
  id: text,
  x: num,
  y: num,
  width: num,
  height: num,
  rotation: num,
  zIndex: num,
  locked: flag,
  mirroredX: flag,
  mirroredY: flag,
  opacity: num.nullish(),
  // Kept so that a save carries the cloud bookkeeping the element was loaded with.
  syncVersion: num.nullish(),
  synced: flag,
};
