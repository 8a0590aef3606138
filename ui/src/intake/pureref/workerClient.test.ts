import { build } from "esbuild";
import { Worker } from "node:worker_threads";
import { beforeAll, describe, expect, it } from "vitest";
import { BOARD_UNREADABLE, NOT_A_BOARD, PureRefParseError, UnsupportedPureRefVersionError } from "./errors";
import { makePng } from "./testing/bytes";
import { writePur1 } from "./testing/writePur1";
import { writePur2 } from "./testing/writePur2";
import { PureRefReader, type WorkerLike } from "./workerClient";

// The real reader on a real thread of its own, so a read that runs on can only be ended from here.
let code = "";
const threads: Worker[] = [];
beforeAll(async () => {
  const out = await build({
    entryPoints: [new URL("./testing/nodeWorker.ts", import.meta.url).pathname],
    bundle: true,
    platform: "node",
    format: "cjs",
    external: ["sql.js"],
    write: false,
  });
  code = out.outputFiles[0].text;
});

function threadWorker(): WorkerLike {
  const t = new Worker(code, { eval: true });
  threads.push(t);
  const w: WorkerLike = {
    postMessage: (m, transfer) => t.postMessage(m, transfer as never[]),
    terminate: () => void t.terminate(),
    onmessage: null,
    onerror: null,
  };
  t.on("message", (data) => w.onmessage?.({ data }));
  t.on("error", (e) => w.onerror?.({ message: e.message }));
  return w;
}

const exited = (t: Worker) => new Promise<number>((resolve) => t.once("exit", resolve));

const notes = (n: number) => ({
  items: Array.from({ length: n }, (_, i) => ({ id: i + 1, z: i })),
  notes: Array.from({ length: n }, (_, i) => ({ id: i + 1, text: `<p>note ${i}</p>` })),
});

describe("the reading worker", () => {
  it("answers boards and refusals with their own classes, on one worker", async () => {
    const reader = new PureRefReader(threadWorker, 10_000);
    const one = await reader.read(writePur1({ entries: [{ png: makePng() }], items: [{ kind: "image", id: 1 }] }).bytes);
    expect(one.embeddedImages).toHaveLength(1);
    expect((await reader.read(await writePur2(notes(3)))).texts.map((t) => t.text)).toEqual(["note 0", "note 1", "note 2"]);
    const refused = await reader.read(makePng()).catch((e) => e);
    expect(refused).toBeInstanceOf(PureRefParseError);
    expect(refused.message).toBe(NOT_A_BOARD);
    const version = await reader.read(writePur1({ version: "3.0", entries: [], items: [] }).bytes).catch((e) => e);
    expect(version).toBeInstanceOf(UnsupportedPureRefVersionError);
    expect(version.version).toBe("3.0");
    expect(threads).toHaveLength(1);
    reader.dispose();
  }, 30_000);

  it("a handed-over file is moved to the worker and back, its images views into it; otherwise the caller keeps it", async () => {
    const png = makePng();
    const file = () => writePur1({ entries: [{ png }, { png: makePng(3, 2) }], items: [{ kind: "image", id: 1 }] }).bytes;
    const reader = new PureRefReader(threadWorker, 10_000);
    const kept = file();
    const copied = await reader.read(kept);
    expect(kept.byteLength).toBeGreaterThan(0);
    const given = file();
    const size = given.byteLength;
    const moved = await reader.read(given, true);
    expect(given.byteLength).toBe(0);
    expect(moved).toEqual(copied);
    const buffers = new Set(moved.embeddedImages.map((i) => i.bytes.buffer));
    expect(buffers.size).toBe(1);
    expect([...buffers][0].byteLength).toBe(size);
    expect([...moved.embeddedImages[0].bytes]).toEqual([...png]);
    expect(copied.embeddedImages[0].bytes.buffer.byteLength).toBe(size);
    reader.dispose();
  }, 30_000);

  it("a file the engine will not move is copied instead", async () => {
    const pinned = (): WorkerLike => {
      const w = threadWorker();
      const post = w.postMessage;
      w.postMessage = (m, transfer) => {
        if (transfer.length > 0) throw new TypeError("Cannot transfer an ArrayBuffer whose backing store has been accessed by the JavaScriptCore C API");
        post(m, transfer);
      };
      return w;
    };
    const reader = new PureRefReader(pinned, 10_000);
    const given = writePur1({ entries: [{ png: makePng() }], items: [{ kind: "image", id: 1 }] }).bytes;
    const board = await reader.read(given, true);
    expect(board.embeddedImages).toHaveLength(1);
    expect(given.byteLength).toBeGreaterThan(0);
    reader.dispose();
  }, 30_000);

  it("a read past the time limit ends the worker and reports damage; the next read starts a new one", async () => {
    const big = await writePur2(notes(20_000));
    const reader = new PureRefReader(threadWorker, 5);
    const before = threads.length;
    const result = reader.read(big).catch((e) => e);
    const gone = exited(threads[before]);
    const error = await result;
    expect(error).toBeInstanceOf(PureRefParseError);
    expect(error.message).toBe(BOARD_UNREADABLE);
    expect(reader.running).toBe(false);
    await gone;
    const next = new PureRefReader(threadWorker, 20_000);
    expect((await next.read(big)).texts).toHaveLength(20_000);
    next.dispose();
  }, 60_000);
});
