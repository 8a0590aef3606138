"""Board list figures in the real window: building and flattening a tree of 1,000 boards five
levels deep, planning a move in a folder of 2,000 siblings (each next to a plain sort of the same
boards), and the sidebar's first render of 1,000 boards (next to a plain list of the same names
put into the page). Prints figures; checks nothing."""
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
            renders = [s.test("frameBench", "sidebar") for _ in range(5)]
        finally:
            s.close()
        print(f"buildTree + flattenTree of {tree['boards']} boards, 5 levels ({tree['rows']} rows): median {tree['treeMs']:.2f} ms, "
              f"flattenTree alone {tree['flattenMs']:.2f} ms "
              f"(plain sort of the same boards {tree['sortMs']:.2f} ms, ratio {tree['treeMs'] / max(tree['sortMs'], 1e-3):.1f})")
        print(f"planMove in a folder of {plan['siblings']} siblings: median {plan['planMs']:.2f} ms "
              f"(plain sort {plan['sortMs']:.2f} ms, ratio {plan['planMs'] / max(plan['sortMs'], 1e-3):.1f})")
        ours = [r["renderMs"] for r in renders]
        ref = [r["referenceMs"] for r in renders]
        mid = lambda xs: sorted(xs)[len(xs) // 2]  # noqa: E731
        print(f"sidebar first render of 1,000 boards ({renders[0]['drawnRows']} rows drawn): "
              f"{', '.join('%.0f' % x for x in ours)} ms, median {mid(ours):.0f} ms "
              f"(plain list of the same names: {', '.join('%.0f' % x for x in ref)} ms, median {mid(ref):.0f} ms, "
              f"ratio {mid(ours) / max(mid(ref), 1e-3):.1f})")
    finally:
        display.close()


if __name__ == "__main__":
    main()
