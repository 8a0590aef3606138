"""WebKit's own floor for live cursors: `webkit_floor` with `cursor_floor.html` (one 2D canvas of
300 notes panned every frame, 20 cursors of the overlay's markup moved 30 times a second), in
alternating rounds of no cursors, the cursors drawn, and the same cursors laid out and moving but
not painted, all in one window under Xvfb. Prints the frame intervals of each kind and the drawn
rounds against none: what moving the cursors costs in WebKit here with nothing of the application
around it. Usage: cursor_floor.py WEBKIT_FLOOR [RUNS] (TOBREL_BENCH_ROUNDS rounds of each kind a
run, six by default)."""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import harness  # noqa: E402


def main():
    exe = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    rounds = int(os.environ.get("TOBREL_BENCH_ROUNDS", "6"))
    page = os.path.join(HERE, "cursor_floor.html")
    display = harness.Display()
    try:
        print(f"800 x 600 page, 300 notes panned every frame, {rounds} rounds of 4 s of each kind a run "
              "(frame intervals, median / p95):")
        for i in range(runs):
            load0 = os.getloadavg()[0]
            out = subprocess.run([exe, page, f"rounds={rounds}&ms=4000"], env=dict(os.environ, DISPLAY=display.name),
                                 capture_output=True, text=True, timeout=60 + rounds * 3 * 6).stdout
            r = json.loads(out.strip().splitlines()[-1])
            if "error" in r:
                raise RuntimeError(r["error"])
            load1 = os.getloadavg()[0]
            n, d, h = r["none"], r["drawn"], r["hidden"]
            print(f"  run {i + 1} (load average {load0:.1f} → {load1:.1f}): none {n['median']:.0f} / {n['p95']:.0f} ms, "
                  f"20 cursors drawn {d['median']:.0f} / {d['p95']:.0f} ms, moving but not painted "
                  f"{h['median']:.0f} / {h['p95']:.0f} ms; drawn against none {d['median'] - n['median']:+.0f} / "
                  f"{d['p95'] - n['p95']:+.0f} ms ({n['frames']}, {d['frames']}, {h['frames']} frames; the canvas's draw {n['draw']:.1f}, {d['draw']:.1f}, "
                  f"{h['draw']:.1f} ms)")
    finally:
        display.close()


if __name__ == "__main__":
    main()
