import os
import unittest

import harness


png = harness.png


# Writes a board of image elements whose files are in the images folder, then opens it with the
# page's commands recorded from that point on.
OPEN_IMAGE_BOARD = """
const [name, names, columns, side] = arguments;
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', name);
const elements = names.map((src, i) => ({id: 'img' + i, type: 'image', x: (i % columns) * (side + 4) - columns * (side + 4) / 2,
  y: Math.floor(i / columns) * (side + 4) - 200, width: side, height: side * 0.75, rotation: 0, zIndex: i,
  src, originalWidth: 64, originalHeight: 48}));
if ((await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements}})) !== true) throw new Error('not written');
t.editing.recordCommands();
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
// Fit to content: every image is in view.
await t.act('board', 'resetViewport');
return board.id;
"""


class BoardImagesTest(harness.AppStartsTestCase):
    """Images of the open board in the real window: the unscaled budgets WebKit leaves, the
    bounded number of image reads in flight, and the cloud fallback for a missing local copy."""

    def test_budgets_are_unscaled_without_device_memory(self):
        s = self.start()
        figures = s.test("images")
        self.assertIsNone(figures["deviceMemory"])
        self.assertEqual(figures["budgets"]["full"], 268_435_456)
        self.assertEqual(figures["caches"]["full"]["maxBytes"], 268_435_456)
        self.assertEqual(figures["mip"]["budget"], 64 * 1024 * 1024)

    def test_at_most_six_image_reads_in_flight_on_a_200_image_board(self):
        s = self.start()
        folder = os.path.join(s.data_dir(), "local", "images")
        os.makedirs(folder, exist_ok=True)
        names = []
        for i in range(200):
            names.append(f"e2e_{i}.png")
            with open(os.path.join(folder, names[-1]), "wb") as f:
                f.write(png(64, 48, (i % 256, 80, 160)))
        s.run_async(OPEN_IMAGE_BOARD, "Two hundred images", names, 20, 60)
        s.wait_for("const f = window.__TOBREL_TEST__.images(); return f.caches.main.size === 200 && f.loader.inFlight === 0", timeout=120)
        reads = [c for c in s.execute("return window.__TOBREL_TEST__.editing.recorded()") if c["name"] == "load_image"]
        self.assertEqual(len(reads), 200)
        most = s.execute("return window.__TOBREL_TEST__.editing.maxInFlight('load_image')")
        self.assertGreaterEqual(most, 2)
        self.assertLessEqual(most, 6)
        self.assertEqual(s.test("toasts"), [])

    def test_a_cloud_path_missing_locally_is_asked_of_the_cloud_once(self):
        s = self.start()
        s.run_async(OPEN_IMAGE_BOARD, "Cloud image", ["user/b/c.webp"], 1, 200)
        s.wait_for("return window.__TOBREL_TEST__.toasts().length > 0", timeout=60)
        names = [c["name"] for c in s.execute("return window.__TOBREL_TEST__.editing.recorded()")
                 if c["name"] in ("load_image", "load_cloud_image")]
        self.assertEqual(names, ["load_image", "load_cloud_image"])
        recorded = "return window.__TOBREL_TEST__.editing.recordedArgs(arguments[0])"
        self.assertEqual(s.execute(recorded, "load_image"), [{"imagePath": "c.webp"}])
        self.assertEqual(s.execute(recorded, "load_cloud_image"), [{"storagePath": "user/b/c.webp"}])
        # Signed out, the cloud cannot answer either: one failure toast names the file.
        self.assertEqual([t["title"] for t in s.test("toasts")], ["Image Load Failed"])


if __name__ == "__main__":
    unittest.main()
