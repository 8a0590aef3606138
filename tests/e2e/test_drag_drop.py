import os
import unittest

import harness


class DragDropTest(harness.SessionTestCase):
    """A file dragged onto the window with real pointer input reaches the page and is readable once."""

    def test_dropped_file_reaches_the_page_and_is_readable_once(self):
        s = self.s
        path = os.path.join(s.env.root, "mood board #1.txt")  # outside the data directory; needs URI escaping
        with open(path, "w") as f:
            f.write("dropped")
        self.assertTrue(s.invoke("plugin:fs|read_file", {"path": path})["err"].startswith("forbidden path"))

        s.run_async("""
            const bridge = window.__TOBREL_BRIDGE__;
            window.__drag = [];
            for (const name of ['drag-enter', 'drag-over', 'drag-drop', 'drag-leave'])
                await bridge.listen(name, p => window.__drag.push({name, p}));""")
        self.assertEqual(harness.drag_file(self.display, path, "Tobrel"), 0, s.output())
        s.wait_for("return window.__drag.some(e => e.name === 'drag-drop')")
        events = s.execute("return window.__drag")
        names = [e["name"] for e in events]
        self.assertEqual(names[0], "drag-enter", names)
        self.assertEqual(names[-1], "drag-drop", names)
        self.assertNotIn("drag-leave", names)
        self.assertEqual(events[0]["p"]["paths"], [path])
        self.assertEqual(events[-1]["p"]["paths"], [path])
        _, width, height, _ = harness.windows(self.display, "Tobrel")[0]
        self.assertEqual(events[-1]["p"]["position"], {"x": width // 2, "y": height // 2})

        read = s.run_async("""
            const b = await window.__TOBREL_BRIDGE__.invoke('plugin:fs|read_file', {path: arguments[0]});
            return new TextDecoder().decode(new Uint8Array(b));""", path)
        self.assertEqual(read, "dropped")
        self.assertTrue(s.invoke("plugin:fs|read_file", {"path": path})["err"].startswith("forbidden path"))


if __name__ == "__main__":
    unittest.main()
