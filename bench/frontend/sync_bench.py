"""Sync progress in the real window: frame times of an open board of 300 notes, panned a little
every frame, while 1,000 `sync-progress` events a second reach the sync store and the footer's
status button, next to the same frames with the events dropped on arrival and without events
(alternating rounds in one run). Prints
figures; checks nothing."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402


def main():
    display = harness.Display()
    try:
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            r = s.test("syncBench", 12)
        finally:
            s.close()
        idle, arrival, loaded = r["idle"], r["arrivalOnly"], r["loaded"]
        fmt = lambda x: f"median {x['median']:.1f} ms, p95 {x['p95']:.1f} ms over {x['n']} frames"  # noqa: E731
        print(f"board of 300 notes redrawn every frame, {r['events']} sync-progress events in {r['seconds']:.1f} s ({r['rate']}/s): "
              f"frame time {fmt(loaded)}; the same events dropped on arrival {fmt(arrival)}; without events {fmt(idle)}; "
              f"p95 against idle {loaded['p95'] - idle['p95']:+.1f} ms, against arrival only {loaded['p95'] - arrival['p95']:+.1f} ms")
    finally:
        display.close()


if __name__ == "__main__":
    main()
