import { describe, expect, it } from "vitest";
import { FRAMED_MAX_SIDE, FramedPictures, SETTLE_MS, type FramedMaker } from "./FramedPictures";

// Timers the test runs by hand.
function clock() {
  let now = 0;
  let next = 0;
  let due: { id: number; at: number; cb: () => void }[] = [];
  return {
    get sets() {
      return next;
    },
    set: (cb: () => void, ms: number) => (due.push({ id: ++next, at: now + ms, cb }), next),
    clear: (id: unknown) => (due = due.filter((d) => d.id !== id)),
    // Runs what is due by then; what those set runs at a later advance.
    advance(ms: number) {
      now += ms;
      const ready = due.filter((d) => d.at <= now).sort((x, y) => x.at - y.at);
      due = due.filter((d) => d.at > now);
      for (const d of ready) d.cb();
    },
  };
}

const source = (width = 32) => ({ width, height: 24 }) as unknown as CanvasImageSource;

function pictures() {
  const made: { w: number; h: number; pad: number; line: number }[] = [];
  const maker: FramedMaker = (_s, w, h, pad, line) => (
    made.push({ w, h, pad, line }),
    { width: w + 2 * pad, height: h + 2 * pad } as unknown as CanvasImageSource
  );
  const c = clock();
  let asked = 0;
  const framed = new FramedPictures(() => asked++, maker, c);
  return { framed, made, c, asked: () => asked };
}

describe("framed small pictures", () => {
  it("are made once the drawn size has held, not while it changes, a batch per task", () => {
    const { framed, made, c, asked } = pictures();
    const sources = Array.from({ length: 600 }, () => source());
    // A zoom: the size changes at every frame, so nothing is made meanwhile.
    for (let f = 0; f < 10; f++) {
      for (const s of sources) expect(framed.get(s, 15 + f, 11, 1, "#404040")).toBeUndefined();
      c.advance(16);
    }
    expect(made).toHaveLength(0);
    // One timer waits for the rest, not one per picture and frame.
    expect(c.sets).toBeLessThanOrEqual(2);
    // The size rests: after the wait the copies come in batches, and the frame is asked each time.
    c.advance(SETTLE_MS);
    expect(made.length).toBeGreaterThan(0);
    expect(made.length).toBeLessThan(600);
    c.advance(0);
    c.advance(0);
    expect(made).toHaveLength(600);
    expect(asked()).toBe(3);
    expect(made[0]).toEqual({ w: 24, h: 11, pad: 1, line: 1 });
    const f = framed.get(sources[0], 23.5, 10.5, 1, "#404040")!;
    expect(f).toMatchObject({ pad: 1, innerWidth: 24, innerHeight: 11 });
    expect(framed.madeCount).toBe(600);
  });

  it.each([
    // [case, drawn width, drawn height, usable source]
    ["drawn larger than the limit", FRAMED_MAX_SIDE + 1, 20, true],
    ["drawn at no size", 0, 20, true],
    ["a closed bitmap", 15, 11, false],
  ])("none for %s", (_name, w, h, open) => {
    const { framed, made, c } = pictures();
    const s = source(open ? 32 : 0);
    expect(framed.get(s, w, h, 1, "#404040")).toBeUndefined();
    c.advance(SETTLE_MS);
    expect(made).toHaveLength(0);
    expect(framed.get(s, w, h, 1, "#404040")).toBeUndefined();
  });
});
