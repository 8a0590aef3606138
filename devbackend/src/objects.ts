// The object store: virtual-host addresses {tenant}.s3.standin.localhost, presigned requests only.
import type { IncomingMessage } from "node:http";
import { Reply, raw } from "./reply.ts";
import { service } from "./service.ts";
import { presign, verify } from "./sigv4.ts";
import type { Tenant } from "./tenants.ts";

export function objectHost(host: string | undefined): string | null {
  const m = /^([a-z0-9]+)\.s3\.standin\.localhost(?::\d+)?$/i.exec(host ?? "");
  return m ? m[1].toLowerCase() : null;
}

export function s3Error(status: number, code: string, message: string): Reply {
  return raw(status, `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message><RequestId>standin</RequestId></Error>`,
    [["Content-Type", "application/xml"]]);
}

// Every object request must carry a valid presigned query for this tenant's credentials.
export async function handleObject(t: Tenant, req: IncomingMessage, path: string, rawQuery: string, _body: Buffer): Promise<Reply> {
  const method = req.method ?? "GET";
  const verdict = verify(method, path, rawQuery, (n) => {
    const v = req.headers[n.toLowerCase()];
    return Array.isArray(v) ? v.join(",") : v;
  }, (key) => (key === t.row.s3_access_key ? t.row.s3_secret_key : null), t.now());
  if (!verdict.ok) return s3Error(403, verdict.code, verdict.message);
  if (method !== "GET" && method !== "HEAD") return s3Error(501, "NotImplemented", "A header you provided implies functionality that is not implemented");
  let key: string;
  try {
    key = decodeURIComponent(path.replace(/^\//, ""));
  } catch {
    return s3Error(400, "InvalidURI", "Couldn't parse the specified URI.");
  }
  const meta = await objectMeta(t, key);
  if (!meta) return s3Error(404, "NoSuchKey", "The specified key does not exist.");
  const headers: [string, string][] = [["ETag", meta.etag], ["Accept-Ranges", "bytes"]];
  if (meta.contentType) headers.unshift(["Content-Type", meta.contentType]);
  return { status: 200, headers, body: method === "HEAD" ? Buffer.alloc(0) : await objectBytes(t, key) };
}

// A presigned address of an object of this tenant, valid for `expires` seconds.
export function signedObjectUrl(t: Tenant, key: string, expires: number, method = "GET", headers: [string, string][] = []): string {
  return presign({
    method,
    host: `${t.id}.s3.standin.localhost:${service.apiPort}`,
    key,
    accessKey: t.row.s3_access_key,
    secretKey: t.row.s3_secret_key,
    date: new Date(t.now()),
    expires,
    headers,
  });
}

import { createHash } from "node:crypto";
import { readFile, stat, writeFile } from "node:fs/promises";
import path from "node:path";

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

export function validKey(key: string): boolean {
  return key.length > 0 && key.length <= 1024 && !key.startsWith("/") && !key.split("/").some((s) => s === "" || s === "." || s === "..");
}

export async function putObject(t: Tenant, key: string, bytes: Buffer, contentType: string | null): Promise<ObjectMeta | null> {
  if (!validKey(key)) return null;
  const meta: ObjectMeta = { key, contentType, size: bytes.length, etag: `"${createHash("md5").update(bytes).digest("hex")}"` };
  const f = objectFile(t, key);
  await writeFile(f, bytes);
  await writeFile(f + ".json", JSON.stringify(meta));
  return meta;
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

export { stat };
