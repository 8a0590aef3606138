import { describe, expect, it } from "vitest";
import { SmallBitmapMaker, type BitmapWorkerLike } from "./smallBitmaps";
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

describe("small bitmaps off the page's thread", () => {
  it.each([
    // [worker's answers, who made the three bitmaps, worker kept]
    ["every one made", () => "bitmap" as const, ["worker", "worker", "worker"], true],
    ["an error for every one, the page makes them", () => "error" as const, ["page", "page", "page"], false],
    ["the worker fails with loads waiting", () => "crash" as const, ["page", "page", "page"], false],
  ])("%s", async (_name, answer, makers, kept) => {
    const wk = worker(answer);
    let inPage = 0;
    const maker = new SmallBitmapMaker(
      () => wk.w,
      async (_b, width) => (inPage++, bitmap(width, "page")),
    );
    const made = [32, 64, 128].map((w) => maker.make(new Blob([]), w));
    wk.w.flush();
    const out = (await Promise.all(made)) as (SmallBitmap & { by: string })[];
    expect(out.map((b) => b.by)).toEqual(makers);
    expect(out.map((b) => b.width)).toEqual([32, 64, 128]);
    expect(maker.offThread).toBe(kept);
    expect(wk.terminated()).toBe(!kept);
    // A later one goes where the first ones showed it can be made.
    const later = maker.make(new Blob([]), 32);
    wk.w.flush();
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
});
