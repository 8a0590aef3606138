import unittest

import harness


class BoardImagesTest(harness.AppStartsTestCase):
    """Images of the open board in the real window: the unscaled budgets WebKit leaves."""

    def test_budgets_are_unscaled_without_device_memory(self):
        s = self.start()
        figures = s.test("images")
        self.assertIsNone(figures["deviceMemory"])
        self.assertEqual(figures["budgets"]["full"], 268_435_456)
        self.assertEqual(figures["caches"]["full"]["maxBytes"], 268_435_456)
        self.assertEqual(figures["mip"]["budget"], 64 * 1024 * 1024)


if __name__ == "__main__":
    unittest.main()
