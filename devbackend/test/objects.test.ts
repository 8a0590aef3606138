// SigV4 presigning and the object store's signed GET; get-signed-url and the account functions.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { before, describe, test } from "node:test";
import { promisify } from "node:util";
import { presign as presignFile } from "../../supabase/functions/_shared/presign.ts";
import { presign, verify } from "../src/sigv4.ts";
import { Tenant, newTenant } from "./helpers.ts";

const run = promisify(execFile);

test("the published S3 presigned GET example is reproduced and verifies", () => {
  const input = {
    method: "GET", scheme: "https", host: "examplebucket.s3.amazonaws.com", key: "test.txt",
    accessKey: "AKIAIOSFODNN7EXAMPLE", secretKey: "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
    date: new Date(Date.UTC(2013, 4, 24)), expires: 86400, contentSha256InQuery: false,
  };
  const url = new URL(presign(input));
  assert.equal(url.searchParams.get("X-Amz-Signature"), "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
  const header = (n: string) => (n === "host" ? input.host : undefined);
  const secret = (k: string) => (k === input.accessKey ? input.secretKey : null);
  const at = Date.UTC(2013, 4, 24, 1);
  assert.deepEqual(verify("GET", url.pathname, url.search.slice(1), header, secret, at), { ok: true, accessKey: input.accessKey });
  assert.equal((verify("GET", url.pathname, url.search.slice(1), header, secret, Date.UTC(2013, 4, 26)) as any).message, "Request has expired");
  assert.equal((verify("PUT", url.pathname, url.search.slice(1), header, secret, at) as any).code, "SignatureDoesNotMatch");
});

test("the functions' web-standard presigner reproduces the published example too", async () => {
  const store = { scheme: "https", host: "examplebucket.s3.amazonaws.com", region: "us-east-1", accessKey: "AKIAIOSFODNN7EXAMPLE", secretKey: "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY" };
  const url = new URL(await presignFile(store, { method: "GET", key: "test.txt", date: new Date(Date.UTC(2013, 4, 24)), expires: 86400, contentSha256InQuery: false }));
  assert.equal(url.searchParams.get("X-Amz-Signature"), "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
  // The same request signed by both, with a signed header and extra query pairs.
  const p = { method: "PUT", key: "u/b/a b+c.png", date: new Date(Date.UTC(2026, 0, 2, 3, 4, 5)), expires: 600, headers: [["content-type", "image/png"]] as [string, string][], query: [["partNumber", "2"], ["uploadId", "x/y"]] as [string, string][] };
  assert.equal(await presignFile(store, p), presign({ ...p, scheme: "https", host: store.host, accessKey: store.accessKey, secretKey: store.secretKey }));
});

let t: Tenant;
let owner: { id: string; accessToken: string };
let stranger: { id: string; accessToken: string };
const png = Buffer.from("89504e470d0a1a0a0000000d49484452", "hex");

before(async () => {
  t = await newTenant();
  owner = await t.user("owner@example.test");
  stranger = await t.user("stranger@example.test");
  await t.sql(`insert into boards (id, user_id, name) values ('pics', $1, 'Pictures')`, [owner.id]);
  await t.control("POST", "/objects", { key: `${owner.id}/pics/a b+c.png`, bodyBase64: png.toString("base64"), contentType: "image/png" });
});

async function signedUrl(token: string, path: string, expires_in = 3600) {
  return t.api("POST", "/functions/v1/get-signed-url", { token, body: { path, expires_in } });
}

// A GET of a presigned address through curl, which resolves *.localhost to loopback by itself.
async function curlGet(url: string): Promise<{ status: number; type: string; body: Buffer }> {
  const { stdout } = await run("curl", ["-s", "--noproxy", "*", "-o", "-", "-w", "\n%{http_code} %{content_type}", url], { encoding: "buffer" });
  const text = stdout as Buffer;
  const nl = text.lastIndexOf(10);
  const [status, type] = text.subarray(nl + 1).toString().split(" ");
  return { status: Number(status), type: type ?? "", body: text.subarray(0, nl) };
}

describe("signed downloads", () => {
  test("a signed GET serves the object with its type; tampered requests get 403", async () => {
    const r = await signedUrl(owner.accessToken, `${owner.id}/pics/a b+c.png`);
    assert.equal(r.status, 200, r.text);
    const url: string = r.json().url;
    assert.match(url, new RegExp(`^http://${t.id}\\.s3\\.standin\\.localhost:\\d+/`));
    const ok = await curlGet(url);
    assert.deepEqual([ok.status, ok.type], [200, "image/png"]);
    assert.deepEqual(ok.body, png);

    const u = new URL(url);
    const sig = u.searchParams.get("X-Amz-Signature")!;
    const flipped = sig.slice(0, 10) + (sig[10] === "0" ? "1" : "0") + sig.slice(11);
    const other = await newTenant();
    const expired = await signedUrl(owner.accessToken, `${owner.id}/pics/a b+c.png`, 1);
    await new Promise((res) => setTimeout(res, 2100));
    const cases: [string, string, string][] = [
      ["a changed key", url.replace("a%20b%2Bc.png", "a%20b%2Bd.png"), "SignatureDoesNotMatch"],
      ["another host", url.replace(`//${t.id}.`, `//${other.id}.`), "InvalidAccessKeyId"],
      ["a flipped signature digit", url.replace(sig, flipped), "SignatureDoesNotMatch"],
      ["an expired address", expired.json().url, "AccessDenied"],
      ["an unsigned request", `${u.origin}${u.pathname}`, "AccessDenied"],
    ];
    for (const [name, bad, code] of cases) {
      const got = await curlGet(bad);
      assert.equal(got.status, 403, name);
      assert.match(got.body.toString(), new RegExp(`<Code>${code}</Code>`), name);
    }
    const log = (await t.requests()).filter((e) => e.host.includes(".s3."));
    assert.ok(log.length >= 4);
    assert.ok(log.every((e) => !e.sentAuthorization && !e.sentApikey), "no token to the object store");
    await other.drop();
  });

  test("get-signed-url refusals and reply modes", async () => {
    const path = `${owner.id}/pics/a.png`;
    const refusals: [string, () => Promise<{ status: number }>, number][] = [
      ["no bearer", () => t.api("POST", "/functions/v1/get-signed-url", { body: { path } }), 401],
      ["a bad bearer", () => signedUrl("x.y.z", path), 401],
      ["a board the caller cannot read", () => signedUrl(stranger.accessToken, path), 403],
      ["a .. segment", () => signedUrl(owner.accessToken, `${owner.id}/../x`), 400],
      ["not user/board/name", () => signedUrl(owner.accessToken, "pics/a.png"), 400],
    ];
    for (const [name, go, status] of refusals) assert.equal((await go()).status, status, name);
    const modes: [string, (text: string) => boolean][] = [
      ["otherHost", (x) => JSON.parse(x).url.startsWith("http://elsewhere.example/")],
      ["ipLiteral", (x) => JSON.parse(x).url.startsWith("http://127.0.0.1:")],
      ["noHost", (x) => JSON.parse(x).url.startsWith("/")],
      ["otherScheme", (x) => JSON.parse(x).url.startsWith("ftp://")],
      ["urlMissing", (x) => !("url" in JSON.parse(x))],
      ["urlNotString", (x) => JSON.parse(x).url === 42],
      ["urlTwice", (x) => x.split('"url"').length === 3],
    ];
    for (const [mode, check] of modes) {
      await t.settings({ signedUrlMode: mode });
      const r = await signedUrl(owner.accessToken, path);
      assert.ok(r.status === 200 && check(r.text), `${mode}: ${r.text}`);
    }
    await t.settings({ signedUrlMode: null });
  });
});

describe("account functions", () => {
  test("delete-my-data: state, wrong password, request, pending, cancel", async () => {
    const u = await t.user("leaving@example.test", "password-1");
    const fn = (method: string, name: string, body?: unknown) => t.api(method, `/functions/v1/${name}`, { token: u.accessToken, body });
    const state = await fn("GET", "delete-my-data");
    assert.deepEqual(state.json(), { hasPendingDeletion: false, confirmation: { method: "password" } });
    const wrong = await fn("POST", "delete-my-data", { password: "nope" });
    assert.deepEqual([wrong.status, wrong.json().code], [401, "INVALID_PASSWORD"]);
    const made = await fn("POST", "delete-my-data", { password: "password-1" });
    assert.equal(made.status, 200, made.text);
    const req = made.json().request;
    assert.ok(req.id && req.requestedAt && req.cooloffEndsAt && req.scheduledHardDeleteAt);
    assert.equal((await fn("POST", "delete-my-data", { password: "password-1" })).status, 409);
    assert.equal((await fn("GET", "delete-my-data")).json().hasPendingDeletion, true);
    const foreign = await t.api("POST", "/functions/v1/cancel-deletion", { token: stranger.accessToken, body: { requestId: req.id } });
    assert.equal(foreign.status, 404);
    assert.deepEqual((await fn("POST", "cancel-deletion", { requestId: req.id })).json(), { success: true });
    assert.equal((await fn("POST", "cancel-deletion", { requestId: req.id })).status, 404);
  });

  test("delete-my-data for a provider account needs a recent sign-in", async () => {
    const [{ id }] = await t.sql(`with u as (insert into auth.users (email, email_confirmed_at, provider) values ('prov@example.test', now(), 'google') returning id)
      insert into user_profiles (id, email) select id, 'prov@example.test' from u returning id`);
    const token = (await t.control("POST", "/tokens", { user: id })).accessToken;
    const state = (await t.api("GET", "/functions/v1/delete-my-data", { token })).json();
    assert.equal(state.confirmation.method, "reauth");
    assert.deepEqual(state.confirmation.providers, ["google"]);
    await t.sql(`update auth.sessions set created_at = now() - interval '10 minutes' where user_id = $1`, [id]);
    const late = await t.api("POST", "/functions/v1/delete-my-data", { token, body: {} });
    assert.deepEqual([late.status, late.json().code], [403, "REAUTH_REQUIRED"]);
  });

  test("export-my-data: the caller's own rows, once a day", async () => {
    const first = await t.api("POST", "/functions/v1/export-my-data", { token: owner.accessToken, body: {} });
    assert.equal(first.status, 200);
    const doc = first.json();
    assert.equal(doc.profile.email, "owner@example.test");
    assert.deepEqual(doc.boards.map((b: any) => b.id), ["pics"]);
    assert.equal((await t.api("POST", "/functions/v1/export-my-data", { token: owner.accessToken, body: {} })).status, 429);
    // The count is the schema's, not the running function's: every instance keeps the same limit.
    assert.equal((await t.sql("select count(*)::int as n from app.data_exports where user_id = $1", [owner.id]))[0].n, 1);
    await t.sql("delete from app.data_exports where user_id = $1", [owner.id]);
    assert.equal((await t.api("POST", "/functions/v1/export-my-data", { token: owner.accessToken, body: {} })).status, 200);
    const none = await t.api("POST", "/functions/v1/export-my-data", { token: stranger.accessToken, body: {} });
    assert.deepEqual(none.json().boards, []);
  });

  test("successFalse and an unknown function", async () => {
    await t.settings({ successFalse: true });
    const r = await t.api("POST", "/functions/v1/export-my-data", { token: stranger.accessToken, body: {} });
    assert.deepEqual([r.status, r.json().success], [200, false]);
    await t.settings({ successFalse: false });
    assert.equal((await t.api("POST", "/functions/v1/nothing", { token: owner.accessToken, body: {} })).status, 404);
  });
});

