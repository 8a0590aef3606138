// The stand-in service. Started by scripts/devbackend.sh, never by the application.
// Listens on 127.0.0.1 only: the API port and the control port. Exits by itself after 30 idle
// minutes or when its state file disappears, taking its database cluster and run directory along.
import { existsSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { apiHandler } from "./api.ts";
import { controlHandler } from "./control.ts";
import { realtimeUpgrade } from "./realtime.ts";
import "./account.ts";
import "./saves.ts";
import "./storage.ts";
import "./sharing.ts";
import "./teams.ts";
import "./publishing.ts";
import { requestCeilingMs, service } from "./service.ts";
import { Registry } from "./tenants.ts";

function arg(name: string, fallback?: string): string {
  const i = process.argv.indexOf(`--${name}`);
  if (i >= 0 && i + 1 < process.argv.length) return process.argv[i + 1];
  if (fallback !== undefined) return fallback;
  throw new Error(`--${name} is required`);
}

const runDir = arg("run-dir");
const statePath = arg("state");
const pgPid = Number(arg("pg-pid"));
const apiPort = Number(arg("api-port", "0"));
const controlPort = Number(arg("control-port", "0"));
const tlsDir = arg("tls-dir", "");
const tlsPort = Number(arg("tls-port", "0"));
const idleMs = Number(process.env.STANDIN_IDLE_SECONDS ?? "1800") * 1000;
const controlToken = process.env.STANDIN_CONTROL_TOKEN ?? "";
delete process.env.STANDIN_CONTROL_TOKEN;
if (controlToken.length < 32) throw new Error("STANDIN_CONTROL_TOKEN must be set");

const here = path.dirname(fileURLToPath(import.meta.url));
const registry = new Registry(runDir, runDir, path.join(here, "..", "sql"));
let lastActivity = Date.now();
const touch = () => {
  lastActivity = Date.now();
};

function listen(server: http.Server, port: number): Promise<number> {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve((server.address() as AddressInfo).port));
  });
}

function bounded<S extends http.Server>(server: S): S {
  server.requestTimeout = requestCeilingMs;
  server.headersTimeout = 30_000;
  server.keepAliveTimeout = 65_000;
  return server;
}

const api = bounded(http.createServer(apiHandler(registry, touch)));
const control = bounded(http.createServer(controlHandler(registry, controlToken, touch)));
// The same API over HTTPS, with a certificate from the CA the start script made for this run.
const secure = tlsDir
  ? bounded(https.createServer({ key: readFileSync(path.join(tlsDir, "server.key")), cert: readFileSync(path.join(tlsDir, "server.pem")) }, apiHandler(registry, touch)))
  : null;

async function main() {
  await registry.load();
  api.on("upgrade", realtimeUpgrade(registry));
  secure?.on("upgrade", realtimeUpgrade(registry));
  const a = await listen(api, apiPort);
  const c = await listen(control, controlPort);
  service.apiPort = a;
  service.apiUrl = `http://127.0.0.1:${a}`;
  service.controlUrl = `http://127.0.0.1:${c}`;
  const state: Record<string, unknown> = { pid: process.pid, pgPid, apiUrl: service.apiUrl, controlUrl: service.controlUrl, controlToken, runDir };
  if (secure) {
    state.tlsUrl = `https://127.0.0.1:${await listen(secure, tlsPort)}`;
    state.caFile = path.join(tlsDir, "ca.pem");
  }
  const tmp = `${statePath}.${process.pid}.tmp`;
  writeFileSync(tmp, JSON.stringify(state, null, 2) + "\n", { mode: 0o600 });
  renameSync(tmp, statePath);
  console.log(`stand-in listening: api ${service.apiUrl}, control ${service.controlUrl}`);
}

function pgAlive(): boolean {
  try {
    process.kill(pgPid, 0);
    return true;
  } catch {
    return false;
  }
}

let stopping = false;
async function shutdown(withCluster: boolean, reason: string) {
  if (stopping) return;
  stopping = true;
  console.log(`stand-in stopping: ${reason}`);
  api.closeAllConnections();
  control.closeAllConnections();
  secure?.closeAllConnections();
  secure?.close();
  api.close();
  control.close();
  await registry.close();
  if (withCluster) {
    // The postmaster's own pid, read at start: a fast shutdown, then its directory goes.
    if (pgAlive()) process.kill(pgPid, "SIGINT");
    for (let i = 0; i < 300 && pgAlive(); i++) await new Promise((r) => setTimeout(r, 100));
    try {
      const st = JSON.parse(readFileSync(statePath, "utf8"));
      if (st.pid === process.pid) rmSync(statePath, { force: true });
    } catch {
      // already gone
    }
    if (path.basename(runDir).startsWith("tobrel-devbackend.")) rmSync(runDir, { recursive: true, force: true });
  }
  process.exit(0);
}

const watch = setInterval(() => {
  if (Date.now() - lastActivity > idleMs) return void shutdown(true, "idle");
  if (!existsSync(statePath)) return void shutdown(true, "state file removed");
  try {
    const st = JSON.parse(readFileSync(statePath, "utf8"));
    if (st.pid !== process.pid) return void shutdown(false, "state file names another service");
  } catch {
    // a partly written file: look again next time
  }
  if (!pgAlive()) return void shutdown(true, "database cluster ended");
}, 2000);
watch.unref();

process.on("SIGTERM", () => void shutdown(false, "SIGTERM"));
process.on("SIGINT", () => void shutdown(false, "SIGINT"));

main().catch((e) => {
  console.error(`stand-in failed to start: ${(e as Error).message}`);
  process.exit(1);
});
