"""Start-up of the real executable: from exec to the page's first script (DOMContentLoaded, when
the module bundle has run), median of 10 runs, each under a private Xvfb with a fresh home. The
application is started by WebKitWebDriver through a wrapper that notes the wall clock just
before it execs the executable; the page's own clock gives the moment of its first script.

With reference executables (the end-to-end test host: the same shell, web context and packed
page, without the application's own start-up work; `webkit_floor`: one view and a tiny inline
page, WebKit's own floor; an older build of the application), all start in turn, round by round
in a rotating order, and the figure also gives the median of the per-round ratios against each:
on a shared machine the absolute times move with the load, the ratio much less. The first paint
with content (the page's paint timing) of each is printed beside it.

Usage: startup_bench.py <tobrel executable> [runs] [reference executable ...]"""
import os
import statistics
import sys
import tempfile
import time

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


# The first paint with content, once the page has one (None if it never comes within the wait).
FIRST_PAINT = ("const p = performance.getEntriesByName('first-contentful-paint')[0];"
               "return p ? performance.timeOrigin + p.startTime : null;")


def start_once(display, wrapper, stamp):
    """(exec to the first page script, exec to the first paint) in ms."""
    s = harness.Session(display, wrapper)
    try:
        first = s.execute(FIRST_SCRIPT)
        paint = None
        deadline = time.time() + 20
        while paint is None and time.time() < deadline:
            paint = s.execute(FIRST_PAINT)
            if paint is None:
                time.sleep(0.05)
        with open(stamp) as f:
            t0 = int(f.read().strip()) / 1e6
        return first - t0, (paint - t0 if paint is not None else None)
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
    paints = [[] for _ in targets]
    try:
        for i in range(runs):
            # Rotate which one starts first, so none always gets the warmer caches.
            for k in range(len(targets)):
                j = (i + k) % len(targets)
                first, paint = start_once(display, *targets[j])
                times[j].append(first)
                if paint is not None:
                    paints[j].append(paint)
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
    for path, paint in zip([exe] + references, paints):
        if paint:
            print("exec to the first paint, %s: median %.0f ms, best %.0f ms (%d runs)"
                  % (path, statistics.median(paint), min(paint), len(paint)))


if __name__ == "__main__":
    main()
