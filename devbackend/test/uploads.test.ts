// Object uploads and the storage function upload-to-wasabi, over real HTTP.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { before, describe, test } from "node:test";
import { Res, Tenant, call, newTenant } from "./helpers.ts";

type User = { id: string; accessToken: string };
let t: Tenant;
let owner: User, stranger: User;
const MiB = 1024 * 1024;

before(async () => {
  t = await newTenant();
  owner = await t.user("owner@example.test");
  stranger = await t.user("stranger@example.test");
  await t.sql(`insert into boards (id, user_id, name) values ('pics', $1, 'P'), ('other', $1, 'O'), ('mine', $2, 'M')`, [owner.id, stranger.id]);
});

const png = (n: number) => Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), randomBytes(Math.max(0, n - 8))]).subarray(0, n);
const webp = (n: number) => Buffer.concat([Buffer.from("RIFF"), Buffer.alloc(4), Buffer.from("WEBP"), randomBytes(Math.max(0, n - 12))]).subarray(0, n);
const sha = (b: Buffer) => createHash("sha256").update(b).digest("hex");
const md5 = (b: Buffer) => createHash("md5").update(b).digest("hex");

const wasabi = (u: User, body: Record<string, unknown>) => t.api("POST", "/functions/v1/upload-to-wasabi", { token: u.accessToken, body });

// A request to a presigned object address, sent to the API port with the address's Host.
function s3(method: string, url: string, body?: Buffer, headers: Record<string, string> = {}): Promise<Res> {
  const u = new URL(url);
  const h = body === undefined ? headers : { "Content-Length": String(body.length), ...headers };
  return call(method, `http://127.0.0.1:${u.port}${u.pathname}${u.search}`, h, body, u.host);
}

async function readBack(path: string): Promise<{ res: Res; sha: string }> {
  const url = (await t.api("POST", "/functions/v1/get-signed-url", { token: owner.accessToken, body: { path, expires_in: 60 } })).json().url;
  const u = new URL(url);
  return new Promise((resolve, reject) => {
    import("node:http").then(({ request }) => {
      const req = request({ hostname: "127.0.0.1", port: u.port, path: u.pathname + u.search, headers: { Host: u.host }, agent: false }, (res) => {
        const h = createHash("sha256");
        res.on("data", (c) => h.update(c));
        res.on("end", () => resolve({ res: { status: res.statusCode ?? 0, headers: res.headers, text: "", json: () => null }, sha: h.digest("hex") }));
      });
      req.on("error", reject);
      req.end();
    });
  });
}

const code = (r: Res) => /<Code>([^<]*)<\/Code>/.exec(r.text)?.[1];

describe("single uploads", () => {
  test("a presigned PUT is accepted at its size and type; everything else is refused with S3 codes", async () => {
    const bytes = png(1000);
    const plan = await wasabi(owner, { board_id: "pics", content_type: "image/png", mode: "presign", size_bytes: bytes.length });
    assert.equal(plan.status, 200, plan.text);
    const { path, upload_url } = plan.json();
    assert.match(path, new RegExp(`^${owner.id}/pics/[0-9a-f-]{36}\\.png$`));
    assert.deepEqual(Object.keys(plan.json()).sort(), ["path", "upload_url"]);
    const sig = new URL(upload_url).searchParams.get("X-Amz-Signature")!;
    const flipped = sig.slice(0, 5) + (sig[5] === "0" ? "1" : "0") + sig.slice(6);
    const type = { "Content-Type": "image/png" };
    const refusals: [string, () => Promise<Res>, number, string][] = [
      ["a wrong content type", () => s3("PUT", upload_url, bytes, { "Content-Type": "image/jpeg" }), 403, "SignatureDoesNotMatch"],
      ["no content type", () => s3("PUT", upload_url, bytes), 403, "SignatureDoesNotMatch"],
      ["one byte short", () => s3("PUT", upload_url, bytes.subarray(1), type), 400, "IncompleteBody"],
      ["one byte over", () => s3("PUT", upload_url, Buffer.concat([bytes, Buffer.from("x")]), type), 400, "EntityTooLarge"],
      ["a tampered signature", () => s3("PUT", upload_url.replace(sig, flipped), bytes, type), 403, "SignatureDoesNotMatch"],
      ["another key", () => s3("PUT", upload_url.replace(/\/pics\/[0-9a-f]/, "/pics/x"), bytes, type), 403, "SignatureDoesNotMatch"],
      ["the URL as a GET", () => s3("GET", upload_url), 403, "SignatureDoesNotMatch"],
      ["an expired address", async () => {
        await t.control("POST", "/clock", { offsetSeconds: 7200 });
        try {
          return await s3("PUT", upload_url, bytes, type);
        } finally {
          await t.control("POST", "/clock", { offsetSeconds: 0 });
        }
      }, 403, "AccessDenied"],
    ];
    for (const [name, go, status, c] of refusals) {
      const r = await go();
      assert.deepEqual([r.status, code(r)], [status, c], `${name}: ${r.text}`);
      assert.ok(!r.text.includes("CanonicalRequest") && !r.text.includes("X-Amz-Credential"), name);
    }
    await t.settings({ s3EchoCanonicalRequest: true });
    const echoed = await s3("PUT", upload_url.replace(sig, flipped), bytes, type);
    await t.settings({ s3EchoCanonicalRequest: false });
    assert.match(echoed.text, /<CanonicalRequest>PUT\n\/[^<]*X-Amz-Credential=STANDIN/);

    const early = await wasabi(owner, { board_id: "pics", content_type: "image/png", filename: "a.png", height: 2, mode: "complete", path, width: 3 });
    assert.deepEqual([early.status, early.json().code], [400, "NoSuchKey"], "an object never uploaded");
    const put = await s3("PUT", upload_url, bytes, type);
    assert.equal(put.status, 200, put.text);
    assert.equal(put.headers.etag, `"${md5(bytes)}"`);
    const done = await wasabi(owner, { board_id: "pics", content_type: "image/png", filename: "a.png", height: 2, mode: "complete", path, width: 3 });
    assert.deepEqual([done.status, done.json()], [200, { path }]);
    assert.deepEqual(await t.sql(`select board_id, user_id = $2 as owner, content_type, filename, width, height, size_bytes::int as size from images where storage_path = $1`, [path, owner.id]),
      [{ board_id: "pics", owner: true, content_type: "image/png", filename: "a.png", width: 3, height: 2, size: 1000 }]);
    const back = await readBack(path);
    assert.deepEqual([back.res.status, back.res.headers["content-type"], back.sha], [200, "image/png", sha(bytes)]);
    assert.equal((await s3("PUT", upload_url, bytes, type)).status, 403, "no second PUT over a completed upload");

    const puts = (await t.requests()).filter((e) => e.method === "PUT" && e.host.includes(".s3."));
    assert.ok(puts.length >= 8);
    assert.ok(puts.every((e) => e.body === null && !e.sentAuthorization && !e.sentApikey), "object PUT bodies are logged as length and hash only");
    assert.ok(puts.some((e) => e.bodyLength === 1000 && e.bodySha256 === sha(bytes)));
  });

  test("a non-image body is refused at completion with image_unsupported", async () => {
    const plan = (await wasabi(owner, { board_id: "pics", content_type: "image/png", mode: "presign", size_bytes: 12 })).json();
    assert.equal((await s3("PUT", plan.upload_url, Buffer.from("<svg></svg>!"), { "Content-Type": "image/png" })).status, 200);
    const r = await wasabi(owner, { board_id: "pics", content_type: "image/png", filename: "x.png", height: 1, mode: "complete", path: plan.path, width: 1 });
    assert.deepEqual([r.status, r.json().code], [400, "image_unsupported"]);
    assert.equal((await t.sql(`select count(*)::int as n from images where storage_path = $1`, [plan.path]))[0].n, 0);
  });
});

describe("multipart uploads", () => {
  test("8 MiB + 8 MiB + 1 byte completes with an ETag ending -3 and reads back byte for byte", async () => {
    const bytes = png(16 * MiB + 1);
    const plan = await wasabi(owner, { board_id: "pics", content_type: "image/png", mode: "presign", size_bytes: bytes.length });
    const { path, upload_id, part_urls, part_sizes } = plan.json();
    assert.deepEqual(part_sizes, [8 * MiB, 8 * MiB, 1]);
    assert.equal(part_urls.length, 3);
    const parts = [];
    let off = 0;
    for (let i = 0; i < 3; i++) {
      const chunk = bytes.subarray(off, off + part_sizes[i]);
      off += part_sizes[i];
      const r = await s3("PUT", part_urls[i], chunk);
      assert.equal(r.status, 200, r.text);
      assert.equal(r.headers.etag, `"${md5(chunk)}"`);
      parts.push({ etag: r.headers.etag, part_number: i + 1 });
    }
    const listed = await t.control("GET", "/multipart");
    assert.deepEqual(listed.find((u: any) => u.uploadId === upload_id).parts.map((p: any) => p.size), part_sizes);
    const done = await wasabi(owner, { board_id: "pics", content_type: "image/png", filename: "big.png", height: 1, mode: "complete", parts, path, upload_id, width: 1 });
    assert.deepEqual([done.status, done.json()], [200, { path }]);
    const back = await readBack(path);
    assert.equal(back.sha, sha(bytes));
    assert.match(String(back.res.headers.etag), /^"[0-9a-f]{32}-3"$/);
    assert.ok(!(await t.control("GET", "/multipart")).some((u: any) => u.uploadId === upload_id), "no longer in progress");
  });

  test("a missing part, a wrong ETag, parts out of order and a 100-byte first part are refused; a 0-byte part is taken; abort removes the parts", async () => {
    const bytes = png(8 * MiB + 100);
    const plan = (await wasabi(owner, { board_id: "pics", content_type: "image/png", mode: "presign", size_bytes: bytes.length })).json();
    const [u1, u2] = plan.part_urls;
    const zero = await s3("PUT", u2, Buffer.alloc(0));
    assert.deepEqual([zero.status, zero.headers.etag], [200, `"${md5(Buffer.alloc(0))}"`]);
    const small = await s3("PUT", u1, bytes.subarray(0, 100));
    const rest = await s3("PUT", u2, bytes.subarray(100));
    const complete = (parts: unknown[]) => wasabi(owner, { board_id: "pics", content_type: "image/png", filename: "p.png", height: 1, mode: "complete", parts, path: plan.path, upload_id: plan.upload_id, width: 1 });
    const tooSmall = await complete([{ etag: small.headers.etag, part_number: 1 }, { etag: rest.headers.etag, part_number: 2 }]);
    assert.deepEqual([tooSmall.status, tooSmall.json().code], [400, "EntityTooSmall"]);
    const p1 = await s3("PUT", u1, bytes.subarray(0, 8 * MiB));
    const p2 = await s3("PUT", u2, bytes.subarray(8 * MiB));
    const good = [{ etag: p1.headers.etag, part_number: 1 }, { etag: p2.headers.etag, part_number: 2 }];
    const refusals: [string, unknown[], string][] = [
      ["a part never uploaded", [...good, { etag: p2.headers.etag, part_number: 3 }], "InvalidPart"],
      ["a wrong ETag", [good[0], { etag: `"${"0".repeat(32)}"`, part_number: 2 }], "InvalidPart"],
      ["parts out of order", [good[1], good[0]], "InvalidPartOrder"],
      ["parts that do not cover the presigned size", [good[0]], "IncompleteBody"],
    ];
    for (const [name, parts, c] of refusals) {
      const r = await complete(parts);
      assert.deepEqual([r.status, r.json().code], [400, c], name);
      assert.equal((await t.api("GET", "/rest/v1/boards?select=id&id=eq.pics", { token: owner.accessToken })).status, 200, "still serving");
    }
    const ok = await complete(good);
    assert.equal(ok.status, 200, ok.text);
    assert.equal((await readBack(plan.path)).sha, sha(bytes));

    const other = (await wasabi(owner, { board_id: "pics", content_type: "image/png", mode: "presign", size_bytes: 9 * MiB })).json();
    assert.equal((await s3("PUT", other.part_urls[0], bytes.subarray(0, 8 * MiB))).status, 200);
    assert.equal((await t.control("GET", "/multipart")).find((u: any) => u.uploadId === other.upload_id).parts.length, 1);
    const foreign = await wasabi(stranger, { board_id: "pics", mode: "abort", path: other.path, upload_id: other.upload_id });
    assert.equal(foreign.status, 403);
    const aborted = await wasabi(owner, { board_id: "pics", mode: "abort", path: other.path, upload_id: other.upload_id });
    assert.equal(aborted.status, 200, aborted.text);
    assert.ok(!(await t.control("GET", "/multipart")).some((u: any) => u.uploadId === other.upload_id));
    const late = await s3("PUT", other.part_urls[1], bytes.subarray(0, MiB));
    assert.deepEqual([late.status, code(late)], [404, "NoSuchUpload"]);
  });
});

describe("presign checks and plan-shape modes", () => {
  test("refusals", async () => {
    const presign = (u: User, extra: Record<string, unknown>) => wasabi(u, { board_id: "pics", content_type: "image/png", mode: "presign", size_bytes: 10, ...extra });
    const cases: [string, () => Promise<Res>, number, string][] = [
      ["another user's board", () => presign(stranger, {}), 403, "forbidden"],
      ["an unknown board", () => presign(owner, { board_id: "nope" }), 403, "forbidden"],
      ["image/bmp", () => presign(owner, { content_type: "image/bmp" }), 400, "unsupported_content_type"],
      ["size 0", () => presign(owner, { size_bytes: 0 }), 400, "invalid_size"],
      ["over 50 MiB", () => presign(owner, { size_bytes: 52_428_801 }), 413, "file_too_large"],
      ["an unknown mode", () => wasabi(owner, { mode: "upload" }), 400, "invalid_mode"],
    ];
    for (const [name, go, status, c] of cases) {
      const r = await go();
      assert.deepEqual([r.status, r.json().code], [status, c], name);
    }
    assert.equal((await presign(owner, { size_bytes: 52_428_800 })).status, 200, "exactly 50 MiB");
    await t.settings({ largeUploads: true });
    const large = await presign(owner, { size_bytes: 200 * MiB });
    await t.settings({ largeUploads: false });
    assert.equal(large.json().part_urls.length, 25);
  });

  test("every mode gives its shape", async () => {
    const size = 9 * MiB;
    const modes: [string, number, (j: any) => boolean][] = [
      ["single", size, (j) => typeof j.upload_url === "string" && !("upload_id" in j)],
      ["multipart", 10, (j) => typeof j.upload_id === "string" && j.part_urls.length === 1 && j.part_sizes[0] === 10],
      ["both", size, (j) => typeof j.upload_url === "string" && typeof j.upload_id === "string"],
      ["wrongSum", size, (j) => j.part_sizes.reduce((a: number, b: number) => a + b, 0) === size + 1],
      ["mismatchedLengths", size, (j) => j.part_sizes.length === j.part_urls.length + 1],
      ["emptyParts", size, (j) => j.upload_id && j.part_urls.length === 0],
      ["partUrlsNull", size, (j) => j.part_urls === null],
      ["neither", size, (j) => !("upload_url" in j) && !("upload_id" in j) && typeof j.path === "string"],
      ["noPath", size, (j) => !("path" in j)],
    ];
    for (const [mode, n, check] of modes) {
      await t.settings({ presignMode: mode });
      const r = await wasabi(owner, { board_id: "pics", content_type: "image/png", mode: "presign", size_bytes: n });
      assert.ok(r.status === 200 && check(r.json()), `${mode}: ${r.text.slice(0, 200)}`);
    }
    await t.settings({ presignMode: null });
    await t.settings({ completeUnsupported: true });
    const plan = (await wasabi(owner, { board_id: "pics", content_type: "image/png", mode: "presign", size_bytes: 8 })).json();
    await s3("PUT", plan.upload_url, png(8), { "Content-Type": "image/png" });
    const r = await wasabi(owner, { board_id: "pics", content_type: "image/png", filename: "u.png", height: 1, mode: "complete", path: plan.path, width: 1 });
    await t.settings({ completeUnsupported: false });
    assert.deepEqual([r.status, r.json().code], [400, "image_unsupported"]);
  });
});

describe("adopt and the attach modes", () => {
  const source = () => `${owner.id}/pics/source.png`;
  const image = png(300);

  before(async () => {
    await t.control("POST", "/objects", { key: source(), bodyBase64: image.toString("base64"), contentType: "image/png" });
    await t.sql(`insert into images (board_id, user_id, storage_path, content_type, filename, width, height, size_bytes) values ('pics', $1, $2, 'image/png', 's.png', 4, 5, 300)`, [owner.id, source()]);
    await t.control("POST", "/objects", { key: `${owner.id}/pics/old.bmp`, bodyBase64: Buffer.from("BM0000").toString("base64"), contentType: "image/bmp" });
    await t.control("POST", "/objects", { key: `${owner.id}/pics/fake.png`, bodyBase64: Buffer.from("<svg/>").toString("base64"), contentType: "image/png" });
  });

  test("adopt copies under the target board; refused without read access, for a missing or unsupported source", async () => {
    const r = await wasabi(owner, { board_id: "other", mode: "adopt", path: source() });
    assert.equal(r.status, 200, r.text);
    const { path } = r.json();
    assert.match(path, new RegExp(`^${owner.id}/other/[0-9a-f-]{36}\\.png$`));
    assert.equal((await readBack(path)).sha, sha(image));
    assert.deepEqual(await t.sql(`select board_id, filename, width, height from images where storage_path = $1`, [path]),
      [{ board_id: "other", filename: "s.png", width: 4, height: 5 }]);
    const cases: [string, User, Record<string, unknown>, number, string][] = [
      ["no read access to the source", stranger, { board_id: "mine", path: source() }, 404, "not_found"],
      ["no write access to the target", stranger, { board_id: "pics", path: source() }, 403, "forbidden"],
      ["a source never stored", owner, { board_id: "other", path: `${owner.id}/pics/none.png` }, 404, "not_found"],
      ["a BMP source", owner, { board_id: "other", path: `${owner.id}/pics/old.bmp` }, 415, "source_unsupported"],
      ["a source that is no image", owner, { board_id: "other", path: `${owner.id}/pics/fake.png` }, 415, "source_unsupported"],
      ["a path that is not user/board/name", owner, { board_id: "other", path: "pics/../x" }, 400, "invalid_path"],
    ];
    for (const [name, u, body, status, c] of cases) {
      const x = await wasabi(u, { mode: "adopt", ...body });
      assert.deepEqual([x.status, x.json().code], [status, c], name);
    }
  });

  test("attach_thumbnail and attach_publication_renditions store WebP within their caps", async () => {
    const b64 = (b: Buffer) => b.toString("base64");
    const thumb = await wasabi(owner, { board_id: "pics", mode: "attach_thumbnail", path: source(), thumbnail: b64(webp(500)), thumbnail_content_type: "image/webp" });
    assert.equal(thumb.status, 200, thumb.text);
    const rend = await wasabi(owner, { board_id: "pics", large: b64(webp(4_194_304)), medium: b64(webp(1_572_864)), mode: "attach_publication_renditions", path: source() });
    assert.equal(rend.status, 200, rend.text);
    const [row] = await t.sql(`select thumbnail_path, publication_medium_path, publication_large_path from images where storage_path = $1`, [source()]);
    assert.deepEqual(row, { thumbnail_path: thumb.json().thumbnail_path, publication_medium_path: rend.json().publication_medium_path, publication_large_path: rend.json().publication_large_path });
    assert.match(row.thumbnail_path, new RegExp(`^${owner.id}/pics/[0-9a-f-]{36}-thumb\\.webp$`));

    const cases: [string, Record<string, unknown>, number, string][] = [
      ["a thumbnail over 1 MiB", { mode: "attach_thumbnail", thumbnail: b64(webp(MiB + 1)), thumbnail_content_type: "image/webp" }, 413, "payload_too_large"],
      ["a PNG thumbnail type", { mode: "attach_thumbnail", thumbnail: b64(webp(100)), thumbnail_content_type: "image/png" }, 400, "unsupported_content_type"],
      ["thumbnail bytes that are no WebP", { mode: "attach_thumbnail", thumbnail: b64(png(100)), thumbnail_content_type: "image/webp" }, 400, "image_unsupported"],
      ["a thumbnail that is no base64", { mode: "attach_thumbnail", thumbnail: "@@@@", thumbnail_content_type: "image/webp" }, 400, "invalid_payload"],
      ["a medium rendition one byte over", { large: b64(webp(100)), medium: b64(webp(1_572_865)), mode: "attach_publication_renditions" }, 413, "payload_too_large"],
      ["a large rendition one byte over", { large: b64(webp(4_194_305)), medium: b64(webp(100)), mode: "attach_publication_renditions" }, 413, "payload_too_large"],
      ["a path that is no image of the board", { mode: "attach_thumbnail", path: `${owner.id}/pics/none.png`, thumbnail: b64(webp(100)), thumbnail_content_type: "image/webp" }, 404, "not_found"],
    ];
    for (const [name, body, status, c] of cases) {
      const x = await wasabi(owner, { board_id: "pics", path: source(), ...body });
      assert.deepEqual([x.status, x.json().code], [status, c], name);
    }
    const foreign = await wasabi(stranger, { board_id: "pics", mode: "attach_thumbnail", path: source(), thumbnail: b64(webp(100)), thumbnail_content_type: "image/webp" });
    assert.equal(foreign.status, 403);
  });
});
