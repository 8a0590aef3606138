// Small bitmaps made from stored bytes, off the page's thread where the engine allows: decoding
// and resizing a picture takes the thread that runs it for as long as it lasts, and two thousand
// of them in a row on the page's own thread hold up its frames and its next loads.
import { makeSmallBitmap, type SmallAnswer, type SmallBitmap, type SmallRequest } from "./smallBitmapMaking";

export interface BitmapWorkerLike {
  postMessage(message: SmallRequest): void;
  terminate(): void;
  onmessage: ((e: { data: SmallAnswer }) => void) | null;
  onerror: ((e: unknown) => void) | null;
}

function moduleWorker(): BitmapWorkerLike | null {
  if (typeof Worker !== "function") return null;
  try {
    return new Worker(new URL("./smallBitmapWorker.ts", import.meta.url), { type: "module", name: "small-bitmaps" }) as unknown as BitmapWorkerLike;
  } catch {
    return null;
  }
}

// One worker for the page. A worker that cannot be made or fails hands its requests, and every
// later one, to the page's own bitmap maker; a request it answers with an error is made in the
// page, and when the page can make what the worker could not, the page makes every later one.
export class SmallBitmapMaker {
  private worker: BitmapWorkerLike | null | undefined;
  private next = 1;
  private readonly waiting = new Map<number, { request: SmallRequest; resolve: (b: SmallBitmap) => void; reject: (e: unknown) => void }>();

  constructor(
    private readonly create: () => BitmapWorkerLike | null = moduleWorker,
    private readonly inPage: (blob: Blob, width: number) => Promise<SmallBitmap> = makeSmallBitmap,
  ) {}

  get offThread(): boolean {
    return !!this.worker;
  }

  make(blob: Blob, width: number): Promise<SmallBitmap> {
    const w = this.start();
    if (!w) return this.inPage(blob, width);
    const request = { id: this.next++, blob, width };
    return new Promise((resolve, reject) => {
      this.waiting.set(request.id, { request, resolve, reject });
      w.postMessage(request);
    });
  }

  private start(): BitmapWorkerLike | null {
    if (this.worker !== undefined) return this.worker;
    const w = this.create();
    this.worker = w;
    if (!w) return null;
    w.onmessage = (e) => {
      const answer = e.data;
      const pending = this.waiting.get(answer.id);
      if (!pending) return;
      this.waiting.delete(answer.id);
      if ("bitmap" in answer) {
        pending.resolve(answer.bitmap);
        return;
      }
      this.inPage(pending.request.blob, pending.request.width).then((bitmap) => {
        this.fallBack();
        pending.resolve(bitmap);
      }, pending.reject);
    };
    w.onerror = () => this.fallBack();
    return w;
  }

  private fallBack(): void {
    if (!this.worker) return;
    const left = [...this.waiting.values()];
    this.worker.terminate();
    this.worker = null;
    this.waiting.clear();
    for (const p of left) this.inPage(p.request.blob, p.request.width).then(p.resolve, p.reject);
  }
}
