// The object store: virtual-host addresses {tenant}.s3.standin.localhost, presigned requests only.
// Writes are single PUTs of an upload the storage function presigned (exactly its size, its signed
// content type) and part PUTs of a multipart upload; completion and abort are the storage
// function's (storage.ts). Bodies stream to disk; objects are stored under the hash of their key.
import { createHash, randomBytes } from "node:crypto";
import { createReadStream, createWriteStream } from "node:fs";
import { copyFile, mkdir, readFile, readdir, rename, rm, writeFile } from "node:fs/promises";
import type { IncomingMessage } from "node:http";
import path from "node:path";
import { once } from "node:events";
import { Reply, raw } from "./reply.ts";
import { service } from "./service.ts";
import { presign, verify } from "./sigv4.ts";
import type { Tenant } from "./tenants.ts";

export const minPartSize = 5 * 1024 * 1024;
const maxPartSize = 5 * 1024 * 1024 * 1024;
const maxParts = 10000;

export function objectHost(host: string | undefined): string | null {
  const m = /^([a-z0-9]+)\.s3\.standin\.localhost(?::\d+)?$/i.exec(host ?? "");
  return m ? m[1].toLowerCase() : null;
}

const xmlEscape = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

// S3's error document. The canonical request and string to sign are echoed only when a test asks
// for it (to check that the client keeps them out of its logs).
export function s3Error(status: number, code: string, message: string, echo?: { canonicalRequest?: string; stringToSign?: string }): Reply {
  const extra = echo?.canonicalRequest
    ? `<CanonicalRequest>${xmlEscape(echo.canonicalRequest)}</CanonicalRequest><StringToSign>${xmlEscape(echo.stringToSign ?? "")}</StringToSign>`
    : "";
  return raw(status, `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${xmlEscape(message)}</Message>${extra}<RequestId>standin</RequestId></Error>`,
    [["Content-Type", "application/xml"]]);
}

function queryPairs(rawQuery: string): Map<string, string> {
  const m = new Map<string, string>();
  for (const kv of rawQuery.split("&").filter(Boolean)) {
    const i = kv.indexOf("=");
    try {
      m.set(decodeURIComponent(i < 0 ? kv : kv.slice(0, i)), i < 0 ? "" : decodeURIComponent(kv.slice(i + 1)));
    } catch {
      // a broken pair cannot be a signed one; the signature check refuses the request
    }
  }
  return m;
}

export interface Received {
  length: number;
  sha256: string;
}

// Every object request must carry a valid presigned query for this tenant's credentials. A PUT's
// body is read here (it is not buffered by the caller); `received` reports what arrived.
export async function handleObject(t: Tenant, req: IncomingMessage, path: string, rawQuery: string, received: (r: Received) => void): Promise<Reply> {
  const method = req.method ?? "GET";
  const verdict = verify(method, path, rawQuery, (n) => {
    const v = req.headers[n.toLowerCase()];
    return Array.isArray(v) ? v.join(",") : v;
  }, (key) => (key === t.row.s3_access_key ? t.row.s3_secret_key : null), t.now());
  if (!verdict.ok) return s3Error(403, verdict.code, verdict.message, t.settings.s3EchoCanonicalRequest ? verdict : undefined);
  let key: string;
  try {
    key = decodeURIComponent(path.replace(/^\//, ""));
  } catch {
    return s3Error(400, "InvalidURI", "Couldn't parse the specified URI.");
  }
  if (method === "PUT") return putRequest(t, req, key, queryPairs(rawQuery), received);
  if (method !== "GET" && method !== "HEAD") return s3Error(501, "NotImplemented", "A header you provided implies functionality that is not implemented");
  const meta = await objectMeta(t, key);
  if (!meta) return s3Error(404, "NoSuchKey", "The specified key does not exist.");
  const headers: [string, string][] = [["ETag", meta.etag], ["Accept-Ranges", "bytes"]];
  if (meta.contentType) headers.unshift(["Content-Type", meta.contentType]);
  if (method === "HEAD") return { status: 200, headers: [...headers, ["Content-Length", String(meta.size)]], body: Buffer.alloc(0) };
  // Buffered, so every fault rule (trickles, cuts, type changes) applies to object bodies too.
  return { status: 200, headers, body: await objectBytes(t, key) };
}

// A presigned address of an object of this tenant, valid for `expires` seconds.
export function signedObjectUrl(t: Tenant, key: string, expires: number, method = "GET", headers: [string, string][] = [], query: [string, string][] = []): string {
  return presign({
    method,
    host: `${t.id}.s3.standin.localhost:${service.apiPort}`,
    key,
    accessKey: t.row.s3_access_key,
    secretKey: t.row.s3_secret_key,
    date: new Date(t.now()),
    expires,
    headers,
    query,
  });
}

export interface ObjectMeta {
  key: string;
  contentType: string | null;
  size: number;
  etag: string;
}

// Stored under the hash of the key, so no key can name a path outside the tenant's area.
function objectFile(t: Tenant, key: string): string {
  return path.join(t.objectDir(), createHash("sha256").update(key).digest("hex"));
}

function tempFile(t: Tenant): string {
  return path.join(t.objectDir(), `.tmp-${randomBytes(12).toString("hex")}`);
}

// Parts of a multipart upload: one directory per upload id (32 hex digits, checked before use).
function uploadDir(t: Tenant, uploadId: string): string {
  if (!/^[0-9a-f]{32}$/.test(uploadId)) throw new Error("bad upload id");
  return path.join(t.objectDir(), "multipart", uploadId);
}

export function validKey(key: string): boolean {
  return key.length > 0 && key.length <= 1024 && !key.startsWith("/") && !key.split("/").some((s) => s === "" || s === "." || s === "..");
}

async function commitObject(t: Tenant, key: string, tmp: string, meta: ObjectMeta): Promise<ObjectMeta> {
  const f = objectFile(t, key);
  await rename(tmp, f);
  await writeFile(f + ".json", JSON.stringify(meta));
  return meta;
}

export async function putObject(t: Tenant, key: string, bytes: Buffer, contentType: string | null): Promise<ObjectMeta | null> {
  if (!validKey(key)) return null;
  const tmp = tempFile(t);
  await writeFile(tmp, bytes);
  return commitObject(t, key, tmp, { key, contentType, size: bytes.length, etag: `"${createHash("md5").update(bytes).digest("hex")}"` });
}

export async function copyObject(t: Tenant, from: string, to: string): Promise<ObjectMeta | null> {
  const meta = await objectMeta(t, from);
  if (!meta || !validKey(to)) return null;
  const tmp = tempFile(t);
  await copyFile(objectFile(t, from), tmp);
  return commitObject(t, to, tmp, { ...meta, key: to });
}

export async function removeObject(t: Tenant, key: string): Promise<void> {
  const f = objectFile(t, key);
  await rm(f, { force: true });
  await rm(f + ".json", { force: true });
}

export async function objectMeta(t: Tenant, key: string): Promise<ObjectMeta | null> {
  if (!validKey(key)) return null;
  try {
    return JSON.parse(await readFile(objectFile(t, key) + ".json", "utf8"));
  } catch {
    return null;
  }
}

export async function objectBytes(t: Tenant, key: string): Promise<Buffer> {
  return readFile(objectFile(t, key));
}

// The first bytes of an object (enough to recognise an image format).
export async function objectHead(t: Tenant, key: string, n = 16): Promise<Buffer> {
  const chunks: Buffer[] = [];
  for await (const c of createReadStream(objectFile(t, key), { start: 0, end: n - 1 })) chunks.push(c as Buffer);
  return Buffer.concat(chunks);
}

interface Stored {
  size: number;
  md5: string;
  sha256: string;
  over: boolean;
}

// Streams a request body into `file`, at most `max` bytes kept; a longer body is read on (up to a
// bound) so the refusal can still be sent, then the connection is cut.
async function receive(req: IncomingMessage, file: string, max: number): Promise<Stored> {
  const out = createWriteStream(file);
  const md5 = createHash("md5");
  const sha = createHash("sha256");
  let size = 0;
  let over = false;
  try {
    for await (const chunk of req) {
      const c = chunk as Buffer;
      size += c.length;
      if (over || size > max) {
        over = true;
        if (size > max + 64 * 1024 * 1024) break;
        continue;
      }
      md5.update(c);
      sha.update(c);
      if (!out.write(c)) await once(out, "drain");
    }
  } finally {
    out.end();
    await once(out, "close").catch(() => {});
  }
  return { size, md5: md5.digest("hex"), sha256: sha.digest("hex"), over };
}

export interface UploadRecord {
  path: string;
  board_id: string;
  presigned_by: string;
  content_type: string;
  size_bytes: string; // bigint as text
  upload_id: string | null;
  completed_at: Date | null;
}

export async function uploadRecord(t: Tenant, where: "path" | "upload_id", value: string): Promise<UploadRecord | null> {
  const sql = where === "path"
    ? "select * from app.storage_uploads where path = $1"
    : "select * from app.storage_uploads where upload_id = $1";
  return (await t.pool.query<UploadRecord>(sql, [value])).rows[0] ?? null;
}

async function putRequest(t: Tenant, req: IncomingMessage, key: string, q: Map<string, string>, received: (r: Received) => void): Promise<Reply> {
  if (!validKey(key)) return s3Error(400, "InvalidURI", "Couldn't parse the specified URI.");
  const declared = req.headers["content-length"] === undefined ? null : Number(req.headers["content-length"]);
  if (q.has("uploadId") || q.has("partNumber")) {
    const uploadId = q.get("uploadId") ?? "";
    const n = Number(q.get("partNumber"));
    if (!Number.isInteger(n) || n < 1 || n > maxParts) return s3Error(400, "InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive");
    const rec = /^[0-9a-f]{32}$/.test(uploadId) ? await uploadRecord(t, "upload_id", uploadId) : null;
    if (!rec || rec.path !== key || rec.completed_at) {
      return s3Error(404, "NoSuchUpload", "The specified upload does not exist. The upload ID may be invalid, or the upload may have been aborted or completed.");
    }
    if (declared !== null && declared > maxPartSize) return s3Error(400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size");
    const tmp = tempFile(t);
    const got = await receive(req, tmp, maxPartSize);
    received({ length: got.size, sha256: got.sha256 });
    if (got.over) {
      await rm(tmp, { force: true });
      return s3Error(400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size");
    }
    const dir = uploadDir(t, uploadId);
    const etag = `"${got.md5}"`;
    try {
      await rename(tmp, path.join(dir, String(n)));
    } catch {
      await rm(tmp, { force: true });
      return s3Error(404, "NoSuchUpload", "The specified upload does not exist. The upload ID may be invalid, or the upload may have been aborted or completed.");
    }
    await writeFile(path.join(dir, `${n}.json`), JSON.stringify({ partNumber: n, size: got.size, etag, md5: got.md5 }));
    return raw(200, "", [["ETag", etag]]);
  }
  const rec = await uploadRecord(t, "path", key);
  if (!rec || rec.upload_id !== null || rec.completed_at) return s3Error(403, "AccessDenied", "Access Denied");
  const size = Number(rec.size_bytes);
  if (req.headers["content-type"] !== rec.content_type) return s3Error(403, "SignatureDoesNotMatch", "The request signature we calculated does not match the signature you provided.");
  if (declared !== null && declared > size) return s3Error(400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size");
  const tmp = tempFile(t);
  const got = await receive(req, tmp, size);
  received({ length: got.size, sha256: got.sha256 });
  if (got.over || got.size !== size) {
    await rm(tmp, { force: true });
    return got.over
      ? s3Error(400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size")
      : s3Error(400, "IncompleteBody", "You did not provide the number of bytes specified by the Content-Length HTTP header.");
  }
  const meta = await commitObject(t, key, tmp, { key, contentType: rec.content_type, size, etag: `"${got.md5}"` });
  return raw(200, "", [["ETag", meta.etag]]);
}

export async function startMultipart(t: Tenant): Promise<string> {
  const id = randomBytes(16).toString("hex");
  await mkdir(uploadDir(t, id), { recursive: true });
  return id;
}

export async function abortMultipart(t: Tenant, uploadId: string): Promise<void> {
  await rm(uploadDir(t, uploadId), { recursive: true, force: true });
}

interface PartMeta {
  partNumber: number;
  size: number;
  etag: string;
  md5: string;
}

export async function storedParts(t: Tenant, uploadId: string): Promise<PartMeta[]> {
  let names: string[];
  try {
    names = await readdir(uploadDir(t, uploadId));
  } catch {
    return [];
  }
  const parts: PartMeta[] = [];
  for (const n of names.filter((x) => /^\d+\.json$/.test(x))) {
    parts.push(JSON.parse(await readFile(path.join(uploadDir(t, uploadId), n), "utf8")));
  }
  return parts.sort((a, b) => a.partNumber - b.partNumber);
}

export type Completion = { ok: true; meta: ObjectMeta } | { ok: false; status: number; code: string; message: string };

const unquote = (e: string) => e.replace(/^"(.*)"$/, "$1");

// Joins the listed parts into the object: ascending part numbers, ETags matching the stored parts,
// every part but the last at least 5 MiB, the whole at the presigned size.
export async function completeMultipart(t: Tenant, rec: UploadRecord, list: { part_number: unknown; etag: unknown }[]): Promise<Completion> {
  const uploadId = rec.upload_id!;
  const stored = new Map((await storedParts(t, uploadId)).map((p) => [p.partNumber, p]));
  const invalid = (message: string): Completion => ({ ok: false, status: 400, code: "InvalidPart", message });
  if (!list.length) return { ok: false, status: 400, code: "MalformedXML", message: "The parts list is empty." };
  const chosen: PartMeta[] = [];
  let last = 0;
  for (const p of list) {
    const n = p.part_number;
    if (typeof n !== "number" || !Number.isInteger(n) || typeof p.etag !== "string") return invalid("One or more of the specified parts could not be found.");
    if (n <= last) return { ok: false, status: 400, code: "InvalidPartOrder", message: "The list of parts was not in ascending order." };
    last = n;
    const s = stored.get(n);
    if (!s || unquote(p.etag) !== s.md5) return invalid("One or more of the specified parts could not be found. The part may not have been uploaded, or the specified entity tag may not match the part's entity tag.");
    chosen.push(s);
  }
  for (const s of chosen.slice(0, -1)) {
    if (s.size < minPartSize) return { ok: false, status: 400, code: "EntityTooSmall", message: "Your proposed upload is smaller than the minimum allowed size" };
  }
  const total = chosen.reduce((a, s) => a + s.size, 0);
  if (total !== Number(rec.size_bytes)) {
    return { ok: false, status: 400, code: "IncompleteBody", message: `The parts hold ${total} bytes; ${rec.size_bytes} were presigned.` };
  }
  const tmp = tempFile(t);
  const out = createWriteStream(tmp);
  for (const s of chosen) {
    for await (const c of createReadStream(path.join(uploadDir(t, uploadId), String(s.partNumber)), { highWaterMark: 4 * 1024 * 1024 })) {
      if (!out.write(c)) await once(out, "drain");
    }
  }
  out.end();
  await once(out, "close");
  const etag = `"${createHash("md5").update(Buffer.concat(chosen.map((s) => Buffer.from(s.md5, "hex")))).digest("hex")}-${chosen.length}"`;
  const meta = await commitObject(t, rec.path, tmp, { key: rec.path, contentType: rec.content_type, size: total, etag });
  await abortMultipart(t, uploadId);
  return { ok: true, meta };
}

// Uploads in progress (for the control port).
export async function listMultipart(t: Tenant): Promise<unknown[]> {
  const { rows } = await t.pool.query<UploadRecord & { created_at: Date }>(
    "select * from app.storage_uploads where upload_id is not null and completed_at is null order by created_at, path");
  const out = [];
  for (const r of rows) {
    out.push({
      path: r.path, boardId: r.board_id, uploadId: r.upload_id, sizeBytes: Number(r.size_bytes), initiated: r.created_at,
      parts: (await storedParts(t, r.upload_id!)).map(({ partNumber, size, etag }) => ({ partNumber, size, etag })),
    });
  }
  return out;
}
