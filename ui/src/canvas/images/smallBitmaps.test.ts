import { describe, expect, it } from "vitest";
import { SmallBitmapMaker, smallWorkerCount, type BitmapWorkerLike } from "./smallBitmaps";
import type { SmallAnswer, SmallBitmap, SmallRequest } from "./smallBitmapMaking";

const bitmap = (width: number, by: string) => ({ width, height: width, by, close() {} }) as SmallBitmap & { by: string };

// A worker stand-in that answers as the case says, when the test says.
function worker(answer: (r: SmallRequest) => "bitmap" | "error" | "crash") {
  const asked: SmallRequest[] = [];
  let terminated = false;
  const w: BitmapWorkerLike & { flush(): void } = {
    onmessage: null,
    onerror: null,
    postMessage: (r) => asked.push(r),
    terminate: () => (terminated = true),
    flush() {
      for (const r of asked.splice(0)) {
        const a = answer(r);
        if (a === "crash") {
          w.onerror?.(new Error("worker failed"));
          return;
        }
        const data: SmallAnswer = a === "bitmap" ? { id: r.id, bitmap: bitmap(r.width, "worker") as unknown as ImageBitmap } : { id: r.id, error: "no" };
        w.onmessage?.({ data });
      }
    },
  };
  return { w, asked, terminated: () => terminated };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

// The workers a maker made, each answering as the case says.
function workers(answer: (r: SmallRequest) => "bitmap" | "error" | "crash") {
  const made: ReturnType<typeof worker>[] = [];
  return {
    create: () => {
      const wk = worker(answer);
      made.push(wk);
      return wk.w;
    },
    made,
    flush: () => made.forEach((wk) => wk.w.flush()),
  };
}

describe("small bitmaps off the page's thread", () => {
  it.each([
    // [worker's answers, workers asked for, who made the three bitmaps, worker kept]
    ["every one made", () => "bitmap" as const, 1, ["worker", "worker", "worker"], true],
    ["every one made, shared among three workers", () => "bitmap" as const, 3, ["worker", "worker", "worker"], true],
    ["an error for every one, the page makes them", () => "error" as const, 1, ["page", "page", "page"], false],
    ["the worker fails with loads waiting", () => "crash" as const, 1, ["page", "page", "page"], false],
    ["one of two workers fails with loads waiting", () => "crash" as const, 2, ["page", "page", "page"], false],
  ])("%s", async (_name, answer, count, makers, kept) => {
    const wk = workers(answer);
    let inPage = 0;
    const maker = new SmallBitmapMaker(wk.create, async (_b, width) => (inPage++, bitmap(width, "page")), count);
    const made = [32, 64, 128].map((w) => maker.make(new Blob([]), w));
    expect(wk.made).toHaveLength(count);
    // Each request went to the worker with the fewest waiting.
    expect(wk.made.map((m) => m.asked.length)).toEqual(Array.from({ length: count }, (_, i) => Math.floor(3 / count) + (i < 3 % count ? 1 : 0)));
    wk.flush();
    const out = (await Promise.all(made)) as (SmallBitmap & { by: string })[];
    expect(out.map((b) => b.by)).toEqual(makers);
    expect(out.map((b) => b.width)).toEqual([32, 64, 128]);
    expect(maker.offThread).toBe(kept);
    expect(maker.workers).toBe(kept ? count : 0);
    expect(wk.made.every((m) => m.terminated() === !kept)).toBe(true);
    // A later one goes where the first ones showed it can be made.
    const later = maker.make(new Blob([]), 32);
    wk.flush();
    await settle();
    expect(((await later) as SmallBitmap & { by: string }).by).toBe(kept ? "worker" : "page");
    expect(inPage).toBe(kept ? 0 : 4);
  });

  it("a page without workers makes them itself", async () => {
    const maker = new SmallBitmapMaker(
      () => null,
      async (_b, width) => bitmap(width, "page"),
    );
    expect(((await maker.make(new Blob([]), 64)) as SmallBitmap & { by: string }).by).toBe("page");
    expect(maker.offThread).toBe(false);
  });

  it.each([
    [undefined, 2],
    [1, 1],
    [2, 1],
    [8, 4],
    [64, 4],
  ])("workers for %s processors: %i", (processors, count) => {
    expect(smallWorkerCount(processors)).toBe(count);
  });
});
