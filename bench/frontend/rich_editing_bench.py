"""Rich-editing figures in the real window, on the open board's own store: auto-arrange of 1,000
elements against writing the same moves in one store change, and a paste of 2,000 copied elements
against adding the same records in one store change, with the store notifications each causes.
Pairs alternate in one run; the figure is the median of the per-pair ratios. Prints figures;
checks nothing."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

OPEN_EMPTY = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Bench');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('not opened');
"""


def main():
    display = harness.Display()
    try:
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            s.run_async(OPEN_EMPTY)
            for what, count in (("arrange", 1000), ("paste", 2000)):
                r = s.run_async("return await window.__TOBREL_TEST__.editingBench(arguments[0], arguments[1])", what, count)
                lo, hi = r["ratioIqr"]
                done = f"{r['moved']} moved" if what == "arrange" else f"{r['pasted']} pasted"
                print(f"{what} of {count} elements ({done}): {r['ms']:.1f} ms, one-change reference {r['referenceMs']:.1f} ms, "
                      f"ratio {r['ratio']:.2f} ({lo:.2f}-{hi:.2f}); store notifications {r['notifications']}")
        finally:
            s.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
