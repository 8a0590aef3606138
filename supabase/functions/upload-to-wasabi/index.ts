// upload-to-wasabi (verify_jwt on): presigned uploads into the project's bucket (one PUT up to
// 8 MiB, else parts of 8 MiB), their completion with the images row, abort, the server-side
// adoption of another board's image, and thumbnails and publication renditions. Access is checked
// under the caller's claims (row security) before the function, as the project's role, writes
// anything. Optional secrets: UPLOAD_MAX_BYTES (default 52428800) and UPLOAD_PLAN (auto, single
// or multipart; default auto).
import { bodyOf, fnError, json, serveOnHosted, type Claims, type FunctionDeps, type Handler } from "../_shared/runtime.ts";
import { presign, storeSigner } from "../_shared/presign.ts";
import { callerOf } from "../_shared/sharing.ts";

const MiB = 1024 * 1024;
export const UPLOAD_CAP = 52_428_800;
export const PART_SIZE = 8 * MiB; // multipart above this, so no single request carries 50 MiB
const PUT_EXPIRES = 3600;
const THUMBNAIL_CAP = MiB;
const RENDITION_CAPS = { medium: 1_572_864, large: 4_194_304 };

const extensions: Record<string, string> = { "image/jpeg": "jpg", "image/png": "png", "image/webp": "webp", "image/gif": "gif" };

const ascii = (b: Uint8Array, from: number, to: number) => String.fromCharCode(...b.subarray(from, to));

// The content type a file's first bytes show, among the four the store takes.
export function sniff(head: Uint8Array): string | null {
  if (head.length >= 3 && head[0] === 0xff && head[1] === 0xd8 && head[2] === 0xff) return "image/jpeg";
  if (head.length >= 8 && [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a].every((x, i) => head[i] === x)) return "image/png";
  if (ascii(head, 0, 4) === "GIF8") return "image/gif";
  if (ascii(head, 0, 4) === "RIFF" && ascii(head, 8, 12) === "WEBP") return "image/webp";
  return null;
}

interface BoardRow {
  id: string;
  user_id: string;
}

interface UploadRecord {
  path: string;
  board_id: string;
  presigned_by: string;
  content_type: string;
  size_bytes: string | number;
  upload_id: string | null;
  completed_at: Date | string | null;
}

interface ImageRow {
  board_id: string;
  content_type: string | null;
  filename: string | null;
  width: number | null;
  height: number | null;
}

const noWrite = () => fnError(403, "You do not have write access to this board", "forbidden");

const newPath = (b: BoardRow, contentType: string, suffix = "") => `${b.user_id}/${b.id}/${crypto.randomUUID()}${suffix}.${extensions[contentType]}`;

function storagePathParts(p: unknown): string[] | null {
  if (typeof p !== "string") return null;
  const segs = p.split("/");
  return segs.length === 3 && !segs.some((s) => s === "" || s === "." || s === "..") ? segs : null;
}

// Strict standard base64 (with padding); null when the text is not that.
function base64(v: unknown): Uint8Array | null {
  if (typeof v !== "string" || v.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(v)) return null;
  return Uint8Array.from(atob(v), (c) => c.charCodeAt(0));
}

function webpPayload(v: unknown, cap: number, name: string): Uint8Array | Response {
  const bytes = base64(v);
  if (!bytes || bytes.length === 0) return fnError(400, `${name} must be non-empty standard base64`, "invalid_payload");
  if (bytes.length > cap) return fnError(413, `${name} is larger than ${cap} bytes`, "payload_too_large");
  if (sniff(bytes) !== "image/webp") return fnError(400, `${name} is not a WebP image`, "image_unsupported");
  return bytes;
}

export function uploadToWasabiHandler(deps: FunctionDeps): Handler {
  const store = deps.store;
  const signed = async (key: string, headers: [string, string][] = [], query: [string, string][] = []) => {
    const signer = storeSigner(deps);
    if (!signer) throw new Error("The object store is not configured");
    return presign(signer, { method: "PUT", key, date: new Date(deps.now()), expires: PUT_EXPIRES, headers, query });
  };

  // The live board if the caller may write it (FOR UPDATE applies the update policy) or read it.
  const board = async (claims: Claims, id: unknown, write: boolean): Promise<BoardRow | null> => {
    if (typeof id !== "string" || id === "" || id.length > 100) return null;
    const [b] = await deps.asCaller<BoardRow>(claims, `select id, user_id from public.boards where id = $1 and deleted_at is null${write ? " for update" : ""}`, [id]);
    return b ?? null;
  };

  const uploadRecord = async (path: string): Promise<UploadRecord | null> =>
    (await deps.query<UploadRecord>("select * from app.storage_uploads where path = $1", [path]))[0] ?? null;

  const imageRow = async (b: BoardRow, path: string, input: Record<string, unknown>, contentType: string, size: number) => {
    const filename = typeof input.filename === "string" ? input.filename.slice(0, 255) : null;
    const dim = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 0xffffffff ? Math.min(v, 2147483647) : null);
    await deps.query(
      `insert into public.images (board_id, user_id, storage_path, content_type, filename, width, height, size_bytes)
       values ($1, $2, $3, $4, $5, $6, $7, $8) on conflict (storage_path) do nothing`,
      [b.id, b.user_id, path, contentType, filename, dim(input.width), dim(input.height), size],
    );
  };

  const presignMode = async (claims: Claims, input: Record<string, unknown>): Promise<Response> => {
    const { content_type, size_bytes } = input;
    if (typeof content_type !== "string" || !(content_type in extensions)) {
      return fnError(400, "content_type must be image/jpeg, image/png, image/webp or image/gif", "unsupported_content_type");
    }
    if (typeof size_bytes !== "number" || !Number.isSafeInteger(size_bytes) || size_bytes < 1) return fnError(400, "size_bytes must be a positive integer", "invalid_size");
    const cap = Number(deps.env("UPLOAD_MAX_BYTES") ?? UPLOAD_CAP) || UPLOAD_CAP;
    if (size_bytes > cap) return fnError(413, `The file is larger than ${cap} bytes`, "file_too_large");
    const b = await board(claims, input.board_id, true);
    if (!b) return noWrite();
    const plan = deps.env("UPLOAD_PLAN") ?? "auto";
    const multipart = plan === "single" ? false : plan === "multipart" ? true : size_bytes > PART_SIZE;
    const path = newPath(b, content_type);
    const uploadId = multipart ? await store.startMultipart(path, content_type) : null;
    await deps.query(
      "insert into app.storage_uploads (path, board_id, presigned_by, content_type, size_bytes, upload_id) values ($1, $2, $3, $4, $5, $6)",
      [path, b.id, String(claims.sub), content_type, size_bytes, uploadId],
    );
    if (!uploadId) return json(200, { path, upload_url: await signed(path, [["content-type", content_type]]) });
    const sizes: number[] = [];
    for (let left = size_bytes; left > 0; left -= PART_SIZE) sizes.push(Math.min(PART_SIZE, left));
    const urls = await Promise.all(sizes.map((_, i) => signed(path, [], [["partNumber", String(i + 1)], ["uploadId", uploadId]])));
    return json(200, { path, upload_id: uploadId, part_urls: urls, part_sizes: sizes });
  };

  const completeMode = async (claims: Claims, input: Record<string, unknown>): Promise<Response> => {
    const { path, upload_id, parts, content_type } = input;
    if (typeof path !== "string") return fnError(400, "path is required", "invalid_path");
    const b = await board(claims, input.board_id, true);
    if (!b) return noWrite();
    const rec = await uploadRecord(path);
    if (!rec || rec.board_id !== b.id || rec.presigned_by !== String(claims.sub)) return fnError(404, "No upload was presigned for this path", "upload_not_found");
    if (content_type !== rec.content_type) return fnError(400, "content_type differs from the presigned one", "content_type_mismatch");
    if (rec.completed_at) return json(200, { path });
    const size = Number(rec.size_bytes);
    if (rec.upload_id) {
      if (upload_id !== rec.upload_id) return fnError(404, "The specified upload does not exist", "NoSuchUpload");
      if (!Array.isArray(parts)) return fnError(400, "parts is required for a multipart upload", "MalformedXML");
      if (!parts.length) return fnError(400, "The parts list is empty.", "MalformedXML");
      const list: { part_number: number; etag: string }[] = [];
      for (const p of parts as { part_number?: unknown; etag?: unknown }[]) {
        if (!p || typeof p.part_number !== "number" || !Number.isInteger(p.part_number) || typeof p.etag !== "string") {
          return fnError(400, "One or more of the specified parts could not be found.", "InvalidPart");
        }
        list.push({ part_number: p.part_number, etag: p.etag });
      }
      const done = await store.completeMultipart(path, rec.upload_id, list);
      if (!done.ok) return fnError(done.status, done.message, done.code);
    }
    const meta = await store.meta(path);
    if (!meta) return fnError(400, "The object was never uploaded", "NoSuchKey");
    if (meta.size !== size) {
      if (rec.upload_id) await store.remove(path);
      return fnError(400, `The object holds ${meta.size} bytes; ${size} were presigned`, "IncompleteBody");
    }
    if (sniff(await store.head(path, 16)) !== rec.content_type) {
      await store.remove(path);
      await deps.query("delete from app.storage_uploads where path = $1", [path]);
      return fnError(400, "The uploaded bytes are not an image of the given type", "image_unsupported");
    }
    await deps.query("update app.storage_uploads set completed_at = now() where path = $1", [path]);
    await imageRow(b, path, input, rec.content_type, size);
    return json(200, { path });
  };

  const abortMode = async (claims: Claims, input: Record<string, unknown>): Promise<Response> => {
    const { path, upload_id } = input;
    const b = await board(claims, input.board_id, true);
    if (!b) return noWrite();
    const rec = typeof path === "string" ? await uploadRecord(path) : null;
    if (!rec || !rec.upload_id || rec.upload_id !== upload_id || rec.board_id !== b.id || rec.completed_at) {
      return fnError(404, "The specified upload does not exist", "NoSuchUpload");
    }
    await store.abortMultipart(rec.path, rec.upload_id);
    await deps.query("delete from app.storage_uploads where path = $1", [rec.path]);
    return json(200, { aborted: true });
  };

  const adoptMode = async (claims: Claims, input: Record<string, unknown>): Promise<Response> => {
    const source = input.path;
    const segs = storagePathParts(source);
    if (!segs) return fnError(400, "path must be user/board/name", "invalid_path");
    const target = await board(claims, input.board_id, true);
    if (!target) return noWrite();
    // The source must lie on a board the caller may read; otherwise it does not exist for them.
    const from = await board(claims, segs[1], false);
    const meta = from ? await store.meta(source as string) : null;
    if (!from || !meta) return fnError(404, "Source image not found", "not_found");
    const [row] = await deps.query<ImageRow>("select board_id, content_type, filename, width, height from public.images where storage_path = $1 and deleted_at is null", [
      source,
    ]);
    const type = meta.contentType ?? "";
    if (!(type in extensions) || sniff(await store.head(source as string, 16)) !== type || (row && row.board_id !== segs[1])) {
      return fnError(415, "This source cannot be copied", "source_unsupported");
    }
    const path = newPath(target, type);
    await store.copy(source as string, path);
    await imageRow(target, path, { filename: row?.filename, width: row?.width, height: row?.height }, type, meta.size);
    return json(200, { path });
  };

  // The images row of `path` on the writable board `board_id`, for the attach modes.
  const attachTarget = async (claims: Claims, input: Record<string, unknown>): Promise<{ b: BoardRow; path: string } | Response> => {
    const b = await board(claims, input.board_id, true);
    if (!b) return noWrite();
    const path = input.path;
    if (typeof path !== "string") return fnError(400, "path is required", "invalid_path");
    const found = await deps.query("select 1 from public.images where storage_path = $1 and board_id = $2 and deleted_at is null", [path, b.id]);
    if (!found.length) return fnError(404, "No image with this path on this board", "not_found");
    return { b, path };
  };

  const attachThumbnailMode = async (claims: Claims, input: Record<string, unknown>): Promise<Response> => {
    const target = await attachTarget(claims, input);
    if (target instanceof Response) return target;
    if (input.thumbnail_content_type !== "image/webp") return fnError(400, "thumbnails are image/webp only", "unsupported_content_type");
    const bytes = webpPayload(input.thumbnail, THUMBNAIL_CAP, "thumbnail");
    if (bytes instanceof Response) return bytes;
    const thumb = newPath(target.b, "image/webp", "-thumb");
    await store.put(thumb, bytes, "image/webp");
    await deps.query("update public.images set thumbnail_path = $2 where storage_path = $1", [target.path, thumb]);
    return json(200, { thumbnail_path: thumb });
  };

  const attachRenditionsMode = async (claims: Claims, input: Record<string, unknown>): Promise<Response> => {
    const target = await attachTarget(claims, input);
    if (target instanceof Response) return target;
    const medium = webpPayload(input.medium, RENDITION_CAPS.medium, "medium");
    if (medium instanceof Response) return medium;
    const large = webpPayload(input.large, RENDITION_CAPS.large, "large");
    if (large instanceof Response) return large;
    const m = newPath(target.b, "image/webp", "-m");
    const l = newPath(target.b, "image/webp", "-l");
    await store.put(m, medium, "image/webp");
    await store.put(l, large, "image/webp");
    await deps.query("update public.images set publication_medium_path = $2, publication_large_path = $3 where storage_path = $1", [target.path, m, l]);
    return json(200, { publication_large_path: l, publication_medium_path: m });
  };

  const modes: Record<string, (claims: Claims, input: Record<string, unknown>) => Promise<Response>> = {
    presign: presignMode,
    complete: completeMode,
    abort: abortMode,
    adopt: adoptMode,
    attach_thumbnail: attachThumbnailMode,
    attach_publication_renditions: attachRenditionsMode,
  };

  return async (req) => {
    const claims = await callerOf(deps, req);
    if (!claims) return json(401, { code: 401, message: "Invalid JWT" });
    if (req.method !== "POST") return fnError(405, "Method not allowed", "METHOD_NOT_ALLOWED");
    const input = await bodyOf(req);
    if (input instanceof Response) return input;
    const mode = typeof input.mode === "string" ? modes[input.mode] : undefined;
    if (!mode) return fnError(400, "mode must be presign, complete, abort, adopt, attach_thumbnail or attach_publication_renditions", "invalid_mode");
    return mode(claims, input);
  };
}

serveOnHosted(uploadToWasabiHandler);
