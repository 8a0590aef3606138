// From a clean copy of the project: start, reuse, restart-service, stop; as root and as an
// unprivileged user (when these tests run as root).
import assert from "node:assert/strict";
import { execFile, execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";
import { State, Tenant, call } from "./helpers.ts";

const run = promisify(execFile);
const root = path.resolve(import.meta.dirname, "..", "..");
const isRoot = process.getuid?.() === 0;

// The project's files as a fresh clone has them: tracked and new files, no build tree, no packages.
function cleanCopy(owner: string | null): string {
  const dir = mkdtempSync(path.join(tmpdir(), "tobrel-clone-"));
  const files = execFileSync("git", ["-C", root, "ls-files", "-co", "--exclude-standard", "-z"]).toString().split("\0").filter(Boolean);
  for (const f of files) {
    if (existsSync(path.join(root, f))) cpSync(path.join(root, f), path.join(dir, f), { recursive: true });
  }
  if (owner) execFileSync("chown", ["-R", `${owner}:`, dir]);
  return dir;
}

function script(dir: string, user: string | null, args: string[]) {
  const env: NodeJS.ProcessEnv = { ...process.env, HOME: path.join(dir, ".home"), npm_config_cache: path.join(dir, ".home", "npm"), TMPDIR: tmpdir() };
  delete env.TOBREL_DEVBACKEND_STATE;
  const cmd = user ? "runuser" : "bash";
  const full = user ? ["-u", user, "--", "bash", path.join(dir, "scripts/devbackend.sh"), ...args] : [path.join(dir, "scripts/devbackend.sh"), ...args];
  return run(cmd, full, { env, timeout: 300_000 });
}

function processesNaming(text: string): number[] {
  const out: number[] = [];
  for (const p of readdirSync("/proc")) {
    if (!/^\d+$/.test(p)) continue;
    try {
      if (readFileSync(`/proc/${p}/cmdline`, "utf8").includes(text)) out.push(Number(p));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// Alive and not a zombie waiting for a parent that does not reap.
function running(pid: number): boolean {
  try {
    return !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, "utf8"));
  } catch {
    return false;
  }
}

async function lifecycle(user: string | null) {
  const dir = cleanCopy(user);
  try {
    const stateFile = path.join(dir, "build/devbackend/state.json");
    let t0 = Date.now();
    await script(dir, user, ["start"]);
    const cold = Date.now() - t0;
    const s: State = JSON.parse(readFileSync(stateFile, "utf8"));
    assert.deepEqual(Object.keys(s).sort(), ["apiUrl", "controlToken", "controlUrl", "pgPid", "pid", "runDir"]);
    assert.match(s.apiUrl, /^http:\/\/127\.0\.0\.1:\d+$/);

    t0 = Date.now();
    const created = await call("POST", `${s.controlUrl}/__standin/tenants`, { Authorization: `Bearer ${s.controlToken}` }, "{}");
    const tenantMs = Date.now() - t0;
    const j = created.json();
    const t = new Tenant(s, j.tenant, j.url, j.anonKey);
    const u = await t.user("life@example.test", "password-1");
    await t.sql(`insert into boards (id, user_id, name) values ('keep', $1, 'Kept')`, [u.id]);

    const { stdout } = await run("curl", ["-s", "--noproxy", "*", "-X", "POST", "-H", `apikey: ${t.anonKey}`, "-H", "Content-Type: application/json",
      "-d", '{"email":"life@example.test","password":"password-1"}', `${s.apiUrl}/auth/v1/token?grant_type=password`]);
    const session = JSON.parse(stdout);
    assert.ok(session.access_token && session.refresh_token, "password sign-in with curl");

    const again = await script(dir, user, ["start"]);
    assert.match(again.stdout, /reusing/);
    assert.equal(JSON.parse(readFileSync(stateFile, "utf8")).pid, s.pid);

    await script(dir, user, ["restart-service"]);
    const s2: State = JSON.parse(readFileSync(stateFile, "utf8"));
    assert.notEqual(s2.pid, s.pid);
    assert.deepEqual([s2.apiUrl, s2.controlUrl, s2.pgPid, s2.runDir], [s.apiUrl, s.controlUrl, s.pgPid, s.runDir]);
    const rows = await t.api("GET", "/rest/v1/boards?select=id", { token: session.access_token });
    assert.deepEqual(rows.json(), [{ id: "keep" }], "rows and the tenant survive");
    const refreshed = await t.api("POST", "/auth/v1/token?grant_type=refresh_token", { body: { refresh_token: session.refresh_token } });
    assert.equal(refreshed.status, 200, "the session survives");

    await script(dir, user, ["stop"]);
    assert.equal(existsSync(stateFile), false);
    assert.equal(existsSync(s.runDir), false, "no run directory (and so no socket)");
    assert.deepEqual(processesNaming(s.runDir), [], "no process of the instance");
    for (const pid of [s.pid, s2.pid, s.pgPid]) assert.equal(running(pid), false, `pid ${pid} ended`);

    t0 = Date.now();
    await script(dir, user, ["start"]);
    const warm = Date.now() - t0;
    await script(dir, user, ["stop"]);
    console.log(`${user ?? "root"}: cold start ${cold} ms (template build and npm ci included), warm start ${warm} ms, new tenant ${tenantMs} ms`);
  } finally {
    try {
      await script(dir, user, ["stop"]);
    } catch {
      // already stopped
    }
    rmSync(dir, { recursive: true, force: true });
  }
}

test(isRoot ? "as root from a clean copy" : "as this user from a clean copy", { timeout: 600_000 }, () => lifecycle(null));
test("as an unprivileged user from a clean copy", { timeout: 600_000, skip: isRoot ? false : "needs root to switch user" }, () => lifecycle("nobody"));
