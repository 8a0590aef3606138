import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { fastValidateElement } from "./fastSchema";
import { BoardElementSchema } from "./schema";

const common = { id: "e1", x: 1, y: 2, width: 30, height: 40, rotation: 0, zIndex: 3 };
const BASES: Record<string, Record<string, unknown>> = {
  image: { ...common, type: "image", src: "a.png", originalWidth: 10, originalHeight: 10, crop: { x: 0, y: 0, width: 1, height: 1 }, title: "t", parentColumn: "c" },
  note: { ...common, type: "note", title: "", content: "c", color: "#fff", colorSlotIndex: 2, roadmapRef: "RM-123", syncVersion: 4, synced: true },
  todo: { ...common, type: "todo", items: [{ id: "i", text: "x", completed: false, indent: 1 }], color: "#ffffff80", title: "t" },
  swatch: { ...common, type: "swatch", color: "#123456", colorSlotIndex: 1 },
  column: { ...common, type: "column", title: "c", children: ["a", "b"], padding: 10, titleFontSize: 16, locked: true },
  link: { ...common, type: "link", linkType: "url", label: "l", url: "https://example.com/x", previewImageSrc: "p.png", targetBoardId: null },
  connector: {
    ...common, type: "connector", startEndpoint: { kind: "attached", elementId: "a", anchor: "top-3" }, endEndpoint: { kind: "free", x: 1, y: 2 },
    lineColor: "#000", dashStyle: "dashed", arrowDirection: "end", lineType: "quadratic", controlPoint: { x: 0, y: 1 }, label: "", labelFontSize: 12,
  },
};

// Values a stored document or an edit could hold in any field.
const anyValue: fc.Arbitrary<unknown> = fc.oneof(
  fc.constantFrom(undefined, null, NaN, Infinity, -Infinity, 0, -0, 1.5, -200001, "", "#fff", "#12345", "https://x", "mailto:a@b", "javascript:x",
    "board", "url", "solid", "none", "straight", "attached", "free", "top-left", "face-2-15", "top-16", "RM-12", "RM-1234", true, false),
  fc.string({ maxLength: 6 }),
  fc.double(),
  fc.array(fc.constantFrom("a", 1, null, { id: "i", text: "t", completed: true }), { maxLength: 3 }),
  fc.constantFrom({}, { kind: "free", x: 1, y: 1 }, { kind: "attached", elementId: "e", anchor: "bogus" }, { x: 1, y: 2, width: 3, height: 4 }, { kind: "free", x: "1", y: 1 }),
);

const KEYS = [...new Set(Object.values(BASES).flatMap((b) => Object.keys(b))), "opacity", "mirroredX", "mirroredY", "pendingOptimization", "isPlaceholder", "thumbnailSrc", "originalSrc", "lineThickness", "unknownKey", "indent", "kind"];

const mutated = fc
  .tuple(fc.constantFrom(...Object.keys(BASES), "bogus"), fc.array(fc.tuple(fc.constantFrom(...KEYS), anyValue, fc.boolean()), { maxLength: 4 }))
  .map(([type, edits]) => {
    const e: Record<string, unknown> = structuredClone(BASES[type] ?? { ...common, type });
    for (const [k, v, del] of edits) {
      if (del) delete e[k];
      else e[k] = v;
    }
    return e;
  });

function bySchema(input: unknown) {
  const r = BoardElementSchema.safeParse(input);
  if (!r.success) return null;
  const out = r.data as Record<string, unknown>;
  for (const k of Object.keys(out)) if (out[k] === undefined) delete out[k];
  return out;
}

describe("the element check of the hot path", () => {
  it("gives the schema's answer and record for every base shape", () => {
    for (const base of Object.values(BASES)) {
      const fast = fastValidateElement(base);
      expect(fast).not.toBeNull();
      expect(fast).toStrictEqual(bySchema(base));
    }
  });

  it("accepts exactly what the schema accepts, with the same record (random edits of every kind)", () => {
    fc.assert(
      fc.property(mutated, (input) => {
        const schema = bySchema(input);
        const fast = fastValidateElement(input);
        expect(fast === null).toBe(schema === null);
        if (fast) expect(fast).toStrictEqual(schema);
      }),
      { numRuns: 3000 },
    );
  }, 60_000);
});
