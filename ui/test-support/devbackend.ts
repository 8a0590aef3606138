// Vitest global setup: cloud tests (files named *.cloud.test.ts or *.cloud.test.tsx) run against
// the stand-in backend on real PostgreSQL. When there are such files and no instance is named by
// TOBREL_DEVBACKEND_STATE, one is started here (and stopped at the end); the test workers find it
// through that variable. Without cloud tests nothing is started.
import { execFileSync } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const root = path.dirname(ui);

function hasCloudTests(dir: string): boolean {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    if (e.isDirectory() ? e.name !== "node_modules" && hasCloudTests(path.join(dir, e.name)) : /\.cloud\.test\.tsx?$/.test(e.name)) return true;
  }
  return false;
}

let started: string | null = null;

export function setup(): void {
  if (process.env.TOBREL_DEVBACKEND_STATE || !hasCloudTests(path.join(ui, "src"))) return;
  const state = path.join(root, "build", "devbackend", "vitest-state.json");
  execFileSync("bash", [path.join(root, "scripts", "devbackend.sh"), "start", "--state", state], { stdio: ["ignore", "ignore", "inherit"] });
  process.env.TOBREL_DEVBACKEND_STATE = state;
  process.env.no_proxy = "127.0.0.1,localhost,.localhost";
  started = state;
}

export function teardown(): void {
  if (!started) return;
  execFileSync("bash", [path.join(root, "scripts", "devbackend.sh"), "stop", "--state", started], { stdio: ["ignore", "ignore", "inherit"] });
  started = null;
}
