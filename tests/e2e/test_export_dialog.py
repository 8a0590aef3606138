import base64
import os
import time
import unittest

import harness


class ExportDialogTest(harness.SessionTestCase):
    """The export commands on the real save dialog: a name typed with real keys is the one file a
    save may write; cancelling answers null."""

    def start_pick(self, extension):
        self.s.execute("""
            window.__pick = undefined;
            window.__TOBREL_BRIDGE__.invoke('pick_export_path', {defaultName: 'board.png', extension: arguments[0]})
                .then(v => { window.__pick = {ok: v}; }, e => { window.__pick = {err: e}; });""", extension)

    def wait_for_dialog(self):
        deadline = time.time() + 60
        while time.time() < deadline:
            if any(viewable for _, _, _, viewable in harness.windows(self.display, "Save")):
                time.sleep(0.5)  # the dialog's widgets are realised after the window is mapped
                return
            time.sleep(0.1)
        raise AssertionError("no save dialog appeared\n" + self.s.output())

    def pick_result(self):
        self.s.wait_for("return window.__pick !== undefined", 60)
        return self.s.execute("return window.__pick")

    def save(self, path, data):
        return self.s.run_async("""
            try {
                const bytes = new TextEncoder().encode(arguments[1]);
                return {ok: await window.__TOBREL_BRIDGE__.invoke('save_export_file', bytes,
                                                                  {headers: {'x-export-path': arguments[0]}})};
            } catch (e) { return {err: e}; }""", base64.b64encode(path.encode()).decode(), data)

    def test_typed_name_is_written_once(self):
        folder = os.path.join(self.s.env.root, "exports")
        os.makedirs(folder)
        path = os.path.join(folder, "typed-name.png")
        self.start_pick("PNG")
        harness.answer_save_dialog(self.display, path)
        self.assertEqual(self.pick_result(), {"ok": path}, self.s.output())
        self.assertEqual(self.save(path, "rendered png"), {"ok": None})
        with open(path) as f:
            self.assertEqual(f.read(), "rendered png")
        refused = self.save(path, "again")
        self.assertEqual(refused, {"err": "Export path was not issued by the save dialog; re-open the export dialog"})

    def test_cancel_answers_null(self):
        self.start_pick("pdf")
        self.wait_for_dialog()
        self.assertEqual(harness.press_key(self.display, "Save", "Escape"), 0)
        self.assertEqual(self.pick_result(), {"ok": None})
        deadline = time.time() + 30
        while any(v for _, _, _, v in harness.windows(self.display, "Save")) and time.time() < deadline:
            time.sleep(0.1)
        self.assertFalse(any(v for _, _, _, v in harness.windows(self.display, "Save")))


if __name__ == "__main__":
    unittest.main()
