// The storage function upload-to-wasabi: presigned uploads into the tenant's bucket, their
// completion (with the images row), abort, server-side adoption of another board's image, and
// thumbnails and publication renditions. Access is checked under the caller's claims (row
// security) before the service, as the table owner, writes anything.
import { randomUUID } from "node:crypto";
import type pg from "pg";
import { functions, fnError } from "./functions.ts";
import type { FunctionCall } from "./functions.ts";
import {
  abortMultipart, completeMultipart, copyObject, objectHead, objectMeta, putObject, removeObject, signedObjectUrl, startMultipart, uploadRecord,
} from "./objects.ts";
import { Reply, json } from "./reply.ts";
import { asCaller } from "./rest.ts";
import type { Tenant } from "./tenants.ts";

const MiB = 1024 * 1024;
export const uploadCap = 52_428_800;
export const largeUploadCap = 200 * MiB;
export const partSize = 8 * MiB; // multipart above this, so no single request carries 50 MiB
const putExpires = 3600;
const thumbnailCap = MiB;
const renditionCaps = { medium: 1_572_864, large: 4_194_304 };

const extensions: Record<string, string> = { "image/jpeg": "jpg", "image/png": "png", "image/webp": "webp", "image/gif": "gif" };

// The content type a file's first bytes show, among the four the store takes.
export function sniff(head: Buffer): string | null {
  if (head.length >= 3 && head[0] === 0xff && head[1] === 0xd8 && head[2] === 0xff) return "image/jpeg";
  if (head.subarray(0, 8).equals(Buffer.from("89504e470d0a1a0a", "hex"))) return "image/png";
  if (head.subarray(0, 4).toString("latin1") === "GIF8") return "image/gif";
  if (head.subarray(0, 4).toString("latin1") === "RIFF" && head.subarray(8, 12).toString("latin1") === "WEBP") return "image/webp";
  return null;
}

interface BoardRow {
  id: string;
  user_id: string;
}

// The live board if the caller may write it (FOR UPDATE applies the update policy) or read it.
async function board(call: FunctionCall, id: unknown, write: boolean): Promise<BoardRow | null> {
  if (typeof id !== "string" || id === "" || id.length > 100) return null;
  return asCaller({ tenant: call.tenant, role: "authenticated", claims: call.claims }, async (c: pg.PoolClient) =>
    (await c.query<BoardRow>(`select id, user_id from public.boards where id = $1 and deleted_at is null${write ? " for update" : ""}`, [id])).rows[0] ?? null);
}

const noWrite = () => fnError(403, "You do not have write access to this board", "forbidden");

function newPath(b: BoardRow, contentType: string, suffix = ""): string {
  return `${b.user_id}/${b.id}/${randomUUID()}${suffix}.${extensions[contentType]}`;
}

function storagePathParts(p: unknown): string[] | null {
  if (typeof p !== "string") return null;
  const segs = p.split("/");
  return segs.length === 3 && !segs.some((s) => s === "" || s === "." || s === "..") ? segs : null;
}

// Strict standard base64 (with padding); null when the text is not that.
function base64(v: unknown): Buffer | null {
  if (typeof v !== "string" || v.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(v)) return null;
  return Buffer.from(v, "base64");
}

async function presignMode(call: FunctionCall): Promise<Reply> {
  const t = call.tenant;
  const { content_type, size_bytes } = call.input;
  if (typeof content_type !== "string" || !(content_type in extensions)) {
    return fnError(400, "content_type must be image/jpeg, image/png, image/webp or image/gif", "unsupported_content_type");
  }
  if (typeof size_bytes !== "number" || !Number.isSafeInteger(size_bytes) || size_bytes < 1) return fnError(400, "size_bytes must be a positive integer", "invalid_size");
  const cap = t.settings.largeUploads ? largeUploadCap : uploadCap;
  if (size_bytes > cap) return fnError(413, `The file is larger than ${cap} bytes`, "file_too_large");
  const b = await board(call, call.input.board_id, true);
  if (!b) return noWrite();
  const mode = t.settings.presignMode;
  const multipart = mode === "single" ? false : mode === "multipart" || mode === "both" ? true : size_bytes > partSize;
  const path = newPath(b, content_type);
  const uploadId = multipart ? await startMultipart(t) : null;
  await t.pool.query(
    "insert into app.storage_uploads (path, board_id, presigned_by, content_type, size_bytes, upload_id) values ($1, $2, $3, $4, $5, $6)",
    [path, b.id, String(call.claims.sub), content_type, size_bytes, uploadId]);
  let reply: Record<string, unknown>;
  if (!uploadId) {
    reply = { path, upload_url: signedObjectUrl(t, path, putExpires, "PUT", [["content-type", content_type]]) };
  } else {
    const sizes: number[] = [];
    for (let left = size_bytes; left > 0; left -= partSize) sizes.push(Math.min(partSize, left));
    const urls = sizes.map((_, i) => signedObjectUrl(t, path, putExpires, "PUT", [], [["partNumber", String(i + 1)], ["uploadId", uploadId]]));
    reply = { path, upload_id: uploadId, part_urls: urls, part_sizes: sizes };
    if (mode === "both") reply.upload_url = signedObjectUrl(t, path, putExpires, "PUT", [["content-type", content_type]]);
  }
  // Plan-shape faults, for the client's checks of the plan.
  switch (mode) {
    case "wrongSum":
      if (Array.isArray(reply.part_sizes)) (reply.part_sizes as number[])[(reply.part_sizes as number[]).length - 1] += 1;
      break;
    case "mismatchedLengths":
      if (Array.isArray(reply.part_sizes)) reply.part_sizes = [...(reply.part_sizes as number[]), 1];
      break;
    case "emptyParts":
      if (uploadId) reply = { ...reply, part_urls: [], part_sizes: [] };
      break;
    case "partUrlsNull":
      reply.part_urls = null;
      break;
    case "neither":
      delete reply.upload_url;
      delete reply.upload_id;
      break;
    case "noPath":
      delete reply.path;
      break;
  }
  return json(200, reply);
}

async function imageRow(t: Tenant, b: BoardRow, path: string, input: Record<string, unknown>, contentType: string, size: number): Promise<void> {
  const filename = typeof input.filename === "string" ? input.filename.slice(0, 255) : null;
  const dim = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 0xffffffff ? Math.min(v, 2147483647) : null);
  await t.pool.query(
    `insert into public.images (board_id, user_id, storage_path, content_type, filename, width, height, size_bytes)
     values ($1, $2, $3, $4, $5, $6, $7, $8) on conflict (storage_path) do nothing`,
    [b.id, b.user_id, path, contentType, filename, dim(input.width), dim(input.height), size]);
}

async function completeMode(call: FunctionCall): Promise<Reply> {
  const t = call.tenant;
  const { path, upload_id, parts, content_type } = call.input;
  if (typeof path !== "string") return fnError(400, "path is required", "invalid_path");
  const b = await board(call, call.input.board_id, true);
  if (!b) return noWrite();
  const rec = await uploadRecord(t, "path", path);
  if (!rec || rec.board_id !== b.id || rec.presigned_by !== String(call.claims.sub)) {
    return fnError(404, "No upload was presigned for this path", "upload_not_found");
  }
  if (content_type !== rec.content_type) return fnError(400, "content_type differs from the presigned one", "content_type_mismatch");
  if (rec.completed_at) return json(200, { path });
  if (t.settings.completeUnsupported) return fnError(400, "The image format is not supported", "image_unsupported");
  const size = Number(rec.size_bytes);
  if (rec.upload_id) {
    if (upload_id !== rec.upload_id) return fnError(404, "The specified upload does not exist", "NoSuchUpload");
    if (!Array.isArray(parts)) return fnError(400, "parts is required for a multipart upload", "MalformedXML");
    const done = await completeMultipart(t, rec, parts as { part_number: unknown; etag: unknown }[]);
    if (!done.ok) return fnError(done.status, done.message, done.code);
  } else {
    const meta = await objectMeta(t, path);
    if (!meta) return fnError(400, "The object was never uploaded", "NoSuchKey");
    if (meta.size !== size) return fnError(400, `The object holds ${meta.size} bytes; ${size} were presigned`, "IncompleteBody");
  }
  if (sniff(await objectHead(t, path)) !== rec.content_type) {
    await removeObject(t, path);
    await t.pool.query("delete from app.storage_uploads where path = $1", [path]);
    return fnError(400, "The uploaded bytes are not an image of the given type", "image_unsupported");
  }
  await t.pool.query("update app.storage_uploads set completed_at = now() where path = $1", [path]);
  await imageRow(t, b, path, call.input, rec.content_type, size);
  return json(200, { path });
}

async function abortMode(call: FunctionCall): Promise<Reply> {
  const t = call.tenant;
  const { path, upload_id } = call.input;
  const b = await board(call, call.input.board_id, true);
  if (!b) return noWrite();
  const rec = typeof path === "string" ? await uploadRecord(t, "path", path) : null;
  if (!rec || !rec.upload_id || rec.upload_id !== upload_id || rec.board_id !== b.id || rec.completed_at) {
    return fnError(404, "The specified upload does not exist", "NoSuchUpload");
  }
  await abortMultipart(t, rec.upload_id);
  await t.pool.query("delete from app.storage_uploads where path = $1", [rec.path]);
  return json(200, { aborted: true });
}

interface ImageRow {
  board_id: string;
  content_type: string | null;
  filename: string | null;
  width: number | null;
  height: number | null;
}

async function adoptMode(call: FunctionCall): Promise<Reply> {
  const t = call.tenant;
  const source = call.input.path;
  const segs = storagePathParts(source);
  if (!segs) return fnError(400, "path must be user/board/name", "invalid_path");
  const target = await board(call, call.input.board_id, true);
  if (!target) return noWrite();
  // The source must lie on a board the caller may read; otherwise it does not exist for them.
  const from = await board(call, segs[1], false);
  const meta = from ? await objectMeta(t, source as string) : null;
  if (!from || !meta) return fnError(404, "Source image not found", "not_found");
  const row = (await t.pool.query<ImageRow>("select board_id, content_type, filename, width, height from public.images where storage_path = $1 and deleted_at is null",
    [source])).rows[0];
  const type = meta.contentType ?? "";
  if (!(type in extensions) || sniff(await objectHead(t, source as string)) !== type || (row && row.board_id !== segs[1])) {
    return fnError(415, "This source cannot be copied", "source_unsupported");
  }
  const path = newPath(target, type);
  await copyObject(t, source as string, path);
  await imageRow(t, target, path, { filename: row?.filename, width: row?.width, height: row?.height }, type, meta.size);
  return json(200, { path });
}

// The images row of `path` on the writable board `board_id`, for the attach modes.
async function attachTarget(call: FunctionCall): Promise<{ b: BoardRow; path: string } | Reply> {
  const b = await board(call, call.input.board_id, true);
  if (!b) return noWrite();
  const path = call.input.path;
  if (typeof path !== "string") return fnError(400, "path is required", "invalid_path");
  const found = await call.tenant.pool.query("select 1 from public.images where storage_path = $1 and board_id = $2 and deleted_at is null", [path, b.id]);
  if (!found.rowCount) return fnError(404, "No image with this path on this board", "not_found");
  return { b, path };
}

function webpPayload(v: unknown, cap: number, name: string): Buffer | Reply {
  const bytes = base64(v);
  if (!bytes || bytes.length === 0) return fnError(400, `${name} must be non-empty standard base64`, "invalid_payload");
  if (bytes.length > cap) return fnError(413, `${name} is larger than ${cap} bytes`, "payload_too_large");
  if (sniff(bytes) !== "image/webp") return fnError(400, `${name} is not a WebP image`, "image_unsupported");
  return bytes;
}

async function attachThumbnailMode(call: FunctionCall): Promise<Reply> {
  const target = await attachTarget(call);
  if ("status" in target) return target;
  if (call.input.thumbnail_content_type !== "image/webp") return fnError(400, "thumbnails are image/webp only", "unsupported_content_type");
  const bytes = webpPayload(call.input.thumbnail, thumbnailCap, "thumbnail");
  if (!Buffer.isBuffer(bytes)) return bytes;
  const thumb = newPath(target.b, "image/webp", "-thumb");
  await putObject(call.tenant, thumb, bytes, "image/webp");
  await call.tenant.pool.query("update public.images set thumbnail_path = $2 where storage_path = $1", [target.path, thumb]);
  return json(200, { thumbnail_path: thumb });
}

async function attachRenditionsMode(call: FunctionCall): Promise<Reply> {
  const target = await attachTarget(call);
  if ("status" in target) return target;
  const medium = webpPayload(call.input.medium, renditionCaps.medium, "medium");
  if (!Buffer.isBuffer(medium)) return medium;
  const large = webpPayload(call.input.large, renditionCaps.large, "large");
  if (!Buffer.isBuffer(large)) return large;
  const m = newPath(target.b, "image/webp", "-m");
  const l = newPath(target.b, "image/webp", "-l");
  await putObject(call.tenant, m, medium, "image/webp");
  await putObject(call.tenant, l, large, "image/webp");
  await call.tenant.pool.query("update public.images set publication_medium_path = $2, publication_large_path = $3 where storage_path = $1", [target.path, m, l]);
  return json(200, { publication_large_path: l, publication_medium_path: m });
}

const modes: Record<string, (call: FunctionCall) => Promise<Reply>> = {
  presign: presignMode,
  complete: completeMode,
  abort: abortMode,
  adopt: adoptMode,
  attach_thumbnail: attachThumbnailMode,
  attach_publication_renditions: attachRenditionsMode,
};

functions.set("upload-to-wasabi", async (call) => {
  if (call.method !== "POST") return fnError(405, "Method not allowed", "METHOD_NOT_ALLOWED");
  const mode = typeof call.input.mode === "string" ? modes[call.input.mode] : undefined;
  if (!mode) return fnError(400, "mode must be presign, complete, abort, adopt, attach_thumbnail or attach_publication_renditions", "invalid_mode");
  return mode(call);
});
