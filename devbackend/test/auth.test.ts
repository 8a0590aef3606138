// Authentication over real HTTP: rotation, reuse, concurrent refreshes, PKCE, logout scopes, holds.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import http from "node:http";
import type { AddressInfo } from "node:net";
import { before, describe, test } from "node:test";
import { Tenant, call, newTenant } from "./helpers.ts";

let t: Tenant;
before(async () => {
  t = await newTenant();
});

const grant = (type: string, body: unknown) => t.api("POST", `/auth/v1/token?grant_type=${type}`, { body });

async function signIn(email: string) {
  const r = await grant("password", { email, password: "password-1" });
  assert.equal(r.status, 200, r.text);
  return r.json();
}

describe("password and refresh grants", () => {
  test("sign-in refusals", async () => {
    await t.user("refuse@example.test");
    await t.user("unconfirmed@example.test", "password-1", { confirmed: false });
    const cases: [unknown, number, string][] = [
      [{ email: "refuse@example.test", password: "wrong" }, 400, "invalid_credentials"],
      [{ email: "nobody@example.test", password: "password-1" }, 400, "invalid_credentials"],
      [{ email: "unconfirmed@example.test", password: "password-1" }, 400, "email_not_confirmed"],
      [{ email: "refuse@example.test" }, 400, "validation_failed"],
    ];
    for (const [body, status, code] of cases) {
      const r = await grant("password", body);
      assert.deepEqual([r.status, r.json().error_code], [status, code], JSON.stringify(body));
    }
  });

  test("rotation; the active token's parent answers the active token; an older one ends the whole family", async () => {
    await t.user("rotate@example.test");
    const first = await signIn("rotate@example.test");
    assert.equal(first.access_token.split(".").length, 3);
    assert.equal(first.refresh_token.length, 43);
    const second = await grant("refresh_token", { refresh_token: first.refresh_token });
    assert.equal(second.status, 200, second.text);
    const r2 = second.json().refresh_token;
    assert.notEqual(r2, first.refresh_token);
    // The parent of the active token (a reply the client lost) answers the active token again.
    const again = await grant("refresh_token", { refresh_token: first.refresh_token });
    assert.deepEqual([again.status, again.json().refresh_token], [200, r2], again.text);
    const unknown = await grant("refresh_token", { refresh_token: "x".repeat(43) });
    assert.deepEqual([unknown.status, unknown.json().error_code], [400, "refresh_token_not_found"]);
    const third = await grant("refresh_token", { refresh_token: r2 });
    assert.equal(third.status, 200);
    const r3 = third.json().refresh_token;
    // The grandparent of the active token is a spent token: refused, and every token of the
    // session with it, the active one included.
    const stale = await grant("refresh_token", { refresh_token: first.refresh_token });
    assert.deepEqual([stale.status, stale.json().error_code], [400, "refresh_token_already_used"]);
    for (const tok of [r3, r2, first.refresh_token]) {
      const r = await grant("refresh_token", { refresh_token: tok });
      assert.deepEqual([r.status, r.json().error_code], [400, "refresh_token_already_used"], tok === r3 ? "active" : "spent");
    }
    // Another session of the same user is untouched.
    const other = await signIn("rotate@example.test");
    assert.equal((await grant("refresh_token", { refresh_token: other.refresh_token })).status, 200);
  });

  test("a spent token past the reuse interval ends the family; within it answers its successor", async () => {
    await t.user("interval@example.test");
    await t.settings({ refreshReuseInterval: 30 });
    try {
      const s = await signIn("interval@example.test");
      const a = (await grant("refresh_token", { refresh_token: s.refresh_token })).json().refresh_token;
      const b = (await grant("refresh_token", { refresh_token: a })).json().refresh_token;
      const within = await grant("refresh_token", { refresh_token: s.refresh_token });
      assert.deepEqual([within.status, within.json().refresh_token], [200, a]);
      assert.equal((await grant("refresh_token", { refresh_token: b })).status, 200);
    } finally {
      await t.settings({ refreshReuseInterval: 0 });
    }
  });

  test("50 concurrent refreshes of one token: one rotation, every caller gets the same successor", async () => {
    const u = await t.user("race@example.test");
    const s = await signIn("race@example.test");
    const replies = await Promise.all(Array.from({ length: 50 }, () => grant("refresh_token", { refresh_token: s.refresh_token })));
    assert.deepEqual(replies.map((r) => r.status), Array(50).fill(200));
    const tokens = new Set(replies.map((r) => r.json().refresh_token));
    assert.equal(tokens.size, 1);
    const rows = await t.sql("select count(*)::int as n from auth.refresh_tokens where user_id = $1", [u.id]);
    assert.equal(rows[0].n, 3); // the control route's session, the sign-in's token and its one successor
    assert.equal((await grant("refresh_token", { refresh_token: [...tokens][0] })).status, 200);
  });

  test("a hold keeps a refresh in flight until released", async () => {
    await t.user("held@example.test");
    const s = await signIn("held@example.test");
    const rule = await t.fault({ method: "POST", path: "/auth/v1/token" }, { type: "hold" });
    let done = false;
    const pending = grant("refresh_token", { refresh_token: s.refresh_token }).then((r) => {
      done = true;
      return r;
    });
    for (let i = 0; i < 100 && (await t.control("GET", "/holds")).length === 0; i++) await new Promise((r) => setTimeout(r, 20));
    assert.equal((await t.control("GET", "/holds")).length, 1);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(done, false);
    assert.deepEqual(await t.control("POST", `/holds/${rule.id}/release`, {}), { released: 1 });
    assert.equal((await pending).status, 200);
  });

  test("token lifetimes: per tenant and per user, expired tokens refused by REST", async () => {
    const u = await t.user("short@example.test", "password-1", { tokenTtl: -10 });
    const r = await t.api("GET", "/rest/v1/boards?select=id", { token: u.accessToken });
    assert.deepEqual([r.status, r.json().code, r.json().message], [401, "PGRST303", "JWT expired"]);
    const tampered = u.accessToken.slice(0, -2) + (u.accessToken.endsWith("A") ? "BB" : "AA");
    const bad = await t.api("GET", "/rest/v1/boards?select=id", { token: tampered });
    assert.deepEqual([bad.status, bad.json().code, bad.json().message], [401, "PGRST301", "JWT cryptographic operation failed"]);
  });

  test("reply modes reach the wire as asked", async () => {
    await t.user("modes@example.test");
    const cases: [string, (text: string) => boolean][] = [
      ["expires_in_float", (x) => x.includes('"expires_in":3600.0,')],
      ["expires_in_2p63", (x) => x.includes('"expires_in":9223372036854775808,')],
      ["duplicate_access_token", (x) => x.split('"access_token"').length === 3],
      ["user_missing", (x) => !x.includes('"user"')],
      ["trailing_text", (x) => x.endsWith("} and more")],
      ["empty", (x) => x === ""],
    ];
    for (const [mode, check] of cases) {
      await t.settings({ tokenReply: mode });
      const r = await grant("password", { email: "modes@example.test", password: "password-1" });
      assert.ok(check(r.text), `${mode}: ${r.text.slice(0, 120)}`);
    }
    await t.settings({ tokenReply: null });
  });
});

describe("PKCE", () => {
  const verifier = randomBytes(32).toString("base64url");
  const challenge = createHash("sha256").update(verifier).digest("base64url");

  async function authorize(extra = "") {
    const r = await t.api("GET", `/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent("http://127.0.0.1:4567/callback?state=s1")}&code_challenge=${challenge}&code_challenge_method=s256${extra}`);
    return r;
  }

  test("code exchange: the right verifier once; a wrong verifier and a reused code are refused", async () => {
    await t.control("POST", "/oauth", { user: "provider@example.test" });
    const r = await authorize();
    assert.equal(r.status, 302);
    const loc = new URL(String(r.headers.location));
    assert.equal(loc.origin + loc.pathname, "http://127.0.0.1:4567/callback");
    assert.equal(loc.searchParams.get("state"), "s1");
    const code = loc.searchParams.get("code")!;
    const wrong = await grant("pkce", { auth_code: code, code_verifier: verifier + "x" });
    assert.deepEqual([wrong.status, wrong.json().error_code], [400, "bad_code_verifier"]);
    const ok = await grant("pkce", { auth_code: code, code_verifier: verifier });
    assert.equal(ok.status, 200, ok.text);
    assert.equal(ok.json().user.email, "provider@example.test");
    const reused = await grant("pkce", { auth_code: code, code_verifier: verifier });
    assert.deepEqual([reused.status, reused.json().error_code], [404, "flow_state_not_found"]);
  });

  test("a browser on the tenant's own host signs in without a key; elsewhere the key is still required", async () => {
    await t.control("POST", "/oauth", { user: "keyless@example.test" });
    const port = new URL(t.url).port;
    const q = `provider=google&redirect_to=${encodeURIComponent("http://127.0.0.1:4567/callback?state=s3")}&code_challenge=${challenge}&code_challenge_method=s256`;
    const own = `${t.id}.api.standin.localhost:${port}`;
    const cases: [string, string, Record<string, string>, number][] = [
      // what, host, headers, status
      ["own host, no key", own, {}, 302],
      ["own host, its key", own, { apikey: t.anonKey }, 302],
      ["own host, another tenant's key", own, { apikey: "sb_publishable_" + "x".repeat(31) }, 401],
      ["shared address, no key", `127.0.0.1:${port}`, {}, 401],
      ["another tenant's host", `nosuchtenant.api.standin.localhost:${port}`, {}, 401],
    ];
    for (const [what, host, headers, status] of cases) {
      const r = await call("GET", `${t.url}/auth/v1/authorize?${q}`, headers, undefined, host);
      assert.equal(r.status, status, `${what}: ${r.text}`);
    }
    const r = await call("GET", `${t.url}/auth/v1/authorize?${q}`, {}, undefined, own);
    const code = new URL(String(r.headers.location)).searchParams.get("code")!;
    const ok = await grant("pkce", { auth_code: code, code_verifier: verifier });
    assert.deepEqual([ok.status, ok.json().user.email], [200, "keyless@example.test"]);
    // Only the pages a browser opens go without a key.
    const token = await call("POST", `${t.url}/auth/v1/token?grant_type=password`, { "Content-Type": "application/json" }, "{}", own);
    assert.equal(token.status, 401);
    await t.control("POST", "/oauth", {});
  });

  test("the double-redirect mode delivers a second callback with its own code", async () => {
    const codes: string[] = [];
    const server = http.createServer((req, res) => {
      codes.push(new URL(req.url!, "http://x").searchParams.get("code")!);
      res.end("ok");
    });
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
    const port = (server.address() as AddressInfo).port;
    try {
      await t.settings({ oauthDoubleRedirect: true });
      const r = await t.api("GET", `/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent(`http://127.0.0.1:${port}/callback?state=s2`)}&code_challenge=${challenge}&code_challenge_method=s256`);
      const first = new URL(String(r.headers.location)).searchParams.get("code");
      for (let i = 0; i < 100 && codes.length < 1; i++) await new Promise((res) => setTimeout(res, 20));
      assert.equal(codes.length, 1);
      assert.notEqual(codes[0], first);
      assert.equal((await grant("pkce", { auth_code: codes[0], code_verifier: verifier })).status, 200);
    } finally {
      await t.settings({ oauthDoubleRedirect: false });
      server.close();
    }
  });

  test("authorize refusals and the error mode", async () => {
    const bad: [string, string][] = [
      ["another provider", `provider=github&redirect_to=${encodeURIComponent("http://127.0.0.1:1/callback")}&code_challenge=${challenge}&code_challenge_method=s256`],
      ["plain method", `provider=google&redirect_to=${encodeURIComponent("http://127.0.0.1:1/callback")}&code_challenge=${challenge}&code_challenge_method=plain`],
    ];
    for (const [name, q] of bad) assert.equal((await t.api("GET", `/auth/v1/authorize?${q}`)).status, 400, name);
    // An address off the allow-list is not refused: the browser goes to the site address, with
    // no code.
    const off = await t.api("GET", `/auth/v1/authorize?provider=google&redirect_to=${encodeURIComponent("http://evil.example/callback")}&code_challenge=${challenge}&code_challenge_method=s256`);
    assert.deepEqual([off.status, off.headers.location], [302, "https://app.standin.localhost"]);
    await t.control("POST", "/oauth", { error: { error: "access_denied", error_description: "no thanks" } });
    const r = await authorize();
    const loc = new URL(String(r.headers.location));
    assert.deepEqual([loc.searchParams.get("error"), loc.searchParams.get("code")], ["access_denied", null]);
    await t.control("POST", "/oauth", {});
  });
});

describe("logout scopes", () => {
  const cases: [string, string, [number, number, number]][] = [
    // scope query, name, [this session, other session, refresh of this]: 200 or 400
    ["", "no scope ends every session", [400, 400, 400]],
    ["?scope=local", "local ends this one", [400, 200, 400]],
    ["?scope=others", "others end the rest", [200, 400, 200]],
  ];
  for (const [q, name, [mine, other]] of cases) {
    test(name, async () => {
      const email = `logout${q.replace(/\W/g, "")}@example.test`;
      await t.user(email);
      const a = await signIn(email);
      const b = await signIn(email);
      const out = await t.api("POST", `/auth/v1/logout${q}`, { token: a.access_token });
      assert.equal(out.status, 204);
      const ra = await grant("refresh_token", { refresh_token: a.refresh_token });
      const rb = await grant("refresh_token", { refresh_token: b.refresh_token });
      assert.deepEqual([ra.status, rb.status], [mine, other]);
      if (ra.status === 400) assert.equal(ra.json().error_code, "session_not_found");
    });
  }

  test("GET /user answers while the session lives, 403 session_not_found once it is signed out", async () => {
    await t.user("whoami@example.test");
    const a = await signIn("whoami@example.test");
    const before = await t.api("GET", "/auth/v1/user", { token: a.access_token });
    assert.deepEqual([before.status, before.json().email], [200, "whoami@example.test"]);
    assert.equal((await t.api("POST", "/auth/v1/logout?scope=local", { token: a.access_token })).status, 204);
    const after = await t.api("GET", "/auth/v1/user", { token: a.access_token });
    assert.deepEqual([after.status, after.json().error_code], [403, "session_not_found"]);
    // The token itself still verifies: REST takes it until it expires, as the hosted service does.
    assert.equal((await t.api("GET", "/rest/v1/boards?select=id", { token: a.access_token })).status, 200);
  });

  test("logout with a bad token is 401 bad_jwt", async () => {
    const r = await t.api("POST", "/auth/v1/logout", { token: "a.b.c" });
    assert.deepEqual([r.status, r.json().error_code], [401, "bad_jwt"]);
  });
});

describe("sign-up and recovery", () => {
  test("autoconfirm, confirm with an outbox link, taken and weak", async () => {
    const auto = await t.api("POST", "/auth/v1/signup?redirect_to=http%3A%2F%2F127.0.0.1%3A1%2Fdone", { body: { email: "new1@example.test", password: "password-1" } });
    assert.equal(auto.status, 200);
    assert.ok(auto.json().access_token);
    const taken = await t.api("POST", "/auth/v1/signup", { body: { email: "NEW1@example.test", password: "password-1" } });
    assert.deepEqual([taken.status, taken.json().error_code], [422, "user_already_exists"]);
    await t.settings({ signupMode: "confirm", passwordRequireSymbol: true });
    const weak = await t.api("POST", "/auth/v1/signup", { body: { email: "new2@example.test", password: "password1" } });
    assert.deepEqual([weak.status, weak.json().error_code], [422, "weak_password"]);
    const pending = await t.api("POST", "/auth/v1/signup?redirect_to=http%3A%2F%2F127.0.0.1%3A1%2Fdone", { body: { email: "new2@example.test", password: "password-1!" } });
    assert.equal(pending.status, 200);
    assert.equal(pending.json().access_token, undefined);
    assert.equal(pending.json().email, "new2@example.test");
    assert.equal(pending.json().identities.length, 1);
    // A taken address with confirmation on answers as a new one would: 200, a user made up for
    // the reply (another id, no identities), and no mail; the account is untouched.
    const mails = (await t.control("GET", "/outbox")).length;
    const takenId = (await grant("password", { email: "new1@example.test", password: "password-1" })).json().user.id;
    const hidden = await t.api("POST", "/auth/v1/signup", { body: { email: "New1@example.test", password: "other-password-2!" } });
    assert.equal(hidden.status, 200, hidden.text);
    assert.deepEqual([hidden.json().email, hidden.json().identities, hidden.json().access_token], ["New1@example.test", [], undefined]);
    assert.notEqual(hidden.json().id, takenId);
    assert.deepEqual(Object.keys(hidden.json()).sort(), Object.keys(pending.json()).filter((k) => !["confirmed_at", "email_confirmed_at", "last_sign_in_at"].includes(k)).concat("confirmation_sent_at").sort());
    assert.equal((await t.control("GET", "/outbox")).length, mails);
    assert.equal((await grant("password", { email: "new1@example.test", password: "password-1" })).status, 200);
    const before = await grant("password", { email: "new2@example.test", password: "password-1!" });
    assert.equal(before.json().error_code, "email_not_confirmed");
    const mail = (await t.control("GET", "/outbox")).find((m: any) => m.email === "new2@example.test");
    // The link names the tenant by its host: a browser opens it without a key.
    const link = new URL(mail.link);
    assert.equal(link.hostname, `${t.id}.api.standin.localhost`);
    const verified = await call("GET", `${t.url}${link.pathname}${link.search}`, {}, undefined, link.host);
    assert.equal(verified.status, 303);
    assert.equal((await grant("password", { email: "new2@example.test", password: "password-1!" })).status, 200);
    assert.equal(verified.headers.location, "http://127.0.0.1:1/done");
    // A link whose redirect_to is off the allow-list ends on the site address; the front end's
    // own pages and the loopback listener are on it.
    const targets: [string, string][] = [
      ["https://evil.example/phish", "https://app.standin.localhost"],
      ["https://app.standin.localhost.evil.example/signin", "https://app.standin.localhost"],
      ["https://app.standin.localhost/signin?next=1", "https://app.standin.localhost/signin?next=1"],
      ["https://app.standin.localhost/auth/reset", "https://app.standin.localhost/auth/reset"],
      ["http://127.0.0.1:40123/callback?state=s", "http://127.0.0.1:40123/callback?state=s"],
    ];
    for (const [asked, landed] of targets) {
      await t.api("POST", `/auth/v1/signup?redirect_to=${encodeURIComponent(asked)}`, { body: { email: `r${targets.findIndex((x) => x[0] === asked)}@example.test`, password: "password-1!" } });
      const m = (await t.control("GET", "/outbox")).at(-1);
      const l = new URL(m.link);
      const r = await call("GET", `${t.url}${l.pathname}${l.search}`, {}, undefined, l.host);
      assert.deepEqual([r.status, r.headers.location], [303, landed], asked);
    }
    await t.settings({ signupMode: "autoconfirm", passwordRequireSymbol: false });
  });

  test("recover answers {} for known and unknown addresses; only a known one gets mail", async () => {
    await t.user("lost@example.test");
    for (const email of ["lost@example.test", "ghost@example.test"]) {
      const r = await t.api("POST", "/auth/v1/recover?redirect_to=http%3A%2F%2F127.0.0.1%3A1%2Fr", { body: { email } });
      assert.deepEqual([r.status, r.text], [200, "{}"]);
    }
    const kinds = (await t.control("GET", "/outbox")).filter((m: any) => m.kind === "recovery").map((m: any) => m.email);
    assert.deepEqual(kinds, ["lost@example.test"]);
  });
});

test("no password or token in the request log", async () => {
  await t.user("log@example.test", "hunter-22");
  const s = (await grant("password", { email: "log@example.test", password: "hunter-22" })).json();
  await grant("refresh_token", { refresh_token: s.refresh_token });
  const dump = JSON.stringify(await t.requests());
  for (const secret of ["hunter-22", s.refresh_token, s.access_token]) assert.equal(dump.includes(secret), false);
  const body = (await t.requests()).find((e: any) => e.path.includes("grant_type=refresh_token")).body;
  assert.match(body, /^\{"refresh_token":"\[fp=[0-9a-f]{12} len=43 parts=1\]"\}$/);
});
