// The deployable project: every function file has its entry in supabase/config.toml with the
// gateway's JWT check as the stand-in applies it.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

test("each function file is configured, with verify_jwt off only for the keyless ones", () => {
  const config = readFileSync(path.join(root, "supabase/config.toml"), "utf8");
  const configured = new Map<string, boolean>();
  for (const m of config.matchAll(/^\[functions\.([a-z0-9-]+)\]\s*(?:#[^\n]*\n\s*)*verify_jwt\s*=\s*(true|false)/gm)) configured.set(m[1], m[2] === "true");
  const files = readdirSync(path.join(root, "supabase/functions"), { withFileTypes: true })
    .filter((d) => d.isDirectory() && !d.name.startsWith("_"))
    .map((d) => d.name)
    .sort();
  assert.deepEqual([...configured.keys()].sort(), files);
  const keyless = new Set(["submit-feedback", "open-share-link"]);
  for (const [name, verify] of configured) assert.equal(verify, !keyless.has(name), name);
  for (const name of files) assert.match(readFileSync(path.join(root, "supabase/functions", name, "index.ts"), "utf8"), /serveOnHosted\(|\.serve\(/, `${name} has a hosted entry`);
});

test("the function files use only web-standard APIs, so the hosted runtime loads them as the stand-in does", () => {
  const dir = path.join(root, "supabase/functions");
  const files = readdirSync(dir, { recursive: true, encoding: "utf8" }).filter((f) => f.endsWith(".ts"));
  assert.ok(files.length > 10);
  for (const f of files) {
    const text = readFileSync(path.join(dir, f), "utf8");
    // Imports stay within supabase/functions; Node's modules and globals are not there.
    for (const m of text.matchAll(/\bfrom\s+"([^"]+)"/g)) assert.match(m[1], /^\.\.?\//, `${f} imports ${m[1]}`);
    assert.doesNotMatch(text, /\b(Buffer|process|require|__dirname)\b[.(]/, f);
  }
});
