"""Start-up of the real executable, median of 10 runs under a private Xvfb: from exec to a usable
board list (the paint of the first frame with a row of the board list in it, stamped as the bare
window's first paint is when it is the page's first contentful paint; the page notes that moment
under automation), and from exec to the page's first script (DOMContentLoaded, when
the module bundle has run). The application is started by WebKitWebDriver through a wrapper that
notes the wall clock just before it execs the executable; the page's own clock gives the moments
in the page. Every application run starts on the same data directory, seeded once beforehand
with three boards and the first-run help put away (a returning user's start).

With reference executables (`webkit_floor`: one view and a tiny inline page, WebKit's own floor;
the end-to-end test host: the same shell, web context and packed page without the application's
own start-up work; an older build of the application), all start in turn, round by round in a
rotating order, and the figure gives the median and range of the per-round ratios: the
executable's usable board list against each reference's usable board list, or its first paint
when it has none (webkit_floor, the test host). On a shared machine the absolute times move with
the load, the ratio much less. The first paint with content of each is printed beside it, and the
moment the page's clock starts (what the process, shell and web context take before the page), and
the page's own share: from its clock's start to the usable board list (the reference's to its own
moment), per pair, which leaves out most of the process start's noise.

With `--pictures=N` the board that reopens holds N stored pictures (800 x 600 files with their
384 x 288 WebP thumbnails as the image store makes them, on a grid all in view at the stored
viewport, each drawn 22 px wide in the 800 x 600 window), and each start of the executable is also timed from exec to
the painted frame in which every picture is drawn: a watcher put in the page at its first script
looks, at each animation frame, at how many sources the canvas's last drawn map could draw; the
frame that first finds all N comes after the one that drew them, so its start bounds that frame's
paint. Both moments are given against each reference's first paint, per pair; another build of
ours given as a reference is timed the same way and compared moment to moment. Such a build must
be an executable named `tobrel` (copy it into a folder of its own): the page's stored settings,
which name the board that reopens, are kept under the program's name.

Usage: startup_bench.py <tobrel executable> [runs] [reference executable ...] [--pictures=N]"""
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


USABLE = ("const t = window.__TOBREL_TEST__;"
          "const ms = t && t.usableBoardListMs ? t.usableBoardListMs() : null;"
          "return ms === null ? null : performance.timeOrigin + ms;")


# Notes, at the start of the first animation frame that finds every picture drawable in the map the
# canvas last drew from, the page's wall clock (the hook comes once the editor's chunk has run).
WATCH_DRAWN = """
const n = arguments[0];
const at = window.__DRAWN_STEPS__ = {};
const look = () => {
  const t = window.__TOBREL_TEST__;
  const f = t && t.images ? t.images() : null;
  const now = performance.now();
  if (t) at.hook ??= now;
  if (f && f.loader) at.canvas ??= now;
  if (f && f.loader && f.loader.drawable > 0) at.first ??= now;
  if (f && f.loader && f.loader.drawable >= n) {
    at.all = now;
    window.__ALL_DRAWN_AT__ = performance.timeOrigin + now;
  } else requestAnimationFrame(look);
};
requestAnimationFrame(look);
"""

# In the page's clock: the automation hook in (the editor's chunk has run), the canvas's loader
# mounted, the first picture drawable, every one.
STEPS = ("hook", "canvas", "first", "all")


def start_once(display, wrapper, stamp, env, pictures=0, steps=None):
    """(exec to the first page script, exec to the first paint, exec to a usable board list or None,
    exec to the page's time origin, exec to every picture drawn or None) in ms."""
    s = harness.Session(display, wrapper, env=env)
    try:
        first = s.execute(FIRST_SCRIPT)
        if pictures:
            s.execute(WATCH_DRAWN, pictures)
        origin = s.execute("return performance.timeOrigin")
        paint = usable = None
        deadline = time.time() + 20
        while paint is None and time.time() < deadline:
            paint = s.execute(FIRST_PAINT)
            if paint is None:
                time.sleep(0.05)
        # Only the application has a board list (the test host has the page but no boards): its
        # rows come within moments of the first paint, or never. The page installs its automation
        # hook once the board list has been painted (older builds: at once), so a page of ours
        # (one with the root element) is given a moment to install it.
        rows_by = time.time() + 5
        app = False
        ours = s.execute("return !!document.getElementById('root')")
        while ours and not app and time.time() < rows_by:
            app = s.execute("return !!window.__TOBREL_TEST__ && !!window.__TOBREL_TEST__.usableBoardListMs")
            if not app:
                time.sleep(0.05)
        while app and usable is None and time.time() < rows_by:
            usable = s.execute(USABLE)
            if usable is None:
                time.sleep(0.05)
        drawn = None
        drawn_by = time.time() + 20
        while pictures and app and drawn is None and time.time() < drawn_by:
            drawn = s.execute("return window.__ALL_DRAWN_AT__ || null")
            if drawn is None:
                time.sleep(0.05)
        if steps is not None and drawn is not None:
            steps.append(s.execute("return window.__DRAWN_STEPS__"))
        with open(stamp) as f:
            t0 = int(f.read().strip()) / 1e6
        return (first - t0, (paint - t0 if paint is not None else None), (usable - t0 if usable is not None else None), origin - t0,
                drawn - t0 if drawn is not None else None)
    finally:
        s.close()


# A board of n pictures on a grid of 20 a row, its viewport showing them all, opened so that it is
# the board that reopens.
PICTURE_BOARD = """
const [n, thumbType] = arguments;
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Pictures');
const elements = [];
for (let i = 0; i < n; i++) {
  elements.push({id: 'p' + i, type: 'image', x: (i % 20) * 110, y: Math.floor(i / 20) * 85, width: 100, height: 75, rotation: 0,
                 zIndex: i, src: 'p_' + i + '.png', thumbnailSrc: 'p_' + i + '_thumb.' + thumbType, originalWidth: 800, originalHeight: 600});
}
const rows = Math.ceil(n / 20);
const viewport = {zoom: 0.22, panX: (20 * 110 - 10) / 2, panY: (rows * 85 - 10) / 2};
if ((await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements, viewport}})) !== true) throw new Error('not written');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
"""


def seed(display, exe, pictures=0):
    """A data directory with three boards and the first-run help put away (and, with pictures, a
    fourth board of that many stored pictures, the one that reopens)."""
    env = harness.Env(display, {"TOBREL_WEBVIEW_AUTOMATION": "1"})
    s = harness.Session(display, exe, env=env)
    try:
        s.wait_for_app()
        s.run_async("const t = window.__TOBREL_TEST__;"
                    "for (const name of ['Moodboard', 'Kitchen', 'Trip']) await t.editing.boards('createNewBoard', name);")
        s.wait_for("return document.querySelectorAll('[data-testid=\"board-row\"]').length >= 3", 30)
        if pictures:
            folder = os.path.join(s.data_dir(), "local", "images")
            os.makedirs(folder, exist_ok=True)
            for i in range(pictures):
                with open(os.path.join(folder, f"p_{i}.png"), "wb") as f:
                    f.write(harness.png(800, 600, ((i * 53) % 256, (i * 97) % 256, 100), level=1))
            kind = harness.store_thumbnails([(os.path.join(folder, f"p_{i}_thumb"), ((i * 53) % 256, 80, 160)) for i in range(pictures)])
            s.run_async(PICTURE_BOARD, pictures, kind)
            s.wait_for(f"const t = window.__TOBREL_TEST__.images(); return t.loader && t.loader.drawable >= {pictures}", 60)
        time.sleep(2)
    finally:
        s.close()
    return env


def quartiles(values):
    q = statistics.quantiles(values, n=4) if len(values) > 1 else values * 3
    return q[0], q[2]


def spread(values):
    lo, hi = quartiles(values)
    return "median %.2f (interquartile %.2f-%.2f, range %.2f-%.2f)" % (statistics.median(values), lo, hi, min(values), max(values))


def main():
    pictures = 0
    args = []
    for a in sys.argv[1:]:
        if a.startswith("--pictures="):
            pictures = int(a.split("=", 1)[1])
        else:
            args.append(a)
    exe = os.path.abspath(args[0])
    runs = int(args[1]) if len(args) > 1 else 10
    references = [os.path.abspath(r) for r in args[2:]]
    work = tempfile.mkdtemp(prefix="tobrel-startup-bench-")
    targets = [wrapper_for(work, "tobrel", exe)]
    targets += [wrapper_for(work, "reference%d" % i, r) for i, r in enumerate(references)]
    display = harness.Display()
    env = None
    times = [[] for _ in targets]
    paints = [[] for _ in targets]
    usables = [[] for _ in targets]
    origins = [[] for _ in targets]
    drawns = [[] for _ in targets]
    step_times = [[] for _ in targets]
    loads = []
    try:
        env = seed(display, exe, pictures)
        for i in range(runs):
            loads.append(os.getloadavg()[0])
            # Rotate which one starts first, so none always gets the warmer caches.
            for k in range(len(targets)):
                j = (i + k) % len(targets)
                first, paint, usable, origin, drawn = start_once(display, *targets[j], env, pictures, step_times[j])
                drawns[j].append(drawn)
                origins[j].append(origin)
                times[j].append(first)
                paints[j].append(paint)
                usables[j].append(usable)
    finally:
        display.close()
        if env:
            env.close()
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    usable = [u for u in usables[0] if u is not None]
    if usable:
        print("start-up of the executable, exec to a usable board list: median %.0f ms, best %.0f ms, worst %.0f ms (%d runs)"
              % (statistics.median(usable), min(usable), max(usable), len(usable)))
    app = times[0]
    print("start-up of the executable, exec to the page's first script: median %.0f ms, best %.0f ms, worst %.0f ms "
          "(%d runs)" % (statistics.median(app), min(app), max(app), len(app)))
    for j, path in enumerate(references, start=1):
        ref = times[j]
        ratios = [a / r for a, r in zip(app, ref)]
        print("reference %s: first script median %.0f ms, best %.0f ms; executable / reference per pair: %s"
              % (path, statistics.median(ref), min(ref), spread(ratios)))
        # Its usable board list, or its first paint when it has no board list.
        ref_usable = [u if u is not None else p for u, p in zip(usables[j], paints[j])]
        kind = "usable board list" if all(u is not None for u in usables[j]) else "first paint"
        pairs = [(a, r) for a, r in zip(usables[0], ref_usable) if a is not None and r is not None]
        if pairs:
            print("  executable's usable board list / reference's %s per pair: %s (%d pairs; reference median %.0f ms)"
                  % (kind, spread([a / r for a, r in pairs]), len(pairs), statistics.median(r for _, r in pairs)))
        drawn_pairs = [(a, r) for a, r in zip(drawns[0], ref_usable) if a is not None and r is not None]
        # Another build of ours draws the pictures too: the same moment of each, per pair.
        same = [(a, r) for a, r in zip(drawns[0], drawns[j]) if a is not None and r is not None]
        if pictures and same:
            print("  executable's every picture drawn / reference's per pair: %s (%d pairs; reference median %.0f ms)"
                  % (spread([a / r for a, r in same]), len(same), statistics.median(r for _, r in same)))
        if pictures:
            print("  executable's every picture drawn (%d) / reference's %s per pair: %s (%d pairs of %d; executable median %.0f ms)"
                  % (pictures, kind, spread([a / r for a, r in drawn_pairs]) if drawn_pairs else "none", len(drawn_pairs), runs,
                     statistics.median(a for a, _ in drawn_pairs) if drawn_pairs else 0))
        # The page's own share (from its clock's start), which the process start's noise leaves out.
        inside = [(a - ao, r - ro) for a, ao, r, ro in zip(usables[0], origins[0], ref_usable, origins[j])
                  if a is not None and r is not None]
        if inside:
            print("  in the page (time origin to the same moments): executable median %.0f ms, reference median %.0f ms, "
                  "per pair %s" % (statistics.median(a for a, _ in inside), statistics.median(r for _, r in inside),
                                   spread([a / r for a, r in inside])))
    for path, paint in zip([exe] + references, paints):
        paint = [p for p in paint if p is not None]
        if paint:
            print("exec to the first paint, %s: median %.0f ms, best %.0f ms (%d runs)"
                  % (path, statistics.median(paint), min(paint), len(paint)))
    # Before the page's clock starts: the process, the shell, the web context and the page's request.
    for path, origin in zip([exe] + references, origins):
        print("exec to the page's time origin, %s: median %.0f ms (range %.0f-%.0f)" % (path, statistics.median(origin), min(origin), max(origin)))
    for path, drawn in zip([exe] + references, drawns if pictures else []):
        done = [d for d in drawn if d is not None]
        if done:
            print("exec to every picture drawn (%d), %s: median %.0f ms, best %.0f ms, worst %.0f ms (%d of %d runs)"
                  % (pictures, path, statistics.median(done), min(done), max(done), len(done), len(drawn)))
    for path, st_times, usable, origin in zip([exe] + references, step_times, usables, origins):
        if st_times:
            list_ms = statistics.median(u - o for u, o in zip(usable, origin) if u is not None)
            steps = "; ".join("%s %.0f ms" % (name, statistics.median(st[k] for st in st_times))
                              for k, name in zip(STEPS, ("the automation hook in", "the canvas's loader mounted",
                                                         "the first picture drawable", "every picture")))
            print("  %s in the page's clock, medians: usable board list %.0f ms; %s" % (path, list_ms, steps))
    print("load average %.1f (at the rounds' starts %.1f-%.1f)" % (os.getloadavg()[0], min(loads or [0]), max(loads or [0])))


if __name__ == "__main__":
    main()
