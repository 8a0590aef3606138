// The page's SVG sanitiser (ui/src/board/svg) over a list of files, as the page runs it on a
// chosen or dropped file: `node page_sanitise.mjs <list> <out dir>`, where each line of the list is
// a file to read. Writes <out dir>/<line number>.svg, or <line number>.refused with the reason.
import { createRequire } from "node:module";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, "../../../ui");
const require = createRequire(path.join(ui, "package.json"));
const esbuild = require("esbuild");
const { JSDOM } = require("jsdom");

const bundle = esbuild.buildSync({
  entryPoints: [path.join(ui, "src/board/svg/sanitize.ts")],
  bundle: true,
  format: "esm",
  platform: "node",
  write: false,
  absWorkingDir: ui,
});
const file = path.join(mkdtempSync(path.join(tmpdir(), "svg-page-")), "sanitize.mjs");
writeFileSync(file, bundle.outputFiles[0].text);
const { sanitizeSvgFile } = await import(pathToFileURL(file).href);

const win = new JSDOM("").window;
const [list, out] = process.argv.slice(2);
readFileSync(list, "utf8")
  .split("\n")
  .filter(Boolean)
  .forEach((name, i) => {
    try {
      writeFileSync(path.join(out, `${i}.svg`), sanitizeSvgFile(new Uint8Array(readFileSync(name)), win));
    } catch (e) {
      writeFileSync(path.join(out, `${i}.refused`), String(e?.message ?? e));
    }
  });
