"""Content intake and export figures in the real window: a real drop of 50 PNG files (the page's
time for the whole drop next to the time its save_image calls took, the fair reference for work
the back end must do anyway), and the export of a 1,000-element board at scales 1 and 3 as PNG,
JPEG and PDF (time, the same-size blank canvas encode as reference, and the web process's peak
resident memory during each export). With TOBREL_DROP_PHOTOS=1 instead: a drop of camera photos
against the same saves four at once in separate processes, and the main process's resident size
around a 200-photo drop (see photos()). Prints figures; checks nothing."""
import base64
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

COUNT = int(os.environ.get("TOBREL_DROP_COUNT", "50"))
# Drop-and-reference pairs in the one window; the median ratio is the figure.
ROUNDS = int(os.environ.get("TOBREL_DROP_ROUNDS", "3"))
# 2,950 elements make a 16,642 x 16,090 picture at 3x, just under the export's pixel cap; 0 skips the exports.
# With TOBREL_DROP_PHOTOS=1 the drop is of camera photos (see photos()), and the resident size
# is measured around a drop of this many of them (0 skips it).
MEMORY_COUNT = int(os.environ.get("TOBREL_DROP_MEMORY_COUNT", "200"))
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


def main_pid(s):
    kids = harness.children(s.driver.pid)
    return kids[0] if kids else None


def cpu_s(pid):
    """User and system processor seconds of process `pid`."""
    if not pid:
        return 0.0
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_maps(pid):
    """Resident KiB of process `pid` by mapping name (anonymous ones as [anon], with the thread
    stacks and heaps among them)."""
    out, name = {}, None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and len(parts) >= 5 and ":" in parts[3]:
                name = parts[5] if len(parts) > 5 else "[anon]"
            elif parts[0] == "Rss:":
                out[name] = out.get(name, 0) + int(parts[1])
    return out


def saves_apart(helper, paths, out):
    """The same save_image calls four at once in four separate processes (each a quarter of the
    files, one after another): the fair reference for the back end's share of a drop."""
    os.makedirs(out, exist_ok=True)
    t0 = time.monotonic()
    procs = [subprocess.Popen([helper, "--save-list", out, str(k), "4", *paths]) for k in range(4)]
    failed = any(p.wait() != 0 for p in procs)
    ms = (time.monotonic() - t0) * 1000
    shutil.rmtree(out, ignore_errors=True)
    if failed:
        raise SystemExit("a reference save failed")
    return ms


def drop_and_show(s, display, paths):
    """Drops `paths` on a new empty board; milliseconds from the drop's start to every picture shown."""
    s.run_async(OPEN_EMPTY)
    s.run_async("await window.__TOBREL_TEST__.resetIntake()")
    if harness.drag_file(display, paths, "Tobrel") != 0:
        raise SystemExit("the drop was refused\n" + s.output())
    s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === " + str(len(paths)), 600)
    s.wait_for("return window.__TOBREL_TEST__.intake().then(f => f.dropsFinished === 1)", 120)
    return s.run_async(SHOWN)


def photos():
    """A drop of camera photos (4000 x 3000 JPEGs with EXIF, made by bench_images --make-photos)
    against the same save_image calls four at once in separate processes, interleaved; then the
    main process's resident size before a 200-photo drop and after it, idle 10 s."""
    helper = os.environ.get("TOBREL_BENCH_IMAGES") or os.path.join(
        os.path.dirname(harness.APP_EXE), "..", "..", "bench", "images", "bench_images")
    # TOBREL_DROP_PHOTO_DIR keeps the photos for the next run (made there when it is empty).
    kept = os.environ.get("TOBREL_DROP_PHOTO_DIR")
    folder = kept or tempfile.mkdtemp(prefix="tobrel-photos-")
    display = harness.Display()
    try:
        os.makedirs(folder, exist_ok=True)
        if not any(f.endswith(".jpg") for f in os.listdir(folder)):
            subprocess.run([helper, "--make-photos", folder, str(max(COUNT, MEMORY_COUNT))], check=True)
        paths = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".jpg"))
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            ratios = []
            web, main = web_process(s.env.root), main_pid(s)
            for r in range(ROUNDS):
                cpu0 = (cpu_s(web), cpu_s(main))
                shown = drop_and_show(s, display, paths[:COUNT])
                cpu1 = (cpu_s(web), cpu_s(main))
                figures = s.run_async("return window.__TOBREL_TEST__.images()")
                held = {k: v.get("size", v.get("count")) for k, v in figures["caches"].items()}
                print(f"  processor time during the drop: web process {cpu1[0] - cpu0[0]:.1f} s, main process "
                      f"{cpu1[1] - cpu0[1]:.1f} s; decoded images held {held}, small bitmaps "
                      f"{(figures.get('small') or {}).get('size')}", flush=True)
                ref = saves_apart(helper, paths[:COUNT], tempfile.mkdtemp(prefix="tobrel-ref-"))
                ratios.append(shown / ref)
                print(f"drop of {COUNT} photos, round {r + 1}: every picture shown {shown:.0f} ms after the drop's "
                      f"start; the same saves four at once in four processes {ref:.0f} ms; ratio {ratios[-1]:.2f}; "
                      f"load average {os.getloadavg()[0]:.1f}", flush=True)
            if ratios:
                print(f"photo drop ratio over {ROUNDS} rounds: median {statistics.median(ratios):.2f} (min {min(ratios):.2f}, "
                      f"max {max(ratios):.2f}); load average {os.getloadavg()[0]:.1f}", flush=True)
        finally:
            s.close()
        if MEMORY_COUNT <= 0:
            return
        # The resident size in a fresh window: before any drop, and after one of MEMORY_COUNT photos.
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            pid = main_pid(s)
            time.sleep(2)
            before = status_kb(pid, "VmRSS")
            maps_before = resident_maps(pid)
            shown = drop_and_show(s, display, paths[:MEMORY_COUNT])
            peak = status_kb(pid, "VmHWM")
            time.sleep(10)
            after = status_kb(pid, "VmRSS")
            print(f"main process resident size: {before / 1024:.0f} MiB before the first drop, peak {peak / 1024:.0f} MiB, "
                  f"{after / 1024:.0f} MiB after a drop of {MEMORY_COUNT} photos (all shown after {shown / 1000:.1f} s) "
                  f"and 10 s idle: {after / before:.2f} times; load average {os.getloadavg()[0]:.1f}", flush=True)
            if os.environ.get("TOBREL_DROP_TRIM_PROBE") == "1":
                # Where the rest is: the allocator's free memory, given back by a trim from outside.
                subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "call (int) malloc_trim(0)"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
                print(f"  after a malloc_trim from outside: {status_kb(pid, 'VmRSS') / 1024:.0f} MiB", flush=True)
                grown = sorted(((kb - maps_before.get(name, 0), name) for name, kb in resident_maps(pid).items()), reverse=True)
                print("  resident growth by mapping (KiB): " + ", ".join(f"{name} {kb}" for kb, name in grown[:8]), flush=True)
        finally:
            s.close()
    finally:
        display.close()
        if not kept:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    if os.environ.get("TOBREL_DROP_PHOTOS") == "1":
        return photos()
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
