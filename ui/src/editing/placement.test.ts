import { describe, expect, it } from "vitest";
import { createBoardStore } from "../board/boardStore";
import { revealRect, roomFor } from "./placement";

const box = (x: number, y: number, width: number, height: number) => ({ x, y, width, height });
const apart = (a: ReturnType<typeof box>, b: ReturnType<typeof box>) => a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;

describe("room for a new image", () => {
  it("an empty board centres it on the point", () => {
    expect(roomFor({ width: 400, height: 300 }, { x: 0, y: 0 }, [])).toEqual({ x: -200, y: -150 });
  });

  it("ten images aimed at the same point never cover each other, the note and the link there, and stay near it", () => {
    const placed = [box(-150, -100, 200, 150), box(60, -40, 300, 100)];
    const first = placed.length;
    for (let i = 0; i < 10; i++) {
      const p = roomFor({ width: 400, height: 300 }, { x: 0, y: 0 }, placed);
      placed.push(box(p.x, p.y, 400, 300));
    }
    for (let i = first; i < placed.length; i++) {
      for (let j = 0; j < i; j++) expect(apart(placed[i], placed[j]), `${i} over ${j}`).toBe(true);
      expect(Math.hypot(placed[i].x + 200, placed[i].y + 150)).toBeLessThan(2000);
    }
  });
});

describe("bringing a placed image into view", () => {
  const store = () => {
    const s = createBoardStore();
    s.getState().setCanvasSize(800, 600);
    s.getState().setZoom(1);
    s.getState().setPan(0, 0);
    return s;
  };
  it.each([
    ["wholly in view: nothing moves", box(-100, -100, 200, 200), { zoom: 1, panX: 0, panY: 0 }],
    ["past the right edge: the least pan right", box(300, -50, 300, 100), { zoom: 1, panX: 224, panY: 0 }],
    ["above the top: the least pan up", box(-50, -500, 100, 100), { zoom: 1, panX: 0, panY: -224 }],
    ["wider than the view: zoomed out, centred across, the least pan down", box(1000, 1000, 1600, 600), { zoom: 0.47, panX: 1800, panY: 1013 }],
  ] as const)("%s", (_n, r, want) => {
    const s = store();
    revealRect(s, r);
    const v = s.getState().viewport;
    expect({ zoom: Math.round(v.zoom * 100) / 100, panX: Math.round(v.panX), panY: Math.round(v.panY) }).toEqual(want);
    const halfW = 400 / v.zoom;
    const halfH = 300 / v.zoom;
    expect(r.x >= v.panX - halfW && r.x + r.width <= v.panX + halfW && r.y >= v.panY - halfH && r.y + r.height <= v.panY + halfH).toBe(true);
  });
});
