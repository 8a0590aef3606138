"""Front-end figures in the real window: list_boards of 1,000 boards through the typed client
(reply checked against its schema) against the raw page bridge, alternating in one run, and the
time from the page's start to the first paint of the frame. Prints figures; checks nothing."""
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

BOARDS = 1000
ROUNDS = 40

COMPARE = """
const raw = window.__TOBREL_BRIDGE__, test = window.__TOBREL_TEST__, rounds = arguments[0];
const rawTimes = [], typedTimes = [];
for (let i = 0; i < 5; i++) { await raw.invoke('list_boards', {}); await test.invoke('list_boards'); }
for (let i = 0; i < rounds; i++) {
  let t = performance.now(); const a = await raw.invoke('list_boards', {}); rawTimes.push(performance.now() - t);
  t = performance.now(); const b = await test.invoke('list_boards'); typedTimes.push(performance.now() - t);
  if (a.length !== b.length) throw new Error('different replies');
}
return {raw: rawTimes, typed: typedTimes, count: (await raw.invoke('list_boards', {})).length};
"""


def main():
    display = harness.Display()
    env = harness.Env(display)
    try:
        s = harness.Session(display, harness.APP_EXE, env=env)
        try:
            s.wait_for_app()
            s.run_async("for (let i = 0; i < arguments[0]; i++) await window.__TOBREL_BRIDGE__.invoke('create_board', {name: 'Board ' + i});", BOARDS)
            r = s.run_async(COMPARE, ROUNDS)
        finally:
            s.close()
        raw, typed = statistics.median(r["raw"]), statistics.median(r["typed"])
        print(f"list_boards of {r['count']} boards, median of {ROUNDS} alternating rounds:")
        print(f"  raw bridge {raw:.2f} ms, typed client {typed:.2f} ms, ratio {typed / raw:.3f}")

        paints = []
        for _ in range(5):
            s = harness.Session(display, harness.APP_EXE, env=env)
            try:
                s.wait_for_app()
                s.wait_for("return window.__TOBREL_TEST__.firstPaintMs() !== null")
                paints.append(s.test("firstPaintMs"))
            finally:
                s.close()
        print(f"page start to first paint of the frame (1,000 boards stored): median {statistics.median(paints):.0f} ms, "
              f"best {min(paints):.0f} ms over {len(paints)} starts")
    finally:
        env.close()
        display.close()


if __name__ == "__main__":
    main()
