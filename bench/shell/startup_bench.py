"""Start-up of the real executable: from exec to the page's first script (DOMContentLoaded, when
the module bundle has run), median of 10 runs, each under a private Xvfb with a fresh home. The
application is started by WebKitWebDriver through a wrapper that notes the wall clock just
before it execs the executable; the page's own clock gives the moment of its first script.

With a reference executable (the end-to-end test host: the same shell, web context and packed
page, without the application's own start-up work), the two start alternately, pair by pair, and
the figure also gives the median of the per-pair ratios: on a shared machine the absolute times
move with the load, the ratio much less.

Usage: startup_bench.py <tobrel executable> [runs] [reference executable]"""
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

FIRST_SCRIPT = ("const nav = performance.getEntriesByType('navigation')[0];"
                "return performance.timeOrigin + nav.domContentLoadedEventStart;")


def wrapper_for(work, name, exe):
    stamp = os.path.join(work, name + ".exec-ns")
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\ndate +%s%N > "{stamp}"\nexec "{exe}" "$@"\n')
    os.chmod(path, 0o755)
    return path, stamp


def start_once(display, wrapper, stamp):
    s = harness.Session(display, wrapper)
    try:
        first = s.execute(FIRST_SCRIPT)
        with open(stamp) as f:
            return first - int(f.read().strip()) / 1e6
    finally:
        s.close()


def quartiles(values):
    q = statistics.quantiles(values, n=4) if len(values) > 1 else values * 3
    return q[0], q[2]


def main():
    exe = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    reference = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    work = tempfile.mkdtemp(prefix="tobrel-startup-bench-")
    app = wrapper_for(work, "tobrel", exe)
    ref = wrapper_for(work, "reference", reference) if reference else None
    display = harness.Display()
    times, ref_times = [], []
    try:
        for i in range(runs):
            # Alternate which one starts first, so neither always gets the warmer caches.
            order = [("app", app), ("ref", ref)] if i % 2 == 0 else [("ref", ref), ("app", app)]
            for kind, target in order:
                if target is None:
                    continue
                t = start_once(display, *target)
                (times if kind == "app" else ref_times).append(t)
    finally:
        display.close()
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    print("start-up of the executable, exec to the page's first script: median %.0f ms, best %.0f ms, worst %.0f ms "
          "(%d runs)" % (statistics.median(times), min(times), max(times), len(times)))
    if ref_times:
        ratios = [a / r for a, r in zip(times, ref_times)]
        lo, hi = quartiles(ratios)
        print("reference (same shell and page, no application start-up): median %.0f ms, best %.0f ms; "
              "application / reference per pair: median %.2f (%.2f-%.2f)"
              % (statistics.median(ref_times), min(ref_times), statistics.median(ratios), lo, hi))


if __name__ == "__main__":
    main()
