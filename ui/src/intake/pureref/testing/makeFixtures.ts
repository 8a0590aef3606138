// Writes generated PureRef files for the end-to-end tests and benchmarks:
//   vite-node makeFixtures.ts KIND OUT   (KIND: pur1, pur2, pur2.0, overflow, huge-image, notes:N, images:N:BYTES)
import { writeFileSync } from "node:fs";
import { makeBmp, makeHugeDeclaredPng, makeNoisePng, makePng } from "./bytes";
import { writePur1 } from "./writePur1";
import { writePur2 } from "./writePur2";

const at = (dx: number, dy: number) => ({ m11: 1, m12: 0, m21: 0, m22: 1, dx, dy });

// A PNG of about `size` bytes whose pixels do not compress, distinct per `seed`.
function noisyPng(size: number, seed: number): Uint8Array {
  const side = Math.max(2, Math.round(Math.sqrt(size / 3)));
  return makeNoisePng(side, side, seed);
}

async function make(kind: string): Promise<Uint8Array> {
  if (kind === "pur1") {
    return writePur1({
      entries: [{ png: makePng(40, 30, [200, 40, 40, 255]) }, { png: makePng(20, 20, [40, 40, 200, 255]) }, { duplicateOf: 1 }],
      items: [
        { kind: "image", id: 1, z: 1, transform: at(0, 0) },
        { kind: "image", id: 2, z: 2, transform: at(100, 0) },
        { kind: "image", id: 3, z: 3, transform: at(0, 100) },
        { kind: "text", id: 4, z: 4, text: "A note from 1.10", transform: at(200, 0) },
      ],
    }).bytes;
  }
  if (kind === "pur2") {
    return writePur2({
      items: [
        { id: 1, z: 1 },
        { id: 2, parent: 1, z: 2, transform: at(50, 0) },
        { id: 3, z: 3, transform: at(0, 80) },
        { id: 4, z: 4, transform: at(120, 80) },
      ],
      groups: [1],
      images: [
        { id: 1, width: 30, height: 30, data: makePng(30, 30, [30, 160, 60, 255]) },
        { id: 2, width: 2, height: 2, data: makeBmp() },
      ],
      itemImages: [
        { id: 2, image: 1 },
        { id: 3, image: 2 },
      ],
      notes: [{ id: 4, text: "<html><body><p>A note from 2.x</p></body></html>" }],
    });
  }
  if (kind === "pur2.0") {
    // The "2.0" envelope (no thumbnail field), with a note whose lines are kept as newlines.
    return writePur2({
      version: "2.0",
      items: [
        { id: 1, z: 1 },
        { id: 2, z: 2, transform: at(100, 0) },
      ],
      images: [{ id: 1, width: 24, height: 16, data: makePng(24, 16, [220, 140, 30, 255]) }],
      itemImages: [{ id: 1, image: 1 }],
      notes: [{ id: 2, text: '<html><body><p style="white-space: pre-wrap;">First line\nSecond line\n\nFourth line</p></body></html>' }],
    });
  }
  if (kind === "huge-image") {
    // A board whose one image declares 60000 × 60000 pixels in a few bytes.
    return writePur1({ entries: [{ png: makeHugeDeclaredPng(60000, 60000) }], items: [{ kind: "image", id: 1, z: 1, transform: at(0, 0) }] }).bytes;
  }
  if (kind === "overflow") {
    // Items at the far ends of the number range: the board's extent overflows.
    return writePur1({
      entries: [{ png: makePng(20, 20, [10, 10, 10, 255]) }, { png: makePng(20, 20, [20, 20, 20, 255]) }],
      items: [
        { kind: "image", id: 1, z: 1, transform: at(-1e308, 0) },
        { kind: "image", id: 2, z: 2, transform: at(1e308, 0) },
      ],
    }).bytes;
  }
  const [name, count, bytes] = kind.split(":");
  const n = Number(count);
  if (name === "notes") {
    return writePur1({
      entries: [],
      items: Array.from({ length: n }, (_, i) => ({
        kind: "text" as const,
        id: i + 1,
        z: i,
        text: `note ${i}`,
        transform: at((i % 100) * 500, Math.floor(i / 100) * 200),
      })),
    }).bytes;
  }
  if (name === "images") {
    const size = Number(bytes);
    return writePur1({
      entries: Array.from({ length: n }, (_, i) => ({ png: noisyPng(size, i) })),
      items: Array.from({ length: n }, (_, i) => ({ kind: "image" as const, id: i + 1, z: i, transform: at((i % 20) * 600, Math.floor(i / 20) * 600) })),
    }).bytes;
  }
  throw new Error(`unknown fixture ${kind}`);
}

const [kind, out] = process.argv.slice(2);
writeFileSync(out, await make(kind));
