// Throughput of 50 MiB uploads (one PUT, and 8 MiB parts) and downloads through the stand-in's
// object store, driven by curl on the presigned addresses, next to the same curl requests against
// a bare loopback sink/source (the fair reference: what loopback HTTP costs on this machine).
// Run: bash devbackend/bench/run.sh   (prints a table; nothing is asserted)
import { execFile, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { Tenant, newTenant } from "../test/helpers.ts";

const run = promisify(execFile);
const MiB = 1024 * 1024;
const size = 50 * MiB;
const rounds = Number(process.env.BENCH_ROUNDS ?? "5");

const dir = mkdtempSync(path.join(tmpdir(), "standin-bench-"));
const file = path.join(dir, "image.png");
const bytes = Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), randomBytes(size - 8)]);
writeFileSync(file, bytes);
const partFiles: string[] = [];
for (let off = 0, i = 0; off < size; off += 8 * MiB, i++) {
  const f = path.join(dir, `part${i}`);
  writeFileSync(f, bytes.subarray(off, Math.min(size, off + 8 * MiB)));
  partFiles.push(f);
}

// Seconds curl took for one request (upload of `upload`, or a download to /dev/null).
async function curl(method: "PUT" | "GET", url: string, upload?: string, type?: string): Promise<{ s: number; status: number; etag: string }> {
  const args = ["-s", "--noproxy", "*", "-o", "/dev/null", "-D", "-", "-w", "\n%{http_code} %{time_total}", "-X", method];
  if (upload) args.push("-T", upload);
  if (type) args.push("-H", `Content-Type: ${type}`);
  args.push(url);
  const { stdout } = await run("curl", args, { maxBuffer: 1 << 20 });
  const lines = stdout.trim().split("\n");
  const [status, t] = lines[lines.length - 1].split(" ");
  const etag = /^etag:\s*(.*)$/im.exec(stdout)?.[1].trim() ?? "";
  return { s: Number(t), status: Number(status), etag };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mbps = (s: number) => size / MiB / s;

async function standIn(t: Tenant, token: string) {
  const fn = (body: Record<string, unknown>) => t.api("POST", "/functions/v1/upload-to-wasabi", { token, body }).then((r) => {
    if (r.status !== 200) throw new Error(`${body.mode}: ${r.status} ${r.text}`);
    return r.json();
  });
  const download = async (p: string) => {
    const url = (await t.api("POST", "/functions/v1/get-signed-url", { token, body: { path: p, expires_in: 600 } })).json().url;
    const r = await curl("GET", url);
    if (r.status !== 200) throw new Error(`GET ${r.status}`);
    return r.s;
  };
  await t.settings({ presignMode: "single" });
  const single = await fn({ board_id: "bench", content_type: "image/png", mode: "presign", size_bytes: size });
  const put = await curl("PUT", single.upload_url, file, "image/png");
  if (put.status !== 200) throw new Error(`single PUT ${put.status}`);
  await fn({ board_id: "bench", content_type: "image/png", filename: "b.png", height: 1, mode: "complete", path: single.path, width: 1 });
  await t.settings({ presignMode: null });
  const multi = await fn({ board_id: "bench", content_type: "image/png", mode: "presign", size_bytes: size });
  let partS = 0;
  const parts = [];
  for (let i = 0; i < multi.part_urls.length; i++) {
    const r = await curl("PUT", multi.part_urls[i], partFiles[i]);
    if (r.status !== 200) throw new Error(`part PUT ${r.status}`);
    partS += r.s;
    parts.push({ etag: r.etag, part_number: i + 1 });
  }
  const started = performance.now();
  await fn({ board_id: "bench", content_type: "image/png", filename: "b.png", height: 1, mode: "complete", parts, path: multi.path, upload_id: multi.upload_id, width: 1 });
  const completeS = (performance.now() - started) / 1000;
  return { single: put.s, multipart: partS, complete: completeS, getSingle: await download(single.path), getMultipart: await download(multi.path) };
}

// The reference: a bare node:http server in its own process that drains PUTs and serves GETs.
async function reference() {
  const server = spawn(process.execPath, ["-e", `
    const http = require("http"); const buf = Buffer.alloc(${size});
    http.createServer((q, s) => { if (q.method === "PUT") { q.resume(); q.on("end", () => { s.writeHead(200, {ETag: '"x"'}); s.end(); }); }
      else { s.writeHead(200, {"Content-Length": buf.length}); s.end(buf); } })
      .listen(0, "127.0.0.1", function () { console.log(this.address().port); });`], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise<string>((resolve) => server.stdout.once("data", (d) => resolve(String(d).trim())));
  const url = `http://127.0.0.1:${port}/x`;
  try {
    const single = (await curl("PUT", url, file, "image/png")).s;
    let multipart = 0;
    for (const f of partFiles) multipart += (await curl("PUT", url, f)).s;
    const get = (await curl("GET", url)).s;
    return { single, multipart, getSingle: get, getMultipart: get };
  } finally {
    server.kill();
  }
}

async function main() {
  const t = await newTenant();
  const u = await t.user("bench@example.test");
  await t.sql(`insert into boards (id, user_id, name) values ('bench', $1, 'Bench')`, [u.id]);
  await t.settings({ largeUploads: true });
  const ours: Awaited<ReturnType<typeof standIn>>[] = [];
  const refs: Awaited<ReturnType<typeof reference>>[] = [];
  for (let i = 0; i < rounds; i++) {
    ours.push(await standIn(t, u.accessToken));
    refs.push(await reference());
  }
  const rows: [string, keyof (typeof refs)[0]][] = [
    ["upload, one PUT", "single"],
    ["upload, 7 parts of at most 8 MiB", "multipart"],
    ["download of the single upload", "getSingle"],
    ["download of the multipart upload", "getMultipart"],
  ];
  console.log(`50 MiB, ${rounds} rounds, medians (curl time_total):`);
  console.log("| transfer | stand-in MiB/s | bare loopback server MiB/s | stand-in / bare |");
  console.log("|---|---|---|---|");
  for (const [name, k] of rows) {
    const a = median(ours.map((o) => o[k]));
    const b = median(refs.map((r) => r[k]));
    console.log(`| ${name} | ${mbps(a).toFixed(0)} | ${mbps(b).toFixed(0)} | ${(b / a).toFixed(2)} |`);
  }
  console.log(`completion of the multipart upload (joining 50 MiB): ${(median(ours.map((o) => o.complete)) * 1000).toFixed(0)} ms`);
  await t.drop();
}

main().finally(() => rmSync(dir, { recursive: true, force: true })).catch((e) => {
  console.error(e);
  process.exitCode = 1;
});
