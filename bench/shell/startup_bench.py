"""Start-up of the real executable: from exec to the page's first script (DOMContentLoaded, when
the module bundle has run), median of 10 runs, each under a private Xvfb with a fresh home. The
application is started by WebKitWebDriver through a wrapper that notes the wall clock just
before it execs the executable; the page's own clock gives the moment of its first script.

Usage: startup_bench.py <tobrel executable> [runs]"""
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

FIRST_SCRIPT = ("const nav = performance.getEntriesByType('navigation')[0];"
                "return performance.timeOrigin + nav.domContentLoadedEventStart;")


def main():
    exe = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    work = tempfile.mkdtemp(prefix="tobrel-startup-bench-")
    stamp = os.path.join(work, "exec-ns")
    wrapper = os.path.join(work, "tobrel")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\ndate +%s%N > "{stamp}"\nexec "{exe}" "$@"\n')
    os.chmod(wrapper, 0o755)
    display = harness.Display()
    times = []
    try:
        for _ in range(runs):
            s = harness.Session(display, wrapper)
            try:
                first = s.execute(FIRST_SCRIPT)
                with open(stamp) as f:
                    t0 = int(f.read().strip()) / 1e6
                times.append(first - t0)
            finally:
                s.close()
    finally:
        display.close()
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    print("start-up of the executable, exec to the page's first script: median %.0f ms, best %.0f ms, worst %.0f ms "
          "(%d runs)" % (statistics.median(times), min(times), max(times), len(times)))


if __name__ == "__main__":
    main()
