// Figures of the collaboration screens in the page (run from the benchmark through the automation
// hook): a version preview of 10,000 rows, and the conversion of a 10,000-element shared board.
// Each sits next to a plain reference doing the same amount of work without the checks.
import { median } from "../frame/boardList/bench";
import { buildPreviewModel } from "./history/previewModel";
import { convertSharedBoard } from "../frame/shell/sharedBoardReply";

const ELEMENT_TYPES = ["image", "note", "todo", "swatch", "column", "link", "connector"];

export function benchPreview(n = 10_000, rounds = 15) {
  const elements = Array.from({ length: n }, (_, i) => ({
    element_type: ELEMENT_TYPES[i % ELEMENT_TYPES.length],
    x: (i * 7919) % 5000,
    y: (i * 104729) % 4000,
    width: 100 + (i % 50),
    height: 80 + (i % 30),
    rotation: i % 4 === 0 ? 15 : 0,
    z_index: (i * 31) % n,
  }));
  const payload = { version: 2, elements };
  const ms = median(() => buildPreviewModel(payload), rounds, 5);
  // The reference: the same rows sorted by z and scanned once for their extent.
  const reference = median(
    () => {
      const sorted = [...elements].sort((a, b) => a.z_index - b.z_index);
      let minX = Infinity,
        maxX = -Infinity;
      for (const e of sorted) {
        minX = Math.min(minX, e.x);
        maxX = Math.max(maxX, e.x + e.width);
      }
      return minX + maxX;
    },
    rounds,
    5,
  );
  return { rows: n, previewMs: ms, referenceMs: reference };
}

export function benchConversion(n = 10_000, rounds = 15) {
  const elements = Array.from({ length: n }, (_, i) => ({
    id: `e${i}`,
    elementType: ELEMENT_TYPES[i % 6],
    x: i,
    y: i * 2,
    width: 200,
    height: 150,
    rotation: 0,
    zIndex: i,
    locked: false,
    syncVersion: 1,
    data: { content: `note ${i}`, title: "", color: "yellow", id: "forged", x: 0 },
  }));
  const reply = { board: { id: "b1", name: "Shared", updatedAt: "2026-12-01T00:00:00Z", syncVersion: 3, zoom: 1 }, elements };
  const ms = median(() => convertSharedBoard(reply), rounds, 5);
  // The reference: every row copied with its data merged in, unchecked.
  const reference = median(() => elements.map((e) => ({ ...e.data, ...e, type: e.elementType })), rounds, 5);
  return { elements: n, conversionMs: ms, referenceMs: reference };
}
