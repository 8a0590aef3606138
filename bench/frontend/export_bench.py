"""PDF export against PNG export of the same generated board at the same scale, in the real window:
pairs run interleaved (the order turns each round), each export in a window of its own (so no
earlier export's garbage is counted) with the web process's peak resident memory (VmHWM reset just
before the export) and its resident memory at that moment. Prints the per-pair time ratio
PDF / PNG (median and range) and the peaks; checks nothing.

Run from tests/e2e with TOBREL_APP_EXE set: python3 ../../bench/frontend/export_bench.py
TOBREL_EXPORT_COUNT (1,000 elements), TOBREL_EXPORT_SCALE (3) and TOBREL_EXPORT_ROUNDS (5) change
the board, the scale and the number of pairs; with TOBREL_EXPORT_KEEP set to a directory, one more
PDF and PNG export of the board are written there for looking at (pdftoppm)."""
import base64
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from intake_bench import status_kb, web_process  # noqa: E402

COUNT = int(os.environ.get("TOBREL_EXPORT_COUNT", "1000"))
SCALE = float(os.environ.get("TOBREL_EXPORT_SCALE", "3"))
ROUNDS = int(os.environ.get("TOBREL_EXPORT_ROUNDS", "5"))
KEEP = os.environ.get("TOBREL_EXPORT_KEEP", "")

EXPORT = ("return await window.__TOBREL_TEST__.exportBench(arguments[0], arguments[1], arguments[2],"
          " {keep: arguments[3], reference: false})")


def one(display, fmt, keep=False):
    """(the bench's reply, peak RSS MiB, RSS before the export MiB) of one export in a new window."""
    s = harness.Session(display, harness.APP_EXE)
    try:
        s.wait_for_app()
        pid = web_process(s.env.root)
        if not pid:
            raise SystemExit("no web process found")
        with open(f"/proc/{pid}/clear_refs", "w") as c:
            c.write("5")
        before = status_kb(pid, "VmRSS") / 1024
        r = s.run_async(EXPORT, fmt, SCALE, COUNT, keep)
        return r, status_kb(pid, "VmHWM") / 1024, before
    finally:
        s.close()


def spread(values):
    return f"median {statistics.median(values):.2f} (range {min(values):.2f}-{max(values):.2f})"


def main():
    display = harness.Display()
    try:
        times = {"png": [], "pdf": []}
        peaks = {"png": [], "pdf": []}
        ratios = []
        size = None
        for i in range(ROUNDS):
            for fmt in (("png", "pdf") if i % 2 == 0 else ("pdf", "png")):
                r, peak, before = one(display, fmt)
                times[fmt].append(r["ms"])
                peaks[fmt].append(peak)
                size = (r["width"], r["height"])
                print(f"round {i + 1}: {fmt} {r['ms']:.0f} ms, {r['bytes'] / 1e6:.1f} MB, web process peak RSS {peak:.0f} MiB "
                      f"(at the start {before:.0f} MiB)", flush=True)
            ratios.append(times["pdf"][-1] / times["png"][-1])
        print(f"{COUNT} elements at {SCALE:g}x ({size[0]} x {size[1]} px), {ROUNDS} interleaved pairs, "
              f"load average {os.getloadavg()[0]:.1f}:")
        for fmt in ("png", "pdf"):
            print(f"  {fmt}: {statistics.median(times[fmt]):.0f} ms (range {min(times[fmt]):.0f}-{max(times[fmt]):.0f}); "
                  f"peak RSS median {statistics.median(peaks[fmt]):.0f} MiB (range {min(peaks[fmt]):.0f}-{max(peaks[fmt]):.0f})")
        print(f"  time PDF / PNG per pair: {spread(ratios)}")
        if KEEP:
            os.makedirs(KEEP, exist_ok=True)
            for fmt in ("pdf", "png"):
                r, _, _ = one(display, fmt, True)
                path = os.path.join(KEEP, f"export-{COUNT}-{SCALE:g}x.{fmt}")
                with open(path, "wb") as f:
                    f.write(base64.b64decode(r["base64"]))
                print(f"  wrote {path}")
    finally:
        display.close()


if __name__ == "__main__":
    main()
