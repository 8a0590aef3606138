"""PureRef import figures in the real window: a generated 10,000-note board and a board of 200
one-megabyte images, each dropped on the window with real pointer input. The end-to-end time
(drop to the "Imported" toast) is set against the back end's own share of the same import (its
save_image calls and the board save, which any import must wait for), with the web process's
peak resident memory (VmHWM reset before each drop). Prints figures; checks nothing."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402
from intake_bench import web_process, status_kb  # noqa: E402

UI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui")
CASES = os.environ.get("TOBREL_PUREREF_CASES", "notes:10000,images:200:1048576").split(",")

OPEN_EMPTY = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Bench');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('not opened');
"""


def main():
    display = harness.Display()
    try:
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            s.run_async(OPEN_EMPTY)
            pid = web_process(s.env.root)
            for n, kind in enumerate(CASES):
                path = os.path.join(s.env.root, f"bench{n}.pur")
                subprocess.run(["node", "node_modules/vite-node/vite-node.mjs", "src/intake/pureref/testing/makeFixtures.ts", kind, path],
                               cwd=UI, check=True, timeout=600)
                size = os.path.getsize(path)
                s.execute("window.__TOBREL_TEST__.dismissToasts()")
                if pid:
                    with open(f"/proc/{pid}/clear_refs", "w") as f:
                        f.write("5")
                started = time.time()
                if harness.drag_file(display, path, "Tobrel") != 0:
                    raise SystemExit("the drop was refused\n" + s.output())
                try:
                    s.wait_for("return window.__TOBREL_TEST__.toasts().some(t => t.title.startsWith('Imported') || t.title.startsWith(\"Couldn't\"))", 900)
                except Exception:
                    print(s.output()[-6000:])
                    raise
                wall = (time.time() - started) * 1000
                toasts = s.execute("return window.__TOBREL_TEST__.toasts().map(t => t.title)")
                f = s.run_async("return await window.__TOBREL_TEST__.pureRef()")
                backend = f["imagesMs"] + f["saveBoardMs"]
                peak = status_kb(pid, "VmHWM") / 1024 if pid else float("nan")
                print(f"{kind} ({size / 1e6:.1f} MB file, {f['elements']} elements, {f['images']} images): {toasts}")
                print(f"  drop to toast {wall:.0f} ms; page import {f['totalMs']:.0f} ms = read and map {f['readMs']:.0f} ms"
                      f" + images {f['imagesMs']:.0f} ms + board save {f['saveBoardMs']:.0f} ms")
                print(f"  ratio page import / back-end share {f['totalMs'] / backend:.2f}; web process peak RSS {peak:.0f} MiB")
        finally:
            s.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
