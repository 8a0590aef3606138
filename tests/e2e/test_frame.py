import json
import time
import unittest

import harness

CANVAS = "return getComputedStyle(document.documentElement).getPropertyValue('--canvas').trim();"


class FrameTest(harness.AppStartsTestCase):
    """The front end's frame in the real window: policy, themes, restarts, the error screen,
    forwarded logging and narrow dialogs."""

    def test_loads_without_policy_violation_and_switches_themes(self):
        s = self.start()
        s.execute("document.documentElement.removeAttribute('data-theme');")
        self.assertEqual(s.execute(CANVAS), "#13150f")
        s.execute("document.documentElement.setAttribute('data-theme', 'light');")
        self.assertEqual(s.execute(CANVAS), "#f4f4f5")
        # Fonts come from the packed files; a refused load would show as a violation too.
        s.run_async("await document.fonts.load('16px Inter'); await document.fonts.load('16px Outfit');")
        self.assertEqual(s.test("violations"), [])
        self.assertTrue(s.execute("return document.fonts.check('16px Inter')"))

    def test_theme_and_pin_survive_a_restart(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        s = self.start(env)
        self.assertEqual(s.test("snapshot")["app"]["theme"], "dark")
        s.test("act", "app", "setTheme", "light")
        s.wait_for("return window.__TOBREL_TEST__.snapshot().pin.support !== null")
        self.assertEqual(s.test("act", "pin", "toggle"), "pinned")
        s.close()

        s = self.start(env)
        s.wait_for("return window.__TOBREL_TEST__.snapshot().pin.applied === true")
        self.assertEqual(s.test("snapshot")["app"]["theme"], "light")
        self.assertEqual(s.execute("return document.documentElement.getAttribute('data-theme')"), "light")
        self.assertEqual(s.execute(CANVAS), "#f4f4f5")

    def test_the_sample_board_opens_again_in_its_fitted_view(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        s = self.start(env, onboarding=True)
        s.click(s.find_by_name("Open the sample board", css="button"))
        s.wait_for("return window.__TOBREL_TEST__.snapshot().board.elementCount > 0")
        s.find_by_name("View is already fitted to content", css="button")
        zoom = s.call("GET", f"/session/{s.id}/element/{s.find_by_test_id('footer-zoom-controls')}/text")
        self.assertNotIn("100%", zoom)
        board_id = s.test("snapshot")["board"]["currentBoard"]["id"]
        # Only the view changed since the board was built, and that view is in its file all the same.
        deadline = time.time() + 10
        while not s.test("invoke", "get_board", {"boardId": board_id}).get("viewport") and time.time() < deadline:
            time.sleep(0.2)
        self.assertTrue(s.test("invoke", "get_board", {"boardId": board_id}).get("viewport"))
        harness.shot(self.display, "sample-board-first-launch")
        s.close()

        s = self.start(env, onboarding=True)
        s.wait_for(f"return window.__TOBREL_TEST__.snapshot().board.currentBoard?.id === {board_id!r}")
        s.find_by_name("View is already fitted to content", css="button")
        self.assertEqual(s.call("GET", f"/session/{s.id}/element/{s.find_by_test_id('footer-zoom-controls')}/text"), zoom)
        harness.shot(self.display, "sample-board-second-launch")

    def test_a_boards_view_is_kept_once_it_rests_and_at_quit_without_an_edit(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        s = self.start(env)
        board_id = s.run_async("""const t = window.__TOBREL_TEST__;
            const b = await t.editing.boards('createNewBoard', 'Kept view');
            await t.editing.boards('loadBoardData', b.id);
            for (const [id, x] of [['a', -900], ['b', 900]])
              await t.act('board', 'addElement', {id, type: 'note', x, y: 0, width: 200, height: 100, rotation: 0, zIndex: 1, title: '', content: id});
            await t.editing.boards('saveBoardData', b.id);
            return b.id;""")
        stored = lambda: s.test("invoke", "get_board", {"boardId": board_id}).get("viewport") or {}
        view = lambda: {k: s.execute("return window.__TOBREL_TEST__.editing.viewport()")[k] for k in ("zoom", "panX", "panY")}
        # Fit by its button: the view alone changed, and once it rests the file holds it.
        s.click(s.find_by_name("Fit view to content (current zoom: 100%)", css="button"))
        s.find_by_name("View is already fitted to content", css="button")
        fitted = view()
        self.assertLess(fitted["zoom"], 1)
        deadline = time.time() + 10
        while stored() != fitted:
            self.assertLess(time.time(), deadline, (stored(), fitted))
            time.sleep(0.2)
        # A zoom right before the window is closed: kept on the way out.
        s.click(s.find_by_name(f"Zoom in (current: {round(fitted['zoom'] * 100)}%)", css="button"))
        zoomed = view()
        self.assertGreater(zoomed["zoom"], fitted["zoom"])
        apps = harness.children(s.driver.pid)
        self.assertEqual(harness.close_window(self.display, "Tobrel"), 0)
        deadline = time.time() + 30
        while any(harness.alive(pid) for pid in apps) and time.time() < deadline:
            time.sleep(0.1)
        s.close()

        s = self.start(env)
        s.wait_for(f"return window.__TOBREL_TEST__.snapshot().board.currentBoard?.id === {board_id!r}")
        view = lambda: {k: s.execute("return window.__TOBREL_TEST__.editing.viewport()")[k] for k in ("zoom", "panX", "panY")}
        self.assertEqual(view(), zoomed)
        self.assertEqual(stored(), zoomed)
        harness.shot(self.display, "view-kept-after-restart")

    def test_render_error_shows_the_error_screen(self):
        s = self.start()
        s.test("crash")
        s.find_by_name("Application Error", css="h1")
        reload = s.find_by_name("Reload Application", css="button")
        s.click(reload)
        s.wait_for_app()
        self.assertEqual(s.elements("[role=alert]"), [])

    def test_forwarded_warning_is_one_redacted_line(self):
        s = self.start()
        s.test("log", "warn", "Sync", "pull failed\nretrying",
               {"access_token": "secret-abc", "url": "https://files.example/a.png?X-Amz-Signature=sig123"})
        deadline = time.time() + 60
        while time.time() < deadline and not s.log_lines("[Sync] pull failed"):
            time.sleep(0.05)
        lines = s.log_lines("[Sync] pull failed")
        self.assertEqual(len(lines), 1, lines)
        line = lines[0]
        self.assertIn("[WARN]", line)
        self.assertIn("[Sync] pull failed retrying", line)
        self.assertIn('"access_token":"<redacted>"', line)
        self.assertIn("https://files.example/a.png?<redacted>", line)
        self.assertNotIn("secret-abc", line)
        self.assertNotIn("sig123", line)
        self.assertEqual(s.log_lines("retrying\n"), [])

    def test_narrow_window_shows_dialogs_as_bottom_sheets_and_real_keys_close_them(self):
        s = self.start()
        s.set_window_size(700, 600)
        s.wait_for("return window.innerWidth <= 767")
        s.test("showDialog", True)
        dialog = s.find_by_test_id("kit-dialog")
        s.wait_for("return document.querySelector('[data-testid=kit-dialog]').getAnimations().length === 0")
        geometry = s.execute("""const r = document.querySelector('[data-testid=kit-dialog]').getBoundingClientRect();
            return {form: document.querySelector('[data-testid=kit-dialog]').dataset.form, left: r.left, right: r.right,
                    bottom: r.bottom, width: innerWidth, height: innerHeight};""")
        self.assertEqual(geometry["form"], "bottom-sheet")
        self.assertEqual((geometry["left"], geometry["right"]), (0, geometry["width"]), geometry)
        self.assertAlmostEqual(geometry["bottom"], geometry["height"], delta=1)
        self.assertEqual(s.test("counters")["dialog"], 1)
        s.press("Escape")
        s.wait_for("return !document.querySelector('[data-testid=kit-dialog]')")
        self.assertEqual(s.test("counters")["dialog"], 0)
        self.assertTrue(dialog)

    def test_at_480_px_the_fit_button_stands_clear_of_the_toolbar_and_a_real_click_fits(self):
        s = self.start(onboarding=True)
        s.click(s.find_by_name("Open the sample board", css="button"))
        s.wait_for("return window.__TOBREL_TEST__.snapshot().board.elementCount > 0")
        s.set_window_size(480, 700)
        s.wait_for("return window.innerWidth === 480")
        s.test("act", "board", "setZoom", 2)
        geometry = s.execute("""const r = (q) => document.querySelector(q).getBoundingClientRect().toJSON();
            return {fit: r('[aria-label="Fit to content"]'), bar: r('[data-testid="toolbar"]')};""")
        fit, bar = geometry["fit"], geometry["bar"]
        self.assertLessEqual(fit["bottom"], bar["top"] - 8, geometry)
        harness.shot(self.display, "fit-button-at-480")
        # The button is what the pointer meets at its centre, and a real click there fits the view.
        self.assertTrue(s.execute("""const b = document.querySelector('[aria-label="Fit to content"]');
            const r = b.getBoundingClientRect(); return b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));"""))
        s.execute("window.__TOBREL_TEST__.canvas.countViewportWrites()")
        s.click(s.find_by_name("Fit to content", css="button"))
        s.wait_for("return window.__TOBREL_TEST__.canvas.viewportWrites() > 0", timeout=10)

    def test_toasts_stand_clear_of_the_header_toolbar_and_footer_buttons(self):
        s = self.start()
        board = s.invoke("create_board", {"name": "Toasts"})["ok"]
        s.run_async("const t = window.__TOBREL_TEST__; await t.act('app', 'setBoards', await t.invoke('list_boards'));"
                    "await t.editing.boards('loadBoardData', arguments[0]);", board["id"])
        s.find_by_name("Help", css="[data-testid=app-header] button")
        # Wide, and narrow enough that a toast spans the window's width.
        for width in (1000, 560):
            s.test("dismissToasts")
            s.set_window_size(width, 680)
            s.wait_for(f"return window.innerWidth === {width}")
            s.test("toast", "success", "Saved", "The board was saved.")
            s.test("toast", "warning", "Some files were skipped", "Two of the files are not images the board can show.")
            s.test("toast", "error", "Failed to rename board", "Please try again.")
            s.wait_for("const t = [...document.querySelectorAll('[data-sonner-toast]')];"
                       "return t.length === 3 && t.every(e => e.dataset.mounted === 'true' && e.getAnimations().length === 0)")
            # The header's buttons, and the toolbar's and the footer's as well.
            boxes = s.execute("""const r = (e) => e.getBoundingClientRect().toJSON();
                return {toasts: [...document.querySelectorAll('[data-sonner-toast]')].map(r),
                        header: document.querySelectorAll('[data-testid=app-header] button').length,
                        buttons: [...document.querySelectorAll(['app-header', 'toolbar', 'app-footer'].map(
                            (id) => `[data-testid=${id}] button`).join())].map(r)};""")
            self.assertGreaterEqual(boxes["header"], 3, boxes)
            for t in boxes["toasts"]:
                for b in boxes["buttons"]:
                    apart = t["right"] <= b["left"] or b["right"] <= t["left"] or t["bottom"] <= b["top"] or b["bottom"] <= t["top"]
                    self.assertTrue(apart, (width, t, b))
            harness.shot(self.display, f"toasts-at-{width}")

    def test_the_navigate_tip_stands_over_the_zoom_controls(self):
        s = self.start(onboarding=True)
        s.click(s.find_by_name("Open the sample board", css="button"))
        s.wait_for("return window.__TOBREL_TEST__.snapshot().board.elementCount > 0")
        s.wait_for("return window.__TOBREL_TEST__.onboarding().welcomeCompleted === true")
        # The navigate tip is the one left; a real turn of the wheel over the canvas calls it up.
        for hint in ("arrange", "tidy", "add-search"):
            s.test("act", "onboarding", "markHintSeen", hint)
        c = s.rect(s.find_by_test_id("canvas-slot"))
        centre = (c["x"] + c["width"] / 2, c["y"] + c["height"] / 2)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", centre, centre, button=5), 0)
        tip = "[...document.querySelectorAll('[role=status]')].find(e => e.innerText.includes('Got it') && e.innerText.includes('to pan'))"
        s.wait_for(f"return !!{tip}")
        boxes = s.execute(f"""const r = (e) => e.getBoundingClientRect().toJSON();
            return {{tip: r({tip}), zoom: r(document.querySelector('[data-testid=footer-zoom-controls]'))}};""")
        tip_box, zoom = boxes["tip"], boxes["zoom"]
        # Above the zoom controls by the bubble's gap, and over them across.
        self.assertAlmostEqual(tip_box["bottom"], zoom["top"] - 12, delta=1, msg=boxes)
        self.assertTrue(tip_box["left"] < zoom["right"] and zoom["left"] < tip_box["right"], boxes)
        harness.shot(self.display, "navigate-tip")

if __name__ == "__main__":
    unittest.main()
