"""Board list figures in the real window: building and flattening a tree of 1,000 boards five
levels deep, planning a move in a folder of 2,000 siblings (each next to a plain sort of the same
boards), and the sidebar's first render of 1,000 boards. Prints figures; checks nothing."""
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
            tree = s.test("frameBench", "tree")
            plan = s.test("frameBench", "planMove")
            renders = [s.test("frameBench", "sidebar")["renderMs"] for _ in range(3)]
        finally:
            s.close()
        print(f"buildTree + flattenTree of {tree['boards']} boards, 5 levels ({tree['rows']} rows): median {tree['treeMs']:.2f} ms "
              f"(plain sort of the same boards {tree['sortMs']:.2f} ms, ratio {tree['treeMs'] / max(tree['sortMs'], 1e-3):.1f})")
        print(f"planMove in a folder of {plan['siblings']} siblings: median {plan['planMs']:.2f} ms "
              f"(plain sort {plan['sortMs']:.2f} ms, ratio {plan['planMs'] / max(plan['sortMs'], 1e-3):.1f})")
        print(f"sidebar first render of 1,000 boards: {', '.join(f'{r:.0f}' for r in renders)} ms (first, then two repeats)")
    finally:
        display.close()


if __name__ == "__main__":
    main()
