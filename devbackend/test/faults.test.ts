// Every fault action seen on a raw socket, byte by byte.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { connect } from "node:net";
import { before, test } from "node:test";
import { Tenant, loadState, newTenant } from "./helpers.ts";

let t: Tenant;
let u: { id: string; accessToken: string };

before(async () => {
  t = await newTenant();
  u = await t.user("faults@example.test");
  await t.sql(`insert into boards (id, user_id, name) select 'f' || i, $1, 'Board ' || i from generate_series(1, 3) i`, [u.id]);
});

interface Wire {
  bytes: Buffer;
  closedAt: number; // ms after the request was sent
  firstByteAt: number | null;
}

// Sends one request and reads until the server closes (or the reply is complete and idle).
function rawRequest(path: string, opt: { sink?: boolean; maxMs?: number } = {}): Promise<Wire> {
  const url = new URL(t.url);
  return new Promise((resolve, reject) => {
    const s = connect(Number(url.port), url.hostname);
    const chunks: Buffer[] = [];
    let size = 0;
    let first: number | null = null;
    const start = Date.now();
    s.on("connect", () => {
      s.write(`GET ${path} HTTP/1.1\r\nHost: ${url.host}\r\napikey: ${t.anonKey}\r\nAuthorization: Bearer ${u.accessToken}\r\nConnection: close\r\n\r\n`);
    });
    s.on("data", (c) => {
      first ??= Date.now() - start;
      size += c.length;
      if (!opt.sink || chunks.length < 1) chunks.push(opt.sink ? c.subarray(0, 512) : c);
    });
    const timer = setTimeout(() => s.destroy(), opt.maxMs ?? 30_000);
    s.on("close", () => {
      clearTimeout(timer);
      const bytes = Buffer.concat(chunks);
      resolve({ bytes: opt.sink ? Object.assign(bytes, { total: size }) : bytes, closedAt: Date.now() - start, firstByteAt: first });
    });
    s.on("error", reject);
  });
}

const split = (b: Buffer) => {
  const i = b.indexOf("\r\n\r\n");
  return { head: b.subarray(0, i).toString("latin1"), body: b.subarray(i + 4) };
};

const path = "/rest/v1/boards?select=id,name&order=id";

test("truncateAt: the headers promise the full length, N body bytes arrive, then the close", async () => {
  const full = split((await rawRequest(path)).bytes);
  await t.fault({ path: "/rest/v1/boards" }, { type: "truncateAt", bytes: 10 });
  const cut = split((await rawRequest(path)).bytes);
  assert.match(cut.head, new RegExp(`Content-Length: ${full.body.length}`));
  assert.equal(cut.body.length, 10);
  assert.deepEqual(cut.body, full.body.subarray(0, 10));
});

test("drop closes before a status line; closeAfterHeaders sends only the head", async () => {
  await t.fault({ path: "/rest/v1/boards" }, { type: "drop" });
  assert.equal((await rawRequest(path)).bytes.length, 0);
  await t.fault({ path: "/rest/v1/boards" }, { type: "closeAfterHeaders" });
  const r = split((await rawRequest(path)).bytes);
  assert.match(r.head, /^HTTP\/1\.1 200 OK/);
  assert.equal(r.body.length, 0);
});

test("dropAfterCommit: the write happens, no reply comes", async () => {
  await t.fault({ method: "PATCH", path: "/rest/v1/boards" }, { type: "dropAfterCommit" });
  const r = await t.api("PATCH", "/rest/v1/boards?id=eq.f1", { token: u.accessToken, body: { name: "Committed" } }).catch((e) => e);
  assert.ok(r instanceof Error, "no reply");
  assert.deepEqual(await t.sql(`select name from boards where id = 'f1'`), [{ name: "Committed" }]);
});

test("trickle sends at its rate", async () => {
  await t.fault({ path: "/rest/v1/boards" }, { type: "reply", status: 200, body: "x".repeat(100), headers: [["Content-Type", "text/plain"]] });
  await t.fault({ path: "/rest/v1/boards" }, { type: "trickle", bytesPerSecond: 100 });
  const fast = await rawRequest(path);
  const slow = await rawRequest(path);
  assert.equal(split(fast.bytes).body.toString(), "x".repeat(100));
  const body = split(slow.bytes).body;
  assert.ok(body.length > 0);
  // About 1 s for the whole body at 100 bytes a second: at least most of it.
  assert.ok(slow.closedAt >= 700, `closed after ${slow.closedAt} ms`);
});

test("wrong Content-Type, bad JSON and a duplicated key", async () => {
  await t.fault({ path: "/rest/v1/boards" }, { type: "contentType", value: "text/html" });
  assert.equal((await t.api("GET", path, { token: u.accessToken })).headers["content-type"], "text/html");
  await t.fault({ path: "/rest/v1/boards" }, { type: "badJson" });
  const bad = await t.api("GET", path, { token: u.accessToken });
  assert.throws(() => JSON.parse(bad.text));
  await t.fault({ path: "/rest/v1/boards" }, { type: "duplicateKey" });
  const dup = await t.api("GET", path, { token: u.accessToken });
  assert.ok(dup.text.startsWith('[{"id":"f1","id":"f1",'), dup.text);
});

test("a 401 on page two of a listing", async () => {
  await t.fault({ method: "GET", path: "/rest/v1/boards", nth: 2 }, { type: "reply", status: 401, body: '{"code":"PGRST301","message":"JWT expired"}' });
  const pages = [];
  for (const range of ["0-0", "1-1", "2-2"]) pages.push((await t.api("GET", path, { token: u.accessToken, headers: { Range: range } })).status);
  assert.deepEqual(pages, [200, 401, 200]);
});

function rssKb(pid: number): number {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return Number(m![1]);
}

test("a 2 GiB generated body streams with the service's memory flat", async () => {
  const pid = loadState().pid;
  const before = rssKb(pid);
  const bytes = 2 * 1024 ** 3;
  await t.fault({ path: "/rest/v1/boards" }, { type: "huge", bytes, json: true });
  let peak = before;
  const probe = setInterval(() => (peak = Math.max(peak, rssKb(pid))), 50);
  const r = await rawRequest(path, { sink: true, maxMs: 110_000 });
  clearInterval(probe);
  const head = split(r.bytes).head;
  assert.match(head, new RegExp(`Content-Length: ${bytes}`));
  assert.ok((r.bytes as Buffer & { total: number }).total > bytes, "the whole body arrived");
  assert.ok(peak - before < 200 * 1024, `memory grew by ${peak - before} kB`);
  // Without a length the same body is chunked.
  await t.fault({ path: "/rest/v1/boards" }, { type: "huge", bytes: 1000, contentLength: false });
  assert.match(split((await rawRequest(path)).bytes).head, /Transfer-Encoding: chunked/);
});
