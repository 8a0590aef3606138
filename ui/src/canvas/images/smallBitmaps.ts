// Small bitmaps made from stored bytes, off the page's thread where the engine allows: decoding
// and resizing a picture takes the thread that runs it for as long as it lasts, and two thousand
// of them in a row on the page's own thread hold up its frames and its next loads. One worker
// makes one at a time (about 2 ms for a thumbnail), so a zoomed-out board of thousands is shared
// among a few of them.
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

// Half the processors, at most four: the page's own thread and the compositor keep the rest.
export function smallWorkerCount(processors: unknown = typeof navigator !== "undefined" ? navigator.hardwareConcurrency : undefined): number {
  if (typeof processors !== "number" || !Number.isFinite(processors)) return 2;
  return Math.max(1, Math.min(4, Math.floor(processors / 2)));
}

interface Waiting {
  request: SmallRequest;
  resolve: (b: SmallBitmap) => void;
  reject: (e: unknown) => void;
}

interface Slot {
  worker: BitmapWorkerLike;
  waiting: Map<number, Waiting>;
}

// A few workers for the page, each request to the one with the fewest waiting. A worker that
// cannot be made or fails hands its requests, and every later one, to the page's own bitmap
// maker (the others are ended with it); a request a worker answers with an error is made in the
// page, and when the page can make what the worker could not, the page makes every later one.
export class SmallBitmapMaker {
  private slots: Slot[] | null | undefined;
  private next = 1;

  constructor(
    private readonly create: () => BitmapWorkerLike | null = moduleWorker,
    private readonly inPage: (blob: Blob, width: number) => Promise<SmallBitmap> = makeSmallBitmap,
    private readonly count: number = smallWorkerCount(),
  ) {}

  get offThread(): boolean {
    return !!this.slots;
  }

  get workers(): number {
    return this.slots?.length ?? 0;
  }

  // `spread` false keeps the request to the first worker (one thread of the page's process busy).
  make(blob: Blob, width: number, spread = true): Promise<SmallBitmap> {
    const slots = this.start();
    if (!slots) return this.inPage(blob, width);
    let slot = slots[0];
    if (spread) for (const s of slots) if (s.waiting.size < slot.waiting.size) slot = s;
    const request = { id: this.next++, blob, width };
    return new Promise((resolve, reject) => {
      slot.waiting.set(request.id, { request, resolve, reject });
      slot.worker.postMessage(request);
    });
  }

  private start(): Slot[] | null {
    if (this.slots !== undefined) return this.slots;
    const slots: Slot[] = [];
    for (let i = 0; i < Math.max(1, this.count); i++) {
      const worker = this.create();
      if (!worker) break;
      slots.push(this.watch({ worker, waiting: new Map() }));
    }
    this.slots = slots.length ? slots : null;
    return this.slots;
  }

  private watch(slot: Slot): Slot {
    slot.worker.onmessage = (e) => {
      const answer = e.data;
      const pending = slot.waiting.get(answer.id);
      if (!pending) return;
      slot.waiting.delete(answer.id);
      if ("bitmap" in answer) {
        pending.resolve(answer.bitmap);
        return;
      }
      this.inPage(pending.request.blob, pending.request.width).then((bitmap) => {
        this.fallBack();
        pending.resolve(bitmap);
      }, pending.reject);
    };
    slot.worker.onerror = () => this.fallBack();
    return slot;
  }

  private fallBack(): void {
    if (!this.slots) return;
    const left: Waiting[] = [];
    for (const s of this.slots) {
      left.push(...s.waiting.values());
      s.worker.terminate();
      s.waiting.clear();
    }
    this.slots = null;
    for (const p of left) this.inPage(p.request.blob, p.request.width).then(p.resolve, p.reject);
  }
}
