// The format-2 reader on a 100 MB database, in Node: the whole read (header, database rebuilt,
// every guard, hierarchy, blobs, notes) next to the bare engine doing the same queries on the
// same bytes without any of the checks. Run from ui/:
//   node node_modules/vite-node/vite-node.mjs ../bench/frontend/pureref_sql_bench.ts
import { readPureRefBoard } from "../../ui/src/intake/pureref/read";
import { setSqlEngineLoader } from "../../ui/src/intake/pureref/sqlEngine";
import { makePng } from "../../ui/src/intake/pureref/testing/bytes";
import { buildDatabase, testSqlEngine, wrapDatabase } from "../../ui/src/intake/pureref/testing/writePur2";

const IMAGES = Number(process.env.TOBREL_SQL_IMAGES ?? 100);
const NOTES = 10_000;

function noise(n: number, seed: number): Uint8Array {
  const png = makePng(2, 2);
  const out = new Uint8Array(n);
  out.set(png.subarray(0, 8));
  let x = seed * 2654435761 || 1;
  for (let i = 8; i < n; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    out[i] = x & 255;
  }
  return out;
}

async function main() {
  setSqlEngineLoader(testSqlEngine);
  const SQL = await testSqlEngine();
  const at = (dx: number, dy: number) => ({ m11: 1, m12: 0, m21: 0, m22: 1, dx, dy });
  const items = [
    ...Array.from({ length: IMAGES }, (_, i) => ({ id: i + 1, z: i, transform: at(i * 600, 0) })),
    ...Array.from({ length: NOTES }, (_, i) => ({ id: IMAGES + i + 1, z: IMAGES + i, transform: at(i * 10, 900) })),
  ];
  const database = await buildDatabase({
    items,
    images: Array.from({ length: IMAGES }, (_, i) => ({ id: i + 1, width: 512, height: 512, data: noise(1_000_000, i + 1) })),
    itemImages: Array.from({ length: IMAGES }, (_, i) => ({ id: i + 1, image: i + 1 })),
    notes: Array.from({ length: NOTES }, (_, i) => ({ id: IMAGES + i + 1, text: `<html><body><p>note ${i}</p></body></html>` })),
  });
  const file = wrapDatabase(database);
  const ours: number[] = [];
  const bare: number[] = [];
  for (let round = 0; round < 5; round++) {
    let t = performance.now();
    const board = await readPureRefBoard(file);
    ours.push(performance.now() - t);
    if (board.embeddedImages.length !== IMAGES || board.texts.length !== NOTES) throw new Error("wrong read");
    t = performance.now();
    const db = new SQL.Database(database);
    for (const q of [
      "SELECT id, parent, z, transform, opacity, locked, comment FROM items",
      "SELECT id, width, height, data FROM images",
      "SELECT id, image, image_bounds, image_transform, flags FROM items_images",
      "SELECT id, text, text_color, background_color FROM items_notes",
    ]) {
      const stmt = db.prepare(q);
      while (stmt.step()) stmt.getAsObject();
      stmt.free();
    }
    db.close();
    bare.push(performance.now() - t);
  }
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const ratios = ours.map((o, i) => o / bare[i]).sort((a, b) => a - b);
  console.log(`database ${(database.length / 1e6).toFixed(1)} MB (${IMAGES} images of 1 MB, ${NOTES} notes)`);
  console.log(`read ${median(ours).toFixed(0)} ms, bare engine queries ${median(bare).toFixed(0)} ms; ratio ${ratios[2].toFixed(2)} (${ratios[1].toFixed(2)}–${ratios[3].toFixed(2)})`);
  console.log(`process peak RSS ${(process.resourceUsage().maxRSS / 1024).toFixed(0)} MiB`);
}

await main();
