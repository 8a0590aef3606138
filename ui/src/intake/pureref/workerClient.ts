// The page's side of the reading worker: one worker kept for the page (so the SQLite engine loads
// once), a read per request, and the worker ended when a read outlives the time limit.
import { BOARD_UNREADABLE, PureRefParseError } from "./errors";
import type { PureRefBoardData } from "./types";
import { errorFromAnswer, type ReadAnswer, type ReadRequest } from "./workerProtocol";

export const READ_TIME_LIMIT_MS = 30_000;

export interface WorkerLike {
  postMessage(message: ReadRequest, transfer: Transferable[]): void;
  terminate(): void;
  onmessage: ((e: { data: ReadAnswer }) => void) | null;
  onerror: ((e: { message?: string }) => void) | null;
}

export function moduleWorker(): WorkerLike {
  return new Worker(new URL("./worker.ts", import.meta.url), { type: "module", name: "pureref-reader" }) as unknown as WorkerLike;
}

export class PureRefReader {
  private worker: WorkerLike | null = null;
  private next = 1;
  private readonly waiting = new Map<number, { resolve: (b: PureRefBoardData) => void; reject: (e: Error) => void }>();

  constructor(
    private readonly create: () => WorkerLike = moduleWorker,
    private readonly limitMs = READ_TIME_LIMIT_MS,
  ) {}

  get running(): boolean {
    return this.worker !== null;
  }

  private start(): WorkerLike {
    if (this.worker) return this.worker;
    const w = this.create();
    w.onmessage = (e) => {
      const pending = this.waiting.get(e.data.id);
      if (!pending) return;
      this.waiting.delete(e.data.id);
      if ("board" in e.data) pending.resolve(e.data.board);
      else pending.reject(errorFromAnswer(e.data.error));
    };
    w.onerror = (e) => this.stop(new Error(`The PureRef reader stopped: ${e.message ?? "unknown error"}`));
    this.worker = w;
    return w;
  }

  // Ends the worker and fails every read it still had.
  private stop(reason: Error) {
    this.worker?.terminate();
    this.worker = null;
    const pending = [...this.waiting.values()];
    this.waiting.clear();
    for (const p of pending) p.reject(reason);
  }

  // With `handOver`, a file that fills its own buffer is moved to the worker, not copied, and
  // the caller's view is left empty.
  read(bytes: Uint8Array, handOver = false): Promise<PureRefBoardData> {
    const w = this.start();
    const id = this.next++;
    return new Promise<PureRefBoardData>((resolve, reject) => {
      const timer = setTimeout(() => {
        if (this.waiting.has(id)) this.stop(new PureRefParseError(BOARD_UNREADABLE));
      }, this.limitMs);
      const done =
        <T>(f: (v: T) => void) =>
        (v: T) => {
          clearTimeout(timer);
          f(v);
        };
      this.waiting.set(id, { resolve: done(resolve), reject: done(reject) });
      const whole = bytes.buffer instanceof ArrayBuffer && bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength;
      try {
        w.postMessage({ id, bytes }, handOver && whole ? [bytes.buffer] : []);
      } catch (e) {
        // A buffer the engine will not move (one the shell's reader filled through the engine's
        // native interface cannot be) is copied, as every file was before.
        if (!(handOver && whole)) throw e;
        w.postMessage({ id, bytes }, []);
      }
    });
  }

  dispose(): void {
    this.stop(new Error("The PureRef reader was closed"));
  }
}
