#!/usr/bin/env node
// Checks the front end's areas against their order: a file imports only from its own area or a
// lower one, and no files import each other in a circle. Every reference to another module counts
// (static and type-only imports, re-exports, dynamic import(), vi.mock paths, worker URLs), since
// each is a dependency a reader has to follow. Prints every climbing import and every circle and
// exits non-zero if there is any. `--count` prints only the totals and always exits 0.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";

const ORDER = ["platform", "board", "frame", "canvas", "editing", "intake", "accounts", "collab", "app"];
// Files directly in src/ are the entry points and stand with the composition root.
const TOP_LEVEL_AREA = "app";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..", "ui", "src");
const countOnly = process.argv.includes("--count");

function sourceFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...sourceFiles(p));
    else if (/\.(ts|tsx|mts)$/.test(name)) out.push(p);
  }
  return out;
}

// Blanks out comments so a commented-out import is not read; strings are kept as they are.
function stripComments(text) {
  let out = "";
  let i = 0;
  const n = text.length;
  while (i < n) {
    const c = text[i];
    const d = text[i + 1];
    if (c === "/" && d === "/") {
      while (i < n && text[i] !== "\n") i++;
    } else if (c === "/" && d === "*") {
      const end = text.indexOf("*/", i + 2);
      const stop = end < 0 ? n : end + 2;
      out += text.slice(i, stop).replace(/[^\n]/g, " ");
      i = stop;
    } else if (c === '"' || c === "'" || c === "`") {
      let j = i + 1;
      while (j < n && text[j] !== c) {
        if (text[j] === "\\") j++;
        else if (c !== "`" && text[j] === "\n") break;
        j++;
      }
      out += text.slice(i, j + 1);
      i = j + 1;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

const PATTERNS = [
  // import x from "a"; import "a"; import type { X } from "a"; export { x } from "a"; export * from "a"
  /(?:^|[;\s}])(?:import|export)\s+(?:type\s+)?(?:[\w$*{}\s,]+?\s+from\s*)?["']([^"'\n]+)["']/g,
  // import("a"), typeof import("a")
  /\bimport\s*\(\s*["']([^"'\n]+)["']\s*\)/g,
  // vi.mock("a"), vi.importActual("a") and the like
  /\bvi\.(?:mock|doMock|unmock|doUnmock|importActual|importMock)\s*(?:<[^>]*>)?\s*\(\s*["']([^"'\n]+)["']/g,
  // new Worker(new URL("./worker.ts", import.meta.url))
  /\bnew\s+URL\s*\(\s*["']([^"'\n]+)["']\s*,\s*import\.meta\.url/g,
];

function specifiers(text) {
  const code = stripComments(text);
  const found = new Set();
  for (const re of PATTERNS) for (const m of code.matchAll(re)) found.add(m[1]);
  return [...found];
}

const EXTENSIONS = ["", ".ts", ".tsx", ".d.ts", "/index.ts", "/index.tsx"];
function resolveSpecifier(from, spec) {
  if (!spec.startsWith("./") && !spec.startsWith("../")) return null; // a package
  const base = resolve(dirname(from), spec.replace(/\?.*$/, ""));
  for (const ext of EXTENSIONS) {
    const p = base + ext;
    if (existsSync(p) && statSync(p).isFile()) return p;
  }
  return undefined;
}

function areaOf(file) {
  const parts = relative(root, file).split(sep);
  return parts.length === 1 ? TOP_LEVEL_AREA : parts[0];
}
const rank = (area) => ORDER.indexOf(area);
const rel = (file) => relative(root, file).split(sep).join("/");

const problems = [];
const climbing = [];
const graph = new Map();
for (const file of sourceFiles(root)) {
  const area = areaOf(file);
  if (rank(area) < 0) problems.push(`${rel(file)}: area "${area}" has no place in the order`);
  const targets = new Set();
  for (const spec of specifiers(readFileSync(file, "utf8"))) {
    const target = resolveSpecifier(file, spec);
    if (target === null) continue;
    if (target === undefined) {
      problems.push(`${rel(file)}: "${spec}" names no file`);
      continue;
    }
    if (!target.startsWith(root + sep)) continue; // test support outside src/
    if (target === file) continue;
    if (/\.(ts|tsx|mts)$/.test(target)) targets.add(target);
    const to = areaOf(target);
    if (rank(to) > rank(area)) climbing.push(`${rel(file)} (${area}) -> ${rel(target)} (${to})`);
  }
  graph.set(file, [...targets]);
}

// Strongly connected components (Tarjan), then one shortest circle through each.
function components() {
  let index = 0;
  const idx = new Map();
  const low = new Map();
  const onStack = new Set();
  const stack = [];
  const out = [];
  const visit = (v) => {
    idx.set(v, index);
    low.set(v, index++);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!idx.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), idx.get(w)));
    }
    if (low.get(v) === idx.get(v)) {
      const comp = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        comp.push(w);
      } while (w !== v);
      if (comp.length > 1) out.push(comp);
    }
  };
  for (const v of [...graph.keys()].sort()) if (!idx.has(v)) visit(v);
  return out;
}

function shortestCircle(comp) {
  const inComp = new Set(comp);
  const start = [...comp].sort()[0];
  const prev = new Map([[start, null]]);
  const queue = [start];
  while (queue.length) {
    const v = queue.shift();
    for (const w of graph.get(v) ?? []) {
      if (!inComp.has(w)) continue;
      if (w === start) {
        const path = [];
        for (let u = v; u !== null; u = prev.get(u)) path.unshift(u);
        return [...path, start];
      }
      if (!prev.has(w)) {
        prev.set(w, v);
        queue.push(w);
      }
    }
  }
  return [start];
}

const circles = components();
if (countOnly) {
  console.log(`ui layers: ${climbing.length} climbing imports, ${circles.length} import circles (${circles.reduce((s, c) => s + c.length, 0)} files in them), ${problems.length} other problems`);
  process.exit(0);
}
for (const p of problems) console.log(`problem: ${p}`);
for (const c of climbing) console.log(`climbs: ${c}`);
for (const c of circles)
  console.log(`circle of ${c.length} files: ${shortestCircle(c).map(rel).join(" -> ")}`);
const bad = problems.length + climbing.length + circles.length;
console.log(`ui layers: ${climbing.length} climbing imports, ${circles.length} import circles, ${problems.length} other problems`);
process.exit(bad ? 1 : 0);
