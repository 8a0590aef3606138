"""PureRef import figures in the real window: generated boards (by default a 10,000-note board and a
board of 200 one-megabyte images) dropped on the open board with real pointer input (the
end-to-end tests' drag source, XTest). Timed in the page from the shell's drop event to the
"Imported" toast, against the back end's share of the same import measured on its own: the same
images' bytes (taken from the file) stored by `save_image` calls one after another from the page,
plus the `save_board` of the board the import made. Drops and references alternate,
TOBREL_PUREREF_ROUNDS pairs a board (default 3); medians with the range of the per-pair ratios.
The page's own split of each import (read and map, images, board save) and the web process's peak
resident memory (VmHWM reset before each drop) beside them. With TOBREL_BENCH_PARTS=1 a second
window runs beside it (on a display of its own) without the shell's web process module, so the
file reaches the page in parts as before that module; its rounds alternate with the others.
Prints figures; checks nothing."""
import base64
import os
import statistics
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402
from intake_bench import web_process, status_kb  # noqa: E402

UI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui")
CASES = os.environ.get("TOBREL_PUREREF_CASES", "notes:10000,images:200:1048576").split(",")
ROUNDS = int(os.environ.get("TOBREL_PUREREF_ROUNDS", "3"))

OPEN_EMPTY = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Bench');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('not opened');
"""

# The drop as the page gets it from the shell, before the page's own handler.
ARM = """
window.__pureDrop = 0;
window.__pureOff = await window.__TOBREL_BRIDGE__.listen('drag-drop', () => { if (!window.__pureDrop) window.__pureDrop = performance.now(); });
window.__pureBefore = (await window.__TOBREL_BRIDGE__.invoke('list_boards')).map((b) => b.id);
"""

# Waits in the page for the toast: the time from the drop; the board the import made.
DONE = """
const t = window.__TOBREL_TEST__;
for (let i = 0; i < 900000; i++) {
  const titles = t.toasts().map((x) => x.title);
  if (window.__pureDrop && titles.some((x) => x.startsWith('Imported') || x.startsWith("Couldn't"))) {
    const ms = performance.now() - window.__pureDrop;
    if (typeof window.__pureOff === 'function') window.__pureOff();
    const before = new Set(window.__pureBefore);
    const made = (await window.__TOBREL_BRIDGE__.invoke('list_boards')).filter((b) => !before.has(b.id)).map((b) => b.id);
    return {ms, titles, made, figures: await t.pureRef()};
  }
  await new Promise((r) => setTimeout(r, 5));
}
throw new Error('no import toast');
"""

# The board save of the same board, timed alone.
SAVE_BOARD = """
const doc = await window.__TOBREL_BRIDGE__.invoke('get_board', {boardId: arguments[0]});
const t0 = performance.now();
if ((await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: doc})) !== true) throw new Error('not written');
return performance.now() - t0;
"""


def pngs_of(path):
    """The PNG files inside a generated board file, whole, in file order."""
    data = open(path, "rb").read()
    out, at = [], 0
    sig = b"\x89PNG\r\n\x1a\n"
    while True:
        at = data.find(sig, at)
        if at < 0:
            return out
        p = at + 8
        while p + 8 <= len(data):
            (length,) = struct.unpack(">I", data[p:p + 4])
            kind = data[p + 4:p + 8]
            p += 12 + length
            if kind == b"IEND":
                break
        out.append(data[at:p])
        at = p


def q(xs, p):
    s = sorted(xs)
    return s[min(len(s) - 1, int(p * (len(s) - 1)))]


def one_round(display, s, pid, path, images, kind, label, r):
    s.execute("window.__TOBREL_TEST__.dismissToasts()")
    if pid:
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
    s.run_async(ARM)
    if harness.drag_file(display, path, "Tobrel") != 0:
        raise SystemExit("the drop was refused\n" + s.output())
    d = s.run_async(DONE)
    peak = status_kb(pid, "VmHWM") / 1024 if pid else float("nan")
    f = d["figures"]
    # The reference: the same bytes through save_image one after another, then the board save.
    saves = 0.0
    for k in range(0, len(images), 10):
        saves += s.run_async("return await window.__TOBREL_TEST__.serialSaves(arguments[0])", images[k:k + 10])["ms"]
    board_ms = s.run_async(SAVE_BOARD, d["made"][0]) if d["made"] else float("nan")
    ref = saves + board_ms
    print(f"  {kind} {label} round {r + 1}: {d['titles']}; drop -> toast {d['ms']:.0f} ms (page import {f['totalMs']:.0f} = read and map "
          f"{f['readMs']:.0f} + images {f['imagesMs']:.0f} + board save {f['saveBoardMs']:.0f}); back end's share alone: "
          f"{len(images)} save_image {saves:.0f} ms + save_board {board_ms:.0f} ms = {ref:.0f} ms; ratio {d['ms'] / ref:.2f}; "
          f"web process peak {peak:.0f} MiB; load {os.getloadavg()[0]:.1f}", flush=True)
    return d["ms"], ref, f


def main():
    with_parts = os.environ.get("TOBREL_BENCH_PARTS") == "1"
    empty = tempfile.mkdtemp()
    runs = [("memory file", {})] + ([("in parts", {"TOBREL_WEB_PROCESS_DIR": empty})] if with_parts else [])
    opened = []
    try:
        for label, extra in runs:
            display = harness.Display()
            s = harness.Session(display, harness.APP_EXE, extra_env=extra)
            opened.append((label, display, s))
            s.wait_for_app()
            s.run_async(OPEN_EMPTY)
        pids = {label: web_process(s.env.root) for label, _, s in opened}
        for n, kind in enumerate(CASES):
            path = os.path.join(tempfile.gettempdir(), f"tobrel-pureref-bench-{os.getpid()}-{n}.pur")
            subprocess.run(["node", "node_modules/vite-node/vite-node.mjs", "src/intake/pureref/testing/makeFixtures.ts", kind, path],
                           cwd=UI, check=True, timeout=600)
            size = os.path.getsize(path)
            images = [base64.b64encode(b).decode() for b in pngs_of(path)]
            drops = {label: [] for label, _, _ in opened}
            refs = {label: [] for label, _, _ in opened}
            ratios = {label: [] for label, _, _ in opened}
            for r in range(ROUNDS):
                for label, display, s in opened:
                    ms, ref, f = one_round(display, s, pids[label], path, images, kind, label, r)
                    drops[label].append(ms)
                    refs[label].append(ref)
                    ratios[label].append(ms / ref)
            os.unlink(path)
            for label, _, _ in opened:
                print(f"{kind} {label} ({size / 1e6:.1f} MB file, {f['elements']} elements, {f['images']} images), {ROUNDS} pairs: "
                      f"drop -> \"Imported\" median {statistics.median(drops[label]):.0f} ms ({min(drops[label]):.0f}-{max(drops[label]):.0f}); "
                      f"back end's share median {statistics.median(refs[label]):.0f} ms ({min(refs[label]):.0f}-{max(refs[label]):.0f}); "
                      f"ratio median {statistics.median(ratios[label]):.2f} (range {min(ratios[label]):.2f}-{max(ratios[label]):.2f})", flush=True)
    finally:
        for _, display, s in opened:
            try:
                s.close()
            finally:
                display.close()
        os.rmdir(empty)


if __name__ == "__main__":
    main()
