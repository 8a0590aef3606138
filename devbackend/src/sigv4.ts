// AWS Signature Version 4 query presigning and verification (the object store's addresses).
import { createHash, createHmac, timingSafeEqual } from "node:crypto";

export const region = "us-east-1";
const algorithm = "AWS4-HMAC-SHA256";

// RFC 3986 encoding as SigV4 wants it: only unreserved characters stay.
export function uriEncode(s: string, keepSlash = false): string {
  const out = encodeURIComponent(s).replace(/[!'()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase());
  return keepSlash ? out.replace(/%2F/g, "/") : out;
}

function hmac(key: Buffer | string, data: string): Buffer {
  return createHmac("sha256", key).update(data, "utf8").digest();
}

function sha256Hex(s: string): string {
  return createHash("sha256").update(s, "utf8").digest("hex");
}

export function amzDate(d: Date): string {
  return d.toISOString().replace(/[-:]/g, "").replace(/\.\d{3}/, "");
}

function canonicalQuery(pairs: [string, string][]): string {
  return pairs
    .filter(([k]) => k !== "X-Amz-Signature")
    .map(([k, v]) => [uriEncode(k), uriEncode(v)] as [string, string])
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([k, v]) => `${k}=${v}`)
    .join("&");
}

function canonicalHeaderValue(v: string): string {
  return v.trim().replace(/\s+/g, " ");
}

export function signature(secretKey: string, date8: string, stringToSign: string, service = "s3"): string {
  const kDate = hmac("AWS4" + secretKey, date8);
  const kRegion = hmac(kDate, region);
  const kService = hmac(kRegion, service);
  const kSigning = hmac(kService, "aws4_request");
  return createHmac("sha256", kSigning).update(stringToSign, "utf8").digest("hex");
}

function canonicalRequestOf(method: string, canonicalUri: string, query: string, headers: [string, string][]): string {
  const sorted = [...headers].map(([k, v]) => [k.toLowerCase(), canonicalHeaderValue(v)] as [string, string]).sort((a, b) => (a[0] < b[0] ? -1 : 1));
  const canonicalRequest = [
    method,
    canonicalUri,
    query,
    sorted.map(([k, v]) => `${k}:${v}\n`).join(""),
    sorted.map(([k]) => k).join(";"),
    "UNSIGNED-PAYLOAD",
  ].join("\n");
  return canonicalRequest;
}

function stringToSign(method: string, canonicalUri: string, query: string, headers: [string, string][], stamp: string, scope: string): string {
  return [algorithm, stamp, scope, sha256Hex(canonicalRequestOf(method, canonicalUri, query, headers))].join("\n");
}

export interface PresignInput {
  method: string;
  scheme?: string; // "http"
  host: string; // with the port when not the default
  key: string; // object key, not encoded
  accessKey: string;
  secretKey: string;
  date: Date;
  expires: number; // seconds
  headers?: [string, string][]; // signed besides host (for example content-type)
  query?: [string, string][]; // extra query pairs (partNumber, uploadId)
  contentSha256InQuery?: boolean; // add X-Amz-Content-Sha256=UNSIGNED-PAYLOAD
}

export function presign(p: PresignInput): string {
  const stamp = amzDate(p.date);
  const date8 = stamp.slice(0, 8);
  const scope = `${date8}/${region}/s3/aws4_request`;
  const headers: [string, string][] = [["host", p.host], ...(p.headers ?? [])];
  const signedHeaders = headers.map(([k]) => k.toLowerCase()).sort().join(";");
  const pairs: [string, string][] = [
    ["X-Amz-Algorithm", algorithm],
    ...(p.contentSha256InQuery === false ? [] : [["X-Amz-Content-Sha256", "UNSIGNED-PAYLOAD"] as [string, string]]),
    ["X-Amz-Credential", `${p.accessKey}/${scope}`],
    ["X-Amz-Date", stamp],
    ["X-Amz-Expires", String(p.expires)],
    ["X-Amz-SignedHeaders", signedHeaders],
    ...(p.query ?? []),
  ];
  const query = canonicalQuery(pairs);
  const uri = "/" + uriEncode(p.key, true);
  const sig = signature(p.secretKey, date8, stringToSign(p.method, uri, query, headers, stamp, scope));
  return `${p.scheme ?? "http"}://${p.host}${uri}?${query}&X-Amz-Signature=${sig}`;
}

export type Verdict = { ok: true; accessKey: string } | {
  ok: false;
  code: "AccessDenied" | "SignatureDoesNotMatch" | "InvalidAccessKeyId" | "AuthorizationQueryParametersError";
  message: string;
  // What a signature mismatch was checked against (echoed only by a test switch of the store).
  canonicalRequest?: string;
  stringToSign?: string;
};

function decodePart(s: string): string {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

// Checks a presigned request as it arrived: method, raw path, raw query and the signed headers.
export function verify(
  method: string,
  rawPath: string,
  rawQuery: string,
  header: (name: string) => string | undefined,
  secretFor: (accessKey: string) => string | null,
  nowMs: number,
): Verdict {
  const pairs: [string, string][] = rawQuery
    .split("&")
    .filter(Boolean)
    .map((kv) => {
      const i = kv.indexOf("=");
      return i < 0 ? [decodePart(kv), ""] : [decodePart(kv.slice(0, i)), decodePart(kv.slice(i + 1))];
    });
  const get = (k: string) => {
    const all = pairs.filter(([x]) => x === k);
    return all.length === 1 ? all[0][1] : undefined;
  };
  const sig = get("X-Amz-Signature");
  if (!pairs.some(([k]) => k.startsWith("X-Amz-"))) return { ok: false, code: "AccessDenied", message: "Access Denied" };
  const alg = get("X-Amz-Algorithm");
  const cred = get("X-Amz-Credential");
  const stamp = get("X-Amz-Date");
  const expires = Number(get("X-Amz-Expires"));
  const signed = get("X-Amz-SignedHeaders");
  if (alg !== algorithm || !cred || !stamp || !signed || !sig || !Number.isInteger(expires) || expires < 1 || expires > 604800) {
    return { ok: false, code: "AuthorizationQueryParametersError", message: "Query-string authentication version 4 requires the X-Amz-Algorithm, X-Amz-Credential, X-Amz-Signature, X-Amz-Date, X-Amz-SignedHeaders, and X-Amz-Expires parameters." };
  }
  const [accessKey, date8, reg, svc, term, ...rest] = cred.split("/");
  if (rest.length || reg !== region || svc !== "s3" || term !== "aws4_request" || !/^\d{8}T\d{6}Z$/.test(stamp) || stamp.slice(0, 8) !== date8) {
    return { ok: false, code: "AuthorizationQueryParametersError", message: "Error parsing the X-Amz-Credential parameter" };
  }
  const secret = secretFor(accessKey);
  if (secret === null) return { ok: false, code: "InvalidAccessKeyId", message: "The AWS Access Key Id you provided does not exist in our records." };
  const names = signed.split(";");
  if (!names.includes("host")) return { ok: false, code: "AccessDenied", message: "host must be a signed header" };
  const headers: [string, string][] = [];
  for (const n of names) {
    const v = header(n);
    if (v === undefined) return { ok: false, code: "SignatureDoesNotMatch", message: "The request signature we calculated does not match the signature you provided." };
    headers.push([n, v]);
  }
  const uri = "/" + rawPath.replace(/^\//, "").split("/").map((s) => uriEncode(decodePart(s))).join("/");
  const canonicalRequest = canonicalRequestOf(method, uri, canonicalQuery(pairs), headers);
  const toSign = stringToSign(method, uri, canonicalQuery(pairs), headers, stamp, `${date8}/${region}/s3/aws4_request`);
  const expected = signature(secret, date8, toSign);
  const a = Buffer.from(expected);
  const b = Buffer.from(sig);
  if (a.length !== b.length || !timingSafeEqual(a, b)) {
    return { ok: false, code: "SignatureDoesNotMatch", message: "The request signature we calculated does not match the signature you provided. Check your key and signing method.", canonicalRequest, stringToSign: toSign };
  }
  const t = Date.UTC(+stamp.slice(0, 4), +stamp.slice(4, 6) - 1, +stamp.slice(6, 8), +stamp.slice(9, 11), +stamp.slice(11, 13), +stamp.slice(13, 15));
  if (nowMs > t + expires * 1000) return { ok: false, code: "AccessDenied", message: "Request has expired" };
  if (nowMs < t - 15 * 60 * 1000) return { ok: false, code: "AccessDenied", message: "Request is not valid yet" };
  return { ok: true, accessKey };
}
