// submit-feedback as the page calls it: no key, no token, a cross-origin preflight first.
import assert from "node:assert/strict";
import { randomUUID } from "node:crypto";
import { before, test } from "node:test";
import { State, Tenant, call, loadState, newTenant } from "./helpers.ts";

const appOrigin = "tobrel://localhost";
let s: State;
let t: Tenant;

before(async () => {
  s = loadState();
  t = await newTenant(s);
});

const endpoint = () => `${s.apiUrl}/functions/v1/submit-feedback`;
// Reports are limited per sender: each run of these tests is a sender of its own.
const runSender = `2001:db8:1::${randomUUID().slice(0, 4)}`;
const post = (body: unknown, headers: Record<string, string> = {}) =>
  call("POST", endpoint(), { Origin: appOrigin, "Content-Type": "application/json", "X-Forwarded-For": runSender, ...headers },
    typeof body === "string" ? body : JSON.stringify(body));
async function records(): Promise<any[]> {
  const r = await call("GET", `${s.controlUrl}/__standin/feedback`, { Authorization: `Bearer ${s.controlToken}` });
  assert.equal(r.status, 200);
  return r.json();
}

test("the preflight is answered for the application's origin only", async () => {
  const ask = (origin: string) => call("OPTIONS", endpoint(), {
    Origin: origin, "Access-Control-Request-Method": "POST", "Access-Control-Request-Headers": "content-type",
  });
  const ok = await ask(appOrigin);
  assert.equal(ok.status, 204);
  assert.equal(ok.headers["access-control-allow-origin"], appOrigin);
  assert.match(String(ok.headers["access-control-allow-methods"]), /\bPOST\b/);
  assert.match(String(ok.headers["access-control-allow-headers"]), /\bcontent-type\b/);
  for (const other of ["https://evil.example", "null", "tobrel://localhost.evil.example"]) {
    const r = await ask(other);
    assert.equal(r.status, 403, other);
    assert.equal(r.headers["access-control-allow-origin"], undefined, other);
  }
  // Other functions keep the gateway's key check.
  const gated = await call("OPTIONS", `${s.apiUrl}/functions/v1/get-signed-url`, { Origin: appOrigin });
  assert.equal(gated.status, 401);
});

test("a report without key or token is kept; refused ones are not", async () => {
  const mark = randomUUID();
  const good = { category: "bug", message: `froze ${mark}`, website: "", stepsToReproduce: "open", email: "a@b.example", mayContact: true,
    systemInfo: { platform: "desktop" } };
  const r = await post(good);
  assert.equal(r.status, 200, r.text);
  assert.deepEqual(r.json(), { success: true });
  assert.equal(r.headers["access-control-allow-origin"], appOrigin);
  const cases: [string, unknown, number][] = [
    ["not JSON", "{", 400],
    ["an array", [], 400],
    ["unknown category", { ...good, category: "praise", message: `c ${mark}` }, 400],
    ["blank message", { ...good, message: "   " }, 400],
    ["message over 4000", { ...good, message: `${mark} ${"x".repeat(4000)}` }, 400],
    ["steps over 2000", { ...good, message: `s ${mark}`, stepsToReproduce: "x".repeat(2001) }, 400],
    ["mayContact not boolean", { ...good, message: `m ${mark}`, mayContact: "yes" }, 400],
    ["website missing", { category: "bug", message: `w ${mark}` }, 400],
    ["body over 64 KiB", { ...good, message: `b ${mark}`, systemInfo: { pad: "x".repeat(70_000) } }, 413],
  ];
  for (const [what, body, status] of cases) {
    const x = await post(body);
    assert.equal(x.status, status, what);
    assert.equal(x.json().success, false, what);
    assert.equal(x.headers["access-control-allow-origin"], appOrigin, what);
  }
  // A filled hidden field is answered as accepted and dropped.
  assert.equal((await post({ ...good, message: `bot ${mark}`, website: "http://spam.example" })).status, 200);
  // With a known key the report is marked with its tenant; a token is neither needed nor checked.
  assert.equal((await post({ ...good, message: `keyed ${mark}` }, { apikey: t.anonKey, Authorization: "Bearer not-a-jwt" })).status, 200);
  const mine = (await records()).filter((x) => String(x.report.message).includes(mark));
  assert.deepEqual(mine.map((x) => [x.report.message, x.tenant, x.sentApikey, x.sentAuthorization, x.origin]), [
    [`froze ${mark}`, null, false, false, appOrigin],
    [`keyed ${mark}`, t.id, true, true, appOrigin],
  ]);
  assert.deepEqual(mine[0].report, good);
});

test("a sender may give 5 reports in 10 minutes, then 429 with Retry-After; other senders go on", async () => {
  const mark = randomUUID();
  const sender = `2001:db8::${mark.slice(0, 4)}:${mark.slice(4, 8)}`;
  const report = (n: number, from: string) =>
    post({ category: "question", message: `limit ${mark} ${n}`, website: "" }, { "X-Forwarded-For": `${from}, 10.0.0.1` });
  for (let n = 1; n <= 5; n++) assert.equal((await report(n, sender)).status, 200, `report ${n}`);
  const sixth = await report(6, sender);
  assert.equal(sixth.status, 429);
  assert.deepEqual([sixth.json().success, sixth.json().error], [false, "Too many reports. Try again later."]);
  const wait = Number(sixth.headers["retry-after"]);
  assert.ok(wait >= 1 && wait <= 600, `Retry-After ${sixth.headers["retry-after"]}`);
  assert.equal(sixth.headers["access-control-allow-origin"], appOrigin);
  assert.equal((await report(7, `2001:db8::${mark.slice(9, 13)}:${mark.slice(14, 18)}`)).status, 200, "another sender");
  const kept = (await records()).filter((x) => String(x.report.message).startsWith(`limit ${mark}`)).map((x) => x.report.message);
  assert.deepEqual(kept, [1, 2, 3, 4, 5, 7].map((n) => `limit ${mark} ${n}`));
});
