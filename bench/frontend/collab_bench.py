"""Collaboration screen figures in the real window: the version preview model of 10,000 rows and
the conversion of a 10,000-element shared board, each next to a plain reference doing the same
amount of work unchecked. Prints figures; checks nothing."""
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
            preview = s.test("collabBench", "preview")
            conversion = s.test("collabBench", "conversion")
        finally:
            s.close()
        print(f"preview model of {preview['rows']} rows: median {preview['previewMs']:.2f} ms "
              f"(sort and scan of the same rows {preview['referenceMs']:.2f} ms, ratio {preview['previewMs'] / max(preview['referenceMs'], 1e-3):.1f})")
        print(f"conversion of a {conversion['elements']}-element shared board: median {conversion['conversionMs']:.2f} ms "
              f"(unchecked copy of the same rows {conversion['referenceMs']:.2f} ms, ratio {conversion['conversionMs'] / max(conversion['referenceMs'], 1e-3):.1f})")
    finally:
        display.close()


if __name__ == "__main__":
    main()
