"""Images through the image tool's file chooser in the real window: from the chooser's answer (the
file input's change event, the files set through WebDriver as the chooser sets them) to the last
image placed on the board, against the same files' bytes stored by 50 save_image calls one after
another from the page (the work the back end must do anyway). Pairs interleave in the one window,
each on a new empty board. Prints figures; checks nothing.

TOBREL_CHOOSER_COUNT files (50), TOBREL_CHOOSER_ROUNDS pairs (5);
`build/release/bench/frontend/bench_chooser`, or `TOBREL_APP_EXE=… python3 bench/frontend/chooser_bench.py`."""
import base64
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

COUNT = int(os.environ.get("TOBREL_CHOOSER_COUNT", "50"))
ROUNDS = int(os.environ.get("TOBREL_CHOOSER_ROUNDS", "5"))

OPEN_EMPTY = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Chooser bench');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('not opened');
"""

# Marks the chooser's answer: the first listener of the input's change event, ahead of the page's own.
ARM = """
const input = document.querySelector('input[type=file][aria-label="Upload images"]');
if (!input) throw new Error('no image input');
window.__chooserAnswer = 0;
input.addEventListener('change', () => { window.__chooserAnswer = performance.now(); }, { capture: true, once: true });
"""

# Waits in the page for the last image placed (and its placeholder gone): the time from the answer.
PLACED = """
const t = window.__TOBREL_TEST__;
const want = arguments[0];
for (let i = 0; i < 600000; i++) {
  const n = t.editing.elements().filter((e) => e.type === 'image').length;
  if (window.__chooserAnswer > 0 && n >= want) return performance.now() - window.__chooserAnswer;
  await new Promise((r) => setTimeout(r, 2));
}
throw new Error('the chosen images were not placed');
"""


# When the canvas's display loads of the new pictures have ended: every picture shown, from the answer.
SHOWN = """
for (let i = 0; i < 60000; i++) {
  const l = window.__TOBREL_TEST__.images().loader;
  if (!l || l.inFlight === 0) return performance.now() - window.__chooserAnswer;
  await new Promise((r) => setTimeout(r, 10));
}
throw new Error("the canvas's display loads did not end");
"""


png = harness.pattern_png



def choose(s, paths):
    """Answers the image tool's chooser with `paths`, as WebDriver sets a file input's files."""
    el = s.call("POST", f"/session/{s.id}/element", {"using": "css selector", "value": 'input[type=file][aria-label="Upload images"]'})
    ref = next(iter(el.values()))
    s.call("POST", f"/session/{s.id}/element/{ref}/value", {"text": "\n".join(paths)})


def main():
    display = harness.Display()
    try:
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            paths = []
            for i in range(COUNT):
                paths.append(os.path.join(s.env.root, f"chosen{i:03}.png"))
                with open(paths[-1], "wb") as f:
                    f.write(png(320, 240, i))
            encoded = [base64.b64encode(open(p, "rb").read()).decode() for p in paths]
            page, ref, ratios = [], [], []
            for r in range(ROUNDS):
                s.run_async(OPEN_EMPTY)
                s.wait_for("return !!document.querySelector('input[type=file][aria-label=\"Upload images\"]')", 60)
                s.execute(ARM)
                choose(s, paths)
                page.append(s.run_async(PLACED, COUNT))
                # The canvas's display loads of the new pictures end before the reference runs.
                shown = s.run_async(SHOWN)
                ref.append(s.run_async("return await window.__TOBREL_TEST__.serialSaves(arguments[0])", encoded)["ms"])
                ratios.append(page[-1] / max(ref[-1], 1e-3))
                print(f"round {r + 1}: chooser's answer -> last of {COUNT} images placed {page[-1]:.0f} ms; "
                      f"{COUNT} save_image calls of the same bytes {ref[-1]:.0f} ms; ratio {ratios[-1]:.2f}; "
                      f"every picture shown {shown:.0f} ms after the answer", flush=True)
            print(f"{COUNT} images through the file chooser / {COUNT} save_image: median {statistics.median(ratios):.2f} "
                  f"(range {min(ratios):.2f}-{max(ratios):.2f}, {ROUNDS} pairs); page median {statistics.median(page):.0f} ms "
                  f"({min(page):.0f}-{max(page):.0f}), saves median {statistics.median(ref):.0f} ms ({min(ref):.0f}-{max(ref):.0f}); "
                  f"load average {os.getloadavg()[0]:.1f}")
        finally:
            s.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
