// AWS Signature Version 4 query presigning with the web-standard crypto API, for the object store
// the functions sign addresses of (virtual-hosted: https://{bucket}.{endpoint host}/{key}).
import type { FunctionDeps } from "./runtime.ts";

const algorithm = "AWS4-HMAC-SHA256";
const encoder = new TextEncoder();

// RFC 3986 encoding as SigV4 wants it: only unreserved characters stay.
export function uriEncode(s: string, keepSlash = false): string {
  const out = encodeURIComponent(s).replace(/[!'()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
  return keepSlash ? out.replace(/%2F/g, "/") : out;
}

const hex = (b: ArrayBuffer) => [...new Uint8Array(b)].map((x) => x.toString(16).padStart(2, "0")).join("");

async function hmac(key: BufferSource, data: string): Promise<ArrayBuffer> {
  const k = await crypto.subtle.importKey("raw", key, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]);
  return crypto.subtle.sign("HMAC", k, encoder.encode(data));
}

export interface StoreSigner {
  scheme: string;
  host: string; // the bucket's host, with the port when not the default
  region: string;
  accessKey: string;
  secretKey: string;
}

// The object store the project's secrets name, or null when one is missing.
export function storeSigner(deps: Pick<FunctionDeps, "env">): StoreSigner | null {
  const endpoint = deps.env("WASABI_ENDPOINT");
  const bucket = deps.env("WASABI_BUCKET");
  const region = deps.env("WASABI_REGION");
  const accessKey = deps.env("WASABI_ACCESS_KEY_ID");
  const secretKey = deps.env("WASABI_SECRET_ACCESS_KEY");
  if (!endpoint || !bucket || !region || !accessKey || !secretKey) return null;
  const u = new URL(endpoint);
  return { scheme: u.protocol.replace(/:$/, ""), host: `${bucket}.${u.host}`, region, accessKey, secretKey };
}

export interface PresignRequest {
  method: string;
  key: string; // object key, not encoded
  date: Date;
  expires: number; // seconds
  headers?: [string, string][]; // signed besides host (for example content-type)
  query?: [string, string][]; // extra query pairs (partNumber, uploadId)
  contentSha256InQuery?: boolean; // X-Amz-Content-Sha256=UNSIGNED-PAYLOAD in the query (default on)
}

export async function presign(s: StoreSigner, p: PresignRequest): Promise<string> {
  const stamp = p.date.toISOString().replace(/[-:]/g, "").replace(/\.\d{3}/, "");
  const date8 = stamp.slice(0, 8);
  const scope = `${date8}/${s.region}/s3/aws4_request`;
  const headers = ([["host", s.host], ...(p.headers ?? [])] as [string, string][])
    .map(([k, v]) => [k.toLowerCase(), v.trim().replace(/\s+/g, " ")] as [string, string])
    .sort((a, b) => (a[0] < b[0] ? -1 : 1));
  const signedHeaders = headers.map(([k]) => k).join(";");
  const pairs: [string, string][] = [
    ["X-Amz-Algorithm", algorithm],
    ...(p.contentSha256InQuery === false ? [] : [["X-Amz-Content-Sha256", "UNSIGNED-PAYLOAD"] as [string, string]]),
    ["X-Amz-Credential", `${s.accessKey}/${scope}`],
    ["X-Amz-Date", stamp],
    ["X-Amz-Expires", String(p.expires)],
    ["X-Amz-SignedHeaders", signedHeaders],
    ...(p.query ?? []),
  ];
  const query = pairs
    .map(([k, v]) => [uriEncode(k), uriEncode(v)])
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([k, v]) => `${k}=${v}`)
    .join("&");
  const uri = "/" + uriEncode(p.key, true);
  const canonical = [p.method, uri, query, headers.map(([k, v]) => `${k}:${v}\n`).join(""), signedHeaders, "UNSIGNED-PAYLOAD"].join("\n");
  const toSign = [algorithm, stamp, scope, hex(await crypto.subtle.digest("SHA-256", encoder.encode(canonical)))].join("\n");
  let key = await hmac(encoder.encode("AWS4" + s.secretKey), date8);
  for (const part of [s.region, "s3", "aws4_request"]) key = await hmac(key, part);
  const sig = hex(await hmac(key, toSign));
  return `${s.scheme}://${s.host}${uri}?${query}&X-Amz-Signature=${sig}`;
}
