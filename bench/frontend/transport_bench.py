"""Large files into the page: `plugin:fs|read_file` from the page's invoke to the bytes in hand
(an ArrayBuffer of the file's length, its first and last bytes checked), against the same bytes
read from disk into a fresh buffer (the back end's own read: open, read in one go, close),
alternating pair by pair in one run. Sizes in MiB as arguments (default 10 50 100 200);
TOBREL_BENCH_ROUNDS pairs a size (default 5). With TOBREL_BENCH_PARTS=1 a second window runs
beside it without the shell's web process module (large replies then go in parts, as response
bodies, as before that module), and its reads alternate with the others in the same rounds.
Prints figures; checks nothing."""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

MIB = 1024 * 1024

READ = """
const path = arguments[0], size = arguments[1];
const t = performance.now();
const b = await window.__TOBREL_BRIDGE__.invoke('plugin:fs|read_file', {path, options: {}});
const ms = performance.now() - t;
const u = new Uint8Array(b);
if (u.length !== size || u[0] !== 7 || u[size - 1] !== (size - 1) % 251) throw new Error('wrong bytes: ' + u.length);
return ms;
"""


def plain_read(path, size):
    # A fresh buffer each time, as the back end's reader allocates one per reply.
    t = time.perf_counter()
    buf = bytearray(size)
    with open(path, "rb", buffering=0) as f:
        view = memoryview(buf)
        done = 0
        while done < size:
            n = f.readinto(view[done:])
            if not n:
                break
            done += n
    ms = (time.perf_counter() - t) * 1000
    if done != size:
        raise RuntimeError("short read")
    return ms


def quartiles(values):
    if len(values) < 2:
        return values[0], values[0]
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [10, 50, 100, 200]
    rounds = int(os.environ.get("TOBREL_BENCH_ROUNDS", "5"))
    with_parts = os.environ.get("TOBREL_BENCH_PARTS") == "1"
    empty = tempfile.mkdtemp()
    runs = [("memory file", {})] + ([("in parts", {"TOBREL_WEB_PROCESS_DIR": empty})] if with_parts else [])
    opened = []
    try:
        for name, extra in runs:
            display = harness.Display()
            s = harness.Session(display, harness.APP_EXE, extra_env=extra)
            opened.append((name, display, s))
            s.wait_for_app()
        print(f"load average at start: {os.getloadavg()[0]:.1f}")
        per_mib = {}
        for mib in sizes:
            size = mib * MIB
            paths = {}
            for name, _, s in opened:
                path = os.path.join(s.data_dir(), f"bench-{mib}.bin")
                block = bytes(i % 251 for i in range(251 * 4096))
                with open(path, "wb") as f:
                    left = size
                    while left:
                        n = min(left, len(block))
                        f.write(block[:n])
                        left -= n
                with open(path, "r+b") as f:
                    f.write(b"\x07")
                paths[name] = path
                # One of each first, so that the page's code and the file's pages are warm.
                s.run_async(READ, path, size)
                plain_read(path, size)
            page = {name: [] for name, _, _ in opened}
            ratios = {name: [] for name, _, _ in opened}
            plain = []
            for _ in range(rounds):
                for name, _, s in opened:
                    a = s.run_async(READ, paths[name], size)
                    b = plain_read(paths[name], size)
                    page[name].append(a)
                    plain.append(b)
                    ratios[name].append(b / a)
            for name, path in paths.items():
                os.unlink(path)
            for name, _, _ in opened:
                lo, hi = quartiles(ratios[name])
                rate = mib / (statistics.median(page[name]) / 1000)
                if name == "memory file":
                    per_mib[mib] = statistics.median(page[name]) / mib
                print(f"{mib} MiB, {name}: read_file into the page median {statistics.median(page[name]):.0f} ms "
                      f"({min(page[name]):.0f}-{max(page[name]):.0f}), {rate:.0f} MiB/s; plain read {statistics.median(plain):.0f} ms "
                      f"({min(plain):.0f}-{max(plain):.0f}); rate / plain read's per pair "
                      f"{statistics.median(ratios[name]):.3f} ({lo:.3f}-{hi:.3f}, range {min(ratios[name]):.3f}-{max(ratios[name]):.3f}), "
                      f"{rounds} pairs", flush=True)
            if with_parts:
                per_pair = [p / m for p, m in zip(page["in parts"], page["memory file"])]
                print(f"{mib} MiB: in parts / memory file, per round: {statistics.median(per_pair):.1f} "
                      f"({min(per_pair):.1f}-{max(per_pair):.1f})", flush=True)
        if len(per_mib) > 1:
            first, last = min(per_mib), max(per_mib)
            print(f"ms per MiB {first} -> {last} MiB: {per_mib[first]:.2f} -> {per_mib[last]:.2f} "
                  f"(x{per_mib[last] / per_mib[first]:.2f})")
        print(f"load average at end: {os.getloadavg()[0]:.1f}")
    finally:
        for _, display, s in opened:
            try:
                s.close()
            finally:
                display.close()
        os.rmdir(empty)


if __name__ == "__main__":
    main()
