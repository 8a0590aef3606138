// Replies are built as values first and written last, so a fault rule can change any byte of
// them (or withhold them) after the handler has done its work.
import type { IncomingMessage, ServerResponse } from "node:http";

export type Headers = [string, string][];

export interface Reply {
  status: number;
  headers: Headers;
  body: Buffer;
  // A generated body streamed instead of `body` (huge replies); `length` set when it is announced.
  stream?: { length: number | null; chunks: () => AsyncGenerator<Buffer> };
}

export class HttpError extends Error {
  constructor(public reply: Reply) {
    super(`http ${reply.status}`);
  }
}

export function json(status: number, value: unknown, headers: Headers = []): Reply {
  return raw(status, JSON.stringify(value), [["Content-Type", "application/json; charset=utf-8"], ...headers]);
}

export function raw(status: number, body: string | Buffer, headers: Headers = []): Reply {
  return { status, headers, body: typeof body === "string" ? Buffer.from(body) : body };
}

export function empty(status: number, headers: Headers = []): Reply {
  return { status, headers, body: Buffer.alloc(0) };
}

export function getHeader(reply: Reply, name: string): string | undefined {
  const n = name.toLowerCase();
  return reply.headers.find(([k]) => k.toLowerCase() === n)?.[1];
}

export function setHeader(reply: Reply, name: string, value: string | null): void {
  const n = name.toLowerCase();
  reply.headers = reply.headers.filter(([k]) => k.toLowerCase() !== n);
  if (value !== null) reply.headers.push([name, value]);
}

// Reads a request body up to `cap` bytes; a longer one is refused without buffering the rest.
export async function readBody(req: IncomingMessage, cap: number): Promise<Buffer | null> {
  const declared = Number(req.headers["content-length"] ?? "0");
  if (declared > cap) return null;
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const c of req) {
    size += (c as Buffer).length;
    if (size > cap) return null;
    chunks.push(c as Buffer);
  }
  return Buffer.concat(chunks);
}

function writeHead(res: ServerResponse, reply: Reply, length: number | null): void {
  const flat: string[] = [];
  for (const [k, v] of reply.headers) flat.push(k, v);
  if (length !== null && !reply.headers.some(([k]) => k.toLowerCase() === "content-length")) {
    flat.push("Content-Length", String(length));
  }
  res.writeHead(reply.status, flat);
}

function waitDrain(res: ServerResponse): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      res.off("drain", done);
      res.off("close", done);
      resolve();
    };
    res.on("drain", done);
    res.on("close", done);
  });
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export interface WriteOptions {
  truncateAt?: number; // send the headers and this many body bytes, then close
  closeAfterHeaders?: boolean;
  trickle?: number; // body bytes per second
  deadline: number; // ms since epoch; writing stops there
}

// Writes a reply byte-exactly, honouring the transport faults.
export async function writeReply(res: ServerResponse, reply: Reply, opt: WriteOptions): Promise<void> {
  const sock = res.socket;
  if (reply.stream) {
    writeHead(res, reply, reply.stream.length);
    if (opt.closeAfterHeaders) {
      res.flushHeaders();
      await sleep(20);
      sock?.destroy();
      return;
    }
    let sent = 0;
    for await (const chunk of reply.stream.chunks()) {
      if (res.destroyed) return;
      if (Date.now() > opt.deadline) {
        sock?.destroy();
        return;
      }
      let c = chunk;
      if (opt.truncateAt !== undefined && sent + c.length > opt.truncateAt) c = c.subarray(0, opt.truncateAt - sent);
      if (c.length && !res.write(c)) await waitDrain(res);
      sent += c.length;
      if (opt.truncateAt !== undefined && sent >= opt.truncateAt) {
        await sleep(20);
        sock?.destroy();
        return;
      }
    }
    if (!res.destroyed) res.end();
    return;
  }
  const body = reply.body;
  const noBody = reply.status === 204 || reply.status === 304;
  writeHead(res, reply, noBody ? null : body.length);
  if (opt.closeAfterHeaders) {
    res.flushHeaders();
    await sleep(20);
    sock?.destroy();
    return;
  }
  if (noBody) {
    res.end();
    return;
  }
  const limit = opt.truncateAt !== undefined ? Math.min(opt.truncateAt, body.length) : body.length;
  if (opt.trickle && opt.trickle > 0) {
    // Ten slices a second at the given rate.
    const slice = Math.max(1, Math.floor(opt.trickle / 10));
    res.flushHeaders();
    for (let off = 0; off < limit; off += slice) {
      if (res.destroyed) return;
      if (Date.now() > opt.deadline) {
        sock?.destroy(); // the ceiling: the rest of the body never comes
        return;
      }
      res.write(body.subarray(off, Math.min(limit, off + slice)));
      await sleep(100);
    }
  } else if (limit > 0) {
    res.write(body.subarray(0, limit));
  }
  if (opt.truncateAt !== undefined && limit < body.length) {
    await sleep(20);
    sock?.destroy();
    return;
  }
  res.end();
}
