// The service's own bounds: idle exit, exit when the state file goes, the control token, body
// caps; and the schema variant and timestamp offset switches.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { State, call, loadState, newTenant } from "./helpers.ts";

const run = promisify(execFile);
const script = path.resolve(import.meta.dirname, "..", "..", "scripts", "devbackend.sh");

function alive(pid: number): boolean {
  try {
    return !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, "utf8"));
  } catch {
    return false;
  }
}

async function gone(s: State, ms: number): Promise<boolean> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (!alive(s.pid) && !alive(s.pgPid) && !existsSync(s.runDir)) return true;
    await new Promise((r) => setTimeout(r, 200));
  }
  return false;
}

const cases: [string, Record<string, string>, (file: string) => void][] = [
  ["exits after its idle time, taking the cluster and the run directory along", { STANDIN_IDLE_SECONDS: "2" }, () => {}],
  ["exits when its state file disappears", {}, (file) => rmSync(file)],
];
for (const [name, env, poke] of cases) {
  test(name, { timeout: 120_000 }, async () => {
    const dir = mkdtempSync(path.join(tmpdir(), "tobrel-standin-test-"));
    const file = path.join(dir, "state.json");
    try {
      await run("bash", [script, "start", "--state", file], { env: { ...process.env, ...env } });
      const s = loadState(file);
      assert.ok(alive(s.pid) && alive(s.pgPid));
      poke(file);
      assert.ok(await gone(s, 30_000), "service, PostgreSQL and run directory gone");
      assert.equal(existsSync(file), false);
    } finally {
      await run("bash", [script, "stop", "--state", file]).catch(() => {});
      rmSync(dir, { recursive: true, force: true });
    }
  });
}

test("the control port needs the control token", async () => {
  const s = loadState();
  for (const auth of [undefined, "Bearer wrong", `Bearer ${s.controlToken}x`]) {
    const r = await call("POST", `${s.controlUrl}/__standin/tenants`, auth ? { Authorization: auth } : {}, "{}");
    assert.equal(r.status, 401);
  }
  const api = await call("GET", `${s.apiUrl}/__standin/tenants`, { Authorization: `Bearer ${s.controlToken}` });
  assert.equal(api.status, 401, "the API port has no control routes");
});

test("a body over the cap is refused without being read", async () => {
  const t = await newTenant();
  const r = await t.api("POST", "/rest/v1/boards", { headers: { "Content-Length": String(65 * 1024 * 1024) }, body: "[]" }).catch((e) => e);
  assert.equal(r instanceof Error ? r.message : r.status, 413);
  await t.drop();
});

test("the legacy variant lacks is_template and sort_key; timestamps can carry another offset", async () => {
  const t = await newTenant(undefined, "legacy");
  const u = await t.user("old@example.test");
  await t.sql(`insert into boards (id, user_id, name) values ('o1', $1, 'Old')`, [u.id]);
  const read = await t.api("GET", "/rest/v1/boards?select=id,sort_key", { token: u.accessToken });
  assert.deepEqual([read.status, read.json().message], [400, "column boards.sort_key does not exist"]);
  const write = await t.api("PATCH", "/rest/v1/boards?id=eq.o1", { token: u.accessToken, body: { is_template: true } });
  assert.deepEqual([write.status, write.json().code], [400, "PGRST204"]);
  await t.settings({ timestampOffset: "+02:00" });
  const [row] = (await t.api("GET", "/rest/v1/boards?select=updated_at", { token: u.accessToken })).json();
  assert.match(row.updated_at, /\+02:00$/);
  await t.drop();
});

test("gauges count requests and their peak in flight per route", async () => {
  const t = await newTenant();
  const u = await t.user("gauge@example.test");
  await t.fault({ path: "/rest/v1/boards", count: 3 }, { type: "delay", ms: 300 });
  await Promise.all([1, 2, 3].map(() => t.api("GET", "/rest/v1/boards?select=id", { token: u.accessToken })));
  const g = (await t.control("GET", "/gauges"))["GET /rest/v1/boards"];
  assert.deepEqual([g.count, g.peak, g.inFlight], [3, 3, 0]);
  await t.drop();
});

test("--tls serves the API over HTTPS with the run's own CA, also after restart-service", { timeout: 120_000 }, async () => {
  const dir = mkdtempSync(path.join(tmpdir(), "tobrel-standin-tls-"));
  const file = path.join(dir, "state.json");
  try {
    await run("bash", [script, "start", "--state", file, "--tls"]);
    const s = JSON.parse(readFileSync(file, "utf8"));
    assert.match(s.tlsUrl, /^https:\/\/127\.0\.0\.1:\d+$/);
    const t = await newTenant(s);
    await t.user("tls@example.test", "password-1");
    const signIn = ["-s", "--noproxy", "*", "--cacert", s.caFile, "-X", "POST", "-H", `apikey: ${t.anonKey}`, "-H", "Content-Type: application/json",
      "-d", '{"email":"tls@example.test","password":"password-1"}', `${s.tlsUrl}/auth/v1/token?grant_type=password`];
    assert.ok(JSON.parse((await run("curl", signIn)).stdout).access_token);
    const untrusted = await run("curl", ["-s", "--noproxy", "*", "-o", "/dev/null", "-w", "%{http_code}", `${s.tlsUrl}/auth/v1/user`]).catch((e) => e);
    assert.ok(untrusted instanceof Error, "without the CA the certificate is refused");
    await run("bash", [script, "restart-service", "--state", file]);
    assert.equal(JSON.parse(readFileSync(file, "utf8")).tlsUrl, s.tlsUrl);
    assert.ok(JSON.parse((await run("curl", signIn)).stdout).access_token);
  } finally {
    await run("bash", [script, "stop", "--state", file]).catch(() => {});
    rmSync(dir, { recursive: true, force: true });
  }
});

test("the per-request ceiling ends holds and stalls", { timeout: 120_000 }, async () => {
  const dir = mkdtempSync(path.join(tmpdir(), "tobrel-standin-ceiling-"));
  const file = path.join(dir, "state.json");
  try {
    await run("bash", [script, "start", "--state", file], { env: { ...process.env, STANDIN_REQUEST_CEILING_SECONDS: "2" } });
    const t = await newTenant(loadState(file));
    await t.fault({ path: "/rest/v1/boards" }, { type: "hold" });
    let started = Date.now();
    const held = await t.api("GET", "/rest/v1/boards?select=id");
    assert.equal(held.status, 200, "an unreleased hold lets go at the ceiling");
    assert.ok(Date.now() - started >= 1500);
    const u = await t.user("slow@example.test");
    await t.sql(`insert into boards (id, user_id, name) values ('long', $1, repeat('x', 1000))`, [u.id]);
    await t.fault({ path: "/rest/v1/boards" }, { type: "trickle", bytesPerSecond: 100 });
    started = Date.now();
    const stalled = await t.api("GET", "/rest/v1/boards?select=name", { token: u.accessToken }).catch((e) => e);
    assert.ok(stalled instanceof Error, "a trickle is cut at the ceiling");
    assert.ok(Date.now() - started < 10_000);
  } finally {
    await run("bash", [script, "stop", "--state", file]).catch(() => {});
    rmSync(dir, { recursive: true, force: true });
  }
});
