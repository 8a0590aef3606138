"""Content intake and export figures in the real window: a real drop of 50 PNG files (the page's
time for the whole drop next to the time its save_image calls took, the fair reference for work
the back end must do anyway), and the export of a 1,000-element board at scales 1 and 3 as PNG,
JPEG and PDF (time, the same-size blank canvas encode as reference, and the web process's peak
resident memory during each export). Prints figures; checks nothing."""
import base64
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

COUNT = int(os.environ.get("TOBREL_DROP_COUNT", "50"))
# Drop-and-reference pairs in the one window; the median ratio is the figure.
ROUNDS = int(os.environ.get("TOBREL_DROP_ROUNDS", "3"))
# 2,950 elements make a 16,642 x 16,090 picture at 3x, just under the export's pixel cap; 0 skips the exports.
EXPORT_COUNT = int(os.environ.get("TOBREL_EXPORT_COUNT", "1000"))

OPEN_EMPTY = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Bench');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('not opened');
"""

SHOWN = """
const t = window.__TOBREL_TEST__;
const started = (await t.intake()).dropStartedAt;
for (let i = 0; i < 12000; i++) {
  const l = t.images().loader;
  if (l && l.inFlight === 0) return performance.now() - started;
  await new Promise((r) => setTimeout(r, 10));
}
throw new Error("the canvas's display loads did not end");
"""


png = harness.pattern_png



def web_process(root):
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"HOME={root}".encode() in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            continue
    return None


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def main():
    display = harness.Display()
    try:
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            paths = []
            for i in range(COUNT):
                paths.append(os.path.join(s.env.root, f"bench{i:02}.png"))
                with open(paths[-1], "wb") as f:
                    f.write(png(320, 240, i))
            encoded = [base64.b64encode(open(p, "rb").read()).decode() for p in paths]
            ratios = []
            for r in range(ROUNDS):
                # Each round drops onto a new empty board, then stores the same files one after
                # another: the pairs interleave, so a change in the machine's load meets both.
                s.run_async(OPEN_EMPTY)
                s.run_async("await window.__TOBREL_TEST__.resetIntake()")
                if harness.drag_file(display, paths, "Tobrel") != 0:
                    raise SystemExit("the drop was refused\n" + s.output())
                try:
                    s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === " + str(COUNT), 300)
                except Exception:
                    print(s.output()[-4000:])
                    raise
                s.wait_for("return window.__TOBREL_TEST__.intake().then(f => f.dropsFinished === 1)", 60)
                f = s.run_async("return await window.__TOBREL_TEST__.intake()")
                # The reference runs once the canvas has loaded the new images for display, so that
                # work does not slow the reference's saves down. That moment, from the drop's start,
                # is when the user has every picture (the page's time covers the saves and placement).
                shown = s.run_async(SHOWN)
                ref = s.run_async("return await window.__TOBREL_TEST__.serialSaves(arguments[0])", encoded)
                ratios.append(f['dropMs'] / max(ref['ms'], 1e-3))
                print(f"drop of {COUNT} PNGs (320 x 240), round {r + 1}: page {f['dropMs']:.0f} ms, its {f['saveImageCalls']} save_image calls "
                      f"{f['saveImageMs']:.0f} ms summed (four run at once); the same files stored one after another "
                      f"{ref['ms']:.0f} ms; ratio page / serial saves {ratios[-1]:.2f}; every picture shown {shown:.0f} ms after the drop's start")
            print(f"drop ratio over {ROUNDS} rounds: median {statistics.median(ratios):.2f} (min {min(ratios):.2f}, max {max(ratios):.2f}); "
                  f"load average {os.getloadavg()[0]:.1f}")
            pid = web_process(s.env.root)
            for fmt in ("png", "jpeg", "pdf") if EXPORT_COUNT > 0 else ():
                for scale in (1, 3):
                    if pid:
                        with open(f"/proc/{pid}/clear_refs", "w") as c:
                            c.write("5")
                    r = s.run_async("return await window.__TOBREL_TEST__.exportBench(arguments[0], arguments[1], arguments[2])", fmt, scale, EXPORT_COUNT)
                    peak = status_kb(pid, "VmHWM") / 1024 if pid else float("nan")
                    print(f"export of {EXPORT_COUNT} elements as {fmt} at {scale}x ({r['width']} x {r['height']} px, {r['bytes'] / 1e6:.1f} MB): "
                          f"{r['ms']:.0f} ms; blank encode of the same size {r['referenceMs']:.0f} ms "
                          f"(ratio {r['ms'] / max(r['referenceMs'], 1e-3):.2f}); web process peak RSS {peak:.0f} MiB")
        finally:
            s.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
