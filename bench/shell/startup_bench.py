"""Start-up of the real executable: from exec to the page's first script (DOMContentLoaded, when
the module bundle has run), median of 10 runs, each under a private Xvfb with a fresh home. The
application is started by WebKitWebDriver through a wrapper that notes the wall clock just
before it execs the executable; the page's own clock gives the moment of its first script.

With reference executables (the end-to-end test host: the same shell, web context and packed
page, without the application's own start-up work; `webkit_floor`: one view and a tiny inline
page, WebKit's own floor; an older build of the application), all start in turn, round by round
in a rotating order, and the figure also gives the median of the per-round ratios against each:
on a shared machine the absolute times move with the load, the ratio much less.

Usage: startup_bench.py <tobrel executable> [runs] [reference executable ...]"""
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

# A page loaded from a string (webkit_floor) has no navigation entry and notes the moment itself.
FIRST_SCRIPT = ("const nav = performance.getEntriesByType('navigation')[0];"
                "return nav ? performance.timeOrigin + nav.domContentLoadedEventStart : window.__FIRST_SCRIPT_AT__;")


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
    references = [os.path.abspath(r) for r in sys.argv[3:]]
    work = tempfile.mkdtemp(prefix="tobrel-startup-bench-")
    targets = [wrapper_for(work, "tobrel", exe)]
    targets += [wrapper_for(work, "reference%d" % i, r) for i, r in enumerate(references)]
    display = harness.Display()
    times = [[] for _ in targets]
    try:
        for i in range(runs):
            # Rotate which one starts first, so none always gets the warmer caches.
            for k in range(len(targets)):
                j = (i + k) % len(targets)
                times[j].append(start_once(display, *targets[j]))
    finally:
        display.close()
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    app = times[0]
    print("start-up of the executable, exec to the page's first script: median %.0f ms, best %.0f ms, worst %.0f ms "
          "(%d runs)" % (statistics.median(app), min(app), max(app), len(app)))
    for path, ref in zip(references, times[1:]):
        ratios = [a / r for a, r in zip(app, ref)]
        lo, hi = quartiles(ratios)
        print("reference %s: median %.0f ms, best %.0f ms; executable / reference per pair: median %.2f (%.2f-%.2f)"
              % (path, statistics.median(ref), min(ref), statistics.median(ratios), lo, hi))


if __name__ == "__main__":
    main()
