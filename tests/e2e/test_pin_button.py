import harness

PIN = "[data-testid=pin-button]"


class PinButtonTest(harness.AppStartsTestCase):
    """The footer's pin button in the real window, pressed with the real pointer: where the window
    can be kept on top it pins, and where it cannot it is dimmed, marked disabled and says why."""

    def open_board(self, s):
        s.run_async("""const t = window.__TOBREL_TEST__;
            const b = await t.editing.boards('createNewBoard', 'Pinned');
            await t.editing.boards('loadBoardData', b.id);""")
        return s.find_by_name("Keep window on top")

    def state(self, s):
        return s.execute(f"""const b = document.querySelector('{PIN}');
            return [b.getAttribute('aria-pressed'), b.getAttribute('aria-disabled'), getComputedStyle(b).opacity];""")

    def test_pins_where_supported(self):
        s = self.start()
        button = self.open_board(s)
        s.wait_for(f"return document.querySelector('{PIN}').getAttribute('aria-disabled') === null")
        self.assertEqual(self.state(s), ["false", None, "1"])
        s.click(button)
        s.wait_for(f"return document.querySelector('{PIN}').getAttribute('aria-pressed') === 'true'")
        self.assertEqual(s.execute("return localStorage.getItem('tobrel-window-pin')"), "true")

    def test_dimmed_and_explained_on_wayland(self):
        s = harness.Session(self.display, harness.APP_EXE, extra_env={"XDG_SESSION_TYPE": "wayland"})
        self.addCleanup(s.close)
        s.wait_for_app()
        button = self.open_board(s)
        s.wait_for(f"return document.querySelector('{PIN}').getAttribute('aria-disabled') === 'true'")
        self.assertEqual(self.state(s), ["false", "true", "0.5"])
        s.click(button)
        reason = "Not available on Wayland; use your window manager's keep-above"
        s.wait_for(f"return window.__TOBREL_TEST__.toasts().some(t => t.title === {reason!r})")
        self.assertEqual(self.state(s)[0], "false")
        harness.shot(self.display, "pin-button-unsupported")
